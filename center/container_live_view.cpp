/*
 * Adapts the live-view container dialog to the main window's LiveView interface, and builds the
 * main window's view factories. Create and CreateSingleDevice both wrap a CBriefModelDlg; the
 * single-device one is a CSubDisplayDlg held through the same pointer and also kept as single_.
 * Both return null when the dialog's window cannot be made. Most methods forward straight to the
 * dialog, turning screen rectangles into the main window's client coordinates and device records
 * into address text and port. MakeCenterViews fills factories that the main window calls later:
 * each copies the shared base context and adds the settings, the main window's log, audio, capture
 * and callbacks.
 */
#include "center/container_live_view.h"

#include "center/small_dialogs.h"

namespace center {
std::unique_ptr<ContainerLiveView> ContainerLiveView::Create(CCenterDlg& main,
                                                             LiveViewContext context) {
  // Read before `context` is moved into the dialog below, since the moved-from context can no
  // longer be relied on; the wrapper keeps its own copy of the log pointer.
  engine::CLogFile* log = context.log;
  std::unique_ptr<ContainerLiveView> view(
      new ContainerLiveView(main, log, std::make_unique<CBriefModelDlg>(&main, std::move(context))));
  // A failed window makes the whole result null, and the returned unique_ptr's destruction takes
  // the dialog with it.
  if (!view->view_->Create()) return nullptr;
  return view;
}

std::unique_ptr<ContainerLiveView> ContainerLiveView::CreateSingleDevice(CCenterDlg& main,
                                                                         LiveViewContext context) {
  engine::CLogFile* log = context.log;
  auto single = std::make_unique<CSubDisplayDlg>(&main, std::move(context));
  // Taken before `single` is moved into the wrapper, because the move leaves `single` empty.
  CSubDisplayDlg* raw = single.get();
  std::unique_ptr<ContainerLiveView> view(new ContainerLiveView(main, log, std::move(single)));
  // single_ aliases the object view_ owns; it is not owned separately and lives exactly as long as
  // view_.
  view->single_ = raw;
  if (!view->view_->Create()) return nullptr;
  // Hidden until it shows a device, also when the main window is shown after it.
  raw->ShowWindow(SW_HIDE);
  return view;
}

ContainerLiveView::ContainerLiveView(CCenterDlg& main, engine::CLogFile* log,
                                     std::unique_ptr<CBriefModelDlg> view)
    : main_(main), log_(log), view_(std::move(view)) {}

ContainerLiveView::~ContainerLiveView() = default;

HWND ContainerLiveView::Window() const { return view_->m_hWnd; }

// The container is a child of the main window, so the screen rectangle is moved into the main
// window's client coordinates: with the client origin at screen (100, 50), a left edge of 300
// becomes 200.
void ContainerLiveView::SetPosition(const RECT& area, bool full_screen) {
  CRect inside(area);
  main_.ScreenToClient(&inside);
  view_->SetPosition(inside, full_screen, log_);
}

// Called from the main window's opening threads: the container does the network work on the
// calling thread and changes its tables on the window thread, which never waits for a device.
int ContainerLiveView::ConnectDevice(const engine::protocol::DeviceRecord& record,
                                     int channel_index, int device_type,
                                     engine::protocol::ChannelTable* channels, int* pane) {
  // Only kDeviceTypeIpCam counts as a camera; every other device type reaches the container as a
  // non-camera device.
  const bool camera = device_type == engine::protocol::kDeviceTypeIpCam;
  return view_->ConnectDevice(record, channel_index, channels, camera, pane);
}

int ContainerLiveView::ReservePane(int device_type) { return view_->ReservePane(device_type); }

void ContainerLiveView::ReleasePane(int pane) { view_->ReleasePane(pane); }

int ContainerLiveView::OpenDeviceChannels(const engine::protocol::DeviceRecord& record) {
  return view_->OpenDeviceChannels(record);
}

int ContainerLiveView::GetDeviceState(const engine::protocol::DeviceRecord& record, int* kind) {
  return view_->GetDeviceState(record, kind);
}

int ContainerLiveView::OpenRecorderChannel(int channel_index, int* pane,
                                           const engine::protocol::DeviceRecord& record) {
  // The container takes the record first, so the arguments are reordered here.
  return view_->OpenRecorderChannel(record, channel_index, pane);
}

void ContainerLiveView::CloseDevice(const engine::protocol::DeviceRecord& record) {
  view_->CloseDevice(record);
}

void ContainerLiveView::CloseChannel(int channel_number,
                                     const engine::protocol::DeviceRecord& record) {
  // The container identifies a device by its address text and port rather than by the record
  // itself.
  view_->CloseChannel(channel_number, std::string(engine::protocol::TextOf(record.address)),
                      record.port);
}

void ContainerLiveView::CancelDeviceWork() { view_->CancelDeviceWork(); }

bool ContainerLiveView::FindChannel(int channel_number, const DeviceKey& device) {
  // Only whether the channel exists is passed on; the channel object found by the container is not
  // handed out.
  return view_->FindChannel(channel_number, device) != nullptr;
}

void ContainerLiveView::SendPtz(int action) { view_->SendPtz(action); }
int ContainerLiveView::GetSplit() const { return view_->GetSplit(); }
void ContainerLiveView::SetSplit(int n) { view_->SetSplit(n); }
void ContainerLiveView::OnFullScreen() { view_->OnFullScreen(); }
void ContainerLiveView::ToggleRolling() { view_->ToggleRolling(); }
void ContainerLiveView::HideAll() { view_->HideAll(); }
void ContainerLiveView::ShowAll() { view_->ShowAll(); }

void ContainerLiveView::OpenSdCardFolder(const engine::protocol::DeviceRecord& record) {
  view_->OpenSdCardFolder(record);
}

bool ContainerLiveView::IsFullScreen() const { return view_->IsFullScreen(); }
void ContainerLiveView::StopTalkBack() { view_->StopTalkBack(); }
void ContainerLiveView::ResumeTalkBack() { view_->ResumeTalkBack(); }

int ContainerLiveView::ShowDevice(std::shared_ptr<engine::CDevice> session,
                                  const engine::protocol::DeviceRecord& record, const RECT& area,
                                  bool full_screen) {
  // Only the single-device wrapper can show a device; every other view answers 0 and does nothing.
  if (single_ == nullptr) return 0;
  CRect inside(area);
  main_.ScreenToClient(&inside);
  return single_->ShowDevice(std::move(session), record, inside, full_screen, log_);
}

void ContainerLiveView::Return() {
  // A no-op for every view except the single-device one.
  if (single_ != nullptr) single_->OnReturn();
}

std::shared_ptr<engine::CDevice> ContainerLiveView::FindSession(
    const engine::protocol::DeviceRecord& record) const {
  // The session is looked up by the record's address text and port, the same key CloseChannel
  // uses.
  return view_->FindDevice(std::string(engine::protocol::TextOf(record.address)), record.port);
}

CCenterDlg::Views MakeCenterViews(AppSettings& settings, LiveViewContext base) {
  CCenterDlg::Views views;
  // manage_mode 1 selects central management mode; any other value gives the simple-mode container
  // alone.
  const bool managing = settings.manage_mode == 1;
  // The own split view lends its recorders to the single-device view: one queue of commands
  // per device for both.
  if (!base.commands) base.commands = std::make_shared<DeviceCommands>();
  if (managing) {
    // Made only in central management mode. `settings` is captured by reference, so the
    // AppSettings object must outlive the views; `base` is copied, so both factories share the one
    // commands queue made above.
    views.make_single_device_view = [&settings,
                                     base](CCenterDlg& main) -> std::unique_ptr<LiveView> {
      // Copied on each call, so every created view starts from the same base rather than from what
      // an earlier call filled in.
      LiveViewContext context = base;
      context.settings = &settings;
      context.log = main.log();
      context.audio = main.audio_outputs();
      context.capture = main.capture();
      // A lost channel shows in its tree item as in simple mode.
      context.on_stream_state = [&main](const DeviceKey& device, int camera_number, bool lost) {
        // These callbacks capture the main window by reference, so they must not run after that
        // window is destroyed.
        main.OnStreamState(device, camera_number, lost);
      };
      context.on_channel_opened = [&main](const DeviceKey& device, int camera_number,
                                          bool opened) {
        main.OnChannelOpened(device, camera_number, opened);
      };
      // The view is made hidden and waits for ShowDevice.
      return ContainerLiveView::CreateSingleDevice(main, std::move(context));
    };
  }
  views.make_live_view = [&settings, base, managing](CCenterDlg& main) -> std::unique_ptr<LiveView> {
    LiveViewContext context = base;
    // In management mode the split view takes the own-split-view role and hands a chosen
    // recorder's session and record to the main window.
    if (managing) {
      context.role = OwnSplitViewRole();
      context.on_recorder_chosen = [&main](std::shared_ptr<engine::CDevice> session,
                                           const engine::protocol::DeviceRecord& record) {
        main.HandOverRecorder(std::move(session), record);
      };
    }
    context.settings = &settings;
    context.log = main.log();
    context.audio = main.audio_outputs();
    context.capture = main.capture();
    // Called on the window thread, which owns the tree.
    context.on_p2p_login = [&main](const engine::protocol::ChannelTable& table,
                                   const std::string& name) { main.OnDeviceP2PLogin(table, name); };
    context.on_device_closed = [&main](const DeviceKey& device) { main.OnDeviceClosed(device); };
    context.on_stream_state = [&main](const DeviceKey& device, int camera_number, bool lost) {
      main.OnStreamState(device, camera_number, lost);
    };
    return ContainerLiveView::Create(main, std::move(context));
  };
  // Builds a cloud device for a record outside any view: base's cloud settings, with the relay and
  // LAN lookup endpoints overwritten from the settings as they are when the factory is called.
  views.make_test_session = [&settings, base](const engine::protocol::DeviceRecord& record)
      -> std::unique_ptr<engine::CDevice> {
    engine::CloudDeviceSettings cloud = base.cloud_device;
    cloud.relay.server = settings.endpoints.relay_server;
    cloud.relay.server_port = settings.endpoints.relay_port;
    cloud.relay.lan_group = settings.endpoints.lookup_group;
    cloud.relay.lan_port = settings.endpoints.lookup_port;
    return std::make_unique<engine::CCloudDevice>(record, nullptr, std::move(cloud));
  };
  views.test_timeouts = base.device_timeouts;
  // The about box runs modally, owned by whichever window the caller passes.
  views.show_about = [](CWnd& owner) {
    CAboutDlg about(&owner);
    about.DoModal();
  };
  return views;
}

}  // namespace center
