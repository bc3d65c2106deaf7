/*
 * Runs the full-screen main window: a device tree filled from the device file image, the live
 * views that play its items, the clock, PTZ, split and TV-wall buttons, and the shared audio
 * players. view_mode_ picks the acting view: 0 and 1 the live view, 2 the single-device view after
 * HandOverRecorder, 3 the TV wall. Each opening or closing is claimed by ClaimItem on the window
 * thread, run by RunJob on a worker, and applied by ApplyOutcome back on the window thread, which
 * finds the item by its entry id. OnDestroy stops device work and joins the workers before freeing
 * views and audio.
 */
#include "center/mainwin/center_dlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include "center/mainwin/center_resources.h"
#include "center/mainwin/remote_files.h"
#include "engine/channel/channel_outputs.h"
#include "engine/protocol/nvr_channel_table.h"
#include "platform/shell/process.h"
#include "platform/ui/end_signal.h"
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

// Set in OnInitDialog and cleared by the destructor only while it still points at this window, so
// Instance returns null before initialisation and after destruction.
CCenterDlg* g_main_window = nullptr;

constexpr COLORREF kBandColour = RGB(34, 34, 34);
constexpr COLORREF kVideoColour = RGB(10, 10, 10);
constexpr COLORREF kClockText = RGB(34, 234, 195);
constexpr COLORREF kClockBack = RGB(6, 6, 6);
constexpr const char* kRollingBusy = "正在滚动播放！！如需操作 请先停止";

// PTZ buttons in field order with their actions.
constexpr struct {
  // The control that DoDataExchange binds, and LoadPictures skins, for ptz_buttons_ at the same
  // index, so this order must stay in step with that array.
  UINT id;
  // Given to the button through SetTarget in OnInitDialog; WindowProc passes the lParam of
  // WM_PTZ_BUTTON_DOWN on to OnPtz.
  int action;
} kPtzButtons[10] = {{kPtzWideId, 6}, {kPtzTeleId, 7}, {kPtzOpenId, 9}, {kPtzCloseId, 8},
                     {kPtzNearId, 5}, {kPtzFarId, 4},  {kPtzUpId, 0},   {kPtzRightId, 3},
                     {kPtzLeftId, 2}, {kPtzDownId, 1}};
constexpr int kToggleAction = 999;
// Devices the start-up opens at once.
constexpr std::size_t kAutoPlayWorkers = 8;

// InitTooltips skips any id the dialog has no control for.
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

// Names are stored as GBK fixed text, while the tree shows and compares UTF-8, so every lookup of
// an item by name goes through this conversion or GbkToUtf8 to match the item text.
std::string ItemName(const engine::protocol::FixedText<36>& name) { return GbkToUtf8(TextOf(name)); }

// Shared by MeasureClock and OnInitDialog, so the layout is sized with the same face and weight
// that the clock later draws in.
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
  // Each pass repeats one digit, e.g. '8' gives 8888-88-88 and 88:88:88, and the largest cx and cy
  // seen over the ten passes are kept separately for date and time.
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
  // The entry id from Attach rather than the item handle, because CopySubtree moves an entry to a
  // new handle while a job may still run.
  std::uint64_t id = 0;
  bool open = true;  // an opening (else a closing)
  bool device = false;
  engine::protocol::DeviceRecord record;
  // True when the view's open call returned nonzero; result keeps that raw value for
  // last_open_result_.
  bool opened = false;
  int result = 0;
  // The pane the view reported; ApplyOutcome stores it into the item's data only on success.
  int pane = DeviceTreeItemData::kNoPane;
  // Set only for an opened recorder whose address has no dot, or a dot as its first character, and
  // whose GetDeviceState kind is 3; it selects the relay icon.
  bool relay = false;
  std::string address;
  engine::protocol::ChannelTable channels;
  // Tells ApplyOutcome to insert channel items from channels; set only for an opened non-IP-camera
  // device that reports at least one channel when the job allowed it.
  bool add_channels = false;
};

// device_image_ starts as a default image so it is never null, even when LoadDeviceFile fails in
// OnInitDialog and the pointer is not replaced.
CCenterDlg::CCenterDlg(AppSettings& settings, Views views)
    : CDialog(IDD_CENTER_DIALOG), settings_(settings), views_(std::move(views)),
      device_image_(std::make_unique<DeviceFileImage>()) {
  MapHandlers();
}

// The workers run jobs that call back into this object, so they are joined before any member goes.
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
  // Command ids map to split counts from 1 upward; e.g. kCmdSplitFirst + 3 asks SetSplitMode for
  // 4.
  MapCommandRange(kCmdSplitFirst, kCmdSplitLast,
                  [this](UINT id) { SetSplitMode(static_cast<int>(id - kCmdSplitFirst) + 1); });
  MapCommand(kSplitButtonId, [this] { ShowSplitMenu(); });
  MapCommand(kFullScreenButtonId, [this] { ToggleFullScreen(); });
  MapCommand(kCmdFullScreen, [this] { ToggleFullScreen(); });
  MapCommand(kExitButtonId, [this] { ShowQuitMenu(); });
  // The quit menu item asks first; the end signal registered in OnInitDialog ends without asking.
  MapCommand(kCmdQuit, [this] {
    if (ConfirmExit()) EndDialog(IDCANCEL);
  });
  MapCommand(kMinimiseButtonId, [this] { ShowWindow(SW_MINIMIZE); });
  MapCommand(kSettingsButtonId, [this] {
    // The settings dialog is made once in OnInitDialog and afterwards only shown or hidden;
    // WM_HIDE_SETTINGS hides it again.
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
  // Acts only on an item that is open and only outside the TV wall; an item that is opening or
  // closed is left alone.
  MapCommand(kCmdStopDevice, [this] {
    const DeviceTreeItemData* data = Data(right_clicked_);
    if (view_mode_ != 3 && data != nullptr && data->state == DeviceTreeItemData::kOpen) {
      ToggleTreeItem(right_clicked_, false);
    }
  });
  // Both tree notifications report 0 as their result after the handler runs.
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
  // The About entry is added only when its string resource loads; OnSysCommand then matches
  // kSysCmdAbout.
  if (CMenu* system = GetSystemMenu(FALSE); system != nullptr) {
    const std::string about = LoadString(101);
    if (!about.empty()) {
      system->AppendMenu(MF_SEPARATOR);
      system->AppendMenu(MF_STRING, kSysCmdAbout, about.c_str());
    }
  }
  SetIcon(platform::ui::IconHandle(IDR_MAINFRAME), TRUE);
  SetIcon(platform::ui::IconHandle(IDR_MAINFRAME), FALSE);

  // Set before any view is made, so views created further down can already reach this window
  // through Instance.
  g_main_window = this;
  // Told to end (a logout, `kill`): closed as the user closes it, without asking first.
  platform::ui::OnEndSignal([this] { EndDialog(IDCANCEL); });
  screen_width_ = ::GetSystemMetrics(SM_CXSCREEN);
  screen_height_ = ::GetSystemMetrics(SM_CYSCREEN);
  // Made topmost at the screen's full size; ApplyLayout below places every control for these
  // measured sizes rather than the template's.
  SetWindowPos(&wndTopMost, -1, 0, screen_width_, screen_height_, 0);
  // The split count last saved by SetSplitMode.
  split_ = settings_.split;

  // When the file cannot be loaded, the image made by the constructor stays in place.
  if (auto loaded = LoadDeviceFile(DeviceFilePath())) device_image_ = std::move(loaded);

  // A menu that fails to load ends the dialog with -1 before anything else is built; LoadMenus has
  // already told the user.
  if (!LoadMenus()) {
    EndDialog(-1);
    return FALSE;
  }
  // Icons are added in kTreeIcons order; SetImage then selects among them by state image index.
  state_images_.Create(16, 16, ILC_COLOR32 | ILC_MASK, 13, 1);
  for (unsigned icon : kTreeIcons) state_images_.Add(platform::ui::IconHandle(icon));
  tree_.SetImageList(&state_images_, TVSIL_STATE);
  tree_.SetOwnerWindow(m_hWnd);
  tree_.SetBkColor(RGB(0, 0, 0));
  tree_.SetTextColor(CDeviceTreeCtrl::kTextColour);

  // Pictures load before the layout because ComputeMainLayout needs the zoom, iris and focus label
  // sizes from pictures_.
  LoadPictures();
  ApplyLayout();

  log_ = std::make_unique<engine::CLogFile>();
  const std::string log_path = (platform::win::DataFolder() / "Center_log.txt").string();
  // Without a log that opens, the pointer is dropped and Log writes nothing.
  if (log_->Open(log_path) < 0) log_.reset();

  ptz_toggle_.SetTarget(m_hWnd, kToggleAction);
  for (std::size_t i = 0; i < ptz_buttons_.size(); ++i) {
    ptz_buttons_[i].SetTarget(m_hWnd, kPtzButtons[i].action);
  }
  ModifyStyle(0, WS_SYSMENU);

  Log("InitPromptData");
  // Created only after ApplyLayout, which chose the clock font height.
  CreateClockFont(clock_font_, layout_.clock_font_height);
  time_text_.SetFont(&clock_font_);
  date_text_.SetFont(&clock_font_);
  if (CWnd* back = GetDlgItem(kClockBackId)) back->SetFont(&clock_font_);

  Log("StartTimeTimer");
  // Ticks once a second; OnTimer refreshes both clock texts on each tick.
  clock_timer_ = SetTimer(kClockTimer, 1000);

  InitTooltips();

  Log("InitAudio");
  InitAudio();

  // Both modes show their split view over the video area: the live-view container in simple
  // mode, the own split view in central management mode, which also has the single-device view.
  if (settings_.manage_mode == 1) {
    Log("InitSubDisplayDialog");
    if (views_.make_single_device_view) single_view_ = views_.make_single_device_view(*this);
    // Mode 0: central management mode, whose split view and single-device view both open from the
    // tree.
    view_mode_ = 0;
  } else {
    Log("InitBriefModelDlg");
    view_mode_ = 1;
  }
  // Starts equal to the current mode so the value is defined before the TV wall is first entered.
  view_mode_behind_tv_wall_ = view_mode_;
  if (views_.make_live_view) live_view_ = views_.make_live_view(*this);
  if (live_view_) {
    // layout_.video is only the starting value; GetWindowRect overwrites it with the video area's
    // screen rectangle.
    CRect area = layout_.video;
    video_area_.GetWindowRect(&area);
    live_view_->SetPosition(area, false);
    ::ShowWindow(live_view_->Window(), SW_SHOW);
  }

  Log("InitDialogData");
  // Fills the tree, which may start auto-play, so it runs after the views exist: ClaimItem needs
  // ActiveView to find one.
  InitDialogData();

  Log("InitTvDld");
  if (views_.make_tv_wall) tv_wall_ = views_.make_tv_wall(*this);

  Log("OnCreatConfig");
  if (views_.make_settings) {
    settings_dialog_ = views_.make_settings(*this);
    if (settings_dialog_) {
      // Shown and hidden at once, so the window exists and is centred but stays unseen until the
      // settings button shows it.
      settings_dialog_->CenterWindow();
      settings_dialog_->ShowWindow(SW_SHOW);
      settings_dialog_->ShowWindow(SW_HIDE);
    }
  }
  return TRUE;
}

bool CCenterDlg::LoadMenus() {
  // Each menu loads into menus_ at the same index: the handlers use index 0 for the device
  // right-click menu, 3 for the split menu and 4 for the quit menu.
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
    // A failure is reported from a string resource or a plain text; the first reported failure
    // stops the loading.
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
  // A logo that fails to load is skipped by OnPaint through IsCreated.
  logo_.LoadFromFile(platform::win::InstalledFile("logo.bmp").string());
  // pictures_[0] is the corner picture; 1 to 3 are the PTZ labels that ApplyLayout measures and
  // OnPaint draws in a row.
  const UINT ids[4] = {kCornerBitmap, kZoomLabelBitmap, kIrisLabelBitmap, kFocusLabelBitmap};
  for (std::size_t i = 0; i < 4; ++i) pictures_[i].LoadBitmap(ids[i]);
  auto skin = [](common::CSkinBitmapButton& button, UINT control) {
    // A control with no entry in kButtonArt keeps its default look; every matching entry is
    // applied in turn.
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
  // Template sizes are keyed by control id for ComputeMainLayout; without the template the map
  // stays empty.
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
  // Controls move without repainting, and ids the dialog has no control for are skipped.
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
  // The first player also captures; if capture or 8-bit playback fails, no player is kept and
  // audio_outputs_ is never filled.
  if (!first->StartCapture() || !first->OpenPlayback(CWaveAudio::kPcm8)) return;
  wave_players_[0] = std::move(first);
  // Each player is stored at the index equal to its type, so wave_players_ needs a slot per type
  // value; a failure here keeps the earlier players but leaves audio_outputs_ unfilled.
  for (int type : {CWaveAudio::kPcm16, CWaveAudio::kPcm16Declared8000}) {
    auto player = std::make_unique<CWaveAudio>(device);
    if (!player->OpenPlayback(type)) return;
    wave_players_[static_cast<std::size_t>(type)] = std::move(player);
  }
  // Copied once here; HandOverRecorder and OnBackToSplit save and restore the setting itself.
  audio_outputs_.listened_pane = settings_.listened_pane.load();
  audio_outputs_.voice_decoder = voice_decoder_.get();
  audio_outputs_.voice_player = wave_players_[CWaveAudio::kPcm16].get();
  audio_outputs_.alaw_player = wave_players_[CWaveAudio::kPcm16Declared8000].get();
}

void CCenterDlg::Log(const char* step) {
  if (log_) log_->Write(step);
}

// ---- device tree -----------------------------------------------------------------------------

DeviceTreeItemData* CCenterDlg::Attach(HTREEITEM item, std::unique_ptr<DeviceTreeItemData> data) {
  // item_data_ owns the data while the tree item keeps only a raw pointer to it; each call takes
  // the next id, and no id is reused.
  DeviceTreeItemData* raw = data.get();
  tree_.SetItemData(item, reinterpret_cast<DWORD_PTR>(raw));
  item_data_[item] = ItemEntry{std::move(data), next_item_id_++, std::nullopt, false, false};
  return raw;
}

CCenterDlg::ItemEntry* CCenterDlg::Entry(HTREEITEM item) {
  const auto it = item_data_.find(item);
  // Null for an unknown handle, a handle the tree no longer has, or an entry whose data
  // CopySubtree moved away.
  return it == item_data_.end() || !tree_.ItemExists(item) || !it->second.data ? nullptr
                                                                                : &it->second;
}

DeviceTreeItemData* CCenterDlg::Data(HTREEITEM item) const {
  const auto it = item_data_.find(item);
  return it == item_data_.end() || !tree_.ItemExists(item) ? nullptr : it->second.data.get();
}

HTREEITEM CCenterDlg::ItemOfId(std::uint64_t id) const {
  // A linear search; entries left empty by CopySubtree are skipped.
  for (const auto& [item, entry] : item_data_) {
    if (entry.id == id && entry.data && tree_.ItemExists(item)) return item;
  }
  return nullptr;
}

HTREEITEM CCenterDlg::FindOpenedItem(const DeviceKey& device) const {
  // Matches on the record the device opened with, so a renamed or moved device is still found
  // under its old key until it closes.
  for (const auto& [item, entry] : item_data_) {
    if (entry.opened && entry.data && entry.data->kind == DeviceTreeItemData::kDevice &&
        KeyOf(*entry.opened) == device && tree_.ItemExists(item)) {
      return item;
    }
  }
  return nullptr;
}

DeviceRecord CCenterDlg::RecordOf(HTREEITEM device) {
  // An opened device answers with the record it opened with; any other item is looked up by its
  // parent's text and its own text in the image.
  if (const ItemEntry* entry = Entry(device); entry != nullptr && entry->opened) {
    return *entry->opened;
  }
  return FindDeviceRecord(tree_.GetItemText(tree_.GetParentItem(device)),
                          tree_.GetItemText(device));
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
  Attach(item, std::move(data));
  SetImage(item, kImageClosedDevice);
  return item;
}

void CCenterDlg::InitDialogData() {
  HTREEITEM first = nullptr;
  // Groups and devices go in in file order, and only the first group is expanded.
  for (std::size_t g = 0; g < device_image_->GroupCount(); ++g) {
    const DeviceGroup& group = device_image_->groups[g];
    HTREEITEM group_item = tree_.InsertItem(GbkToUtf8(TextOf(group.name)));
    Attach(group_item, std::make_unique<DeviceTreeItemData>());
    if (first == nullptr) first = group_item;
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(group); ++d) {
      InsertDeviceItem(group_item, group.devices[d]);
    }
  }
  if (first != nullptr) tree_.Expand(first, TVE_EXPAND);
  // Auto-play runs on a worker because it waits for the window thread and on device openings.
  if (settings_.auto_play) workers_.Start([this] { AutoPlay(); });
}

DeviceRecord CCenterDlg::FindDeviceRecord(const std::string& group, const std::string& device) const {
  for (std::size_t g = 0; g < device_image_->GroupCount(); ++g) {
    const DeviceGroup& entry = device_image_->groups[g];
    // Names compare as UTF-8, the form the tree shows; the first group with that name decides,
    // even when the device is not in it.
    if (GbkToUtf8(TextOf(entry.name)) != group) continue;
    for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(entry); ++d) {
      if (ItemName(entry.devices[d].name) == device) return entry.devices[d];
    }
    break;
  }
  // With no match, a record with type and protocol set to zero is returned.
  DeviceRecord none;
  none.device_type = 0;
  none.protocol = 0;
  return none;
}

HTREEITEM CCenterDlg::FindGroupItem(const std::string& group) const {
  // Only top-level items are searched, by shown text; with duplicate names the first wins.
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

// The first child is deleted until none is left, so each child's subtree and data pass through
// DeleteItemAndData.
void CCenterDlg::DeleteChildren(HTREEITEM item) {
  while (HTREEITEM child = tree_.GetChildItem(item)) DeleteItemAndData(child);
}

void CCenterDlg::DeleteItemAndData(HTREEITEM item) {
  // Children go first so their entries leave item_data_ before the tree control drops them with
  // this item.
  DeleteChildren(item);
  item_data_.erase(item);
  tree_.DeleteItem(item);
}

void CCenterDlg::OnTreeDoubleClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // Hit-tests at the current cursor position, converted to the tree's client coordinates.
  tree_.ScreenToClient(&cursor);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(cursor.x, cursor.y), &flags);
  // Ignored under the TV wall, on the expand button, and anywhere but the item's label or the
  // space right of it.
  if (view_mode_ == 3 || item == nullptr || (flags & TVHT_ONITEMBUTTON) ||
      !(flags & (TVHT_ONITEM | TVHT_ONITEMRIGHT))) {
    return;
  }
  // The time in milliseconds goes to double_clicks_, which can refuse this click, and then nothing
  // toggles.
  if (!double_clicks_.Accept(static_cast<std::uint32_t>(platform::ui::NowMs()))) return;
  ToggleTreeItem(item, false);
}

void CCenterDlg::OnTreeRightClick() {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // The menu opens at the screen position, while the hit-test uses the tree's client coordinates.
  POINT local = cursor;
  tree_.ScreenToClient(&local);
  UINT flags = 0;
  HTREEITEM item = tree_.HitTest(CPoint(local.x, local.y), &flags);
  if (item == nullptr || (flags & TVHT_ONITEMBUTTON) || !(flags & TVHT_ONITEM)) return;
  // Remembered before the kind check, so the stop and playback commands test the kind again.
  right_clicked_ = item;
  const DeviceTreeItemData* data = Data(item);
  if (data == nullptr || data->kind != DeviceTreeItemData::kDevice) return;
  if (CMenu* popup = menus_[0].GetSubMenu(0)) {
    popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, this);
  }
}

LiveView* CCenterDlg::HolderOf(const DeviceTreeItemData& data) const {
  // Only a channel under central management lives in the single-device view; every other item is
  // held by the live view.
  if (data.kind == DeviceTreeItemData::kChannel && settings_.manage_mode == 1) {
    return single_view_.get();
  }
  return live_view_.get();
}

// Prepares the opening or closing of an item on the window thread. Nothing for an item that is
// already opening, for an ONVIF device, or outside the views that open from the tree. A closing
// asked for by the device page (`close_only`) goes to the view that holds the item whatever
// shows: a device deleted under the TV wall or the single-device view stops all the same.
std::optional<CCenterDlg::TreeJob> CCenterDlg::ClaimItem(HTREEITEM item, bool close_only) {
  ItemEntry* entry = Entry(item);
  if (entry == nullptr) return std::nullopt;
  DeviceTreeItemData* data = entry->data.get();
  // A group never opens, and an item already opening is left to its own thread.
  if (data->state == DeviceTreeItemData::kOpening || data->kind == DeviceTreeItemData::kGroup) {
    return std::nullopt;
  }
  // A closed item opens and an open one closes.
  const bool open = data->state == DeviceTreeItemData::kClosed;
  if (open && close_only) return std::nullopt;
  LiveView* view = close_only ? HolderOf(*data) : ActiveView();
  if (view == nullptr) return std::nullopt;
  // The own split view opens devices, the single-device view the channels of its recorder.
  if (!close_only) {
    if (view_mode_ == 0 && data->kind != DeviceTreeItemData::kDevice) return std::nullopt;
    if (view_mode_ == 2 && data->kind != DeviceTreeItemData::kChannel) return std::nullopt;
  }
  TreeJob job;
  job.view = view;
  // Channel items are added by the opening only outside central management mode.
  job.add_channels = settings_.manage_mode != 1;
  job.item = item;
  job.id = entry->id;
  job.open = open;
  HTREEITEM parent = tree_.GetParentItem(item);
  if (data->kind == DeviceTreeItemData::kDevice) {
    // An opening reads the current record from the image; a closing uses the record it opened
    // with, so a changed address still closes the session that opened.
    job.record = open ? FindDeviceRecord(tree_.GetItemText(parent), tree_.GetItemText(item))
                      : RecordOf(item);
    if (job.record.protocol == engine::protocol::kProtocolOnvif) return std::nullopt;
    // Stored before the open starts, so FindOpenedItem and ReopenIfMoved already see the device
    // while it opens.
    if (open) entry->opened = job.record;
  } else {
    // A channel job carries its device's record.
    job.record = RecordOf(parent);
  }
  // Only openings change state here; a closing item stays kOpen until ApplyOutcome, which is how
  // that method tells the two apart.
  if (job.open) {
    data->state = DeviceTreeItemData::kOpening;
    SetImage(item, kImageOpening);
  }
  // The job carries a copy of the data, because the entry can be moved or deleted while the worker
  // runs.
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
  out.id = job.id;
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
      // Views take one-based channel numbers, while channel_index is zero-based.
      view->CloseChannel(job.data.channel_index + 1, job.record);
    }
  } else if (device) {
    // A pane reserved by AutoPlay is passed in so the device lands at its tree position.
    int pane = job.reserved_pane >= 0 ? job.reserved_pane : DeviceTreeItemData::kNoPane;
    out.result = view->ConnectDevice(job.record, job.data.channel_index, job.data.device_type,
                                     &out.channels, &pane);
    out.opened = out.result != 0;
    out.pane = pane;
    const bool recorder = job.data.device_type != engine::protocol::kDeviceTypeIpCam;
    // Channels follow only for an opened device that is not an IP camera, reports at least one
    // channel and whose job allows them.
    if (out.opened && recorder && out.channels.count > 0 && job.add_channels) {
      out.add_channels = true;
      const std::size_t dot = out.address.find('.');
      // An address with a dot after its first character gets its channels opened straight away;
      // any other address asks the view for its state kind, and kind 3 marks it relayed.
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
  // The weak copy of alive_ lets a result posted after the window has gone find that out and drop
  // itself.
  platform::ui::PostToGuiThread([this, alive = std::weak_ptr<int>(alive_), out] {
    if (!alive.expired()) ApplyOutcome(out);
  });
}

void CCenterDlg::ApplyOutcome(const TreeOutcome& out) {
  // Nothing is applied once shutdown has begun.
  if (workers_.Stopping()) return;
  // Found by its id: a move in the tree gives the item a new handle.
  const HTREEITEM item = ItemOfId(out.id);
  ItemEntry* entry = Entry(item);
  if (entry == nullptr) {
    // Deleted while it was opening: what opened has no item left to close it from.
    if (out.open && out.opened && out.device && live_view_) {
      workers_.Start([this, record = out.record] { live_view_->CloseDevice(record); });
    }
    return;
  }
  DeviceTreeItemData* data = entry->data.get();
  const bool device = data->kind == DeviceTreeItemData::kDevice;
  // ClaimItem leaves a closing item kOpen, so this state marks the outcome as a closing.
  const bool was_open = data->state == DeviceTreeItemData::kOpen;
  if (was_open) {  // a closing
    // A closed device loses its channel items.
    if (device) DeleteChildren(item);
    SetImage(item, device ? kImageClosedDevice : kImageClosedChannel);
    data->state = DeviceTreeItemData::kClosed;
    data->pane = DeviceTreeItemData::kNoPane;
    if (device) entry->opened.reset();
    // A reopen flagged by ReopenIfMoved now opens the item again, this time with the record in the
    // image.
    if (entry->reopen) {
      entry->reopen = false;
      ToggleTreeItem(item, false);
    }
    return;
  }
  // Kept for openings only, whether they succeeded or not.
  last_open_result_ = out.result;
  if (!out.opened) {
    data->state = DeviceTreeItemData::kClosed;
    if (device) entry->opened.reset();
    // A failed open drops any pending reopen.
    entry->reopen = false;
    SetImage(item, device ? kImageOfflineDevice : kImageLostChannel);
    return;
  }
  data->state = DeviceTreeItemData::kOpen;
  data->pane = static_cast<std::uint8_t>(out.pane);
  if (!device) {
    SetImage(item, kImageOpenChannel);
    return;
  }
  SetImage(item, out.relay ? kImageRelayDevice : kImageOpenDevice);
  if (out.add_channels) AddChannelItems(item, out.channels);
  // Channel items that the active view already plays are marked open.
  RefreshTreeOnline(KeyOf(out.record), item);
  // Its record changed while it opened: closed under what it opened with, then opened anew.
  if (entry->reopen) ToggleTreeItem(item, true);
}

void CCenterDlg::AddChannelItems(HTREEITEM device, const engine::protocol::ChannelTable& table) {
  // The count is capped at the rows the table holds, so a larger count reads no further than the
  // array.
  const std::size_t count = std::min<std::size_t>(table.count, table.rows.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& entry = table.rows[i];
    // Offline channels get no item.
    if (!entry.online) continue;
    const std::string name = ItemName(entry.name);
    // An empty name shows as NULL so the item still has visible text.
    HTREEITEM channel = tree_.InsertItem(name.empty() ? "NULL" : name, device);
    auto channel_data = std::make_unique<DeviceTreeItemData>();
    channel_data->kind = DeviceTreeItemData::kChannel;
    channel_data->channel_index = entry.index;
    Attach(channel, std::move(channel_data));
    // New channels start with the open-channel image; RefreshTreeOnline may correct it afterwards.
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
  // RecordOf gives the opened record when there is one, else the record in the image.
  RefreshTreeOnline(KeyOf(RecordOf(device)), device);
}

HTREEITEM CCenterDlg::FindDeviceItem(const std::string& device_name) const {
  // Unlike the page operations' names, device_name arrives GBK-encoded; the first group holding a
  // device item of that name wins.
  const std::string text = GbkToUtf8(device_name);
  for (HTREEITEM g = tree_.GetRootItem(); g != nullptr; g = tree_.GetNextSiblingItem(g)) {
    HTREEITEM device = FindChildItem(g, text);
    const DeviceTreeItemData* data = Data(device);
    if (data != nullptr && data->kind == DeviceTreeItemData::kDevice) return device;
  }
  return nullptr;
}

void CCenterDlg::OnDeviceClosed(const DeviceKey& key) {
  HTREEITEM device = FindOpenedItem(key);
  ItemEntry* entry = Entry(device);
  // An item still opening gets its outcome from its own thread.
  if (entry == nullptr || entry->data->state != DeviceTreeItemData::kOpen) return;
  // Handled like a closing in ApplyOutcome, but the device then shows offline.
  DeleteChildren(device);
  entry->data->state = DeviceTreeItemData::kClosed;
  entry->data->pane = DeviceTreeItemData::kNoPane;
  entry->opened.reset();
  SetImage(device, kImageOfflineDevice);
}

void CCenterDlg::OnStreamState(const DeviceKey& key, int camera_number, bool lost) {
  HTREEITEM device = FindOpenedItem(key);
  const DeviceTreeItemData* device_data = Data(device);
  if (device_data == nullptr || device_data->state != DeviceTreeItemData::kOpen) return;
  // Camera number 0 stands for the device itself; other numbers are channel_index + 1.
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

void CCenterDlg::OnChannelOpened(const DeviceKey& key, int camera_number, bool opened) {
  HTREEITEM device = FindOpenedItem(key);
  if (device == nullptr) return;
  for (HTREEITEM c = tree_.GetChildItem(device); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    ItemEntry* entry = Entry(c);
    // Only channels that HandOverRecorder marked as opening in the view take a report, once each;
    // the flag is cleared so later reports are ignored.
    if (entry == nullptr || !entry->opened_by_view ||
        entry->data->channel_index + 1 != camera_number) {
      continue;
    }
    entry->opened_by_view = false;
    entry->data->state = opened ? DeviceTreeItemData::kOpen : DeviceTreeItemData::kClosed;
    SetImage(c, opened ? kImageOpenChannel : kImageLostChannel);
  }
}

void CCenterDlg::RefreshTreeOnline(const DeviceKey& key, HTREEITEM device) {
  LiveView* view = ActiveView();
  // Runs only in modes 1 and 2; mode 0 and the TV wall leave the images as they are.
  if ((view_mode_ != 1 && view_mode_ != 2) || view == nullptr) return;
  for (HTREEITEM c = tree_.GetChildItem(device); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    DeviceTreeItemData* data = Data(c);
    if (data == nullptr) continue;
    const bool open = view->FindChannel(data->channel_index + 1, key);
    // Only a found channel changes its state; the image follows the view either way.
    if (open) data->state = DeviceTreeItemData::kOpen;
    SetImage(c, open ? kImageOpenChannel : kImageClosedChannel);
  }
}

// Opens every device of the tree at start. The panes are kept in tree order first, group after
// group, so each device shows where its place in the tree puts it; then the devices open side by
// side on a few workers, and one that never answers holds up none of the others. Stops at quit.
void CCenterDlg::AutoPlay() {
  Log("AutoPlayCamera");
  struct Queue {
    std::mutex lock;  // guards jobs
    std::deque<TreeJob> jobs;
  };
  // Shared with the helper workers, which can still be draining after this call has returned.
  auto queue = std::make_shared<Queue>();
  // The tree belongs to the window thread, so the claims and pane reservations run there, all
  // before any device starts.
  platform::ui::CallOnGuiThread([&]() -> LRESULT {
    for (HTREEITEM g = tree_.GetRootItem(); g != nullptr; g = tree_.GetNextSiblingItem(g)) {
      for (HTREEITEM d = tree_.GetChildItem(g); d != nullptr; d = tree_.GetNextSiblingItem(d)) {
        std::optional<TreeJob> job = ClaimItem(d, false);
        // Items already open, opening or refused by ClaimItem are skipped.
        if (!job || !job->open) continue;
        job->reserved_pane = job->view->ReservePane(job->data.device_type);
        queue->jobs.push_back(*job);
      }
    }
    return 0;
  });
  auto drain = [this, queue] {
    for (;;) {
      TreeJob job;
      {
        std::lock_guard hold(queue->lock);
        // Checked under the lock on each round, so at quit every drainer stops once its current
        // device is done.
        if (queue->jobs.empty() || workers_.Stopping()) return;
        job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
      }
      RunJob(job);
    }
  };
  // This thread is one of the workers.
  const std::size_t helpers =
      queue->jobs.empty() ? 0 : std::min(queue->jobs.size(), kAutoPlayWorkers) - 1;
  // Example: 20 queued jobs give min(20, 8) - 1 = 7 helpers plus this thread, eight in all; 3 jobs
  // give 2 helpers; none queued gives 0.
  for (std::size_t i = 0; i < helpers; ++i) workers_.Start(drain);
  drain();
}

void CCenterDlg::OpenRemoteFiles() {
  const DeviceTreeItemData* data = Data(right_clicked_);
  if (data == nullptr || data->kind != DeviceTreeItemData::kDevice) return;
  // Looked up in the image, not in the record the item opened with.
  const DeviceRecord record = FindDeviceRecord(tree_.GetItemText(tree_.GetParentItem(right_clicked_)),
                                               tree_.GetItemText(right_clicked_));
  ShowWindow(SW_MINIMIZE);
  // IP cameras go to their SD card, through the live view in simple mode and otherwise through
  // OpenSdCard; all other devices go to playback.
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
  // The tree shows the UTF-8 form of the name that GroupNameForFile gives.
  const std::string name = GbkToUtf8(GroupNameForFile(group));
  HTREEITEM item = tree_.InsertItem(name);
  Attach(item, std::make_unique<DeviceTreeItemData>());
  SetImage(item, kImageClosedDevice);
  return item;
}

HTREEITEM CCenterDlg::AddDeviceNode(const std::string& group, const DeviceRecord& record,
                                    bool open_now) {
  HTREEITEM group_item = FindGroupItem(group);
  if (group_item == nullptr) return nullptr;
  HTREEITEM item = InsertDeviceItem(group_item, record);
  // ONVIF devices are inserted but not opened, as ClaimItem would refuse them anyway.
  if (open_now && record.protocol != engine::protocol::kProtocolOnvif) ToggleTreeItem(item, false);
  tree_.Expand(group_item, TVE_EXPAND);
  return item;
}

void CCenterDlg::CloseDeviceItem(HTREEITEM item) {
  // The recorder the single-device view shows goes back to the own split view first, which
  // closes it once it is back.
  if (view_mode_ == 2 && handed_over_ && single_view_ &&
      item == FindOpenedItem(KeyOf(handed_over_record_))) {
    // OnBackToSplit reads this flag and closes the device on a worker once the views have swapped
    // back.
    close_on_return_ = true;
    single_view_->Return();
    return;
  }
  ToggleTreeItem(item, true);
}

void CCenterDlg::DeleteDeviceNode(const std::string& group, const std::string& device) {
  HTREEITEM item = FindChildItem(FindGroupItem(group), device);
  if (item == nullptr) return;
  // The close starts before the item goes; its outcome then finds no entry by id and changes
  // nothing.
  CloseDeviceItem(item);
  DeleteItemAndData(item);
}

void CCenterDlg::DeleteGroupNode(const std::string& group) {
  HTREEITEM item = FindGroupItem(group);
  if (item == nullptr) return;
  // Each device is closed, or first handed back to the split view, before the whole group is
  // deleted.
  for (HTREEITEM d = tree_.GetChildItem(item); d != nullptr; d = tree_.GetNextSiblingItem(d)) {
    CloseDeviceItem(d);
  }
  DeleteItemAndData(item);
}

void CCenterDlg::ReopenIfMoved(HTREEITEM item, const DeviceRecord& record) {
  ItemEntry* entry = Entry(item);
  // Nothing to do for an item never opened or whose key is unchanged.
  if (entry == nullptr || !entry->opened || KeyOf(*entry->opened) == KeyOf(record)) return;
  // Open under its old address or port: closed under those and opened under the new ones once
  // the device page has put the new record into the image (it does so right after this). One
  // still opening does the same once it is open.
  entry->reopen = true;
  // An open item closes now and ApplyOutcome reopens it after the close; one still opening is
  // handled when its own outcome arrives.
  if (entry->data->state == DeviceTreeItemData::kOpen) ToggleTreeItem(item, true);
}

void CCenterDlg::RenameDeviceNode(const std::string& group, const std::string& device,
                                  const DeviceRecord& record) {
  HTREEITEM group_item = FindGroupItem(group);
  if (group_item == nullptr) return;
  if (HTREEITEM item = FindChildItem(group_item, device)) {
    tree_.SetItemText(item, ItemName(record.name));
    ReopenIfMoved(item, record);
  }
}

// The copy takes over the item's data; the original item is left without any.
HTREEITEM CCenterDlg::CopySubtree(HTREEITEM item, HTREEITEM new_parent) {
  HTREEITEM copy = tree_.InsertItem(tree_.GetItemText(item), new_parent);
  const auto entry = item_data_.find(item);
  // The entry keeps its id, so a job still running finds the copy through ItemOfId.
  if (entry != item_data_.end() && entry->second.data) {
    tree_.SetItemData(copy, reinterpret_cast<DWORD_PTR>(entry->second.data.get()));
    item_data_[copy] = std::move(entry->second);
    item_data_.erase(item);
  }
  // The state image is copied so the icon stays the same.
  tree_.SetItemState(copy, tree_.GetItemState(item, TVIS_STATEIMAGEMASK), TVIS_STATEIMAGEMASK);
  bool children = false;
  for (HTREEITEM c = tree_.GetChildItem(item); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
    // Children are copied recursively under the copy, in their original order.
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
  // A missing group, or the same group on both sides, leaves the tree as it is.
  if (source == nullptr || target == nullptr || source == target) return;
  HTREEITEM item = FindChildItem(source, device);
  if (item == nullptr) return;
  CopySubtree(item, target);
  // The original's entries have already moved to the copy, so deleting it frees only tree items.
  DeleteItemAndData(item);
  tree_.Expand(target, TVE_EXPAND);
}

void CCenterDlg::TestDevice(const DeviceRecord& record, std::function<void(bool)> done) {
  workers_.Start([this, record, done = std::move(done), alive = std::weak_ptr<int>(alive_),
                  make = views_.make_test_session, timeouts = views_.test_timeouts] {
    // device_tests_ lets OnDestroy cancel a test still in progress.
    DeviceTestOutcome outcome = RunDeviceTest(record, make, timeouts, &device_tests_);
    platform::ui::PostToGuiThread([this, alive, outcome, done] {
      // A result that arrives after the window has gone or during shutdown is dropped, and done is
      // not called.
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
  // Modes 0 and 1 both play in the live view; under the TV wall no view is active, so the buttons
  // that use ActiveView do nothing.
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
  // Hands over only from the own split view, and only with both views and a session present.
  if (view_mode_ != 0 || !single_view_ || !live_view_ || !session) return;
  HTREEITEM item = FindOpenedItem(KeyOf(record));
  if (item != nullptr) {
    // Channel items are rebuilt from the session's own table.
    DeleteChildren(item);
    AddChannelItems(item, session->GetChannelTable());
    // They are opening in the single-device view now; each says how it went once it has.
    for (HTREEITEM c = tree_.GetChildItem(item); c != nullptr; c = tree_.GetNextSiblingItem(c)) {
      if (ItemEntry* entry = Entry(c)) {
        entry->data->state = DeviceTreeItemData::kOpening;
        entry->opened_by_view = true;
        SetImage(c, kImageOpening);
      }
    }
  }
  // The listened pane is saved here and restored by OnBackToSplit.
  saved_listened_ = settings_.listened_pane.load();
  live_view_->StopTalkBack();
  live_view_->HideAll();
  CRect area = layout_.video;
  video_area_.GetWindowRect(&area);
  // A zero return means the single-device view did not take the device: the split view comes back
  // and the device keeps no channel items.
  if (single_view_->ShowDevice(session, record, area, live_view_->IsFullScreen()) == 0) {
    if (item != nullptr) DeleteChildren(item);
    live_view_->ShowAll();
    live_view_->ResumeTalkBack();
    return;
  }
  ::ShowWindow(live_view_->Window(), SW_HIDE);
  // The session is held here while the single-device view borrows it; OnBackToSplit matches its
  // pointer.
  handed_over_ = std::move(session);
  handed_over_record_ = record;
  view_mode_ = 2;
}

void CCenterDlg::OnBackToSplit(LPARAM session) {
  // Only a return for the session currently handed over is accepted; the LPARAM carries that
  // session's pointer.
  if (view_mode_ != 2 || !handed_over_ ||
      reinterpret_cast<LPARAM>(handed_over_.get()) != session) {
    return;
  }
  // Found through the record saved at hand-over.
  if (HTREEITEM item = FindOpenedItem(KeyOf(handed_over_record_))) DeleteChildren(item);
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
  // Counts outside 1 to 8, and any change under the TV wall, are ignored; a valid count is saved
  // to the settings before the view changes.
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
  // The check mark follows the active view's split, or split_ when no view is active.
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
  // Both 6 and WM_CTLCOLORSTATIC are taken as the static-control case.
  if (ctlColor != 6 /* CTLCOLOR_STATIC */ && ctlColor != WM_CTLCOLORSTATIC) {
    return CDialog::OnCtlColor(dc, wnd, ctlColor);
  }
  // The brushes are made on first use and reused after that.
  if (!black_brush_.IsCreated()) {
    black_brush_.CreateSolidBrush(RGB(0, 0, 0));
    clock_back_brush_.CreateSolidBrush(kClockBack);
  }
  dc->SetTextColor(kClockText);
  // The clock background control gets its own colour; every other static draws on black.
  if (wnd != nullptr && wnd->GetDlgCtrlID() == static_cast<int>(kClockBackId)) {
    dc->SetBkColor(kClockBack);
    return clock_back_brush_;
  }
  dc->SetBkColor(RGB(0, 0, 0));
  return black_brush_;
}

BOOL CCenterDlg::OnEraseBkgnd(CDC* dc) {
  // Only the right column and the bottom band are filled here.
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
    // The logo is centred in the tree's width plus 2 when the layout placed the tree, else in
    // kRightColumn; e.g. a 200-wide column and a 120-wide logo start 40 right of the column's left
    // edge.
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
    // Labels run left to right, 18 pixels apart.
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
  // Time fields are zero-padded to two digits, e.g. 9, 5, 3 gives 09:05:03; the year is printed
  // unpadded.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  time_text_.SetWindowText(text);
  std::snprintf(text, sizeof text, "%d-%02d-%02d", now.year, now.month, now.day);
  date_text_.SetWindowText(text);
}

void CCenterDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // The system uses the low four bits of system command ids, so they are masked before the
  // compare.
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
  // Entering: the wall takes the video area's client rectangle, the current view hides, and the
  // mode behind the wall is kept for the way back.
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
  // Leaving closes the wall's decoder sockets and shows again the view of the saved mode.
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
  // Clicks start drags only while the TV wall shows.
  if (view_mode_ != 3 || !tv_wall_ || item == nullptr) return;
  const DeviceTreeItemData* data = Data(item);
  if (data == nullptr) return;
  const HTREEITEM parent = tree_.GetParentItem(item);
  if (data->kind == DeviceTreeItemData::kDevice) {
    // Only IP cameras drag as devices; a recorder drags through its channels.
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
  // Needs the recorder's session in the live view; without it there is no channel table to read
  // the camera from.
  const std::shared_ptr<engine::CDevice> session = live_view_->FindSession(recorder);
  if (!session) return;
  const engine::CDevice::DeviceConfig config = session->GetDeviceConfig();
  const auto camera = engine::protocol::NvrChannelCamera(config, data->channel_index);
  if (camera) tv_wall_->StartDrag(*camera);
}

void CCenterDlg::ReleaseAll() {
  if (clock_timer_ != 0) KillTimer(clock_timer_);
  clock_timer_ = 0;
  // Tree items go before their entries, so the tree's raw pointers never outlive the data.
  tree_.DeleteAllItems();
  item_data_.clear();
  // The shared pointers are cleared before the objects they point at are freed.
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
  // Unregisters the end handler, so a late signal no longer calls EndDialog on this window.
  platform::ui::OnEndSignal(nullptr);
  // The window goes at once; what the teardown below stops is off the screen by then.
  ShowWindow(SW_HIDE);
  // The opening threads stop after the device they are on, whose waits on the device end at
  // once; nothing they use is freed before they have.
  for (LiveView* view : {live_view_.get(), single_view_.get()}) {
    if (view != nullptr) view->CancelDeviceWork();
  }
  device_tests_.CancelAll();
  workers_.StopAndJoin();
  // The views' channels play into the shared audio objects and write to the log: they stop
  // before any of those is freed. The single-device view goes first: it borrows a session of
  // the own split view.
  single_view_.reset();
  handed_over_.reset();
  live_view_.reset();
  try {
    // Exceptions from the release are caught so the remaining teardown and the base OnDestroy
    // still run.
    ReleaseAll();
  } catch (const std::exception&) {
  }
  // Written after the views have gone; log_ itself stays until the object is destroyed.
  Log("exit center!!");
  tv_wall_.reset();
  settings_dialog_.reset();
  CDialog::OnDestroy();
}

}  // namespace center
