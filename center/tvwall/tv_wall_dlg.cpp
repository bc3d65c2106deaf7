/*
 * Shows the wall plan from the TV file, takes a camera dropped onto a group and sends its decoder
 * the new camera list, and drives the windows of a four-window decoder from a popup. A change
 * reaches the plan only after its message has gone. SendThenApply stores the change in waiting_
 * under a fresh ticket, and the sender's callback posts WM_DECODER_ANSWER with that ticket.
 * OnDecoderAnswer then runs the change, which saves the file and repaints. Reloading the file
 * empties waiting_, so answers for earlier tickets find nothing. Drags and delete commands share
 * one repeat guard through last_action_.
 */
#include "center/tvwall/tv_wall_dlg.h"

#include "center/tvwall/tv_layout.h"
#include "center/tvwall/tv_wall_paint.h"
#include "center/tvwall/tv_wall_resources.h"
#include "engine/log/log_file.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"

namespace center::tvwall {
namespace {

using engine::protocol::TextOf;

}  // namespace

// sender_ is declared after options_, so it reads the port from options_ after the move has filled
// it.
CTvWallDlg::CTvWallDlg(const AppSettings& settings, TvWallOptions options)
    : CDialog(kDialogId),
      settings_(settings),
      options_(std::move(options)),
      side_(ClampGridSide(settings.tv_show_model)),
      sender_(options_.decoder_port) {
  if (options_.tv_file.empty()) options_.tv_file = TvFilePath();
  RegisterTvWallResources();
  // The answer comes as a posted message, so the change runs on the window's thread: wParam is the
  // ticket and lParam is 1 when the message went.
  MapMessage(WM_DECODER_ANSWER, [this](WPARAM ticket, LPARAM sent) {
    OnDecoderAnswer(ticket, sent);
    return LRESULT{0};
  });
  // All three window commands, ids 50001 to 50003, go to OnWindowCommand, which tells them apart
  // by id.
  MapCommandRange(kDeleteWindowCommand, kRestoreWindowsCommand,
                  [this](UINT id) { OnWindowCommand(id); });
}

CTvWallDlg::~CTvWallDlg() = default;

BOOL CTvWallDlg::Create(CWnd* parent) { return CDialog::Create(kDialogId, parent); }

BOOL CTvWallDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  LoadTvFile();
  return TRUE;
}

void CTvWallDlg::LoadTvFile() {
  // A grid beyond 2..6 would divide by zero or index past the 64 records.
  side_ = ClampGridSide(settings_.tv_show_model);
  ::center::tvwall::LoadTvFile(options_.tv_file, side_, &image_);
  // Changes still waiting for their decoder were made to the plan just replaced.
  waiting_.clear();
  // LoadTvFile can run before the window exists; there is then nothing to repaint.
  if (m_hWnd != nullptr) Invalidate();
}

// A failed write leaves image_ as it is and is only reported, and the log is optional.
bool CTvWallDlg::SaveTvFile() {
  if (::center::tvwall::SaveTvFile(options_.tv_file, image_)) return true;
  if (options_.log != nullptr) options_.log->Write("TvFile.cfg could not be written");
  return false;
}

void CTvWallDlg::CloseDecoderSockets() { sender_.CloseAll(); }

void CTvWallDlg::SetPosition(const RECT& area) {
  SetWindowPos(&wndTop, area.left, area.top, area.right - area.left, area.bottom - area.top,
               SWP_NOACTIVATE);
}

std::uint32_t CTvWallDlg::Now() const {
  // An injected clock replaces the system tick count, so the guard can be driven in tests.
  return options_.clock != nullptr ? options_.clock->Now() : system_clock_.Now();
}

// acted_ separates "never acted" from a last action at tick 0. With an action at 1000, a call at
// 2500 is refused (1500 < 2000) and last_action_ stays 1000; a call at 3000 passes. A refused call
// never moves the time.
bool CTvWallDlg::PassRepeatGuard() {
  const std::uint32_t now = Now();
  if (acted_ && platform::win::TicksSince(last_action_, now) < kRepeatGuardMs) return false;
  acted_ = true;
  last_action_ = now;
  return true;
}

void CTvWallDlg::StartDrag(const engine::protocol::DeviceRecord& camera) {
  // A refused drag leaves any earlier drag state untouched.
  if (!PassRepeatGuard()) return;
  dragged_ = camera;
  dragging_ = true;
}

CRect CTvWallDlg::ScreenArea() const {
  CRect area;
  GetClientRect(&area);
  return area;
}

void CTvWallDlg::OnPaint() {
  CPaintDC dc(this);
  PaintWall(dc, ScreenArea(), image_, side_, WallPaintStyle{});
  // drag_at_.x is -1 until the first mouse move after the drag started, so no label is drawn at a
  // stale place.
  if (dragging_ && drag_at_.x >= 0) {
    DrawLabel(dc, drag_at_.x, drag_at_.y, std::string(TextOf(dragged_.name)));
  }
}

// Marks only the label's box, widened by 10 and heightened by 4 pixels for slack; an 8-character
// name gives 90 x 24. OnMouseMove calls it before and after moving drag_at_, so the old label is
// cleared and the new one drawn.
void CTvWallDlg::InvalidateDragText() {
  if (drag_at_.x < 0) return;
  const CRect text(drag_at_.x, drag_at_.y,
                   drag_at_.x + LabelWidth(TextOf(dragged_.name).size()) + 10,
                   drag_at_.y + kLabelHeight + 4);
  InvalidateRect(&text, FALSE);
}

void CTvWallDlg::OnMouseMove(UINT, CPoint point) {
  if (!dragging_) return;
  InvalidateDragText();
  drag_at_ = point;
  InvalidateDragText();
}

// The drag ends on any release, whether or not the drop took.
void CTvWallDlg::OnLButtonUp(UINT, CPoint point) {
  const bool was_dragging = dragging_;
  if (was_dragging) DropCamera(point);
  dragged_ = engine::protocol::DeviceRecord{};
  drag_at_ = CPoint(-1, -1);
  dragging_ = false;
  if (was_dragging) Invalidate();
}

// The drop is ignored when no group lies under the point, when the group has no decoder, when the
// camera has no address, or when the camera is already somewhere on the wall.
void CTvWallDlg::DropCamera(CPoint point) {
  const int screen = HitTestScreen(ScreenArea(), point, side_);
  const int master = GroupMaster(image_, side_, screen);
  if (master < 0) return;
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(master)];
  const int code = group.code;
  const int window = HitTestWindow(GroupRect(ScreenArea(), code, master, side_), point);
  const std::string_view camera = TextOf(dragged_.address);
  if (group.decoder_bound == 0 || camera.empty() || CameraOnWall(image_, side_, dragged_)) return;

  // The message carries the group as it will be; the plan changes once the decoder has it.
  TvFileImage changed = image_;
  AssignCamera(changed, side_, code, master, dragged_, window);
  // dragged_ is reset in OnLButtonUp right after this returns, so the camera is copied for the
  // deferred change.
  const engine::protocol::DeviceRecord dropped = dragged_;
  SendThenApply(group, CamerasMessage(changed.screens[static_cast<std::size_t>(master)]),
                [this, code, master, dropped, window] {
                  AssignCamera(image_, side_, code, master, dropped, window);
                });
}

// With an empty decoder address nothing is sent and nothing waits. Tickets start at 1 and rise by
// one per call.
void CTvWallDlg::SendThenApply(const TvScreenRecord& master, DecoderMessage message,
                               std::function<void()> apply) {
  const std::string address(TextOf(master.decoder_address));
  if (address.empty()) return;
  const WPARAM ticket = next_ticket_++;
  // The change keeps to the group it was made for: a plan read again meanwhile drops it.
  waiting_[ticket] = [this, apply = std::move(apply), address, master_at = master.master,
                      code = master.code] {
    const TvScreenRecord& now = image_.screens[static_cast<std::size_t>(master_at)];
    // The master's record must still hold the same code, master index and decoder address;
    // otherwise the group was changed or reloaded and the change is dropped.
    if (now.code != code || now.master != master_at || TextOf(now.decoder_address) != address) {
      return;
    }
    apply();
    SaveTvFile();
    Invalidate();
  };
  // The send callback may run on the sender's worker, so it captures only the window handle and
  // posts.
  const HWND self = m_hWnd;
  sender_.Send(address, std::move(message), [self, ticket](bool sent) {
    ::PostMessage(self, WM_DECODER_ANSWER, ticket, sent ? 1 : 0);
  });
}

void CTvWallDlg::OnDecoderAnswer(WPARAM ticket, LPARAM sent) {
  // Unknown tickets, such as those emptied by a reload, are ignored.
  const auto it = waiting_.find(ticket);
  if (it == waiting_.end()) return;
  std::function<void()> apply = std::move(it->second);
  // The entry is erased before running, so a failed send also discards the change and leaves the
  // plan as it was.
  waiting_.erase(it);
  if (sent != 0) apply();
}

// Only groups on a four-window decoder get the popup. The group and window are kept because the
// chosen command arrives later, in OnWindowCommand.
void CTvWallDlg::OnLButtonDown(UINT, CPoint point) {
  const int master = GroupMaster(image_, side_, HitTestScreen(ScreenArea(), point, side_));
  if (master < 0) return;
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(master)];
  if (group.decoder_type != kFourWindowDecoder) return;
  selected_master_ = master;
  selected_code_ = group.code;
  selected_window_ = HitTestWindow(GroupRect(ScreenArea(), group.code, master, side_), point);
  CMenu popup;
  popup.CreatePopupMenu();
  popup.AppendMenu(MF_STRING, kDeleteWindowCommand, "删除");
  popup.AppendMenu(MF_STRING, kEnlargeWindowCommand, "放大");
  popup.AppendMenu(MF_STRING, kRestoreWindowsCommand, "缩小");
  CPoint at = point;
  // TrackPopupMenu takes screen coordinates.
  ClientToScreen(&at);
  popup.TrackPopupMenu(TPM_LEFTALIGN | TPM_LEFTBUTTON, at.x, at.y, this);
}

void CTvWallDlg::OnWindowCommand(UINT id) {
  // The plan may have been reloaded while the menu was open, so the selection must still head a
  // group of the same code.
  if (selected_master_ < 0 || GroupMaster(image_, side_, selected_master_) != selected_master_) {
    return;
  }
  const TvScreenRecord& group = image_.screens[static_cast<std::size_t>(selected_master_)];
  if (group.code != selected_code_) return;
  const std::string address(TextOf(group.decoder_address));
  if (id == kDeleteWindowCommand) {
    if (!PassRepeatGuard()) return;
    // The new four-camera list is built on a copy and sent. ClearWindow is replayed on image_ only
    // once the message went.
    TvFileImage changed = image_;
    ClearWindow(changed, side_, selected_master_, selected_code_, selected_window_);
    const auto& cameras = changed.screens[static_cast<std::size_t>(selected_master_)].cameras;
    SendThenApply(group, FourCamerasMessage(cameras),
                  [this, master = selected_master_, code = selected_code_,
                   window = selected_window_] {
                    ClearWindow(image_, side_, master, code, window);
                  });
    return;
  }
  PassRepeatGuard();
  // Enlarge and restore leave the plan alone: enlarge sends the selected window, restore sends
  // kRestoreWindows.
  const int argument = id == kEnlargeWindowCommand ? selected_window_ : kRestoreWindows;
  if (!address.empty()) sender_.Send(address, EnlargeMessage(argument));
}


void CTvWallDlg::OnDestroy() {
  CloseDecoderSockets();
  CDialog::OnDestroy();
}

}  // namespace center::tvwall
