/*
 * A settings page that edits the wall plan on a preview, binds decoders found on the LAN to its
 * groups, and saves the file after each edit. Mouse work runs through modes: placing a layout
 * taken from a button, dragging a decoder from the list, or moving a group or its decoder. A press
 * sets a mode, mouse moves draw it, and OnLButtonUp finishes it, saves and calls ClearModes. Found
 * decoders arrive as posted WM_DECODER_FOUND messages from the probe subscription and fill the
 * list. Each row is coloured by whether its decoder is on the wall.
 */
#include "center/tvwall/tv_wall_set_dlg.h"

#include <arpa/inet.h>

#include "center/tvwall/tv_layout.h"
#include "center/tvwall/tv_wall_paint.h"
#include "center/tvwall/tv_wall_resources.h"
#include "platform/ui/gdi.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/menu.h"

namespace center::tvwall {
namespace {

using engine::protocol::TextOf;

// Width kept free on the right of the client area for the controls; the preview gets the rest.
constexpr int kPreviewMargin = 300;
// Colour indexes of the decoder list's first two columns.
constexpr int kBoundBackground = 16;
constexpr int kUnboundBackground = 0;
constexpr int kRowText = 2;
// OnInitDialog gives button i the layout code kLayout1x1 + i, so this order must follow the order
// of the layout codes.
constexpr std::array<UINT, 5> kLayoutButtons = {kLayoutButton1x1, kLayoutButton1x2,
                                                kLayoutButton2x1, kLayoutButton2x2,
                                                kLayoutButton3x3};

struct SideCommand {
  UINT command;
  int side;
};
// The command ids do not rise with the side (kSide4Command is 32835), so each id is paired with
// its side here rather than computed.
constexpr std::array<SideCommand, 5> kSideCommands = {{{kSide2Command, 2},
                                                       {kSide3Command, 3},
                                                       {kSide4Command, 4},
                                                       {kSide5Command, 5},
                                                       {kSide6Command, 6}}};

// The rectangle the focus frame of a dragged layout takes at the cursor.
CRect PlacingFrame(CPoint at) { return CRect(at.x - 10, at.y, at.x + 20, at.y + 30); }

}  // namespace

CTvWallSetDlg::CTvWallSetDlg(AppSettings& settings, TvWallSetOptions options)
    : CDialog(kTvWallSetDialog),
      settings_(settings),
      options_(std::move(options)),
      side_(ClampGridSide(settings.tv_show_model)),
      sender_(options_.decoder_port) {
  if (options_.tv_file.empty()) options_.tv_file = TvFilePath();
  RegisterTvWallResources();
  // Every screen starts outside any group, whatever the file leaves unread.
  for (TvScreenRecord& r : image_.screens) r.master = -1;
  // The handlers are mapped in the constructor so they are in place before the window receives any
  // message.
  MapHandlers();
}

CTvWallSetDlg::~CTvWallSetDlg() = default;

BOOL CTvWallSetDlg::Create(CWnd* parent) { return CDialog::Create(kTvWallSetDialog, parent); }

void CTvWallSetDlg::DoDataExchange(CDataExchange* dx) {
  for (std::size_t i = 0; i < kLayoutButtons.size(); ++i) {
    DDX_Control(dx, static_cast<int>(kLayoutButtons[i]), layout_buttons_[i]);
  }
  DDX_Control(dx, kDecoderList, list_);
  DDX_Control(dx, kGridSideButton, grid_side_button_);
  DDX_Control(dx, kSearchButton, search_button_);
}

BOOL CTvWallSetDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LoadTvFile();
  for (std::size_t i = 0; i < layout_buttons_.size(); ++i) {
    // Each layout button reports its layout code to this window as lParam of WM_PTZ_BUTTON_DOWN.
    layout_buttons_[i].SetTarget(m_hWnd, kLayout1x1 + static_cast<int>(i));
  }
  list_.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  list_.SetColumns({"序号", "解码器IP地址", "类型"}, {20, 60, 20});
  list_.SetOwnerWindow(m_hWnd);
  return TRUE;
}

// The reload on show happens before the search check, so it runs on every show, not only the
// first.
void CTvWallSetDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  // The wall window writes the cameras it places into the same file: the page works on the plan
  // as it is now, or its next change would put back the cameras as they were.
  if (show) LoadTvFile();
  // The page is made hidden with the settings dialog at every start; the LAN is probed only
  // once the user first looks at it.
  if (!show || !options_.search || probe_) return;
  // probe_ is set by Subscribe, so a second show with probe_ already set skips both calls.
  Subscribe();
  StartDecoderSearch();
}

void CTvWallSetDlg::MapHandlers() {
  MapCommand(kGridSideButton, [this] { ShowGridSideMenu(); });
  MapCommand(kSearchButton, [this] { StartDecoderSearch(); });
  MapCommand(kDeleteGroupCommand, [this] { DeleteGroup(); });
  for (const SideCommand& c : kSideCommands) {
    MapCommand(c.command, [this, side = c.side] { SetGridSide(side); });
  }
  // The four resolution ids, 50000 to 50003, become indexes 0 to 3.
  MapCommandRange(kFirstResolutionCommand, kFirstResolutionCommand + 3, [this](UINT id) {
    SendResolution(static_cast<int>(id - kFirstResolutionCommand));
  });
  MapMessage(WM_DECODER_FOUND, [this](WPARAM type, LPARAM address) {
    OnDecoderFound(type, address);
    return LRESULT{0};
  });
}

LRESULT CTvWallSetDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case common::WM_PTZ_BUTTON_DOWN:
      // A code that is not a layout is ignored, so no mode starts.
      if (IsLayoutCode(static_cast<int>(lParam))) {
        ClearModes();
        placing_ = true;
        placing_code_ = static_cast<int>(lParam);
      }
      return 0;
    // The button's release is swallowed, so placing goes on until the next release over the
    // preview.
    case common::WM_PTZ_BUTTON_UP:
      return 0;
    case WM_TREE_ITEM_CLICK:
      StartListDrag(static_cast<int>(lParam));
      return 0;
    // A release over the list itself cancels a list drag without binding anything.
    case WM_LIST_BUTTON_UP:
      if (list_drag_) {
        ClearModes();
        Invalidate();
      }
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}

std::uint32_t CTvWallSetDlg::Now() const {
  return options_.clock != nullptr ? options_.clock->Now() : system_clock_.Now();
}

void CTvWallSetDlg::LoadTvFile() {
  side_ = ClampGridSide(settings_.tv_show_model);
  ::center::tvwall::LoadTvFile(options_.tv_file, side_, &image_);
  if (m_hWnd != nullptr) Invalidate();
}

bool CTvWallSetDlg::SaveTvFile() { return ::center::tvwall::SaveTvFile(options_.tv_file, image_); }

CRect CTvWallSetDlg::PreviewArea() const {
  CRect client;
  GetClientRect(&client);
  // The width is clamped at 0 when the client is narrower than the margin.
  return CRect(0, 0, std::max(0, client.Width() - kPreviewMargin), client.Height());
}

void CTvWallSetDlg::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, ::GetSysColor(COLOR_BTNFACE));
  PaintWall(dc, PreviewArea(), image_, side_,
            WallPaintStyle{.dotted_grid = true, .show_cameras = false});
  if (drag_at_.x < 0) return;
  // moving_decoder_ is always set together with moving_, so it is tested first to make a decoder
  // move show its address rather than the frame.
  if (list_drag_ || moving_decoder_) {
    DrawLabel(dc, drag_at_.x, drag_at_.y, drag_address_);
  } else if (placing_ || moving_) {
    const CRect frame = PlacingFrame(drag_at_);
    dc.DrawFocusRect(&frame);
  }
}

void CTvWallSetDlg::OnMouseMove(UINT, CPoint point) {
  // Outside any mode, movement changes nothing. Invalidate(FALSE) repaints without erasing the
  // background, since OnPaint fills everything itself.
  if (!placing_ && !list_drag_ && !moving_) return;
  drag_at_ = point;
  Invalidate(FALSE);
}

void CTvWallSetDlg::StartListDrag(int row) {
  // A press just below the last row names no decoder.
  if (row < 0 || row >= list_.GetItemCount()) return;
  const std::string address = list_.GetItemText(row, 1);
  // list_type_ is set before the checks, so a refused row still becomes the type used by a later
  // bind.
  list_type_ = std::atoi(list_.GetItemText(row, 2).c_str());
  // A decoder already bound to a group on the wall cannot be dragged again.
  if (address.empty() || DecoderOnWall(image_, side_, address)) return;
  ClearModes();
  list_drag_ = true;
  drag_address_ = address;
}

// Any press on a group starts moving it. When the group has a decoder and the press falls on its
// address label, the decoder moves instead. A 13-character address gives a 130 x 20 box centred on
// the group, grown to 134 x 24.
void CTvWallSetDlg::OnLButtonDown(UINT, CPoint point) {
  const CRect area = PreviewArea();
  const int master = GroupMaster(image_, side_, HitTestScreen(area, point, side_));
  if (master < 0) return;
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(master)];
  ClearModes();
  selected_screen_ = master;
  moving_ = true;
  move_master_ = master;
  move_code_ = group.code;
  if (group.decoder_bound == 0) return;
  const std::string_view address = TextOf(group.decoder_address);
  CRect label(0, 0, LabelWidth(address.size()), kLabelHeight);
  const CPoint middle = GroupRect(area, group.code, master, side_).CenterPoint();
  label.OffsetRect(middle.x - label.Width() / 2, middle.y - label.Height() / 2);
  label.InflateRect(2, 2);
  if (label.PtInRect(point)) {
    moving_decoder_ = true;
    drag_address_ = std::string(address);
  }
}

void CTvWallSetDlg::OnLButtonUp(UINT, CPoint point) {
  if (!placing_ && !list_drag_ && !moving_) return;
  const int screen = HitTestScreen(PreviewArea(), point, side_);
  if (screen < 0) {
    // A release outside the grid changes nothing.
    ClearModes();
    Invalidate();
    return;
  }
  // Dropping a group on its own master screen is a no-op.
  if (moving_ && screen == move_master_) {
    ClearModes();
    Invalidate();
    return;
  }
  if (placing_) {
    PlaceLayout(screen);
  } else if (list_drag_) {
    BindDraggedDecoder(screen);
  } else {
    FinishMove(screen);
  }
  // The file is written after any of the three steps, even one that refused and changed nothing.
  SaveTvFile();
  ClearModes();
  Invalidate();
}

bool CTvWallSetDlg::PlaceLayout(int screen) {
  // The layout takes the released screen as its master and needs every screen it covers to be
  // free.
  if (!FitsInGrid(placing_code_, screen, side_) ||
      !IsGroupFree(image_, side_, placing_code_, screen, false)) {
    return false;
  }
  SetScreenLayout(image_, side_, placing_code_, screen, 0, placing_code_);
  return true;
}

bool CTvWallSetDlg::BindDraggedDecoder(int screen) {
  const int master = GroupMaster(image_, side_, screen);
  if (master < 0) return false;
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(master)];
  // A group takes only one decoder.
  if (group.decoder_bound != 0) return false;
  BindDecoder(image_, side_, group.code, master, drag_address_, list_type_);
  MarkDecoderRow(drag_address_, true);
  return true;
}

bool CTvWallSetDlg::FinishMove(int screen) {
  // The record is copied because the unbind or delete below overwrites it.
  const TvScreenRecord old = image_.screens[static_cast<std::size_t>(move_master_)];
  const std::string address(TextOf(old.decoder_address));
  // A decoder keeps its own type when it moves, whatever row of the list was taken last.
  const int type = old.decoder_type;
  if (moving_decoder_) {
    const int master = GroupMaster(image_, side_, screen);
    if (master < 0) return false;
    const TvScreenRecord& target = image_.screens[static_cast<std::size_t>(master)];
    // This also refuses a drop onto another screen of the same group, whose master still has the
    // decoder bound.
    if (target.decoder_bound != 0) return false;
    UnbindDecoder(image_, side_, move_code_, move_master_);
    BindDecoder(image_, side_, target.code, master, address, type);
    return true;
  }
  if (!FitsInGrid(move_code_, screen, side_) ||
      !IsGroupFree(image_, side_, move_code_, screen, true, move_master_, move_code_)) {
    return false;
  }
  // The binding is read before DeleteGroup clears the record, and it is rebound at the new master
  // screen.
  const bool bound = old.decoder_bound != 0;
  ::center::tvwall::DeleteGroup(image_, side_, move_code_, move_master_);
  SetScreenLayout(image_, side_, move_code_, screen, 0, move_code_);
  if (bound) BindDecoder(image_, side_, move_code_, screen, address, type);
  return true;
}

void CTvWallSetDlg::ClearModes() {
  placing_ = false;
  placing_code_ = 0;
  list_drag_ = false;
  moving_ = false;
  moving_decoder_ = false;
  drag_address_.clear();
  drag_at_ = CPoint(-1, -1);
  // Buttons are reset only once they have windows, because the constructor's path can run
  // ClearModes before creation.
  for (common::CHoverRoundButton& b : layout_buttons_) {
    if (b.m_hWnd != nullptr) b.ResetState();
  }
}

// selected_screen_ holds the clicked screen, not its master; DeleteGroup and SendResolution look
// the master up again when the command arrives.
void CTvWallSetDlg::OnRButtonDown(UINT, CPoint point) {
  const int screen = HitTestScreen(PreviewArea(), point, side_);
  if (screen < 0) return;
  selected_screen_ = screen;
  CMenu popup;
  popup.CreatePopupMenu();
  popup.AppendMenu(MF_STRING, kDeleteGroupCommand, "删除");
  const int master = GroupMaster(image_, side_, screen);
  // Resolutions are offered only for groups with a decoder, since they are sent to it.
  if (master >= 0 && image_.screens[static_cast<std::size_t>(master)].decoder_bound != 0) {
    CMenu resolutions;
    resolutions.CreatePopupMenu();
    for (std::size_t i = 0; i < kResolutionNames.size(); ++i) {
      resolutions.AppendMenu(MF_STRING, kFirstResolutionCommand + i, kResolutionNames[i]);
    }
    popup.AppendMenu(MF_SEPARATOR);
    popup.AppendPopup(resolutions, "分辨率");
  }
  CPoint at = point;
  ClientToScreen(&at);
  popup.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
}

void CTvWallSetDlg::DeleteGroup() {
  const int master = GroupMaster(image_, side_, selected_screen_);
  if (master < 0) return;
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(master)];
  // The row is unmarked first because the address lives in the record that DeleteGroup clears.
  if (group.decoder_bound != 0) MarkDecoderRow(std::string(TextOf(group.decoder_address)), false);
  ::center::tvwall::DeleteGroup(image_, side_, group.code, master);
  SaveTvFile();
  Invalidate();
}

void CTvWallSetDlg::SendResolution(int index) {
  const int master = GroupMaster(image_, side_, selected_screen_);
  if (master < 0) return;
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(master)];
  if (group.decoder_bound == 0) return;
  // Only the decoder is told; the plan is unchanged, so nothing is saved.
  sender_.SendOnce(std::string(TextOf(group.decoder_address)), ResolutionMessage(index));
}

void CTvWallSetDlg::ShowGridSideMenu() {
  CMenu menu;
  if (!menu.LoadMenu(kTvShowModelMenu)) return;
  CMenu* sides = menu.GetSubMenu(0);
  for (const SideCommand& c : kSideCommands) {
    // The current side is checked so the menu shows the grid in use.
    sides->CheckMenuItem(c.command, c.side == side_ ? MF_CHECKED : MF_UNCHECKED);
  }
  POINT at{};
  ::GetCursorPos(&at);
  sides->TrackPopupMenu(TPM_LEFTALIGN | TPM_LEFTBUTTON, at.x, at.y, this);
}

// The empty plan is saved and the new side is stored in the settings, and every listed decoder is
// shown as unbound.
void CTvWallSetDlg::SetGridSide(int side) {
  side_ = ClampGridSide(side);
  // Records are numbered in the grid they were drawn on: a new grid starts empty.
  image_ = TvFileImage{};
  Invalidate();
  SaveTvFile();
  settings_.tv_show_model = side_;
  WriteSetting(settings_, "Model", "TvShowModel", side_);
  for (int row = 0; row < list_.GetItemCount(); ++row) {
    MarkDecoderRow(list_.GetItemText(row, 1), false);
  }
}

// A search within kSearchRepeatMs of the last one only probes again and keeps the list. A later
// search clears the list and, when no search window is open, opens one on kSearchTimer.
void CTvWallSetDlg::StartDecoderSearch() {
  const std::uint32_t now = Now();
  if (searched_ && platform::win::TicksSince(last_search_, now) < kSearchRepeatMs) {
    if (probe_) probe_->SendProbe();
    return;
  }
  searched_ = true;
  last_search_ = now;
  list_.DeleteAllRows();
  if (idle_) {
    idle_ = false;
    SetTimer(kSearchTimer, kSearchWindowMs);
  }
  if (probe_) probe_->SendProbe();
}

// Closing the search window makes OnDecoderFound drop further answers.
void CTvWallSetDlg::OnTimer(UINT_PTR id) {
  if (id != kSearchTimer) return CDialog::OnTimer(id);
  KillTimer(kSearchTimer);
  idle_ = true;
}

void CTvWallSetDlg::Subscribe() {
  probe_ = lansearch::LanProbeService::Acquire();
  // When the service exists but is not ready, probe_ stays set and nothing is subscribed.
  if (!probe_ || !probe_->ready()) return;
  const HWND self = m_hWnd;
  subscription_ = probe_->Subscribe(
      [self](const sockaddr_in& from, in_addr receiving, std::span<const std::uint8_t> datagram) {
        const auto type = ParseDecoderAnswer(datagram, receiving);
        if (!type) return;
        ::PostMessage(self, WM_DECODER_FOUND, static_cast<WPARAM>(*type),
                      static_cast<LPARAM>(from.sin_addr.s_addr));
      });
}

void CTvWallSetDlg::OnDecoderFound(WPARAM type, LPARAM address) {
  // Answers outside a search window are stale.
  if (idle_) return;
  in_addr in{};
  // The address is turned back from network order into dotted text for the list.
  in.s_addr = static_cast<in_addr_t>(address);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  AddDecoder(text, static_cast<int>(type));
}

void CTvWallSetDlg::AddDecoder(const std::string& address, int type) {
  // An address already listed is not added twice, so repeated probes keep one row per decoder.
  for (int row = 0; row < list_.GetItemCount(); ++row) {
    if (list_.GetItemText(row, 1) == address) return;
  }
  const int row = list_.AddRow(
      {std::to_string(list_.GetItemCount() + 1), address, std::to_string(type)});
  if (row >= 0) MarkDecoderRow(address, DecoderOnWall(image_, side_, address));
}

void CTvWallSetDlg::MarkDecoderRow(const std::string& address, bool bound) {
  for (int row = 0; row < list_.GetItemCount(); ++row) {
    if (list_.GetItemText(row, 1) != address) continue;
    // Only the first two columns are coloured; the type column keeps its colours.
    for (int column = 0; column < 2; ++column) {
      list_.SetCellBackColor(bound ? kBoundBackground : kUnboundBackground, row, column);
      list_.SetCellTextColor(kRowText, row, column);
    }
  }
}

void CTvWallSetDlg::OnDestroy() {
  // The subscription is dropped before the window goes, so no more answers are posted to its
  // handle.
  subscription_.Reset();
  KillTimer(kSearchTimer);
  CDialog::OnDestroy();
}

}  // namespace center::tvwall
