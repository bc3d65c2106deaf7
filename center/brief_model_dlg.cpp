/*
 * A live-view container that owns two tables of up to kSlots entries: device sessions, each with
 * an optional camera stream, and channel streams opened on a session. It lays their pictures out
 * on a split×split grid through one renderer, and it opens, closes, rolls, enlarges and reconnects
 * them. Openings run on other threads: each change to a table goes through Apply onto the window
 * thread, and a Reservation's serial number lets the commit detect a slot that was closed
 * meanwhile. Closing takes streams out of the tables on the window thread and stops them through
 * Finish, under stream_moves_mutex_, which the reconnection sweepers also hold. tables_mutex_
 * guards the tables for readers on other threads, and StopEverything, run from OnDestroy or the
 * destructor, cancels and joins everything before the renderer goes.
 */
#include "center/brief_model_dlg.h"

#include <arpa/inet.h>

#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "center/address_kind.h"
#include "center/lan_lookup.h"
#include "center/mainwin/remote_files.h"
#include "center/rolling_plan.h"
#include "center/resources/container_resources.h"
#include "center/small_dialogs.h"
#include "engine/audio/talk_back.h"
#include "engine/audio/wave_audio.h"
#include "engine/channel/stream_channel.h"
#include "engine/log/log_file.h"
#include "engine/media/bmp_writer.h"
#include "engine/p2pdevice/p2p_device.h"
#include "engine/p2pdevice/p2p_stream_channel.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/shell/process.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"
#include "platform/ui/timers.h"
#include "platform/win/module_path.h"

namespace center {

namespace proto = engine::protocol;

namespace {

// Size given to every pane when the renderer is first made.
constexpr int kPaneWidth = 704;
constexpr int kPaneHeight = 576;
// Size given, at a change of split, to the panes past the used extent.
constexpr int kIdlePaneWidth = 352;
constexpr int kIdlePaneHeight = 288;
// The camera number of a recorder's own output stream.
constexpr int kRecorderOutputCamera = 255;
// How soon a lost stream is looked at again while it runs: another worker drives it, or it was
// reconnected and has brought no picture yet (it may still end before its first one).
constexpr std::chrono::milliseconds kRunningRecheck{1000};

// A library path given in the context wins; otherwise the library's installed file is used.
std::filesystem::path LibraryPath(const LiveViewContext& context) {
  if (!context.p2p_library.empty()) return context.p2p_library;
  return platform::win::InstalledFile(engine::CP2PLibrary::kFileName);
}

// The record's address field as a string, used as the key of private devices and cloud IDs.
std::string AddressOf(const proto::DeviceRecord& record) {
  return std::string(proto::TextOf(record.address));
}

}  // namespace

// The own-split role takes only network addresses and shows a recorder's own output in a pane. Its
// record and snapshot menu items grey out over a pane that has no camera session, and a double
// click while rolling is refused with the comma message.
PaneViewRole OwnSplitViewRole() {
  PaneViewRole role;
  role.dialog = res::kOwnSplitDialog;
  role.menu = PaneMenuCommands{res::kScreenMenu, res::kCmdScreenSnapshot, res::kCmdScreenRecord,
                               res::kCmdScreenFullScreen, res::kCmdScreenListen};
  role.double_click_interval = 2001;
  role.p2p = false;
  role.network_addresses_only = true;
  role.recorder_own_stream = true;
  role.grey_without_session = true;
  role.double_click_refusal = RollingRefusal::kCommaMessage;
  return role;
}

// Codes not listed give an empty text, and callers then show no box at all, only the failure.
std::string RemoteLoginFailureText(int code) {
  switch (code) {
    case proto::kResultNetworkSetupFailed: return "网络连接错误!";
    case proto::kResultBadArgument: return "传入参数错误!";
    case proto::kResultLoginRejected: return "用户名密码错误!";
    case proto::kResultFailed: return "未知错误!";
    case proto::kResultDeviceUnknown: return "远程设备不存在或者不在线!";
    case proto::kResultNoAnswer: return "设备未响应，网络超时或者需要重启远程设备!";
    default: return {};
  }
}

// Talk-back into a container channel: the channel's stream connection of the moment the pane
// was listened to. A reconnection starts a new connection generation, which ends this target.
class ChannelTalkBack : public engine::audio::TalkBackSink {
 public:
  // Holds the channel weakly, so talk-back never keeps a closed channel alive.
  explicit ChannelTalkBack(std::weak_ptr<engine::CStreamChannel> channel)
      : channel_(std::move(channel)) {}
  bool SendTalkBack(std::uint64_t generation, std::span<const std::uint8_t> message) override {
    const auto channel = channel_.lock();
    // Once the channel is gone every send returns false.
    return channel && channel->SendTalkBack(generation, message);
  }

 private:
  std::weak_ptr<engine::CStreamChannel> channel_;
};

// Only builds the container: the window, the timers and the reconnection sweepers start in
// OnInitDialog.
CBriefModelDlg::CBriefModelDlg(CWnd* parent, LiveViewContext context)
    : CDialog(context.role.dialog, parent),
      parent_(parent),
      context_(std::move(context)),
      commands_(context_.commands ? context_.commands : std::make_shared<DeviceCommands>()),
      p2p_(std::make_shared<engine::CP2PLibrary>(LibraryPath(context_))) {
  res::RegisterContainerResources();
  // A split from the settings outside 1..8 becomes 2, for example 9 gives 2.
  if (context_.settings != nullptr) {
    const int n = context_.settings->split;
    split_ = n >= 1 && n <= 8 ? n : 2;
  }
  const PaneMenuCommands& menu = context_.role.menu;
  MapCommand(menu.snapshot, [this] { OnSnapshot(); });
  MapCommand(menu.record, [this] { OnRecord(); });
  MapCommand(menu.full_screen, [this] { OnFullScreen(); });
  MapCommand(menu.listen, [this] { OnListen(); });
  // Both messages carry the pane in lParam and lead to the same check of all streams.
  MapMessage(engine::WM_CHANNEL_STOPPED, [this](WPARAM, LPARAM l) { return OnChannelStopped(l); });
  MapMessage(engine::WM_STREAM_THREAD_EXIT, [this](WPARAM, LPARAM l) { return OnChannelStopped(l); });
  // A reconnected stream counts as back once its pictures are.
  MapMessage(engine::WM_CHANNEL_PICTURES, [this](WPARAM, LPARAM) {
    CheckStreams();
    return 0;
  });
  MapMessage(WM_P2P_DEVICE_LOGIN, [this](WPARAM w, LPARAM) { return OnP2PDeviceLogin(w); });
  // Each sweeper is handed a stopping test and gets back the wait until the next stream it has to
  // look at.
  reconnect_devices_ = std::make_unique<ReconnectSweeper>(
      [this](const std::function<bool()>& stopping) { return ReconnectDevices(stopping); },
      context_.reconnect_period);
  reconnect_channels_ = std::make_unique<ReconnectSweeper>(
      [this](const std::function<bool()>& stopping) { return ReconnectChannels(stopping); },
      context_.reconnect_period);
}

// Destroying the window first runs OnDestroy, which sets quit_; StopEverything also covers a
// container whose window was never made, and the library handle is released last.
CBriefModelDlg::~CBriefModelDlg() {
  if (m_hWnd != nullptr) DestroyWindow();
  StopEverything();
  p2p_.reset();
}

// Modeless creation with the role's dialog template and the parent given at construction.
BOOL CBriefModelDlg::Create() { return CDialog::Create(context_.role.dialog, parent_); }

void CBriefModelDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, static_cast<int>(context_.role.video_area), video_area_);
}

BOOL CBriefModelDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  pane_menu_.LoadMenu(context_.role.menu.menu);
  video_area_.SetOverlay(
      [this](QPainter& painter, const QRegion& area) { PaintOverlay(painter, area); });
  // The table lives as long as the container; the library keeps its address.
  SetTimer(kHealthTimer, kHealthPeriodMs);
  // Starts the two reconnection sweepers built in the constructor.
  StartWorkerThreads();
  // Roles without P2P never start the library.
  if (!context_.role.p2p) return TRUE;
  // The callbacks and their target are set before the library starts, so no callback arrives
  // without a place to go.
  FillP2PCallbacks(&callbacks_);
  SetP2PCallbackTarget(this);
  if (p2p_->cv_p2p_init != nullptr) {
    p2p_->cv_p2p_init(&callbacks_);
    // Set only when the library has an init entry, and LeaveP2PLibrary relies on this flag.
    p2p_started_ = true;
  }
  return TRUE;
}

// ---- Layout and renderer -------------------------------------------------------------------

void CBriefModelDlg::SetPosition(const RECT& rect, bool full_screen, engine::CLogFile* log) {
  // Kept so that leaving full screen can return to this rectangle.
  view_rect_ = rect;
  const CRect r(rect);
  MoveWindow(r.left, r.top, r.Width(), r.Height());
  video_area_.MoveWindow(0, 0, r.Width(), r.Height());
  full_screen_ = full_screen;
  context_.log = log;
  // For example a split of 3 lays out 9 panes.
  CreateRenderer(split_ * split_);
}

// Returns 1 when the surfaces were made and 0 otherwise; a renderer made just now is dropped on
// failure, while one made earlier is kept.
int CBriefModelDlg::CreateRenderer(int pane_count) {
  // Channels, and workers opening them, draw through the renderer they were given, so once made
  // it is laid out anew instead of replaced.
  const bool keep = render_ != nullptr;
  if (!keep) {
    render_ = std::make_unique<engine::CVideoRender>(video_area_.Target(), kBackground);
    // Every slot gets the full pane size before the first layout.
    for (int pane = 0; pane < kSlots; ++pane) render_->SetPaneSize(kPaneWidth, kPaneHeight, pane);
  }
  render_->SetPaneCount(pane_count);
  if (render_->CreateAllSurfaces() < 0) {
    if (!keep) render_.reset();
    ShowMessage("初始化render失败");
    return 0;
  }
  // The 16:9 setting is taken from the settings, and is off when there are none.
  const bool wide = context_.settings != nullptr && context_.settings->picture_16_9;
  render_->Set16To9(wide);
  render_->Set16To9AndRefresh(0, wide);
  return 1;
}

PaneGrid CBriefModelDlg::Grid() const {
  CRect area;
  video_area_.GetWindowRect(&area);
  // ScreenToClient is not const, hence the cast; the grid then uses dialog client coordinates.
  const_cast<CBriefModelDlg*>(this)->ScreenToClient(&area);
  return PaneGrid({area.left, area.top, area.Width(), area.Height()}, split_);
}

int CBriefModelDlg::PaneAtPoint(CPoint point) const {
  // In the enlarged view every point belongs to the selected pane.
  if (single_pane_) return selected_pane_;
  return Grid().PaneAt(point.x, point.y);
}

// Unlike Grid, the rectangle is given in screen coordinates; a pane outside split² gives false and
// leaves `rect` untouched.
bool CBriefModelDlg::GetPaneRect(int pane, RECT* rect) const {
  if (pane < 0 || pane >= split_ * split_) return false;
  CRect area;
  video_area_.GetWindowRect(&area);
  const PaneRect c = PaneGrid({area.left, area.top, area.Width(), area.Height()}, split_).Cell(pane);
  *rect = RECT{c.left, c.top, c.left + c.width, c.top + c.height};
  return true;
}

// The whole video area is repainted, whatever the pane.
void CBriefModelDlg::InvalidatePane(int) { video_area_.Invalidate(FALSE); }

void CBriefModelDlg::PaintOverlay(QPainter& painter, const QRegion& area) {
  CRect client;
  video_area_.GetClientRect(&client);
  const int w = client.Width();
  const int h = client.Height();
  PaintNotices(painter, w, h);
  // Notices are drawn in every layout, the grid only when several panes show.
  if (split_ <= 1 || single_pane_) return;
  // The colour constants keep red in the low byte and blue in bits 16..23, so 0x0000FF gives pure
  // red.
  auto colour = [](std::uint32_t ref) {
    return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF),
                  static_cast<int>((ref >> 16) & 0xFF));
  };
  // The frame round the area and the lines between the panes.
  std::vector<QRect> grid = {QRect(0, 0, w, 1), QRect(0, h - 1, w, 1), QRect(0, 1, 1, h - 2),
                             QRect(w - 1, 1, 1, h - 2)};
  for (int i = 1; i < split_; ++i) {
    // With w = 700 and a split of 3 the vertical lines fall at x = 233 and x = 466.
    grid.emplace_back(i * w / split_, 0, 1, h + 1);
    grid.emplace_back(0, i * h / split_, w + 1, 1);
  }
  // The selection: a 2-pixel frame drawn inverting, each pixel once; the last row and column
  // take the division's remainder.
  const int cw = w / split_;
  const int ch = h / split_;
  const int col = selected_pane_ % split_;
  const int row = selected_pane_ / split_;
  const int left = col * cw;
  const int top = row * ch;
  // With w = 700 and a split of 3, cw is 233 and the last column runs from 466 to 466 + 233 + 1 −
  // 1 = 699, taking the one pixel left over.
  const int right = left + cw + (col == split_ - 1 ? w % split_ : 0) - 1;
  const int bottom = top + ch + (row == split_ - 1 ? h % split_ : 0) - 1;
  std::vector<QRect> selection;
  // Inset 0 and 1 give two nested frames. The top and bottom rows include the corners and the
  // sides start one row lower and end one row higher, so no pixel is inverted twice.
  for (int inset = 0; inset < 2; ++inset) {
    const int x0 = left + inset, y0 = top + inset, x1 = right - inset, y1 = bottom - inset;
    selection.emplace_back(x0, y0, x1 - x0 + 1, 1);
    selection.emplace_back(x0, y1, x1 - x0 + 1, 1);
    selection.emplace_back(x0, y0 + 1, 1, y1 - y0 - 1);
    selection.emplace_back(x1, y0 + 1, 1, y1 - y0 - 1);
  }
  // Most paints show only pictures, inside the panes, and touch no line. The painter spreads a
  // fill of many rows over worker threads, waking them all for a line one pixel wide: the lines
  // go in short pieces, only where the paint reaches.
  constexpr int kPieceRows = 64;
  auto fill = [&](const std::vector<QRect>& lines, const QColor& c) {
    for (const QRect& line : lines) {
      // `area & line` is the part of the line inside the paint region, so a paint that misses the
      // line draws nothing.
      for (const QRect& part : area & line) {
        // For example a part 200 rows high is filled as 64, 64, 64 and 8 rows.
        for (int y = part.top(); y <= part.bottom(); y += kPieceRows) {
          painter.fillRect(
              QRect(part.left(), y, part.width(), std::min(kPieceRows, part.bottom() - y + 1)), c);
        }
      }
    }
  };
  painter.save();
  fill(grid, colour(kGridColour));
  // The selection's pixels are combined with what lies below instead of covering it.
  painter.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
  fill(selection, colour(kSelectionColour));
  // Brings back the composition mode and pen for later painting.
  painter.restore();
}

// Expired notices are skipped here and removed only by CheckStreams.
void CBriefModelDlg::PaintNotices(QPainter& painter, int w, int h) {
  const std::uint64_t now = platform::ui::NowMs();
  const int n = single_pane_ ? 1 : split_;
  for (const auto& [pane, notice] : notices_) {
    if (notice.second <= now) continue;
    if (single_pane_ && pane != selected_pane_) continue;
    const int cell = single_pane_ ? 0 : pane;
    // A notice for a pane past the current split is not shown.
    if (cell >= n * n) continue;
    // Cells come from integer division: w = 700 with n = 3 gives cells 233 pixels wide.
    const QRect rect((cell % n) * (w / n), (cell / n) * (h / n), w / n, h / n);
    painter.save();
    painter.setPen(QColor(255, 255, 0));
    painter.drawText(rect.adjusted(4, 4, -4, -4), Qt::AlignLeft | Qt::AlignBottom,
                     QString::fromStdString(notice.first));
    painter.restore();
  }
}

// ---- Tables --------------------------------------------------------------------------------

int CBriefModelDlg::FreeDeviceSlot() const {
  // The first slot without a device, or −1 when all kSlots are taken.
  for (int i = 0; i < kSlots; ++i) {
    if (!devices_[static_cast<std::size_t>(i)].device) return i;
  }
  return -1;
}

int CBriefModelDlg::FreeChannelSlot() const {
  for (int i = 0; i < kSlots; ++i) {
    const ChannelSlot& c = channels_[static_cast<std::size_t>(i)];
    // A reserved slot counts as taken, so two openings on other threads never pick the same slot
    // between reservation and commit.
    if (!c.channel && !c.reserved) return i;
  }
  return -1;
}

// Found by key (the address, or the cloud ID it was opened under) together with the port.
int CBriefModelDlg::DeviceSlotOf(const std::string& address, int port) const {
  for (int i = 0; i < kSlots; ++i) {
    const DeviceSlot& s = devices_[static_cast<std::size_t>(i)];
    if (s.device && s.record.port == port && s.key == address) return i;
  }
  return -1;
}

int CBriefModelDlg::ChannelSlotOfPane(int pane) const {
  for (int i = 0; i < kSlots; ++i) {
    const auto& c = channels_[static_cast<std::size_t>(i)].channel;
    if (c && c->GetPane() == pane) return i;
  }
  return -1;
}

int CBriefModelDlg::DeviceSlotOfPane(int pane) const {
  for (int i = 0; i < kSlots; ++i) {
    const auto& c = devices_[static_cast<std::size_t>(i)].channel;
    if (c && c->GetPane() == pane) return i;
  }
  return -1;
}

// The pane's kind picks the table; reserved, stopping and empty panes have no stream.
std::shared_ptr<engine::CStreamChannel> CBriefModelDlg::ChannelOfPane(int pane) const {
  if (pane < 0 || pane >= kMaxPanes) return nullptr;
  switch (panes_.Kind(pane)) {
    case PaneKind::kChannel: {
      const int slot = ChannelSlotOfPane(pane);
      return slot < 0 ? nullptr : channels_[static_cast<std::size_t>(slot)].channel;
    }
    case PaneKind::kCameraSession: {
      const int slot = DeviceSlotOfPane(pane);
      return slot < 0 ? nullptr : devices_[static_cast<std::size_t>(slot)].channel;
    }
    default:
      return nullptr;
  }
}

std::shared_ptr<engine::CDevice> CBriefModelDlg::DeviceOfPane(int pane) const {
  if (panes_.Kind(pane) != PaneKind::kCameraSession) return nullptr;
  const int slot = DeviceSlotOfPane(pane);
  return slot < 0 ? nullptr : devices_[static_cast<std::size_t>(slot)].device;
}

// Copies the shared pointers under the lock, so callers go through them without the lock and the
// channels stay alive meanwhile.
std::vector<std::shared_ptr<engine::CStreamChannel>> CBriefModelDlg::SnapshotChannels() const {
  std::lock_guard lock(tables_mutex_);
  std::vector<std::shared_ptr<engine::CStreamChannel>> out;
  for (const auto& c : channels_) {
    if (c.channel) out.push_back(c.channel);
  }
  for (const auto& d : devices_) {
    if (d.channel) out.push_back(d.channel);
  }
  return out;
}

std::shared_ptr<engine::CStreamChannel> CBriefModelDlg::FindChannel(
    int camera_number, const DeviceKey& device) const {
  // Matches the camera number and the device key of the channel's session.
  for (const auto& c : channels_) {
    if (c.channel && c.channel->GetCameraNumber() == camera_number && c.address == device.address &&
        c.port == device.port) {
      return c.channel;
    }
  }
  return nullptr;
}

std::shared_ptr<engine::CDevice> CBriefModelDlg::FindDevice(const std::string& address,
                                                            int port) const {
  const int slot = DeviceSlotOf(address, port);
  return slot < 0 ? nullptr : devices_[static_cast<std::size_t>(slot)].device;
}

int CBriefModelDlg::GetStreamIndex() const {
  // The settings' stream type together with the enlarged state picks the stream; there are no
  // settings for type 0.
  const int type = context_.settings != nullptr ? context_.settings->stream_type : 0;
  return center::GetStreamIndex(type, single_pane_);
}

// True when rolling, after telling the user in the way `how` asks.
bool CBriefModelDlg::RefuseWhileRolling(RollingRefusal how) {
  if (!rolling_) return false;
  if (how == RollingRefusal::kCommaMessage) {
    MessageBox(kRollingCommaText, "");
    return true;
  }
  CPromptDlg prompt(this);
  prompt.SetText(kRollingPromptText, "提示");
  prompt.DoModal();
  return true;
}

void CBriefModelDlg::ShowMessage(const std::string& text, const std::string& caption) {
  MessageBox(text, caption);
}

// ---- Opening and closing -------------------------------------------------------------------

int CBriefModelDlg::Apply(const std::function<int()>& apply) {
  // Returns the function's result after it ran on the window thread, so the caller waits for it;
  // after quit_ nothing runs and 0 comes back, which every caller takes as a refusal.
  return static_cast<int>(
      platform::ui::CallOnGuiThread([&]() -> LRESULT { return quit_ ? 0 : apply(); }));
}

int CBriefModelDlg::ReservePane(int device_type) {
  if (!render_) return -1;
  // A recorder gets a pane only in roles that show its own output.
  if (device_type != proto::kDeviceTypeIpCam && !context_.role.recorder_own_stream) return -1;
  return panes_.ClaimFreePane(PaneKind::kReserved);
}

void CBriefModelDlg::ReleasePane(int pane) { panes_.ReleaseReserved(pane); }

int CBriefModelDlg::ConnectDevice(const proto::DeviceRecord& record, int camera_number,
                                  proto::ChannelTable* table, bool camera, int* pane) {
  // Kept before the call, since it may claim the pane and change its kind.
  const int kept = pane != nullptr && panes_.Kind(*pane) == PaneKind::kReserved ? *pane : -1;
  const int result = ConnectDeviceInKeptPane(record, camera_number, table, camera, pane);
  // A kept pane the device did not take (it failed, or shows in no pane of its own) is free.
  if (kept >= 0) panes_.ReleaseReserved(kept);
  return result;
}

int CBriefModelDlg::ConnectDeviceInKeptPane(const proto::DeviceRecord& record, int camera_number,
                                            proto::ChannelTable* table, bool camera, int* pane) {
  const std::string address = AddressOf(record);
  // Classified before anything is opened; a refused address opens nothing.
  const AddressKind kind = ClassifyAddress(address);
  if (kind == AddressKind::kRefused) return 0;
  if (context_.role.network_addresses_only && kind != AddressKind::kNetworkAddress) return 0;
  EndpointSettings endpoints;
  // The rolling and renderer checks, and the endpoint copy, run on the window thread, which owns
  // the settings.
  const int allowed = Apply([&] {
    if (RefuseWhileRolling() || !render_) return 0;
    endpoints = Endpoints();
    return 1;
  });
  if (allowed == 0) return 0;
  switch (kind) {
    case AddressKind::kNetworkAddress:
      return OpenPrivateDevice(record, camera_number, table, camera, pane, {});
    case AddressKind::kRefused:
      return 0;
    case AddressKind::kCloudId:
      return OpenCloudDevice(record, camera_number, table, camera, pane,
                             engine::CDevice::kKindCloud);
    case AddressKind::kLongCloudId: {
      // A LAN answer opens the device by its address; no answer falls back to the P2P device.
      const LanLookupResult found = LanLookupId(address, endpoints);
      if (found.code != proto::kResultOk) {
        return OpenCloudDevice(record, camera_number, table, camera, pane,
                               engine::CDevice::kKindP2P);
      }
      // INET_ADDRSTRLEN holds the longest dotted IPv4 text and its zero.
      char dotted[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &found.address, dotted, sizeof dotted);
      proto::DeviceRecord local = record;
      proto::SetText(local.address, dotted);
      // Kept under its ID: the tree, FindChannel and the closing all name it so.
      return OpenPrivateDevice(local, camera_number, table, camera, pane, address);
    }
  }
  return 0;
}

EndpointSettings CBriefModelDlg::Endpoints() const {
  // Without settings the built-in endpoints apply.
  return context_.settings != nullptr ? context_.settings->endpoints : EndpointSettings{};
}

std::shared_ptr<engine::CStreamChannel> CBriefModelDlg::MakeChannel(engine::CDevice& session,
                                                                    engine::CVideoRender* render,
                                                                    int camera_number, int pane,
                                                                    int stream_index) {
  std::shared_ptr<engine::CStreamChannel> channel;
  // The session's kind picks the channel class; a cloud-kind session that is not a CCloudDevice
  // yields no channel and so null.
  switch (session.GetKind()) {
    case engine::CDevice::kKindP2P:
      channel = std::make_shared<engine::CP2PStreamChannel>(render, camera_number, pane,
                                                            stream_index, context_.log, p2p_);
      break;
    case engine::CDevice::kKindCloud: {
      // The channel borrows the session's connector: it is stopped before the session goes.
      auto* cloud = dynamic_cast<engine::CCloudDevice*>(&session);
      if (cloud != nullptr) channel = cloud->CreateChannel(render, camera_number, pane, stream_index);
      break;
    }
    default:
      channel = std::make_shared<engine::CStreamChannel>(render, camera_number, pane,
                                                         stream_index, context_.log);
  }
  if (!channel) return nullptr;
  // Registered so that CancelDeviceWork can stop its waits.
  stream_cancels_.Add(channel);
  // Channels report from their own threads: messages are queued, boxes shown later by the
  // window thread, and nothing waits.
  const HWND self = m_hWnd;
  channel->SetNotifyWindow([self](unsigned message, std::uintptr_t w, std::intptr_t l) {
    ::PostMessage(self, message, w, l);
  });
  channel->SetMessageBox([](const std::string& text, const std::string& caption) {
    platform::ui::PostMessageBox(text, caption);
  });
  channel->SetAudioOutputs(context_.audio);
  if (context_.ticks != nullptr) channel->SetClock(context_.ticks, nullptr);
  if (context_.record_files) channel->SetRecordFileFactory(context_.record_files);
  return channel;
}

// Must run on the window thread (callers use Apply). The serial grows by one on each reservation,
// so a commit can tell its slot from a later device put in the same slot.
CBriefModelDlg::Reservation CBriefModelDlg::ReserveDevice(std::shared_ptr<engine::CDevice> device,
                                                          const proto::DeviceRecord& record,
                                                          const std::string& key) {
  Reservation r;
  const int slot = FreeDeviceSlot();
  if (slot < 0 || !render_) return r;
  r.slot = slot;
  r.serial = next_serial_++;
  r.render = render_.get();
  const bool cif = context_.settings != nullptr && context_.settings->ipc_stream_cif;
  // The CIF setting forces stream 2, otherwise the stream index for the current view applies.
  r.camera_stream = cif ? 2 : GetStreamIndex();
  // A recorder's own output plays on its sub stream.
  if (record.device_type != proto::kDeviceTypeIpCam) r.camera_stream = 1;
  r.device = device;
  r.record = record;
  r.key = key;
  {
    std::lock_guard lock(tables_mutex_);
    // Not connected and not lost until CommitDevice marks it connected.
    devices_[static_cast<std::size_t>(slot)] =
        DeviceSlot{device, nullptr, record, key, false, false, r.serial};
  }
  // In the dispatch table before the login goes out: its reply may come before Login returns.
  if (auto receiver = std::dynamic_pointer_cast<engine::P2PReceiver>(device)) {
    dispatch_.SetDevice(slot, receiver);
  }
  return r;
}

// The slot is cleared only while it still holds this reservation; one closed and reused meanwhile
// is left alone. The device is released in both cases.
void CBriefModelDlg::AbandonDevice(const Reservation& r) {
  Apply([&] {
    DeviceSlot& s = devices_[static_cast<std::size_t>(r.slot)];
    if (s.serial != r.serial) return 0;
    dispatch_.SetDevice(r.slot, nullptr);
    std::lock_guard lock(tables_mutex_);
    s = DeviceSlot{};
    return 1;
  });
  r.device->Release();
}

// When the slot was closed meanwhile, the channel and device opened for it are stopped here and 0
// is returned, so the caller leaves nothing open.
int CBriefModelDlg::CommitDevice(const Reservation& r,
                                 std::shared_ptr<engine::CStreamChannel> channel, int pane) {
  const int kept = Apply([&] {
    DeviceSlot& s = devices_[static_cast<std::size_t>(r.slot)];
    if (s.serial != r.serial) return 0;
    std::lock_guard lock(tables_mutex_);
    s.channel = channel;
    s.connected = true;
    return 1;
  });
  if (kept != 0) return 1;
  Taken taken;
  if (channel) {
    taken.channels.push_back(std::move(channel));
    taken.panes.push_back(pane);
  }
  taken.device = r.device;
  Finish(std::move(taken));
  return 0;
}

int CBriefModelDlg::OpenPrivateDevice(const proto::DeviceRecord& record, int camera_number,
                                      proto::ChannelTable* table, bool camera, int* pane,
                                      const std::string& cloud_id) {
  // Runs on the opening thread: the connect and login below block outside Apply, and the window
  // stays responsive.
  auto device = std::make_shared<engine::CDevice>(record, context_.log);
  device->SetTimeouts(context_.device_timeouts);
  device->SetCloudId(cloud_id.c_str());
  // A device found by LAN lookup is kept under its cloud ID, otherwise under its address.
  const std::string key = cloud_id.empty() ? AddressOf(record) : cloud_id;
  Reservation r;
  Apply([&] {
    r = ReserveDevice(device, record, key);
    return 1;
  });
  if (r.slot < 0) return 0;
  // The pane is kept only while it is still reserved.
  if (pane != nullptr && panes_.Kind(*pane) == PaneKind::kReserved) r.kept_pane = *pane;
  // A failed connect skips the login; either failure abandons the reservation.
  if (device->Connect() != proto::kResultOk || device->Login() != proto::kResultOk) {
    AbandonDevice(r);
    return 0;
  }
  std::shared_ptr<engine::CStreamChannel> channel;
  int p = -1;
  if (camera || context_.role.recorder_own_stream) {
    // A recorder's own output has no sound of a camera: camera number 255.
    channel = OpenCameraChannel(r, camera ? camera_number : kRecorderOutputCamera, &p);
    if (!channel) {
      AbandonDevice(r);
      return 0;
    }
  }
  if (CommitDevice(r, channel, p) == 0) return 0;
  // The table is copied out only after a successful commit.
  if (table != nullptr) *table = device->GetChannelTable();
  if (pane != nullptr && p >= 0) *pane = p;
  return 1;
}

std::shared_ptr<engine::CStreamChannel> CBriefModelDlg::OpenCameraChannel(const Reservation& r,
                                                                          int camera_number,
                                                                          int* pane) {
  // The caller's reserved pane is preferred; when it cannot be claimed any free pane is taken.
  const int p = r.kept_pane >= 0 && panes_.ClaimReserved(r.kept_pane, PaneKind::kCameraSession)
                    ? r.kept_pane
                    : panes_.ClaimFreePane(PaneKind::kCameraSession);
  if (p < 0) return nullptr;
  auto channel = MakeChannel(*r.device, r.render, camera_number, p, r.camera_stream);
  const std::string folder = context_.settings != nullptr ? context_.settings->record_folder : "";
  if (channel) r.render->OpenPane(p);
  if (!channel ||
      channel->Open(AddressOf(r.record), r.record.port, std::string(proto::TextOf(r.record.name)),
                    folder, r.record.device_type) != proto::kResultOk ||
      channel->Start() != proto::kResultOk) {
    // Every failure stops what was opened, clears the pane and frees it.
    if (channel) channel->Stop();
    r.render->ClearPane(p, "");
    panes_.SetKind(p, PaneKind::kEmpty);
    return nullptr;
  }
  *pane = p;
  return channel;
}

std::shared_ptr<engine::CDevice> CBriefModelDlg::MakeCloudDevice(
    const proto::DeviceRecord& record) {
  // The context's cloud settings, with the relay and LAN lookup endpoints taken from the settings.
  engine::CloudDeviceSettings settings = context_.cloud_device;
  const EndpointSettings endpoints = Endpoints();
  settings.relay.server = endpoints.relay_server;
  settings.relay.server_port = endpoints.relay_port;
  settings.relay.lan_group = endpoints.lookup_group;
  settings.relay.lan_port = endpoints.lookup_port;
  return std::make_shared<engine::CCloudDevice>(record, context_.log, std::move(settings));
}

std::shared_ptr<engine::CDevice> CBriefModelDlg::MakeP2PDevice(const proto::DeviceRecord& record) {
  auto device = std::make_shared<engine::CP2PDevice>(record, context_.log, p2p_);
  // On a library thread or the device's timer: queued for the window thread.
  device->SetLoginOutcome(
      [this](engine::CP2PDevice& d, int code) { QueueP2PDeviceLogin(&d, code); });
  return device;
}

// The device comes from the P2P library, the context's factory or the built-in cloud device; a
// factory that returns null leaves no reservation and gives 0.
int CBriefModelDlg::OpenCloudDevice(const proto::DeviceRecord& record, int camera_number,
                                    proto::ChannelTable* table, bool camera, int* pane, int kind) {
  Reservation r;
  Apply([&] {
    std::shared_ptr<engine::CDevice> device;
    if (kind == engine::CDevice::kKindP2P) {
      device = MakeP2PDevice(record);
    } else if (context_.make_remote_device) {
      device = context_.make_remote_device(record, kind, *this);
    } else {
      device = MakeCloudDevice(record);
    }
    if (device) r = ReserveDevice(device, record, AddressOf(record));
    return 1;
  });
  if (r.slot < 0) return 0;
  if (pane != nullptr && panes_.Kind(*pane) == PaneKind::kReserved) r.kept_pane = *pane;
  // Blocks on this thread, outside Apply.
  const int code = r.device->Login();
  if (code != proto::kResultOk) {
    const std::string text = RemoteLoginFailureText(code);
    AbandonDevice(r);
    // Shown on the window thread, and only for the codes RemoteLoginFailureText knows.
    if (!text.empty()) {
      Apply([&] {
        ShowMessage(text);
        return 1;
      });
    }
    return 0;
  }
  // A P2P device's table, and so its camera's stream, come later with its login message.
  if (kind != engine::CDevice::kKindCloud) return CommitDevice(r, nullptr, -1);
  std::shared_ptr<engine::CStreamChannel> channel;
  int p = -1;
  if (camera) {
    channel = OpenCameraChannel(r, camera_number, &p);
    if (!channel) {
      AbandonDevice(r);
      return 0;
    }
  }
  if (CommitDevice(r, channel, p) == 0) return 0;
  if (table != nullptr) *table = r.device->GetChannelTable();
  if (pane != nullptr && p >= 0) *pane = p;
  return 1;
}

// Copies the session's slot on the window thread; slot −1 when the device is not open or there is
// no renderer.
CBriefModelDlg::Reservation CBriefModelDlg::FindSession(const proto::DeviceRecord& record) {
  Reservation r;
  Apply([&] {
    const int slot = DeviceSlotOf(AddressOf(record), record.port);
    if (slot < 0 || !render_) return 0;
    const DeviceSlot& s = devices_[static_cast<std::size_t>(slot)];
    r.slot = slot;
    r.serial = s.serial;
    r.render = render_.get();
    r.device = s.device;
    r.record = s.record;
    r.key = s.key;
    const int type = context_.settings != nullptr ? context_.settings->stream_type : 0;
    const bool cif = context_.settings != nullptr && context_.settings->ipc_stream_cif;
    r.channel_stream = StreamForPane(type, cif, s.record.device_type, single_pane_);
    return 1;
  });
  return r;
}

int CBriefModelDlg::OpenDeviceChannels(const proto::DeviceRecord& record) {
  const Reservation r = FindSession(record);
  if (r.slot < 0) return 0;
  const proto::ChannelTable table = r.device->GetChannelTable();
  std::vector<const proto::ChannelEntry*> online;
  // Only online rows get a channel.
  for (int row = 0; row < table.count; ++row) {
    const proto::ChannelEntry& entry = table.rows[static_cast<std::size_t>(row)];
    if (entry.online != 0) online.push_back(&entry);
  }
  // The recorder's panes are kept together first: recorders opening side by side at start do
  // not interleave their channels.
  const std::vector<int> kept = panes_.ReserveFreePanes(static_cast<int>(online.size()));
  int opened = 0;
  // At most one channel per reserved pane, in table order; the first failure ends the loop and the
  // panes left over are released below.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (OpenChannelOnPane(r, online[i]->index, std::string(proto::TextOf(online[i]->name)),
                          r.channel_stream, nullptr, kept[i]) == 0) {
      break;
    }
    ++opened;
  }
  for (int pane : kept) panes_.ReleaseReserved(pane);
  return opened;
}

// Writes the connection kind, then opens the first table row and returns that result; an empty
// table gives 0.
int CBriefModelDlg::GetDeviceState(const proto::DeviceRecord& record, int* kind) {
  const Reservation r = FindSession(record);
  if (r.slot < 0) return 0;
  if (kind != nullptr) *kind = r.device->GetConnectionKind();
  const proto::ChannelTable table = r.device->GetChannelTable();
  if (table.count == 0) return 0;
  const proto::ChannelEntry& first = table.rows[0];
  return OpenChannelOnPane(r, first.index, std::string(proto::TextOf(first.name)),
                           r.channel_stream, nullptr);
}

// A channel index missing from the table opens with an empty name.
int CBriefModelDlg::OpenChannelInPane(const proto::DeviceRecord& record, int channel, int pane) {
  const Reservation r = FindSession(record);
  if (r.slot < 0) return 0;
  const proto::ChannelTable table = r.device->GetChannelTable();
  std::string name;
  for (int row = 0; row < table.count; ++row) {
    const auto& entry = table.rows[static_cast<std::size_t>(row)];
    if (entry.index == channel) name = std::string(proto::TextOf(entry.name));
  }
  return OpenChannelOnPane(r, channel, name, r.channel_stream, nullptr, pane);
}

// Marked borrowed and connected: TakeDeviceSlot hands it back without Cancel, and StopEverything
// and CancelDeviceWork neither release nor cancel it.
int CBriefModelDlg::AdoptSession(std::shared_ptr<engine::CDevice> device,
                                 const proto::DeviceRecord& record) {
  const int slot = FreeDeviceSlot();
  if (slot < 0 || !device) return -1;
  std::lock_guard lock(tables_mutex_);
  devices_[static_cast<std::size_t>(slot)] =
      DeviceSlot{std::move(device), nullptr, record, AddressOf(record), true, false,
                 next_serial_++, true};
  return slot;
}

// Devices first, each taking its own channels; then every channel left over.
CBriefModelDlg::Taken CBriefModelDlg::TakeAll() {
  Taken all;
  auto add = [&all](Taken one) {
    all.channels.insert(all.channels.end(), one.channels.begin(), one.channels.end());
    all.panes.insert(all.panes.end(), one.panes.begin(), one.panes.end());
  };
  for (int i = 0; i < kSlots; ++i) {
    if (devices_[static_cast<std::size_t>(i)].device) add(TakeDeviceSlot(i, ""));
  }
  for (int i = 0; i < kSlots; ++i) {
    add(TakeChannelSlot(i, ""));
    // A channel still opening finds its reservation gone and stops what it opened.
    channels_[static_cast<std::size_t>(i)].reserved = false;
  }
  return all;
}

void CBriefModelDlg::DropRenderer() {
  // The panes are emptied along with the renderer they were drawn through.
  render_.reset();
  for (int pane = 0; pane < kMaxPanes; ++pane) panes_.SetKind(pane, PaneKind::kEmpty);
  selected_pane_ = 0;
}

void CBriefModelDlg::LeaveSinglePane() {
  // Toggled back only when enlarged, so the renderer's layout matches the flag again.
  if (single_pane_ && render_) render_->ToggleSinglePane(selected_pane_);
  single_pane_ = false;
}

int CBriefModelDlg::OpenRecorderChannel(const proto::DeviceRecord& record, int channel, int* pane) {
  const Reservation r = FindSession(record);
  if (r.slot < 0) return 0;
  const proto::ChannelTable table = r.device->GetChannelTable();
  std::string name;
  for (int row = 0; row < table.count; ++row) {
    const auto& entry = table.rows[static_cast<std::size_t>(row)];
    if (entry.index == channel) name = std::string(proto::TextOf(entry.name));
  }
  // A recorder channel opened this way always uses stream 1.
  return OpenChannelOnPane(r, channel, name, 1, pane);
}

int CBriefModelDlg::OpenChannelOnPane(const Reservation& r, int channel_index,
                                      const std::string& name, int stream_index, int* pane,
                                      int wanted_pane) {
  // The slot is returned plus one so that 0 can mean none: slot 0 returns 1 and gives 0, and no
  // free slot returns 0 and gives −1.
  const int channel_slot = Apply([&] {
    const int slot = FreeChannelSlot();
    if (slot < 0) return 0;
    channels_[static_cast<std::size_t>(slot)].reserved = true;
    return slot + 1;
  }) - 1;
  if (channel_slot < 0) return 0;
  auto unreserve = [&] {
    Apply([&] {
      channels_[static_cast<std::size_t>(channel_slot)].reserved = false;
      return 1;
    });
  };
  // Without a wanted pane any free one is taken; with one, only that pane, reserved or free, will
  // do, else −1.
  const int p = wanted_pane < 0 ? panes_.ClaimFreePane(PaneKind::kChannel)
                : panes_.ClaimReserved(wanted_pane, PaneKind::kChannel) ||
                        panes_.ClaimPane(wanted_pane, PaneKind::kChannel)
                    ? wanted_pane
                    : -1;
  auto channel =
      p < 0 ? nullptr : MakeChannel(*r.device, r.render, channel_index + 1, p, stream_index);
  if (!channel) {
    if (p >= 0) panes_.SetKind(p, PaneKind::kEmpty);
    unreserve();
    return 0;
  }
  const std::string folder = context_.settings != nullptr ? context_.settings->record_folder : "";
  const std::string address = AddressOf(r.record);
  // A P2P channel takes the library's data from the moment its handle exists.
  const auto receiver = std::dynamic_pointer_cast<engine::P2PReceiver>(channel);
  if (receiver) dispatch_.SetChannel(channel_slot, receiver);
  // From here on every failure undoes, in turn, the pane, the dispatch entry and the slot
  // reservation.
  r.render->OpenPane(p);
  if (channel->Open(address, r.record.port, name, folder, r.record.device_type) !=
          proto::kResultOk ||
      channel->Start() != proto::kResultOk) {
    channel->Stop();
    if (receiver) dispatch_.SetChannel(channel_slot, nullptr);
    r.render->ClearPane(p, "");
    panes_.SetKind(p, PaneKind::kEmpty);
    unreserve();
    return 0;
  }
  channel->SetCloudId(r.device->GetCloudId());
  // On the window thread: the reservation was cleared by TakeAll, or the session's slot holds
  // another serial, when either was closed meanwhile.
  const int kept = Apply([&] {
    ChannelSlot& slot = channels_[static_cast<std::size_t>(channel_slot)];
    // The session may have been closed while its channel opened.
    if (!slot.reserved || devices_[static_cast<std::size_t>(r.slot)].serial != r.serial) return 0;
    {
      std::lock_guard lock(tables_mutex_);
      slot = ChannelSlot{channel, r.key, r.record.port, false};
    }
    // Told in the same step, so no item says opening while its channel plays.
    if (context_.on_channel_opened) {
      context_.on_channel_opened(DeviceKey{r.key, r.record.port}, channel_index + 1, true);
    }
    return 1;
  });
  if (kept == 0) {
    if (receiver) dispatch_.SetChannel(channel_slot, nullptr);
    unreserve();
    // Stopped and its pane freed just as a closing would.
    Finish(Taken{{channel}, {p}, nullptr});
    return 0;
  }
  if (pane != nullptr) *pane = p;
  return 1;
}

// ---- Taking streams out and stopping them --------------------------------------------------

CBriefModelDlg::Taken CBriefModelDlg::TakeChannelSlot(int slot, const char* title) {
  Taken taken;
  ChannelSlot& s = channels_[static_cast<std::size_t>(slot)];
  if (!s.channel) return taken;
  const std::shared_ptr<engine::CStreamChannel> channel = s.channel;
  {
    std::lock_guard lock(tables_mutex_);
    s = ChannelSlot{};
  }
  dispatch_.SetChannel(slot, nullptr);
  const int pane = channel->GetPane();
  channel->SetDrawing(false);
  panes_.SetKind(pane, PaneKind::kStopping);
  if (render_) render_->ClearPane(pane, title);
  taken.channels.push_back(channel);
  taken.panes.push_back(pane);
  return taken;
}

// Takes the session's channels out first, then the session and its own stream; the result goes to
// Finish or FinishLater.
CBriefModelDlg::Taken CBriefModelDlg::TakeDeviceSlot(int slot, const char* title) {
  DeviceSlot& s = devices_[static_cast<std::size_t>(slot)];
  Taken taken;
  // The device's own channels only: another device may share its address behind one port
  // forwarder, and it keeps its channels.
  for (int i = 0; i < kSlots; ++i) {
    const ChannelSlot& c = channels_[static_cast<std::size_t>(i)];
    if (!c.channel || c.address != s.key || c.port != s.record.port) continue;
    Taken one = TakeChannelSlot(i, title);
    taken.channels.insert(taken.channels.end(), one.channels.begin(), one.channels.end());
    taken.panes.insert(taken.panes.end(), one.panes.begin(), one.panes.end());
  }
  DeviceSlot gone;
  {
    std::lock_guard lock(tables_mutex_);
    std::swap(gone, s);
  }
  // A borrowed session goes back to its owner open. An own one is closed for good: a command
  // queued for it or a wait on it (a connect, a login) gives up at once.
  if (gone.borrowed) gone.device.reset();
  if (gone.device) gone.device->Cancel();
  // No more library data goes to this slot.
  dispatch_.SetDevice(slot, nullptr);
  if (gone.channel) {
    const int pane = gone.channel->GetPane();
    gone.channel->SetDrawing(false);
    panes_.SetKind(pane, PaneKind::kStopping);
    if (render_) render_->ClearPane(pane, title);
    taken.channels.push_back(gone.channel);
    taken.panes.push_back(pane);
  }
  taken.device = gone.device;
  return taken;
}

// Blocks until each stream has stopped, and runs the stops under stream_moves_mutex_ so no
// reconnection drives these streams meanwhile; the panes are freed on the window thread
// afterwards.
void CBriefModelDlg::Finish(Taken taken) {
  // Each by its own Stop: a session kind may close more than the stream there.
  {
    std::lock_guard hold(stream_moves_mutex_);
    for (const auto& c : taken.channels) c->Stop();
  }
  if (taken.device) taken.device->Release();
  Apply([&] {
    FreePanes(taken.panes);
    return 1;
  });
}

// On a worker, so the window thread does not wait for the stops.
void CBriefModelDlg::FinishLater(Taken taken) {
  workers_.Start([this, taken = std::move(taken)]() mutable { Finish(std::move(taken)); });
}

void CBriefModelDlg::FreePanes(const std::vector<int>& panes) {
  for (int pane : panes) {
    // Only panes still marked stopping are emptied; a pane claimed again meanwhile keeps its new
    // kind.
    if (panes_.Kind(pane) == PaneKind::kStopping) panes_.SetKind(pane, PaneKind::kEmpty);
    InvalidatePane(pane);
  }
}

void CBriefModelDlg::CloseChannel(int camera_number, const std::string& address, int port) {
  Taken taken;
  Apply([&] {
    // Only the first matching channel is closed.
    for (int i = 0; i < kSlots; ++i) {
      const ChannelSlot& s = channels_[static_cast<std::size_t>(i)];
      if (s.channel && s.channel->GetCameraNumber() == camera_number && s.address == address &&
          s.port == port) {
        taken = TakeChannelSlot(i, "");
        return 1;
      }
    }
    return 0;
  });
  if (!taken.channels.empty()) Finish(std::move(taken));
}

void CBriefModelDlg::CloseDevice(const proto::DeviceRecord& record) {
  Taken taken;
  Apply([&] {
    const int slot = DeviceSlotOf(AddressOf(record), record.port);
    if (slot >= 0) taken = TakeDeviceSlot(slot, "");
    return 1;
  });
  // Finish runs only when something was taken.
  if (!taken.channels.empty() || taken.device) Finish(std::move(taken));
}

void CBriefModelDlg::OpenSdCardFolder(const proto::DeviceRecord& record) {
  const auto device = FindDevice(AddressOf(record), record.port);
  const std::optional<std::string> url = SdCardUrl(record);
  // Both an open device and an SD-card URL are needed; otherwise nothing is asked.
  if (!device || !url) return;
  static constexpr const char* kNoCardText = "摄像机版本不支持!请升级到2.25以上版本并保证有SD卡";
  // The question goes to the camera in turn with its other commands; the answer needs nothing
  // of the window.
  const bool queued = commands_->Queue(
      device, {.send = [url = *url](engine::CDevice& camera) {
                 if (camera.HasSdCard()) {
                   platform::shell::OpenUrl(url);
                 } else {
                   platform::ui::PostMessageBox(kNoCardText, "");
                 }
                 return proto::kResultOk;
               },
               .failed = [](int) { platform::ui::PostMessageBox(kNoCardText, ""); }});
  // A command that could not be queued gets the same box as a missing card.
  if (!queued) platform::ui::PostMessageBox(kNoCardText, "");
}

// ---- Split, drawing flags, PTZ -------------------------------------------------------------

void CBriefModelDlg::SetSplit(int n) {
  // The single-pane view is left even when the split itself stays the same.
  if (RefuseWhileRolling()) return;
  if (single_pane_ && render_) {
    render_->ToggleSinglePane(selected_pane_);
    single_pane_ = false;
  }
  // Refused for a split outside 1..8, the current split or no renderer.
  if (n < 1 || n > 8 || n == split_ || !render_) return;
  HideAll();
  split_ = n;
  // The renderer's own layout lock keeps the play threads out while the panes change.
  for (int pane = panes_.UsedExtent(); pane < kSlots; ++pane) {
    render_->SetPaneSize(kIdlePaneWidth, kIdlePaneHeight, pane);
  }
  render_->SetPaneCount(n * n);
  if (render_->CreateAllSurfaces() < 0) return;
  // A selection outside the new grid moves to pane 0, for example pane 10 when going to 3×3.
  if (selected_pane_ >= n * n) selected_pane_ = 0;
  video_area_.Invalidate(FALSE);
  ShowAll();
}

// Every stream, whatever its slot or pane: one left hidden would show nothing once rolling or
// a larger split brings its pane into view.
void CBriefModelDlg::HideAll() {
  for (const auto& channel : SnapshotChannels()) channel->SetDrawing(false);
}

void CBriefModelDlg::ShowAll() {
  for (const auto& channel : SnapshotChannels()) channel->SetDrawing(true);
}

void CBriefModelDlg::SendPtz(int action) {
  const int pane = selected_pane_;
  const PaneKind kind = panes_.Kind(pane);
  if (kind == PaneKind::kEmpty) return;
  // The toggle table may turn the action into another one for this pane.
  const int sent = ptz_toggles_.ActionFor(pane, action);
  // A release stops the move its press started: it follows the press, or goes with it.
  const bool release = action == kPtzStop;
  // A camera session's pane goes to its own device; a channel's pane goes to the device behind it,
  // with the channel's camera number.
  if (kind == PaneKind::kCameraSession) {
    const int slot = DeviceSlotOfPane(pane);
    if (slot < 0) return;
    SendCommand(devices_[static_cast<std::size_t>(slot)].device, pane,
                [sent](engine::CDevice& device) { return device.SendPtz(sent); },
                DeviceCommands::Pair::kPtz, release);
    return;
  }
  const int slot = ChannelSlotOfPane(pane);
  if (slot < 0) return;
  const ChannelSlot& c = channels_[static_cast<std::size_t>(slot)];
  if (const auto device = FindDevice(c.address, c.port)) {
    SendCommand(
        device, pane,
        [camera = c.channel->GetCameraNumber(), sent](engine::CDevice& d) {
          return d.SendChannelPtz(camera, sent);
        },
        DeviceCommands::Pair::kPtz, release);
  }
}

void CBriefModelDlg::SendCommand(std::shared_ptr<engine::CDevice> device, int pane,
                                 DeviceCommands::Send send, DeviceCommands::Pair pair,
                                 bool completes) {
  const std::string name = device->GetName();
  // Posted to the window thread; the weak pointer shows whether the dialog still exists when the
  // post is handled.
  auto failed = [this, alive = std::weak_ptr<int>(alive_), pane, name](int result) {
    platform::ui::PostToGuiThread([this, alive, pane, name, result] {
      if (alive.expired() || quit_) return;
      engine::LogWrite(context_.log, "%s: command not sent (%d)", name.c_str(), result);
      ShowPaneNotice(pane, kCommandFailedText);
    });
  };
  // A command that is not queued is reported at once, on this thread.
  if (commands_->Queue(std::move(device), {std::move(send), failed, pair, completes})) return;
  engine::LogWrite(context_.log, "%s: command not sent (its connection is being opened)",
                   name.c_str());
  ShowPaneNotice(pane, kCommandFailedText);
}

void CBriefModelDlg::ShowPaneNotice(int pane, const std::string& text) {
  // One notice per pane: a new one replaces the earlier one and lasts kNoticeMs.
  notices_[pane] = {text, platform::ui::NowMs() + kNoticeMs};
  video_area_.Invalidate(FALSE);
}

std::string CBriefModelDlg::PaneNotice(int pane) const {
  const auto it = notices_.find(pane);
  // Empty when there is no notice or it has expired.
  if (it == notices_.end() || it->second.second <= platform::ui::NowMs()) return {};
  return it->second.first;
}

// ---- Mouse ---------------------------------------------------------------------------------

void CBriefModelDlg::OnLButtonDown(UINT, CPoint point) {
  const int pane = PaneAtPoint(point);
  // A click outside the grid keeps the selection.
  if (pane < 0 || pane >= split_ * split_) return;
  selected_pane_ = pane;
  video_area_.Invalidate(FALSE);
}

void CBriefModelDlg::OnLButtonDblClk(UINT, CPoint point) {
  if (split_ == 1 || !render_) return;
  // Enlarging a pane while the streams move through the panes would show whichever came by.
  if (RefuseWhileRolling(context_.role.double_click_refusal)) return;
  const PaneGrid grid = Grid();
  CRect video;
  video_area_.GetWindowRect(&video);
  ScreenToClient(&video);
  if (!video.PtInRect(point)) return;
  // A double click too soon after the last one accepted is ignored.
  if (!double_click_.Accept(static_cast<std::uint32_t>(platform::ui::NowMs()))) return;
  const bool wide = context_.settings != nullptr && context_.settings->picture_16_9;
  render_->Set16To9AndRefresh(0, wide);
  int pane = selected_pane_;
  // A double click in the enlarged view returns to the grid.
  if (single_pane_) {
    render_->ToggleSinglePane(selected_pane_);
    single_pane_ = false;
  } else {
    pane = grid.PaneAt(point.x, point.y);
    // Empty panes are not enlarged.
    if (pane < 0 || pane >= split_ * split_ || panes_.Kind(pane) == PaneKind::kEmpty) return;
    selected_pane_ = pane;
    // A recorder's own output is not enlarged: its channels are shown by the single-device view.
    const auto device = DeviceOfPane(pane);
    // A recorder session's pane goes to the callback instead, and nothing is enlarged.
    if (device && device->GetType() != proto::kDeviceTypeIpCam && context_.on_recorder_chosen) {
      const int slot = DeviceSlotOfPane(pane);
      const proto::DeviceRecord record = devices_[static_cast<std::size_t>(slot)].record;
      video_area_.Invalidate(FALSE);
      context_.on_recorder_chosen(device, record);
      return;
    }
    render_->ToggleSinglePane(pane);
    single_pane_ = true;
  }
  // The stream is chosen again for the new size before the change is reported.
  ChooseStreamAfterEnlargement(pane);
  OnEnlargementChanged(pane, single_pane_);
  video_area_.Invalidate(FALSE);
}

// A camera session changes its own stream on a worker; a channel asks its recorder for another
// stream, and the choice is also queued as a command when the role asks for that.
void CBriefModelDlg::ChooseStreamAfterEnlargement(int pane) {
  const int type = context_.settings != nullptr ? context_.settings->stream_type : 0;
  const bool cif = context_.settings != nullptr && context_.settings->ipc_stream_cif;
  const PaneKind kind = panes_.Kind(pane);
  if (kind == PaneKind::kCameraSession) {
    const int slot = DeviceSlotOfPane(pane);
    if (slot < 0) return;
    const DeviceSlot& s = devices_[static_cast<std::size_t>(slot)];
    const int wanted = StreamForPane(type, cif, s.record.device_type, single_pane_);
    // The change reconnects the stream: a worker waits for it.
    if (s.channel->GetStream() != wanted) {
      // Not running while it reconnects, yet not lost.
      changing_.push_back(s.channel.get());
      // Holds stream_moves_mutex_ while the stream changes, so no closing or reconnection drives
      // it meanwhile; the channel is then taken off the changing list on the window thread.
      workers_.Start([this, channel = s.channel, wanted] {
        {
          std::lock_guard hold(stream_moves_mutex_);
          channel->ChangeStream(wanted);
        }
        Apply([&] {
          std::erase(changing_, channel.get());
          return 1;
        });
      });
    }
    return;
  }
  if (kind != PaneKind::kChannel) return;
  const int slot = ChannelSlotOfPane(pane);
  if (slot < 0) return;
  const ChannelSlot& c = channels_[static_cast<std::size_t>(slot)];
  const auto device = FindDevice(c.address, c.port);
  const int device_type = device ? device->GetType() : 0;
  const int wanted = GetStreamIndex();
  // With the CIF setting an IP camera's channel in the grid counts as stream 2, whatever it
  // reports.
  const int current = cif && device_type == proto::kDeviceTypeIpCam && !single_pane_
                          ? 2
                          : c.channel->GetStream();
  if (current == wanted) return;
  workers_.Start([channel = c.channel, device, wanted, tell = context_.role.stream_choice_command,
                  commands = commands_] {
    channel->SendStreamChoice(wanted);
    if (!device || !tell) return;
    const auto message =
        EncodeStreamChoice(wanted, channel->GetCameraNumber(), channel->GetDescriptionValue());
    commands->Queue(device, {.send = [message](engine::CDevice& recorder) {
                      const bool sent =
                          recorder.SendRaw(message.data(), static_cast<int>(message.size())) == 1;
                      return sent ? proto::kResultOk : proto::kResultSendFailed;
                    }});
  });
}

void CBriefModelDlg::OnRButtonDown(UINT, CPoint point) {
  // Kept so the menu commands act on the pane under the click, not the selected one.
  last_right_click_ = point;
  const int pane = PaneAtPoint(point);
  if (pane >= 0 && pane < split_ * split_) {
    selected_pane_ = pane;
    video_area_.Invalidate(FALSE);
  }
  TrackPaneMenu(point);
}

void CBriefModelDlg::TrackPaneMenu(CPoint point) {
  CMenu* menu = pane_menu_.GetSubMenu(0);
  if (menu == nullptr) return;
  const PaneMenuCommands& ids = context_.role.menu;
  const int pane = PaneAtPoint(point);
  const auto channel = ChannelOfPane(pane);
  menu->CheckMenuItem(ids.record, channel && channel->IsRecording() ? MF_CHECKED : MF_UNCHECKED);
  menu->CheckMenuItem(ids.full_screen, full_screen_ ? MF_CHECKED : MF_UNCHECKED);
  const int listened = context_.settings != nullptr ? context_.settings->listened_pane.load() : -1;
  menu->CheckMenuItem(ids.listen, listened == selected_pane_ ? MF_CHECKED : MF_UNCHECKED);
  if (context_.role.grey_without_session) {
    // The record and snapshot items are greyed only for panes without a camera session.
    const UINT state = DeviceOfPane(pane) ? MF_ENABLED : MF_GRAYED;
    menu->EnableMenuItem(ids.record, state);
    menu->EnableMenuItem(ids.snapshot, state);
  }
  ClientToScreen(&point);
  menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
}

// ---- Pane menu -----------------------------------------------------------------------------

void CBriefModelDlg::OnSnapshot() {
  // The pane comes from the last right click.
  const auto channel = ChannelOfPane(PaneAtPoint(last_right_click_));
  if (!channel || context_.settings == nullptr) return;
  // The channel hands over a copy of its last picture under its own lock, so the stream plays
  // on and the window does not wait for the play thread.
  std::vector<std::uint8_t> picture;
  int width = 0;
  int height = 0;
  if (!channel->CopyLastPicture(&picture, &width, &height)) return;
  const std::string name =
      engine::SnapshotFileName(context_.settings->photo_folder, std::chrono::system_clock::now());
  // A write returning 0 is only logged.
  if (engine::CBmpWriter::SaveYuy2Frame(name.c_str(), width, height, picture.data()) == 0) {
    engine::LogWrite(context_.log, "snapshot %s could not be written", name.c_str());
  }
}

void CBriefModelDlg::OnRecord() {
  // Refused while rolling in the way the role asks.
  if (RefuseWhileRolling(context_.role.record_refusal)) return;
  const auto channel = ChannelOfPane(PaneAtPoint(last_right_click_));
  if (!channel) return;
  if (channel->IsRecording()) {
    channel->StopRecord();
  } else {
    channel->StartRecord();
  }
}

// Leaves the enlarged view, tells the parent, then resizes to the screen or back to the stored
// rectangle.
void CBriefModelDlg::OnFullScreen() {
  if (single_pane_ && render_) {
    render_->ToggleSinglePane(selected_pane_);
    single_pane_ = false;
  }
  const HWND parent = parent_ != nullptr ? parent_->m_hWnd : nullptr;
  CRect target;
  if (full_screen_) {
    if (parent != nullptr) ::SendMessage(parent, WM_VIEW_LEFT_FULL_SCREEN);
    target = CRect(view_rect_);
  } else {
    if (parent != nullptr) ::SendMessage(parent, WM_VIEW_ENTERED_FULL_SCREEN);
    target = CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  }
  MoveWindow(target.left, target.top, target.Width(), target.Height());
  video_area_.MoveWindow(0, 0, target.Width(), target.Height());
  // The panes are laid out again for the new size.
  if (render_) render_->SetPaneCount(split_ * split_);
  video_area_.Invalidate(FALSE);
  full_screen_ = !full_screen_;
}

void CBriefModelDlg::OnListen() { ListenPane(selected_pane_); }

void CBriefModelDlg::ListenPane(int pane) {
  // The settings and the audio output are both set, so playback and the pane menu agree.
  auto set_listened = [this](int value) {
    if (context_.settings != nullptr) context_.settings->listened_pane = value;
    if (context_.audio != nullptr) context_.audio->listened_pane = value;
  };
  const int listened = context_.settings != nullptr ? context_.settings->listened_pane.load() : -1;
  StopTalkBack();
  // Listening again to the same pane turns listening off.
  if (listened == pane) {
    set_listened(-1);
    return;
  }
  set_listened(pane);
  TargetTalkBack(pane);
}

void CBriefModelDlg::StopTalkBack() {
  // Sending stops only when a talk-back sink existed.
  if (context_.capture != nullptr && talk_back_sink_) context_.capture->SetSending(false);
  talk_back_ = {};
  talk_back_sink_.reset();
}

void CBriefModelDlg::ResumeTalkBack() {
  StopTalkBack();
  if (context_.settings != nullptr) {
    const int listened = context_.settings->listened_pane.load();
    if (context_.audio != nullptr) context_.audio->listened_pane = listened;
    // A listened pane of −1 has no channel, and TargetTalkBack then does nothing.
    TargetTalkBack(listened);
  }
}

void CBriefModelDlg::TargetTalkBack(int pane) {
  const auto channel = ChannelOfPane(pane);
  // A pane without a stream gets no talk-back.
  if (!channel) return;
  // A recorder's own output is listened to, but nothing is said to it.
  const auto device = DeviceOfPane(pane);
  if (device && device->GetType() != proto::kDeviceTypeIpCam) return;
  talk_back_sink_ = std::make_shared<ChannelTalkBack>(channel);
  // Its connection generation is taken now, so a later reconnection ends this target.
  talk_back_ = TalkBack{pane, channel->GetCameraNumber()};
  if (context_.capture != nullptr) {
    context_.capture->SetSending(true);
    context_.capture->SetTalkBackTarget(engine::audio::TalkBackTarget{
        talk_back_sink_, channel->GetConnectionGeneration(),
        static_cast<std::uint16_t>(channel->GetCameraNumber())});
  }
}

// ---- Messages from other threads -----------------------------------------------------------

LRESULT CBriefModelDlg::OnChannelStopped(LPARAM pane) {
  // `pane` arrives as the message's lParam.
  engine::LogWrite(context_.log, "pane %ld: stream connection closed", static_cast<long>(pane));
  CheckStreams();
  return 0;
}

void CBriefModelDlg::OnTimer(UINT_PTR id) {
  if (id == kHealthTimer) CheckStreams();
  if (id == kRollTimer) RollChannels();
}

// Empty when the device is no longer open.
std::string CBriefModelDlg::DeviceNameOf(const std::string& key, int port) const {
  const int slot = DeviceSlotOf(key, port);
  if (slot < 0) return {};
  return std::string(proto::TextOf(devices_[static_cast<std::size_t>(slot)].record.name));
}

// A stream that stopped by itself (its device closed the connection, went silent or its thread
// failed) stays where it is: its pane is cleared with the reason, the tree is told, and the
// reconnection threads bring it back once its retry delay has passed.
void CBriefModelDlg::CheckStreams() {
  // On the window thread. The first pass marks stopped channels lost and the second stopped camera
  // streams; then streams marked lost that run again are checked for pictures, expired notices are
  // removed and the sweepers are woken.
  if (quit_) return;
  bool lost_channel = false;
  bool lost_device = false;
  for (int i = 0; i < kSlots; ++i) {
    ChannelSlot& c = channels_[static_cast<std::size_t>(i)];
    // Skipped when already lost, or still running or starting.
    if (!c.channel || c.lost || c.channel->IsRunning() || c.channel->IsStarting()) continue;
    {
      std::lock_guard lock(tables_mutex_);
      c.lost = true;
    }
    lost_channel = true;
    const std::string name = DeviceNameOf(c.address, c.port);
    const int camera = c.channel->GetCameraNumber();
    engine::LogWrite(context_.log, "%s channel %d: stream lost", name.c_str(), camera);
    if (render_) render_->ClearPane(c.channel->GetPane(), kLostTitle);
    NotifyStreamState(DeviceKey{c.address, c.port}, camera, true);
  }
  for (int i = 0; i < kSlots; ++i) {
    DeviceSlot& d = devices_[static_cast<std::size_t>(i)];
    // A camera stream that is changing its stream is also skipped, since it stops while it
    // reconnects.
    if (!d.channel || d.lost || d.channel->IsRunning() || d.channel->IsStarting() ||
        std::find(changing_.begin(), changing_.end(), d.channel.get()) != changing_.end()) {
      continue;
    }
    {
      std::lock_guard lock(tables_mutex_);
      d.lost = true;
    }
    lost_device = true;
    const std::string name(proto::TextOf(d.record.name));
    engine::LogWrite(context_.log, "%s: camera stream lost", name.c_str());
    if (render_) render_->ClearPane(d.channel->GetPane(), kLostTitle);
    NotifyStreamState(DeviceKey{d.key, d.record.port}, 0, true);
  }
  // Reconnected streams count as back once their pictures are.
  std::vector<std::pair<std::shared_ptr<engine::CStreamChannel>, bool>> waiting;
  for (const auto& c : channels_) {
    if (c.channel && c.lost && c.channel->IsRunning()) waiting.emplace_back(c.channel, false);
  }
  for (const auto& d : devices_) {
    if (d.channel && d.lost && d.channel->IsRunning()) waiting.emplace_back(d.channel, true);
  }
  for (const auto& [channel, device] : waiting) OnStreamBack(channel, device);
  const std::uint64_t now = platform::ui::NowMs();
  // Repaints only when a notice expired.
  if (std::erase_if(notices_, [now](const auto& n) { return n.second.second <= now; }) > 0) {
    video_area_.Invalidate(FALSE);
  }
  // Only the sweeper of a table with a new loss is woken.
  if (lost_channel && reconnect_channels_) reconnect_channels_->Wake();
  if (lost_device && reconnect_devices_) reconnect_devices_->Wake();
}

void CBriefModelDlg::NotifyStreamState(const DeviceKey& device, int camera_number, bool lost) {
  if (context_.on_stream_state) context_.on_stream_state(device, camera_number, lost);
}

// ---- Reconnection --------------------------------------------------------------------------

void CBriefModelDlg::StartWorkerThreads() {
  // Both must run before any loss can be retried.
  reconnect_devices_->Start();
  reconnect_channels_->Start();
}

std::optional<std::chrono::milliseconds> CBriefModelDlg::ReconnectDevices(
    const std::function<bool()>& stopping) {
  return ReconnectLost(true, stopping);
}

std::optional<std::chrono::milliseconds> CBriefModelDlg::ReconnectChannels(
    const std::function<bool()>& stopping) {
  return ReconnectLost(false, stopping);
}

// Found by pointer under the lock: the stream may have been closed or replaced meanwhile.
bool CBriefModelDlg::IsLostInTable(const engine::CStreamChannel* channel, bool devices) const {
  std::lock_guard lock(tables_mutex_);
  if (devices) {
    return std::any_of(devices_.begin(), devices_.end(), [&](const DeviceSlot& d) {
      return d.channel.get() == channel && d.lost;
    });
  }
  return std::any_of(channels_.begin(), channels_.end(), [&](const ChannelSlot& c) {
    return c.channel.get() == channel && c.lost;
  });
}

// Runs on a sweeper thread. It returns the shortest wait before a lost stream is due again, or
// nullopt when no lost stream is left to look at; a stop request returns what was gathered so far.
std::optional<std::chrono::milliseconds> CBriefModelDlg::ReconnectLost(
    bool devices, const std::function<bool()>& stopping) {
  // A copy of the lost streams: the window thread may change the tables meanwhile, and each
  // stream is looked up again before it is touched.
  // Each with the session whose command connection a device that came back dropped too.
  std::vector<std::pair<std::shared_ptr<engine::CStreamChannel>, std::shared_ptr<engine::CDevice>>>
      lost;
  {
    std::lock_guard lock(tables_mutex_);
    if (devices) {
      for (const auto& d : devices_) {
        if (d.channel && d.lost) lost.emplace_back(d.channel, d.device);
      }
    } else {
      for (const auto& c : channels_) {
        if (!c.channel || !c.lost) continue;
        const auto session = std::find_if(devices_.begin(), devices_.end(), [&](const DeviceSlot& d) {
          return d.device && d.key == c.address && d.record.port == c.port;
        });
        lost.emplace_back(c.channel, session != devices_.end() ? session->device : nullptr);
      }
    }
  }
  // Used when the context gives no clock.
  static const platform::win::SystemTickClock system_ticks;
  const platform::win::TickClock& ticks =
      context_.ticks != nullptr ? *context_.ticks : system_ticks;
  std::optional<std::chrono::milliseconds> next;
  // For example a failure at tick 10000 with a 3000 ms delay gives 2000 ms at tick 11000; the
  // smallest wait over all streams is kept.
  auto wait_for = [&](const engine::CStreamChannel& channel) {
    const std::chrono::milliseconds left(
        MillisecondsUntilDue(channel.LastFailureTick(), channel.RetryDelayMs(), ticks.Now()));
    next = next ? std::min(*next, left) : left;
  };
  for (const auto& [channel, session] : lost) {
    if (stopping()) return next;
    if (MillisecondsUntilDue(channel->LastFailureTick(), channel->RetryDelayMs(), ticks.Now()) >
        0) {
      wait_for(*channel);
      continue;
    }
    {
      // No closing, stream change or other reconnection drives this stream meanwhile: one that
      // was closed before its turn is left alone, and the closing of one that is reconnecting
      // waits here and stops what the reconnection opened.
      std::lock_guard hold(stream_moves_mutex_);
      // A stream closed before its turn is skipped.
      if (!IsLostInTable(channel.get(), devices)) continue;
      if (channel->IsRunning() || channel->IsStopping()) {
        // Another worker drives it (a stream change), or it is back and waits for its first
        // picture; looked at again a while later.
        next = next ? std::min(*next, kRunningRecheck) : kRunningRecheck;
        continue;
      }
      channel->Reconnect();
    }
    // The stream is back: so are the commands (PTZ, memory card), over a command connection
    // opened again when the device dropped the old one. In the device's command queue, whose
    // worker waits for the login: it holds up no other stream's reconnection, and no command
    // meets the connection half open.
    if (channel->IsRunning() && session) {
      commands_->Queue(session, {.send = [](engine::CDevice&) { return proto::kResultOk; }});
    }
    if (channel->IsRunning()) {
      // Still lost until its first picture: a stream that ends before one is retried in turn.
      next = next ? std::min(*next, kRunningRecheck) : kRunningRecheck;
      // OnStreamBack runs on the window thread; the weak pointer keeps the post from touching a
      // destroyed dialog.
      platform::ui::PostToGuiThread(
          [this, alive = std::weak_ptr<int>(alive_), channel, devices] {
            if (!alive.expired()) OnStreamBack(channel, devices);
          });
    } else {
      wait_for(*channel);
    }
  }
  return next;
}

// On the window thread. The lost mark is cleared only once the stream runs and has a picture;
// until then WM_CHANNEL_PICTURES brings CheckStreams back here.
void CBriefModelDlg::OnStreamBack(const std::shared_ptr<engine::CStreamChannel>& channel,
                                  bool device) {
  if (quit_) return;
  if (!channel->IsRunning()) {
    // Lost again before it showed: still marked lost, so the reconnection takes it up again.
    (device ? reconnect_devices_ : reconnect_channels_)->Wake();
    return;
  }
  // The connection is back; the stream is not until it brings pictures, which the channel
  // reports (a stream that brings none fails again by its no-data time-out).
  if (!channel->HasPicture()) return;
  std::string name;
  DeviceKey key;
  int camera = 0;
  // A camera session's stream is reported as camera 0.
  if (device) {
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const DeviceSlot& d) { return d.channel == channel; });
    // A stream closed, or already marked back, is left alone.
    if (it == devices_.end() || !it->lost) return;
    {
      std::lock_guard lock(tables_mutex_);
      it->lost = false;
    }
    name = std::string(proto::TextOf(it->record.name));
    key = DeviceKey{it->key, it->record.port};
  } else {
    const auto it = std::find_if(channels_.begin(), channels_.end(),
                                 [&](const ChannelSlot& c) { return c.channel == channel; });
    if (it == channels_.end() || !it->lost) return;
    {
      std::lock_guard lock(tables_mutex_);
      it->lost = false;
    }
    name = DeviceNameOf(it->address, it->port);
    key = DeviceKey{it->address, it->port};
    camera = channel->GetCameraNumber();
  }
  engine::LogWrite(context_.log, "%s channel %d: stream reconnected", name.c_str(), camera);
  // The pane cleared with the lost title shows pictures again.
  if (render_) render_->OpenPane(channel->GetPane());
  channel->SetDrawing(true);
  // Talk-back to this pane went to the connection that was lost: it follows the new one.
  if (talk_back_.pane >= 0 && talk_back_.pane == channel->GetPane()) ResumeTalkBack();
  NotifyStreamState(key, camera, false);
}

// ---- Rolling playback ----------------------------------------------------------------------

void CBriefModelDlg::ToggleRolling() {
  // Rolling in either direction first stops every recording, after the user agrees; a Cancel
  // changes nothing.
  bool recording = false;
  for (const auto& c : SnapshotChannels()) recording = recording || c->IsRecording();
  if (recording) {
    if (MessageBox(kRollingRecordText, "警告", MB_OKCANCEL) != IDOK) return;
    for (const auto& c : SnapshotChannels()) {
      if (c->IsRecording()) c->StopRecord();
    }
  }
  if (rolling_) {
    StopRolling();
    if (context_.role.restore_home_panes) RestoreHomePanes();
    return;
  }
  if (single_pane_ && render_) {
    render_->ToggleSinglePane(selected_pane_);
    single_pane_ = false;
  }
  rolling_ = true;
  video_area_.Invalidate(FALSE);
  // The first roll may find that every stream fits and turn rolling off at once.
  RollChannels();
  if (!rolling_) return;
  const int seconds = context_.settings != nullptr ? context_.settings->roll_interval : 5;
  // The interval is clamped to 1..120 seconds: 30 gives a timer of 30000 ms.
  SetTimer(kRollTimer, static_cast<UINT>(std::clamp(seconds, 1, 120) * 1000));
}

void CBriefModelDlg::StopRolling() {
  rolling_ = false;
  KillTimer(kRollTimer);
}

// Each stream whose home pane holds a channel or camera session moves from its current pane to the
// one RolledPane gives; when the used panes fit on one page, rolling stops instead.
void CBriefModelDlg::RollChannels() {
  if (!rolling_ || quit_ || !render_) return;
  const int used = panes_.UsedExtent();
  const int per_page = split_ * split_;
  if (RollingFits(used, per_page)) {
    StopRolling();
    return;
  }
  // On the window thread, which alone moves panes: the renderer's layout lock keeps the play
  // threads out of a pane while its surface changes, so drawing is paused without a sleep.
  render_->PauseDrawing(0);
  const auto kinds = panes_.Snapshot();
  for (const auto& channel : SnapshotChannels()) {
    const int home = channel->GetHomePane();
    // A stream with no valid home pane stays where it is.
    if (home < 0 || home >= kMaxPanes) continue;
    const PaneKind kind = kinds[static_cast<std::size_t>(home)];
    if (kind != PaneKind::kChannel && kind != PaneKind::kCameraSession) continue;
    channel->SetPane(RolledPane(channel->GetPane(), used, per_page));
  }
  RefreshPaneTitles();
  video_area_.Invalidate(FALSE);
  render_->ResumeDrawing();
}

// Each stream whose home pane still holds a channel or camera session goes back to it.
void CBriefModelDlg::RestoreHomePanes() {
  if (!render_) return;
  render_->PauseDrawing(0);
  for (const auto& channel : SnapshotChannels()) {
    const int home = channel->GetHomePane();
    const PaneKind kind = panes_.Kind(home);
    if (kind == PaneKind::kChannel || kind == PaneKind::kCameraSession) channel->SetPane(home);
  }
  RefreshPaneTitles();
  video_area_.Invalidate(FALSE);
  render_->ResumeDrawing();
}

void CBriefModelDlg::RefreshPaneTitles() {
  // A lost stream's pane says so wherever rolling takes it; a pane that gets a playing stream
  // takes its pictures again.
  auto show = [this](int pane, bool lost) {
    // A title on the pane means it was cleared; the lost title is set only when missing, so a lost
    // pane is not cleared again on every roll.
    const bool cleared = render_->PaneTitle(pane).has_value();
    if (lost && render_->PaneTitle(pane) != std::optional<std::string>(kLostTitle)) {
      render_->ClearPane(pane, kLostTitle);
    } else if (!lost && cleared) {
      render_->OpenPane(pane);
    }
  };
  for (const auto& c : channels_) {
    if (c.channel) show(c.channel->GetPane(), c.lost);
  }
  for (const auto& d : devices_) {
    if (d.channel) show(d.channel->GetPane(), d.lost);
  }
}

// Runs on a library thread or a timer. The device's slot serial is looked up and 0 is taken as no
// slot; the ticket's record carries the table and name, since the posted message carries only a
// number.
void CBriefModelDlg::QueueP2PDeviceLogin(const engine::CDevice* device, int code) {
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(tables_mutex_);
    for (const auto& d : devices_) {
      if (d.device.get() == device) serial = d.serial;
    }
  }
  if (serial == 0) return;
  WPARAM ticket = 0;
  {
    std::lock_guard lock(logins_mutex_);
    ticket = next_ticket_++;
    pending_logins_[ticket] =
        PendingLogin{serial, code, device->GetChannelTable(), device->GetName()};
  }
  ::PostMessage(m_hWnd, WM_P2P_DEVICE_LOGIN, ticket, 0);
}

// Each ticket is taken out once. The slot is found by serial, so a slot reused by another device
// after a close is not taken for this one.
LRESULT CBriefModelDlg::OnP2PDeviceLogin(WPARAM ticket) {
  PendingLogin login;
  {
    std::lock_guard lock(logins_mutex_);
    const auto it = pending_logins_.find(ticket);
    if (it == pending_logins_.end()) return 0;
    login = std::move(it->second);
    pending_logins_.erase(it);
  }
  int slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    const DeviceSlot& d = devices_[static_cast<std::size_t>(i)];
    if (d.device && d.serial == login.serial) slot = i;
  }
  if (slot < 0) return 0;
  if (login.code != proto::kResultOk) {
    // A refused or unanswered login is no open device with no channels: its session is released,
    // the tree shows it closed, and the reason is shown.
    engine::LogWrite(context_.log, "P2P device %s: login failed (%d)", login.name.c_str(),
                     login.code);
    const DeviceSlot& d = devices_[static_cast<std::size_t>(slot)];
    const DeviceKey key{d.key, d.record.port};
    // Stopped on a worker; the tree is told and the reason shown right away.
    FinishLater(TakeDeviceSlot(slot, ""));
    if (context_.on_device_closed) context_.on_device_closed(key);
    const std::string text = RemoteLoginFailureText(login.code);
    if (!text.empty()) ShowMessage(text);
    return 0;
  }
  // A successful login hands the table to the callback, which then opens the streams.
  if (context_.on_p2p_login) context_.on_p2p_login(login.table, login.name);
  return 0;
}

void CBriefModelDlg::DispatchP2PData(void* handle, const void* data, int length) {
  // The dispatch table routes the data to the device or channel that owns the handle.
  dispatch_.Dispatch(handle, data, length);
}

void CBriefModelDlg::ReportP2PError(const std::string& text) {
  // On the library's thread: the box is shown by the window thread later.
  platform::ui::PostMessageBox("设备 连接失败 " + text, "");
}

// ---- Teardown ------------------------------------------------------------------------------

void CBriefModelDlg::OnDestroy() {
  // Set first, so Apply and the posted handlers do nothing from here on.
  quit_ = true;
  StopEverything();
  CDialog::OnDestroy();
}

// Borrowed sessions are not cancelled; the devices are copied under the lock and cancelled outside
// it.
void CBriefModelDlg::CancelDeviceWork() {
  std::vector<std::shared_ptr<engine::CDevice>> devices;
  {
    std::lock_guard lock(tables_mutex_);
    for (const DeviceSlot& d : devices_) {
      if (d.device && !d.borrowed) devices.push_back(d.device);
    }
  }
  for (const auto& device : devices) device->Cancel();
  stream_cancels_.CancelAll();
  // What waits in the P2P library (an opening's connect, a stream's request) gives up there.
  LeaveP2PLibrary();
}

void CBriefModelDlg::LeaveP2PLibrary() {
  if (!p2p_started_.load() || p2p_->cv_p2p_exit == nullptr) return;
  // Callbacks still running keep them on: asked again at the end of the teardown.
  if (p2p_->cv_p2p_exit() == 0) p2p_started_ = false;
}

// The order matters: waits are cancelled, then the sweepers and workers are joined, then the
// callback target is cleared. Only then are all streams stopped together, the own devices released
// and the renderer dropped after everything that drew through it.
void CBriefModelDlg::StopEverything() {
  // Nothing waits on a device from here on: a query, command, opening or reconnection waiting
  // on one that does not answer gives up at once.
  CancelDeviceWork();
  // A reconnection under way ends before any stream is stopped; none starts after.
  if (reconnect_devices_) reconnect_devices_->Stop();
  if (reconnect_channels_) reconnect_channels_->Stop();
  rolling_ = false;
  // Stops of streams already taken out, and the devices' queries, end first.
  workers_.StopAndJoin();
  // No callback of the library reaches the container once this returns.
  if (context_.role.p2p) SetP2PCallbackTarget(nullptr);
  dispatch_.ClearAll();
  if (context_.capture != nullptr && talk_back_sink_) context_.capture->SetSending(false);
  talk_back_sink_.reset();
  std::array<ChannelSlot, kSlots> channels;
  std::array<DeviceSlot, kSlots> devices;
  {
    std::lock_guard lock(tables_mutex_);
    // Swapped out under the lock, so readers on other threads see empty tables at once.
    std::swap(channels, channels_);
    std::swap(devices, devices_);
  }
  // Every stream is told to stop before any is waited for.
  std::vector<engine::CStreamChannel*> running;
  for (const auto& c : channels) {
    if (c.channel) running.push_back(c.channel.get());
  }
  for (const auto& d : devices) {
    if (d.channel) running.push_back(d.channel.get());
  }
  // Raw pointers are enough: the local arrays keep every channel alive until they are cleared
  // below.
  engine::StopStreamChannels(running);
  for (auto& d : devices) {
    // Borrowed sessions go back to their owner without Release.
    if (d.device && !d.borrowed) d.device->Release();
  }
  for (int pane = 0; pane < kMaxPanes; ++pane) panes_.SetKind(pane, PaneKind::kEmpty);
  channels = {};
  devices = {};
  // Dropped only after every stream has stopped drawing through it.
  render_.reset();
  LeaveP2PLibrary();
}

}  // namespace center
