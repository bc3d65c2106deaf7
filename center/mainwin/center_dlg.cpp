#include "center/mainwin/center_dlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "center/mainwin/center_resources.h"
#include "center/mainwin/remote_files.h"
#include "engine/channel/channel_outputs.h"
#include "engine/protocol/nvr_channel_table.h"
#include "platform/shell/process.h"
#include "platform/ui/resources.h"
#include "platform/ui/timers.h"
#include "platform/win/gbk.h"
#include "platform/win/local_time.h"
#include "platform/win/module_path.h"

namespace center {
namespace {

using engine::protocol::DeviceRecord;
using engine::protocol::TextOf;
using platform::win::GbkToUtf8;

CCenterDlg* g_main_window = nullptr;

constexpr COLORREF kBandColour = RGB(34, 34, 34);
constexpr COLORREF kVideoColour = RGB(10, 10, 10);
constexpr COLORREF kClockText = RGB(34, 234, 195);
constexpr COLORREF kClockBack = RGB(6, 6, 6);
constexpr const char* kRollingBusy = "正在滚动播放！！如需操作 请先停止";

// PTZ buttons in field order with their actions.
constexpr struct {
  UINT id;
  int action;
} kPtzButtons[10] = {{kPtzWideId, 6}, {kPtzTeleId, 7}, {kPtzOpenId, 9}, {kPtzCloseId, 8},
                     {kPtzNearId, 5}, {kPtzFarId, 4},  {kPtzUpId, 0},   {kPtzRightId, 3},
                     {kPtzLeftId, 2}, {kPtzDownId, 1}};
constexpr int kToggleAction = 999;

constexpr struct {
  UINT id;
  const char* text;
} kTooltips[] = {{kFullScreenButtonId, "全屏"},  {kSettingsButtonId, "设置"},
                 {kPtzUpId, "向上转动云台"},     {kPtzDownId, "向下转动云台"},
                 {kPtzLeftId, "向左转动云台"},   {kPtzRightId, "向右转动云台"},
                 {kPtzTeleId, "变焦短"},         {kPtzWideId, "变焦长"},
                 {kPtzOpenId, "光圈大"},         {kPtzCloseId, "光圈小"},
                 {kPtzFarId, "聚焦远"},          {kPtzNearId, "聚焦近"},
                 {kMinimiseButtonId, "最小化"},  {kExitButtonId, "退出"},
                 {kTvWallButtonId, "电视墙设置"}, {kRollingButtonId, "滚动播放"},
                 {kSplitButtonId, "通道数目设置"}};

std::string ItemName(const engine::protocol::FixedText<36>& name) { return GbkToUtf8(TextOf(name)); }

void CreateClockFont(CFont& font, int height) {
  font.CreateFont(height, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
}

// The widest date and time the clock writes, in the face that stands in for the clock font
// here: every digit is tried, as a face's digits need not share one width.
ClockExtents MeasureClock(int font_height) {
  CFont font;
  CreateClockFont(font, font_height);
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  dc.SelectObject(&font);
  ClockExtents widest;
  for (char digit = '0'; digit <= '9'; ++digit) {
    const std::string d(1, digit);
    const CSize date = dc.GetTextExtent(d + d + d + d + "-" + d + d + "-" + d + d);
    const CSize time = dc.GetTextExtent(d + d + ":" + d + d + ":" + d + d);
    widest.date = SIZE{std::max(widest.date.cx, date.cx), std::max(widest.date.cy, date.cy)};
    widest.time = SIZE{std::max(widest.time.cx, time.cx), std::max(widest.time.cy, time.cy)};
  }
  return widest;
}

}  // namespace

// What an opening thread hands back to the window thread.
struct CCenterDlg::TreeOutcome {
  HTREEITEM item = nullptr;
  bool open = true;  // an opening (else a closing)
  bool device = false;
  engine::protocol::DeviceRecord record;
  bool opened = false;
  int result = 0;
  int pane = DeviceTreeItemData::kNoPane;
  bool relay = false;
  std::string address;
  engine::protocol::ChannelTable channels;
  bool add_channels = false;
};

CCenterDlg::CCenterDlg(AppSettings& settings, Views views)
    : CDialog(IDD_CENTER_DIALOG), settings_(settings), views_(std::move(views)),
      device_image_(std::make_unique<DeviceFileImage>()) {
  MapHandlers();
}

CCenterDlg::~CCenterDlg() {
  workers_.StopAndJoin();
  if (g_main_window == this) g_main_window = nullptr;
}

CCenterDlg* CCenterDlg::Instance() { return g_main_window; }

void CCenterDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, kTimeTextId, time_text_);
  DDX_Control(dx, kDateTextId, date_text_);
  DDX_Control(dx, kPtzToggleId, ptz_toggle_);
  DDX_Control(dx, kSettingsButtonId, settings_button_);
  DDX_Control(dx, kRollingButtonId, rolling_button_);
  DDX_Control(dx, kTvWallButtonId, tv_wall_button_);
  DDX_Control(dx, kMinimiseButtonId, minimise_button_);
  for (std::size_t i = 0; i < ptz_buttons_.size(); ++i) {
    DDX_Control(dx, static_cast<int>(kPtzButtons[i].id), ptz_buttons_[i]);
  }
  DDX_Control(dx, kFullScreenButtonId, full_screen_button_);
  DDX_Control(dx, kSplitButtonId, split_button_);
  DDX_Control(dx, kExitButtonId, exit_button_);
  DDX_Control(dx, kVideoAreaId, video_area_);
  DDX_Control(dx, kTreeId, tree_);
}

void CCenterDlg::MapHandlers() {
  MapCommandRange(kCmdSplitFirst, kCmdSplitLast,
                  [this](UINT id) { SetSplitMode(static_cast<int>(id - kCmdSplitFirst) + 1); });
  MapCommand(kSplitButtonId, [this] { ShowSplitMenu(); });
  MapCommand(kFullScreenButtonId, [this] { ToggleFullScreen(); });
  MapCommand(kCmdFullScreen, [this] { ToggleFullScreen(); });
  MapCommand(kExitButtonId, [this] { ShowQuitMenu(); });
  MapCommand(kCmdQuit, [this] {
    if (ConfirmExit()) EndDialog(IDCANCEL);
  });
  MapCommand(kMinimiseButtonId, [this] { ShowWindow(SW_MINIMIZE); });
  MapCommand(kSettingsButtonId, [this] {
    if (!settings_dialog_) return;
    settings_dialog_->ShowWindow(SW_SHOW);
    settings_dialog_->SetForegroundWindow();
  });
  MapCommand(kTvWallButtonId, [this] { ToggleTvWall(); });
  MapCommand(kRollingButtonId, [this] {
    if (LiveView* view = ActiveView()) view->ToggleRolling();
  });
  MapCommand(kCmdPlayback, [this] { OpenRemoteFiles(); });
  MapCommand(kCmdAbout, [this] {
    if (views_.show_about) views_.show_about(*this);
  });
  MapCommand(kCmdStopDevice, [this] {
    const DeviceTreeItemData* data = Data(right_clicked_);
    if (view_mode_ != 3 && data != nullptr && data->state == DeviceTreeItemData::kOpen) {
      ToggleTreeItem(right_clicked_, false);
    }
  });
  MapNotify(kTreeId, NM_DBLCLK, [this](NMHDR*, LRESULT* result) {
    OnTreeDoubleClick();
    *result = 0;
  });
  MapNotify(kTreeId, NM_RCLICK, [this](NMHDR*, LRESULT* result) {
    OnTreeRightClick();
    *result = 0;
  });
}

// ---- start-up ------------------------------------------------------------------------------

BOOL CCenterDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* system = GetSystemMenu(FALSE); system != nullptr) {
    const std::string about = LoadString(101);
    if (!about.empty()) {
      system->AppendMenu(MF_SEPARATOR);
      system->AppendMenu(MF_STRING, kSysCmdAbout, about.c_str());
    }
  }
  SetIcon(platform::ui::IconHandle(IDR_MAINFRAME), TRUE);
  SetIcon(platform::ui::IconHandle(IDR_MAINFRAME), FALSE);

  g_main_window = this;
  screen_width_ = ::GetSystemMetrics(SM_CXSCREEN);
  screen_height_ = ::GetSystemMetrics(SM_CYSCREEN);
  SetWindowPos(&wndTopMost, -1, 0, screen_width_, screen_height_, 0);
  split_ = settings_.split;

  if (auto loaded = LoadDeviceFile(DeviceFilePath())) device_image_ = std::move(loaded);

  if (!LoadMenus()) {
    EndDialog(-1);
    return FALSE;
  }
  state_images_.Create(16, 16, ILC_COLOR32 | ILC_MASK, 13, 1);
  for (unsigned icon : kTreeIcons) state_images_.Add(platform::ui::IconHandle(icon));
  tree_.SetImageList(&state_images_, TVSIL_STATE);
  tree_.SetOwnerWindow(m_hWnd);
  tree_.SetBkColor(RGB(0, 0, 0));
  tree_.SetTextColor(CDeviceTreeCtrl::kTextColour);

  LoadPictures();
  ApplyLayout();

  log_ = std::make_unique<engine::CLogFile>();
  const std::string log_path = (platform::win::DataFolder() / "Center_log.txt").string();
  if (log_->Open(log_path) < 0) log_.reset();

  ptz_toggle_.SetTarget(m_hWnd, kToggleAction);
  for (std::size_t i = 0; i < ptz_buttons_.size(); ++i) {
    ptz_buttons_[i].SetTarget(m_hWnd, kPtzButtons[i].action);
  }
  ModifyStyle(0, WS_SYSMENU);

  Log("InitPromptData");
  CreateClockFont(clock_font_, layout_.clock_font_height);
  time_text_.SetFont(&clock_font_);
  date_text_.SetFont(&clock_font_);
  if (CWnd* back = GetDlgItem(kClockBackId)) back->SetFont(&clock_font_);

  Log("StartTimeTimer");
  clock_timer_ = SetTimer(kClockTimer, 1000);

  InitTooltips();

  Log("InitAudio");
  InitAudio();

  // Both modes show their split view over the video area: the live-view container in simple
  // mode, the own split view in central management mode, which also has the single-device view.
  if (settings_.manage_mode == 1) {
    Log("InitSubDisplayDialog");
    if (views_.make_single_device_view) single_view_ = views_.make_single_device_view(*this);
    view_mode_ = 0;
  } else {
    Log("InitBriefModelDlg");
    view_mode_ = 1;
  }
  view_mode_behind_tv_wall_ = view_mode_;
  if (views_.make_live_view) live_view_ = views_.make_live_view(*this);
  if (live_view_) {
    CRect area = layout_.video;
    video_area_.GetWindowRect(&area);
    live_view_->SetPosition(area, false);
    ::ShowWindow(live_view_->Window(), SW_SHOW);
  }

  Log("InitDialogData");
  InitDialogData();

  Log("InitTvDld");
  if (views_.make_tv_wall) tv_wall_ = views_.make_tv_wall(*this);

  Log("OnCreatConfig");
  if (views_.make_settings) {
    settings_dialog_ = views_.make_settings(*this);
    if (settings_dialog_) {
      settings_dialog_->CenterWindow();
      settings_dialog_->ShowWindow(SW_SHOW);
      settings_dialog_->ShowWindow(SW_HIDE);
    }
  }
  return TRUE;
}

bool CCenterDlg::LoadMenus() {
  const struct {
    UINT id;
    UINT text;
    const char* plain;
  } menus[] = {{kMenuPlayback, 123, nullptr},
               {kMenuScreen, 124, nullptr},
               {kMenuServer, 127, nullptr},
               {kMenuShowMode, 0, "加载显示模式菜单失败!"},
               {kMenuQuit, 0, nullptr}};
  for (std::size_t i = 0; i < std::size(menus); ++i) {
    if (menus_[i].LoadMenu(menus[i].id)) continue;
    if (menus[i].text != 0) {
      MessageBox(LoadString(menus[i].text), LoadString(106), MB_OK);
    } else if (menus[i].plain != nullptr) {
      MessageBox(menus[i].plain);
    } else {
      continue;  // the exit menu only goes missing from the exit button
    }
    return false;
  }
  return true;
}

void CCenterDlg::LoadPictures() {
  logo_.LoadFromFile(platform::win::InstalledFile("logo.bmp").string());
  const UINT ids[4] = {kCornerBitmap, kZoomLabelBitmap, kIrisLabelBitmap, kFocusLabelBitmap};
  for (std::size_t i = 0; i < 4; ++i) pictures_[i].LoadBitmap(ids[i]);
  auto skin = [](common::CSkinBitmapButton& button, UINT control) {
    for (const ButtonArt& art : kButtonArt) {
      if (art.control != control) continue;
      button.SetBitmapIds(art.pressed, art.normal);
      button.LoadBitmaps(art.normal, art.pressed);
      button.SetTransparentColor(kButtonKeyColour);
      button.SetSkin(true);
    }
  };
  skin(ptz_toggle_, kPtzToggleId);
  skin(settings_button_, kSettingsButtonId);
  skin(rolling_button_, kRollingButtonId);
  skin(tv_wall_button_, kTvWallButtonId);
  skin(minimise_button_, kMinimiseButtonId);
  for (std::size_t i = 0; i < ptz_buttons_.size(); ++i) skin(ptz_buttons_[i], kPtzButtons[i].id);
  skin(full_screen_button_, kFullScreenButtonId);
  skin(split_button_, kSplitButtonId);
  skin(exit_button_, kExitButtonId);
}

void CCenterDlg::ApplyLayout() {
  MainLayoutInput in;
  in.screen_width = screen_width_;
  in.screen_height = screen_height_;
  if (const auto* tmpl = platform::ui::FindDialog(IDD_CENTER_DIALOG)) {
    for (const auto& control : tmpl->controls) {
      in.template_sizes[control.id] = SIZE{control.rect.right - control.rect.left,
                                           control.rect.bottom - control.rect.top};
    }
  }
  in.zoom_label = pictures_[1].GetSize();
  in.iris_label = pictures_[2].GetSize();
  in.focus_label = pictures_[3].GetSize();
  in.measure_clock = MeasureClock;
  layout_ = ComputeMainLayout(in);
  for (const auto& [id, rect] : layout_.controls) {
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->MoveWindow(&rect, FALSE);
  }
}

void CCenterDlg::InitTooltips() {
  tooltips_.Create(this);
  for (const auto& tip : kTooltips) {
    if (CWnd* control = GetDlgItem(static_cast<int>(tip.id))) tooltips_.AddTool(control, tip.text);
  }
  tooltips_.Activate(TRUE);
}

void CCenterDlg::InitAudio() {
  g711_ = std::make_unique<_G711_BUFFER>();
  voice_decoder_ = std::make_unique<CHiVoiceDecoder>();
  auto device = views_.audio_device ? views_.audio_device : platform::audio::DefaultAudioDevice();
  auto first = std::make_unique<CWaveAudio>(device);
  if (!first->StartCapture() || !first->OpenPlayback(CWaveAudio::kPcm8)) return;
  wave_players_[0] = std::move(first);
  for (int type : {CWaveAudio::kPcm16, CWaveAudio::kPcm16Declared8000}) {
    auto player = std::make_unique<CWaveAudio>(device);
    if (!player->OpenPlayback(type)) return;
    wave_players_[static_cast<std::size_t>(type)] = std::move(player);
  }
  audio_outputs_.listened_pane = settings_.listened_pane.load();
  audio_outputs_.voice_decoder = voice_decoder_.get();
  audio_outputs_.voice_player = wave_players_[CWaveAudio::kPcm16].get();
  audio_outputs_.alaw_player = wave_players_[CWaveAudio::kPcm16Declared8000].get();
}

void CCenterDlg::Log(const char* step) {
  if (log_) log_->Write(step);
}

// ---- device tree -----------------------------------------------------------------------------

DeviceTreeItemData* CCenterDlg::Data(HTREEITEM item) const {
  const auto it = item_data_.find(item);
  return it == item_data_.end() || !tree_.ItemExists(item) ? nullptr : it->second.get();
}

const DeviceTreeItemData* CCenterDlg::ItemData(HTREEITEM item) const { return Data(item); }

void CCenterDlg::SetImage(HTREEITEM item, unsigned image) {
  tree_.SetItemState(item, INDEXTOSTATEIMAGEMASK(image), TVIS_STATEIMAGEMASK);
}

HTREEITEM CCenterDlg::InsertDeviceItem(HTREEITEM group, const DeviceRecord& record) {
  HTREEITEM item = tree_.InsertItem(ItemName(record.name), group);
  auto data = std::make_unique<DeviceTreeItemData>();
  data->device_type = static_cast<std::uint8_t>(record.device_type);
  data->kind = DeviceTreeItemData::kDevice;
  tree_.SetItemData(item, reinterpret_cast<DWORD_PTR>(data.get()));
  item_data_[item] = std::move(data);
  SetImage(item, kImageClosedDevice);
  return item;
}

void CCenterDlg::InitDialogData() {
  HTREEITEM first = nullptr;
  for (std::size_t g = 0; g < device_image_->GroupCount(); ++g) {
    const DeviceGroup& group = device_image_->groups[g];
    HTREEITEM group_item = tree_.InsertItem(GbkToUtf8(TextOf(group.name)));
    item_data_[group_item] = std::make_unique<DeviceTreeItemData>();
    tree_.SetItemData(group_item, reinterpret_cast<DWORD_PTR>(item_data_[group_item].get()));
    if (first == nullptr) first = group_item;
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      InsertDeviceItem(group_item, group.devices[d]);
    }
  }
  if (first != nullptr) tree_.Expand(first, TVE_EXPAND);
  if (settings_.auto_play) workers_.Start([this] { AutoPlay(); });
}

DeviceRecord CCenterDlg::FindDeviceRecord(const std::string& group, const std::string& device) const {
  for (std::size_t g = 0; g < device_image_->GroupCount(); ++g) {
    const DeviceGroup& entry = device_image_->groups[g];
    if (GbkToUtf8(TextOf(entry.name)) != group) continue;
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(entry); ++d) {
      if (ItemName(entry.devices[d].name) == device) return entry.devices[d];
    }
    break;
  }
  DeviceRecord none;
  none.device_type = 0;
  none.protocol = 0;
  return none;
}

HTREEITEM CCenterDlg::FindGroupItem(const std::string& group) const {
  for (HTREEITEM g = tree_.GetRootItem(); g != nullptr; g = tree_.GetNextSiblingItem(g)) {
    if (tree_.GetItemText(g) == group) return g;
  }
  return nullptr;
}

HTREEITEM CCenterDlg::FindChildItem(HTREEITEM parent, const std::string& text) const {
  for (HTREEITEM c = tree_.GetChildItem(parent); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    if (tree_.GetItemText(c) == text) return c;
  }
  return nullptr;
}

void CCenterDlg::DeleteChildren(HTREEITEM item) {
  while (HTREEITEM child = tree_.GetChildItem(item)) DeleteItemAndData(child);
}

void CCenterDlg::DeleteItemAndData(HTREEITEM item) {
  DeleteChildren(item);
  item_data_.erase(item);
  tree_.DeleteItem(item);
}

void CCenterDlg::OnTreeDoubleClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  tree_.ScreenToClient(&cursor);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(cursor.x, cursor.y), &flags);
  if (view_mode_ == 3 || item == nullptr || (flags & TVHT_ONITEMBUTTON) ||
      !(flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) {
    return;
  }
  if (!double_clicks_.Accept(static_cast<std::uint32_t>(platform::ui::NowMs()))) return;
  ToggleTreeItem(item, false);
}

void CCenterDlg::OnTreeRightClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  POINT local = cursor;
  tree_.ScreenToClient(&local);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(local.x, local.y), &flags);
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON) || !(flags & TVHT_ONITEM)) return;
  right_clicked_ = item;
  const DeviceTreeItemData* data = Data(item);
  if (data == nullptr || data->kind != DeviceTreeItemData::kDevice) return;
  if (CMenu* popup = menus_[0].GetSubMenu(0)) {
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
  }
}

// Prepares the opening or closing of an item on the window thread. Nothing for an item that is
// already opening, for an ONVIF device, or outside the views that open from the tree.
std::optional<CCenterDlg::TreeJob> CCenterDlg::ClaimItem(HTREEITEM item, bool close_only) {
  DeviceTreeItemData* data = Data(item);
  LiveView* view = ActiveView();
  if (data == nullptr || view == nullptr) return std::nullopt;
  if (data->state == DeviceTreeItemData::kOpening || data->kind == DeviceTreeItemData::kGroup) {
    return std::nullopt;
  }
  // The own split view opens devices, the single-device view the channels of its recorder.
  if (view_mode_ == 0 && data->kind != DeviceTreeItemData::kDevice) return std::nullopt;
  if (view_mode_ == 2 && data->kind != DeviceTreeItemData::kChannel) return std::nullopt;
  TreeJob job;
  job.view = view;
  job.add_channels = view_mode_ == 1;
  job.item = item;
  job.open = data->state == DeviceTreeItemData::kClosed;
  if (job.open && close_only) return std::nullopt;
  HTREEITEM parent = tree_.GetParentItem(item);
  if (data->kind == DeviceTreeItemData::kDevice) {
    job.record = FindDeviceRecord(tree_.GetItemText(parent), tree_.GetItemText(item));
    if (job.record.protocol == engine::protocol::kProtocolOnvif) return std::nullopt;
  } else {
    job.record = FindDeviceRecord(tree_.GetItemText(tree_.GetParentItem(parent)),
                                  tree_.GetItemText(parent));
  }
  if (job.open) {
    data->state = DeviceTreeItemData::kOpening;
    SetImage(item, kImageOpening);
  }
  job.data = *data;
  return job;
}

void CCenterDlg::ToggleTreeItem(HTREEITEM item, bool close_only) {
  auto job = ClaimItem(item, close_only);
  if (!job) return;
  workers_.Start([this, job = *job] { RunJob(job); });
}

int CCenterDlg::OpeningThreads() { return workers_.Running(); }

// Runs on an opening thread: the blocking part of an opening or closing, with the result handed
// to the window thread.
void CCenterDlg::RunJob(const TreeJob& job) {
  TreeOutcome out;
  out.item = job.item;
  out.open = job.open;
  out.record = job.record;
  out.address = std::string(TextOf(job.record.address));
  const bool device = job.data.kind == DeviceTreeItemData::kDevice;
  out.device = device;
  LiveView* view = job.view;
  if (!job.open) {
    if (device) {
      view->CloseDevice(job.record);
    } else {
      view->CloseChannel(job.data.channel_index + 1, job.record);
    }
  } else if (device) {
    int pane = DeviceTreeItemData::kNoPane;
    out.result = view->ConnectDevice(job.record, job.data.channel_index, job.data.device_type,
                                     &out.channels, &pane);
    out.opened = out.result != 0;
    out.pane = pane;
    const bool recorder = job.data.device_type != engine::protocol::kDeviceTypeIpCam;
    if (out.opened && recorder && out.channels.count > 0 && job.add_channels) {
      out.add_channels = true;
      const std::size_t dot = out.address.find('.');
      if (dot != std::string::npos && dot > 0) {
        view->OpenDeviceChannels(job.record);
      } else {
        int kind = 0;
        view->GetDeviceState(job.record, &kind);
        out.relay = kind == 3;
      }
    }
  } else {
    int pane = DeviceTreeItemData::kNoPane;
    out.result = view->OpenRecorderChannel(job.data.channel_index, &pane, job.record);
    out.opened = out.result != 0;
    out.pane = pane;
  }
  platform::ui::PostToGuiThread([this, alive = std::weak_ptr<int>(alive_), out] {
    if (!alive.expired()) ApplyOutcome(out);
  });
}

void CCenterDlg::ApplyOutcome(const TreeOutcome& out) {
  if (workers_.Stopping()) return;
  DeviceTreeItemData* data = Data(out.item);
  if (data == nullptr) {
    // Deleted while it was opening: what opened has no item left to close it from.
    if (out.open && out.opened && out.device && live_view_) {
      workers_.Start([this, record = out.record] { live_view_->CloseDevice(record); });
    }
    return;
  }
  const bool device = data->kind == DeviceTreeItemData::kDevice;
  const bool was_open = data->state == DeviceTreeItemData::kOpen;
  if (was_open) {  // a closing
    if (device) DeleteChildren(out.item);
    SetImage(out.item, device ? kImageClosedDevice : kImageClosedChannel);
    data->state = DeviceTreeItemData::kClosed;
    data->pane = DeviceTreeItemData::kNoPane;
    return;
  }
  last_open_result_ = out.result;
  if (!out.opened) {
    data->state = DeviceTreeItemData::kClosed;
    SetImage(out.item, device ? kImageOfflineDevice : kImageLostChannel);
    return;
  }
  data->state = DeviceTreeItemData::kOpen;
  data->pane = static_cast<std::uint8_t>(out.pane);
  if (!device) {
    SetImage(out.item, kImageOpenChannel);
    return;
  }
  SetImage(out.item, out.relay ? kImageRelayDevice : kImageOpenDevice);
  if (out.add_channels) AddChannelItems(out.item, out.channels);
  RefreshTreeOnline(out.address, out.item);
}

void CCenterDlg::AddChannelItems(HTREEITEM device, const engine::protocol::ChannelTable& table) {
  const std::size_t count = std::min<std::size_t>(table.count, table.rows.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& entry = table.rows[i];
    if (!entry.online) continue;
    const std::string name = ItemName(entry.name);
    HTREEITEM channel = tree_.InsertItem(name.empty() ? "NULL" : name, device);
    auto channel_data = std::make_unique<DeviceTreeItemData>();
    channel_data->kind = DeviceTreeItemData::kChannel;
    channel_data->channel_index = entry.index;
    tree_.SetItemData(channel, reinterpret_cast<DWORD_PTR>(channel_data.get()));
    item_data_[channel] = std::move(channel_data);
    SetImage(channel, kImageOpenChannel);
  }
  tree_.Expand(device, TVE_EXPAND);
}

void CCenterDlg::OnDeviceP2PLogin(const engine::protocol::ChannelTable& table,
                                  const std::string& device_name) {
  // The table of a P2P device arrives after its opening has ended, so its channels join the
  // tree here. A device already showing channels keeps them: a second login adds no copies.
  HTREEITEM device = FindDeviceItem(device_name);
  if (device == nullptr) return;
  if (tree_.GetChildItem(device) == nullptr) AddChannelItems(device, table);
  RefreshTreeOnline(device_name, device);
}

HTREEITEM CCenterDlg::FindDeviceItem(const std::string& device_name) const {
  const std::string text = GbkToUtf8(device_name);
  for (HTREEITEM g = tree_.GetRootItem(); g != nullptr; g = tree_.GetNextSiblingItem(g)) {
    HTREEITEM device = FindChildItem(g, text);
    const DeviceTreeItemData* data = Data(device);
    if (data != nullptr && data->kind == DeviceTreeItemData::kDevice) return device;
  }
  return nullptr;
}

void CCenterDlg::OnDeviceClosed(const std::string& device_name) {
  HTREEITEM device = FindDeviceItem(device_name);
  DeviceTreeItemData* data = Data(device);
  // An item still opening gets its outcome from its own thread.
  if (data == nullptr || data->state != DeviceTreeItemData::kOpen) return;
  DeleteChildren(device);
  data->state = DeviceTreeItemData::kClosed;
  data->pane = DeviceTreeItemData::kNoPane;
  SetImage(device, kImageOfflineDevice);
}

void CCenterDlg::OnStreamState(const std::string& device_name, int camera_number, bool lost) {
  HTREEITEM device = FindDeviceItem(device_name);
  const DeviceTreeItemData* device_data = Data(device);
  if (device_data == nullptr || device_data->state != DeviceTreeItemData::kOpen) return;
  if (camera_number == 0) {
    SetImage(device, lost ? kImageOfflineDevice : kImageOpenDevice);
    return;
  }
  for (HTREEITEM c = tree_.GetChildItem(device); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    const DeviceTreeItemData* data = Data(c);
    if (data == nullptr || data->channel_index + 1 != camera_number) continue;
    SetImage(c, lost ? kImageLostChannel : kImageOpenChannel);
  }
}

void CCenterDlg::RefreshTreeOnline(const std::string& device_text, HTREEITEM device) {
  LiveView* view = ActiveView();
  if ((view_mode_ != 1 && view_mode_ != 2) || view == nullptr) return;
  for (HTREEITEM c = tree_.GetChildItem(device); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    DeviceTreeItemData* data = Data(c);
    if (data == nullptr) continue;
    const bool open = view->FindChannel(data->channel_index + 1, device_text);
    if (open) data->state = DeviceTreeItemData::kOpen;
    SetImage(c, open ? kImageOpenChannel : kImageClosedChannel);
  }
}

// Opens every device of every group in turn, pausing between groups; stops at quit.
void CCenterDlg::AutoPlay() {
  Log("AutoPlayCamera");
  std::vector<std::vector<HTREEITEM>> groups;
  platform::ui::CallOnGuiThread([&]() -> LRESULT {
    for (HTREEITEM g = tree_.GetRootItem(); g != nullptr; g = tree_.GetNextSiblingItem(g)) {
      auto& devices = groups.emplace_back();
      for (HTREEITEM d = tree_.GetChildItem(g); d != nullptr; d = tree_.GetNextSiblingItem(d)) {
        devices.push_back(d);
      }
    }
    return 0;
  });
  for (const auto& devices : groups) {
    for (HTREEITEM device : devices) {
      if (workers_.Stopping()) return;
      std::optional<TreeJob> job;
      platform::ui::CallOnGuiThread([&]() -> LRESULT {
        job = ClaimItem(device, false);
        return 0;
      });
      if (job && job->open) RunJob(*job);
    }
    for (int waited = 0; waited < 2000 && !workers_.Stopping(); waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

void CCenterDlg::OpenRemoteFiles() {
  const DeviceTreeItemData* data = Data(right_clicked_);
  if (data == nullptr || data->kind != DeviceTreeItemData::kDevice) return;
  const DeviceRecord record = FindDeviceRecord(tree_.GetItemText(tree_.GetParentItem(right_clicked_)),
                                               tree_.GetItemText(right_clicked_));
  ShowWindow(SW_MINIMIZE);
  if (record.device_type == engine::protocol::kDeviceTypeIpCam) {
    if (view_mode_ == 1 && live_view_) {
      live_view_->OpenSdCardFolder(record);
    } else {
      OpenSdCard(record);
    }
    return;
  }
  StartPlayback(record);
}

// ---- device page operations ------------------------------------------------------------------

void CCenterDlg::SetDeviceImage(const DeviceFileImage& image) { *device_image_ = image; }

HTREEITEM CCenterDlg::AddGroupNode(const std::string& group) {
  const std::string name = GbkToUtf8(GroupNameForFile(group));
  HTREEITEM item = tree_.InsertItem(name);
  item_data_[item] = std::make_unique<DeviceTreeItemData>();
  tree_.SetItemData(item, reinterpret_cast<DWORD_PTR>(item_data_[item].get()));
  SetImage(item, kImageClosedDevice);
  return item;
}

HTREEITEM CCenterDlg::AddDeviceNode(const std::string& group, const DeviceRecord& record,
                                    bool open_now) {
  HTREEITEM group_item = FindGroupItem(group);
  if (group_item == nullptr) return nullptr;
  HTREEITEM item = InsertDeviceItem(group_item, record);
  if (open_now && record.protocol != engine::protocol::kProtocolOnvif) ToggleTreeItem(item, false);
  tree_.Expand(group_item, TVE_EXPAND);
  return item;
}

void CCenterDlg::CloseDeviceItem(HTREEITEM item) {
  // The recorder the single-device view shows goes back to the own split view first, which
  // closes it once it is back.
  if (view_mode_ == 2 && handed_over_ && single_view_ &&
      tree_.GetItemText(item) == ItemName(handed_over_record_.name)) {
    close_on_return_ = true;
    single_view_->Return();
    return;
  }
  ToggleTreeItem(item, true);
}

void CCenterDlg::DeleteDeviceNode(const std::string& group, const std::string& device) {
  HTREEITEM item = FindChildItem(FindGroupItem(group), device);
  if (item == nullptr) return;
  CloseDeviceItem(item);
  DeleteItemAndData(item);
}

void CCenterDlg::DeleteGroupNode(const std::string& group) {
  HTREEITEM item = FindGroupItem(group);
  if (item == nullptr) return;
  for (HTREEITEM d = tree_.GetChildItem(item); d != nullptr; d = tree_.GetNextSiblingItem(d)) {
    CloseDeviceItem(d);
  }
  DeleteItemAndData(item);
}

void CCenterDlg::RenameDeviceNode(const std::string& group, const DeviceRecord& record) {
  HTREEITEM group_item = FindGroupItem(group);
  if (group_item == nullptr) return;
  for (std::size_t g = 0; g < device_image_->GroupCount(); ++g) {
    const DeviceGroup& entry = device_image_->groups[g];
    if (GbkToUtf8(TextOf(entry.name)) != group) continue;
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(entry); ++d) {
      if (TextOf(entry.devices[d].address) != TextOf(record.address)) continue;
      if (HTREEITEM item = FindChildItem(group_item, ItemName(entry.devices[d].name))) {
        tree_.SetItemText(item, ItemName(record.name));
      }
      return;
    }
    return;
  }
}

// The copy takes over the item's data; the original item is left without any.
HTREEITEM CCenterDlg::CopySubtree(HTREEITEM item, HTREEITEM new_parent) {
  HTREEITEM copy = tree_.InsertItem(tree_.GetItemText(item), new_parent);
  const auto data = item_data_.find(item);
  if (data != item_data_.end() && data->second) {
    tree_.SetItemData(copy, reinterpret_cast<DWORD_PTR>(data->second.get()));
    item_data_[copy] = std::move(data->second);
    item_data_.erase(item);
  }
  tree_.SetItemState(copy, tree_.GetItemState(item, TVIS_STATEIMAGEMASK), TVIS_STATEIMAGEMASK);
  bool children = false;
  for (HTREEITEM c = tree_.GetChildItem(item); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    CopySubtree(c, copy);
    children = true;
  }
  if (children) tree_.Expand(copy, TVE_EXPAND);
  return copy;
}

void CCenterDlg::MoveDeviceNode(const std::string& device, const std::string& old_group,
                                const std::string& new_group) {
  HTREEITEM source = FindGroupItem(old_group);
  HTREEITEM target = FindGroupItem(new_group);
  if (source == nullptr || target == nullptr || source == target) return;
  HTREEITEM item = FindChildItem(source, device);
  if (item == nullptr) return;
  CopySubtree(item, target);
  DeleteItemAndData(item);
  tree_.Expand(target, TVE_EXPAND);
}

void CCenterDlg::TestDevice(const DeviceRecord& record, std::function<void(bool)> done) {
  workers_.Start([this, record, done = std::move(done), alive = std::weak_ptr<int>(alive_),
                  make = views_.make_test_session, timeouts = views_.test_timeouts] {
    DeviceTestOutcome outcome = RunDeviceTest(record, make, timeouts);
    platform::ui::PostToGuiThread([this, alive, outcome, done] {
      if (alive.expired() || workers_.Stopping()) return;
      if (!outcome.message.empty()) MessageBox(outcome.message);
      if (done) done(outcome.ok);
    });
  });
}

// ---- buttons, menus, messages ----------------------------------------------------------------

void CCenterDlg::OpenSdCard(const DeviceRecord& record) {
  // Only the own split view's sessions: the question goes to the camera from a worker.
  if (settings_.manage_mode == 1 && live_view_) live_view_->OpenSdCardFolder(record);
}

LiveView* CCenterDlg::ActiveView() const {
  switch (view_mode_) {
    case 0:
    case 1: return live_view_.get();
    case 2: return single_view_.get();
    default: return nullptr;
  }
}

void CCenterDlg::OnPtz(int action) {
  // While the wall shows, PTZ steers the selected pane of the own split view.
  LiveView* view = view_mode_ == 3 ? (settings_.manage_mode == 1 ? live_view_.get() : nullptr)
                                   : ActiveView();
  if (view != nullptr) view->SendPtz(action);
}

void CCenterDlg::HandOverRecorder(std::shared_ptr<engine::CDevice> session,
                                  const DeviceRecord& record) {
  if (view_mode_ != 0 || !single_view_ || !live_view_ || !session) return;
  HTREEITEM item = FindDeviceItem(std::string(TextOf(record.name)));
  if (item != nullptr) {
    DeleteChildren(item);
    AddChannelItems(item, session->GetChannelTable());
    // They are opening in the single-device view now.
    for (HTREEITEM c = tree_.GetChildItem(item); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
      if (DeviceTreeItemData* data = Data(c)) data->state = DeviceTreeItemData::kOpen;
    }
  }
  saved_listened_ = settings_.listened_pane.load();
  live_view_->StopTalkBack();
  live_view_->HideAll();
  CRect area = layout_.video;
  video_area_.GetWindowRect(&area);
  if (single_view_->ShowDevice(session, record, area, live_view_->IsFullScreen()) == 0) {
    if (item != nullptr) DeleteChildren(item);
    live_view_->ShowAll();
    live_view_->ResumeTalkBack();
    return;
  }
  ::ShowWindow(live_view_->Window(), SW_HIDE);
  handed_over_ = std::move(session);
  handed_over_record_ = record;
  view_mode_ = 2;
}

void CCenterDlg::OnBackToSplit(LPARAM session) {
  if (view_mode_ != 2 || !handed_over_ ||
      reinterpret_cast<LPARAM>(handed_over_.get()) != session) {
    return;
  }
  if (HTREEITEM item = FindDeviceItem(std::string(TextOf(handed_over_record_.name)))) {
    DeleteChildren(item);
  }
  handed_over_.reset();
  view_mode_ = 0;
  if (close_on_return_) {
    close_on_return_ = false;
    workers_.Start([this, record = handed_over_record_] { live_view_->CloseDevice(record); });
  }
  ::ShowWindow(live_view_->Window(), SW_SHOW);
  live_view_->ShowAll();
  if (!live_view_->IsFullScreen()) SetFullScreenLayout(true);
  settings_.listened_pane = saved_listened_;
  live_view_->ResumeTalkBack();
}

void CCenterDlg::SetSplitMode(int n) {
  if (view_mode_ == 3 || n < 1 || n > 8) return;
  split_ = n;
  settings_.split = n;
  WriteSetting(settings_, "Model", "ModeShow", n);
  if (LiveView* view = ActiveView()) view->SetSplit(n);
}

void CCenterDlg::ShowSplitMenu() {
  CMenu* popup = menus_[3].GetSubMenu(0);
  if (popup == nullptr) return;
  LiveView* view = ActiveView();
  const int current = view != nullptr ? view->GetSplit() : split_;
  for (UINT id = kCmdSplitFirst; id <= kCmdSplitLast; ++id) {
    popup->CheckMenuItem(id, static_cast<int>(id - kCmdSplitFirst) + 1 == current ? MF_CHECKED
                                                                                  : MF_UNCHECKED);
  }
  POINT cursor{};
  ::GetCursorPos(&cursor);
  popup->TrackPopupMenu(TPM_BOTTOMALIGN | TPM_LEFTALIGN, cursor.x, cursor.y, this);
}

void CCenterDlg::ShowQuitMenu() {
  CMenu* popup = menus_[4].GetSubMenu(0);
  if (popup == nullptr) return;
  CRect button;
  exit_button_.GetWindowRect(&button);
  popup->TrackPopupMenu(TPM_LEFTALIGN, button.left, button.bottom, this);
}

bool CCenterDlg::ConfirmExit() {
  return MessageBox(LoadString(143), LoadString(107), MB_OKCANCEL) == IDOK;
}

void CCenterDlg::ToggleFullScreen() {
  if (LiveView* view = ActiveView()) view->OnFullScreen();
}

void CCenterDlg::SetFullScreenLayout(bool show) {
  const int cmd = show ? SW_SHOW : SW_HIDE;
  for (UINT id : {kClockPanelId, kDateTextId, kTimeTextId, kPtzToggleId, kSettingsButtonId,
                  kSplitButtonId, kFullScreenButtonId, kMinimiseButtonId, kExitButtonId,
                  kRollingButtonId, kTvWallButtonId, kTreeId}) {
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->ShowWindow(cmd);
  }
  for (auto& button : ptz_buttons_) button.ShowWindow(cmd);
}

LRESULT CCenterDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case common::WM_PTZ_BUTTON_UP:
      OnPtz(kPtzStop);
      return 0;
    case common::WM_PTZ_BUTTON_DOWN:
      OnPtz(static_cast<int>(lParam));
      return 0;
    case engine::WM_CHANNEL_STOPPED:
      return 0;  // the channel reconnects by itself; nothing waits on this window
    case WM_VIEW_LEFT_FULL_SCREEN:
      SetFullScreenLayout(true);
      return 0;
    case WM_VIEW_ENTERED_FULL_SCREEN:
      SetFullScreenLayout(false);
      return 0;
    case WM_VIEW_BACK_TO_SPLIT:
      OnBackToSplit(lParam);
      return 0;
    case WM_HIDE_SETTINGS:
      if (settings_dialog_) settings_dialog_->ShowWindow(SW_HIDE);
      return 0;
    case WM_TREE_ITEM_CLICK:
      OnTreeItemClick(reinterpret_cast<HTREEITEM>(lParam));
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}

BOOL CCenterDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

HBRUSH CCenterDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  if (ctlColor != 6 /* CTLCOLOR_STATIC */ && ctlColor != WM_CTLCOLORSTATIC) {
    return CDialog::OnCtlColor(dc, wnd, ctlColor);
  }
  if (!black_brush_.IsCreated()) {
    black_brush_.CreateSolidBrush(RGB(0, 0, 0));
    clock_back_brush_.CreateSolidBrush(kClockBack);
  }
  dc->SetTextColor(kClockText);
  if (wnd != nullptr && wnd->GetDlgCtrlID() == static_cast<int>(kClockBackId)) {
    dc->SetBkColor(kClockBack);
    return clock_back_brush_;
  }
  dc->SetBkColor(RGB(0, 0, 0));
  return black_brush_;
}

BOOL CCenterDlg::OnEraseBkgnd(CDC* dc) {
  dc->FillSolidRect(screen_width_ - kRightColumn, 0, kRightColumn, screen_height_, kBandColour);
  dc->FillSolidRect(0, screen_height_ - kBottomBand, screen_width_, kBottomBand, kBandColour);
  return TRUE;
}

void CCenterDlg::OnPaint() {
  CPaintDC dc(this);
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  if (logo_.IsCreated()) {
    const CSize size = logo_.GetSize();
    const int column = layout_.controls.count(kTreeId)
                           ? layout_.controls.at(kTreeId).right - layout_.controls.at(kTreeId).left + 2
                           : kRightColumn;
    memory.SelectObject(&logo_);
    dc.TransparentBlt(screen_width_ - kRightColumn + (column - size.cx) / 2, layout_.logo_top,
                      size.cx, size.cy, &memory, 0, 0, size.cx, size.cy, RGB(52, 52, 52));
  }
  if (pictures_[0].IsCreated()) {
    const CSize size = pictures_[0].GetSize();
    memory.SelectObject(&pictures_[0]);
    dc.TransparentBlt(screen_width_ - 192, screen_height_ - 192, size.cx, size.cy, &memory, 0, 0,
                      size.cx, size.cy, RGB(255, 255, 255));
  }
  int x = layout_.ptz_label_x;
  for (std::size_t i = 1; i < 4; ++i) {
    if (!pictures_[i].IsCreated()) continue;
    const CSize size = pictures_[i].GetSize();
    memory.SelectObject(&pictures_[i]);
    dc.TransparentBlt(x, screen_height_ - 55, size.cx, size.cy, &memory, 0, 0, size.cx, size.cy,
                      RGB(255, 255, 255));
    x += size.cx + 18;
  }
  dc.FillSolidRect(&layout_.video, kVideoColour);
}

void CCenterDlg::OnTimer(UINT_PTR id) {
  if (id == kClockTimer) UpdateClock();
}

void CCenterDlg::UpdateClock() {
  const platform::win::SystemTime now = platform::win::GetLocalTime();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  time_text_.SetWindowText(text);
  std::snprintf(text, sizeof text, "%d-%02d-%02d", now.year, now.month, now.day);
  date_text_.SetWindowText(text);
}

void CCenterDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == kSysCmdAbout) {
    if (views_.show_about) views_.show_about(*this);
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CCenterDlg::OnClose() {
  if (ConfirmExit()) CDialog::OnClose();
}

// ---- shutdown --------------------------------------------------------------------------------

// ---- TV wall ----------------------------------------------------------------------------

void CCenterDlg::ToggleTvWall() {
  if (!tv_wall_) return;
  const HWND wall = tv_wall_->Window();
  if (view_mode_ != 3) {
    CRect area;
    video_area_.GetWindowRect(&area);
    ScreenToClient(&area);
    tv_wall_->SetPosition(area);
    if ((view_mode_ == 0 || view_mode_ == 1) && live_view_) {
      live_view_->HideAll();
      ::ShowWindow(live_view_->Window(), SW_HIDE);
    } else if (view_mode_ == 2 && single_view_) {
      ::ShowWindow(single_view_->Window(), SW_HIDE);
      single_view_->HideAll();
    }
    tv_wall_->LoadTvFile();
    ::ShowWindow(wall, SW_SHOW);
    view_mode_behind_tv_wall_ = view_mode_;
    view_mode_ = 3;
    tv_wall_button_.SetWindowText("退出电视墙设置");
    return;
  }
  tv_wall_->CloseDecoderSockets();
  ::ShowWindow(wall, SW_HIDE);
  view_mode_ = view_mode_behind_tv_wall_;
  if ((view_mode_ == 0 || view_mode_ == 1) && live_view_) {
    ::ShowWindow(live_view_->Window(), SW_SHOW);
    live_view_->ShowAll();
  } else if (view_mode_ == 2 && single_view_) {
    ::ShowWindow(single_view_->Window(), SW_SHOW);
    single_view_->ShowAll();
  }
  tv_wall_button_.SetWindowText("电视墙设置");
}

void CCenterDlg::OnTreeItemClick(HTREEITEM item) {
  if (view_mode_ != 3 || !tv_wall_ || item == nullptr) return;
  const DeviceTreeItemData* data = Data(item);
  if (data == nullptr) return;
  const HTREEITEM parent = tree_.GetParentItem(item);
  if (data->kind == DeviceTreeItemData::kDevice) {
    if (data->device_type != engine::protocol::kDeviceTypeIpCam) return;
    tv_wall_->StartDrag(FindDeviceRecord(tree_.GetItemText(parent), tree_.GetItemText(item)));
    return;
  }
  const DeviceTreeItemData* parent_data = Data(parent);
  if (data->kind != DeviceTreeItemData::kChannel || parent_data == nullptr ||
      parent_data->kind != DeviceTreeItemData::kDevice || !live_view_) {
    return;
  }
  // A recorder's channel: its camera is the entry of that slot in the recorder's channel table.
  const DeviceRecord recorder =
      FindDeviceRecord(tree_.GetItemText(tree_.GetParentItem(parent)), tree_.GetItemText(parent));
  const std::shared_ptr<engine::CDevice> session = live_view_->FindSession(recorder);
  if (!session) return;
  const engine::CDevice::DeviceConfig config = session->GetDeviceConfig();
  const auto camera = engine::protocol::NvrChannelCamera(config, data->channel_index);
  if (camera) tv_wall_->StartDrag(*camera);
}

void CCenterDlg::ReleaseAll() {
  if (clock_timer_ != 0) KillTimer(clock_timer_);
  clock_timer_ = 0;
  tree_.DeleteAllItems();
  item_data_.clear();
  audio_outputs_.voice_decoder = nullptr;
  audio_outputs_.voice_player = nullptr;
  audio_outputs_.alaw_player = nullptr;
  for (auto& player : wave_players_) {
    if (player) player->StopCapture();
    player.reset();
  }
  voice_decoder_.reset();
  g711_.reset();
}

void CCenterDlg::OnDestroy() {
  // The opening threads finish the device they are on and stop; nothing they use is freed
  // before they have.
  workers_.StopAndJoin();
  // The views' channels play into the shared audio objects and write to the log: they stop
  // before any of those is freed. The single-device view goes first: it borrows a session of
  // the own split view.
  single_view_.reset();
  handed_over_.reset();
  live_view_.reset();
  try {
    ReleaseAll();
  } catch (const std::exception&) {
  }
  Log("exit center!!");
  tv_wall_.reset();
  settings_dialog_.reset();
  CDialog::OnDestroy();
}

}  // namespace center
