#pragma once
// The live view of simple mode: up to 64 panes drawn by one renderer, the device sessions and the
// stream channels opened into them, pane selection, enlargement, the pane menu, full screen, PTZ,
// and the P2P library's callbacks routed to the sessions and channels.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "center/app_settings.h"
#include "center/mainwin/device_commands.h"
#include "center/mainwin/live_view.h"
#include "center/mainwin/worker_set.h"
#include "center/live_view_state.h"
#include "center/p2p_callbacks.h"
#include "center/p2p_dispatch.h"
#include "center/reconnect_sweeper.h"
#include "center/stream_cancels.h"
#include "center/resources/container_resources.h"
#include "center/video_area.h"
#include "center/view_messages.h"
#include "engine/channel/channel_outputs.h"
#include "engine/clouddevice/cloud_device.h"
#include "engine/device/device.h"
#include "engine/p2plib/p2p_library.h"
#include "engine/protocol/protocol.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/win/tick_count.h"

class CWaveAudio;
class QPainter;
class QRegion;

namespace engine {
namespace audio {
class TalkBackSink;
}
class CLogFile;
class CStreamChannel;
class CVideoRender;
}  // namespace engine

namespace center {

class CBriefModelDlg;

// The pane menu of a view and its commands.
struct PaneMenuCommands {
  UINT menu = res::kPaneMenu;
  UINT snapshot = res::kCmdSnapshot;
  UINT record = res::kCmdRecord;
  UINT full_screen = res::kCmdFullScreen;
  UINT listen = res::kCmdListen;
};

// How a view refuses a command while rolling: the self-closing prompt, or a message box whose
// text has a comma after the exclamation marks.
enum class RollingRefusal { kPrompt, kCommaMessage };
inline constexpr const char* kRollingPromptText = "正在滚动播放！！如需操作 请先停止";
inline constexpr const char* kRollingCommaText = "正在滚动播放！！,如需操作 请先停止";

// What sets apart the three views of panes that share this implementation: the live-view
// container of simple mode (the defaults), the main window's own split view of central
// management mode, and the single-device view.
struct PaneViewRole {
  UINT dialog = res::kBriefModelDialog;
  UINT video_area = res::kVideoArea;
  PaneMenuCommands menu;
  std::uint32_t double_click_interval = DoubleClickGuard::kMinInterval;
  // Starts the P2P library and takes its callbacks: one view per program does.
  bool p2p = true;
  // Opens only devices with a network address (no cloud ID).
  bool network_addresses_only = false;
  // A recorder's session plays the recorder's own output (camera 255, sub stream) in one pane,
  // as a camera's session plays its camera.
  bool recorder_own_stream = false;
  // After an enlargement a recorder is told the channel's stream choice (command 11) too; the
  // single-device view's channels come from its one session, which has no need of it.
  bool stream_choice_command = true;
  // Stopping rolling puts every stream back on its own pane (else they stay where they are).
  bool restore_home_panes = true;
  // The pane menu greys recording and snapshot over a pane without a session.
  bool grey_without_session = false;
  // How a double-click and the record command are refused while rolling.
  RollingRefusal double_click_refusal = RollingRefusal::kPrompt;
  RollingRefusal record_refusal = RollingRefusal::kPrompt;
};

// The main window's own split view of central management mode: its screen menu, two seconds
// between double-clicks, devices by network address only, a recorder shown by its own output.
PaneViewRole OwnSplitViewRole();

// What the container takes from the program around it.
struct LiveViewContext {
  PaneViewRole role;
  AppSettings* settings = nullptr;
  engine::CLogFile* log = nullptr;
  // The main window's shared players; the listened pane is kept in step with the settings'.
  engine::SharedAudioOutputs* audio = nullptr;
  // The shared capture object whose sender talks back to the listened channel; may be null.
  CWaveAudio* capture = nullptr;
  // The P2P library's file; empty: the program folder's.
  std::filesystem::path p2p_library;
  // The main window's handling of a P2P device whose channel table arrived.
  std::function<void(const engine::protocol::ChannelTable&, const std::string& name)>
      on_p2p_login;
  // On the window thread: a device closed by the container itself (its login was refused or not
  // answered). Devices are named by the address (or cloud ID) and port they were opened with.
  std::function<void(const DeviceKey& device)> on_device_closed;
  // On the window thread: a stream was lost (`lost`) or its pictures came back after a
  // reconnection. Camera number 0 is a camera session's own stream, otherwise the recorder's
  // channel.
  std::function<void(const DeviceKey& device, int camera_number, bool lost)> on_stream_state;
  // On the window thread: a channel the view opened for a recorder (`opened`, told in the step
  // that puts it into the view's table), or one the single-device view failed to open.
  std::function<void(const DeviceKey& device, int camera_number, bool opened)> on_channel_opened;
  // Makes the session of a short cloud ID (kind 2) in place of the cloud device. Null: a
  // `CCloudDevice` made from `cloud_device` and the settings' [endpoint] section.
  std::function<std::unique_ptr<engine::CDevice>(const engine::protocol::DeviceRecord&, int kind,
                                                 CBriefModelDlg& container)>
      make_remote_device;
  // On the window thread: a recorder's pane of the own split view was double-clicked; its
  // session and record are handed to the single-device view.
  std::function<void(std::shared_ptr<engine::CDevice>, const engine::protocol::DeviceRecord&)>
      on_recorder_chosen;
  // The queues of the devices' commands, shared by the views that show one device; null: the
  // view's own.
  std::shared_ptr<DeviceCommands> commands;
  engine::DeviceTimeouts device_timeouts;
  // The waits, ports and first login port of cloud devices; where the relay server and the LAN
  // lookup are comes from the settings' [endpoint] section.
  engine::CloudDeviceSettings cloud_device;
  engine::RecordFileFactory record_files;  // empty: .dvf files
  // Where the streams' failure ticks and the reconnection's timing come from; null: the
  // system's tick count. It must outlive the container, whose threads read it until it is gone.
  const platform::win::TickClock* ticks = nullptr;
  // The longest sleep of the reconnection threads between two sweeps.
  std::chrono::milliseconds reconnect_period{1000};
};

// Message box texts for a remote session's failed login; empty for a code without one.
std::string RemoteLoginFailureText(int code);

class CBriefModelDlg : public CDialog, public P2PCallbackTarget {
 public:
  static constexpr int kSlots = 64;
  static constexpr std::uint32_t kBackground = 0x0A0A0A;
  static constexpr std::uint32_t kGridColour = 0xFF0000;       // COLORREF
  static constexpr std::uint32_t kSelectionColour = 0x0000FF;  // COLORREF

  CBriefModelDlg(CWnd* parent, LiveViewContext context);
  ~CBriefModelDlg() override;

  static constexpr const char* kLostTitle = "连接中断";
  static constexpr UINT kHealthTimer = 1;
  static constexpr UINT kHealthPeriodMs = 500;
  static constexpr UINT kRollTimer = 2;
  static constexpr const char* kRollingRecordText =
      "正在录像 ，如需滚动播放需要停止录像 确实是否停止录像";

  // Creates the modeless window as a child of the parent.
  BOOL Create();

  // Moves the view (and its video area) to the rectangle and makes the renderer.
  void SetPosition(const RECT& rect, bool full_screen, engine::CLogFile* log);
  int CreateRenderer(int pane_count);

  // The opening and closing calls below may be made from any thread: the network work runs on
  // the calling thread, and only the tables' changes on the window thread, which never waits.
  // 1 when the device was opened (the channel table copied out), else 0.
  // `*pane` may name a pane kept by ReservePane, which the device's own stream then takes (and
  // which is given back when the device does not open).
  int ConnectDevice(const engine::protocol::DeviceRecord& record, int camera_number,
                    engine::protocol::ChannelTable* table, bool camera, int* pane);
  // Window thread: keeps the first free pane for a device of this type that shows in a pane of
  // its own (a camera, or any device in the own split view); -1 for none.
  int ReservePane(int device_type);
  void ReleasePane(int pane);
  // Opens every online channel of a connected recorder into free panes; the number opened.
  int OpenDeviceChannels(const engine::protocol::DeviceRecord& record);
  // Opens one channel (0-based in `channel`) of a connected recorder in a free pane.
  int OpenRecorderChannel(const engine::protocol::DeviceRecord& record, int channel, int* pane);
  // A cloud-reached recorder's session: its connection kind, and the first channel of its table
  // opened in a free pane; 1 when that channel opened.
  int GetDeviceState(const engine::protocol::DeviceRecord& record, int* kind);
  void CloseDevice(const engine::protocol::DeviceRecord& record);
  // Any thread: the sessions' and streams' waits on their devices (a login not answered, a
  // command connection being opened again, a stream's connect or description, in an opening or
  // a reconnection) end at once and none starts after; for closing, which then waits for no
  // device. Sessions borrowed from another view are that view's to cancel.
  void CancelDeviceWork();
  // The open camera's memory card in the desktop's FTP handler, or a notice that it has none.
  void OpenSdCardFolder(const engine::protocol::DeviceRecord& record);
  // The channel of the device with this address (or cloud ID) and port only.
  void CloseChannel(int camera_number, const std::string& address, int port);
  // Window thread.
  // The channel of the device with this address (or cloud ID) and port.
  std::shared_ptr<engine::CStreamChannel> FindChannel(int camera_number,
                                                      const DeviceKey& device) const;
  std::shared_ptr<engine::CDevice> FindDevice(const std::string& address, int port) const;

  void SetSplit(int n);
  int GetSplit() const { return split_; }
  void HideAll();
  void ShowAll();
  void SendPtz(int action);
  // Covers the screen, or goes back to the view rectangle, telling the parent either way.
  void OnFullScreen();
  bool GetPaneRect(int pane, RECT* rect) const;

  // A P2P device's login outcome, from the device's thread: the table and name are copied now and
  // handed to the main window on the window thread, if the device is still open by then. A
  // failed login (refused, no reply) is shown there and closes the device.
  void QueueP2PDeviceLogin(const engine::CDevice* device, int code = 10000);

  // P2PCallbackTarget, on the library's threads.
  void DispatchP2PData(void* handle, const void* data, int length) override;
  void ReportP2PError(const std::string& text) override;

  // State the owner and the tests read.
  const PaneViewRole& role() const { return context_.role; }
  int SelectedPane() const { return selected_pane_; }
  bool IsSinglePane() const { return single_pane_; }
  bool IsFullScreen() const { return full_screen_; }
  PaneKind KindOf(int pane) const { return panes_.Kind(pane); }
  bool IsRolling() const { return rolling_; }
  // Rolling playback on or off (the main window's rolling button). Recordings are stopped first,
  // when the user agrees; each step runs on the window thread from a timer of [inter] seconds.
  void ToggleRolling();
  // Puts every stream back on the pane it was opened on.
  void RestoreHomePanes();
  engine::CVideoRender* Renderer() const { return render_.get(); }
  CVideoArea& VideoArea() { return video_area_; }
  // The channel that a pane shows (the container's or a camera session's); null when empty.
  std::shared_ptr<engine::CStreamChannel> ChannelOfPane(int pane) const;
  // The pane and camera number that talk-back goes to; pane -1 when nobody is listened to.
  struct TalkBack {
    int pane = -1;
    int camera_number = 0;
  };
  TalkBack CurrentTalkBack() const { return talk_back_; }
  // The session whose own stream a pane shows (a camera's, or a recorder's in the own split
  // view); null when none.
  std::shared_ptr<engine::CDevice> DeviceOfPane(int pane) const;
  // Talk-back stops, and the listened pane stays as it is (a hand-over to another view).
  void StopTalkBack();
  // Talk-back goes to the listened pane's channel again, when it has one that talks back.
  void ResumeTalkBack();
  // Passes the reconnection threads have made, both together.
  std::uint64_t ReconnectionPasses() const {
    return reconnect_devices_->Passes() + reconnect_channels_->Passes();
  }
  // Channels open now, for the reconnection workers (a snapshot: safe from any thread).
  std::vector<std::shared_ptr<engine::CStreamChannel>> SnapshotChannels() const;
  // What a pane says over its picture for a while (a command that could not be sent); empty
  // when nothing.
  std::string PaneNotice(int pane) const;
  static constexpr const char* kCommandFailedText = "命令发送失败";
  static constexpr std::uint64_t kNoticeMs = 3000;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnDestroy() override;
  void OnTimer(UINT_PTR id) override;
  void StartWorkerThreads();
  void OnCancel() override {}
  void OnOK() override {}

  // A pane was enlarged (`enlarged`) or put back into the grid by a double-click.
  virtual void OnEnlargementChanged(int /*pane*/, bool /*enlarged*/) {}
  void SetSplitCount(int n) { split_ = n; }
  const LiveViewContext& context() const { return context_; }
  // Window thread: a session opened elsewhere, shown here without being owned (never released
  // here); its channels then open with OpenRecorderChannel. The slot, or -1.
  int AdoptSession(std::shared_ptr<engine::CDevice> device,
                   const engine::protocol::DeviceRecord& record);
  // Opens one channel of the session into the chosen pane (-1: the first free one); 1 when
  // it plays.
  int OpenChannelInPane(const engine::protocol::DeviceRecord& record, int channel, int pane);
  // Window thread: everything open taken out of the tables (the panes stay taken until
  // Finish), and the tables cleared of channels that were still being opened.
  // Streams taken out of the tables, to be stopped off the window thread.
  struct Taken {
    std::vector<std::shared_ptr<engine::CStreamChannel>> channels;
    std::vector<int> panes;
    std::shared_ptr<engine::CDevice> device;
  };
  Taken TakeAll();
  void Finish(Taken taken);
  // Window thread: the renderer goes, and every pane is free (all streams have stopped).
  void DropRenderer();
  void ListenPane(int pane);
  WorkerSet& workers() { return workers_; }
  DeviceCommands& commands() { return *commands_; }
  bool quitting() const { return quit_; }
  CWnd* parent_window() const { return parent_; }
  bool single_pane() const { return single_pane_; }
  void LeaveSinglePane();

 private:
  struct ChannelSlot {
    std::shared_ptr<engine::CStreamChannel> channel;
    std::string address;  // the recorder's key (address or cloud ID), as its session has it
    int port = 0;
    bool reserved = false;  // taken by a channel still opening on a worker
    bool lost = false;      // its stream failed; the reconnection brings it back
  };
  struct DeviceSlot {
    std::shared_ptr<engine::CDevice> device;
    // The camera's own stream, shown in its session's pane (kind 5).
    std::shared_ptr<engine::CStreamChannel> channel;
    engine::protocol::DeviceRecord record;
    // What the device is found by: its address, or its cloud ID however it was reached.
    std::string key;
    bool connected = false;
    bool lost = false;         // its camera's stream failed; the reconnection brings it back
    std::uint64_t serial = 0;  // tells a reopened slot from the session a message was about
    bool borrowed = false;     // opened and released by another window
  };
  // What a worker needs of the window thread's state to open a session or a channel: copies,
  // with the slot's serial checked when the result is applied.
  struct Reservation {
    int slot = -1;
    std::uint64_t serial = 0;
    engine::CVideoRender* render = nullptr;
    int camera_stream = 0;
    int channel_stream = 0;
    std::shared_ptr<engine::CDevice> device;
    engine::protocol::DeviceRecord record;
    std::string key;
    int kept_pane = -1;  // the pane ReservePane kept for the device's own stream
  };
  struct PendingLogin {
    std::uint64_t serial;
    int code;
    engine::protocol::ChannelTable table;
    std::string name;
  };

  // Runs `apply` on the window thread, which owns the tables; 0 when it did not run there (the
  // calling worker is being stopped or the container is closing).
  int Apply(const std::function<int()>& apply);
  int ConnectDeviceInKeptPane(const engine::protocol::DeviceRecord& record, int camera_number,
                              engine::protocol::ChannelTable* table, bool camera, int* pane);
  int OpenPrivateDevice(const engine::protocol::DeviceRecord& record, int camera_number,
                        engine::protocol::ChannelTable* table, bool camera, int* pane,
                        const std::string& cloud_id);
  int OpenCloudDevice(const engine::protocol::DeviceRecord& record, int camera_number,
                      engine::protocol::ChannelTable* table, bool camera, int* pane, int kind);
  // Window thread: a free device slot holding the session before it connects.
  Reservation ReserveDevice(std::shared_ptr<engine::CDevice> device,
                            const engine::protocol::DeviceRecord& record, const std::string& key);
  // Window thread: the open session's slot, for opening its channels; slot -1 when not open.
  Reservation FindSession(const engine::protocol::DeviceRecord& record);
  // Finishes an opening: the session (with its camera's stream) is kept when its reservation
  // still holds, else everything it opened is stopped; 1 when kept.
  int CommitDevice(const Reservation& r, std::shared_ptr<engine::CStreamChannel> channel,
                   int pane);
  void AbandonDevice(const Reservation& r);
  // A camera session's own stream opened and started in a free pane (kind 5); null when no pane
  // is free or the stream does not play, the pane left free.
  std::shared_ptr<engine::CStreamChannel> OpenCameraChannel(const Reservation& r,
                                                            int camera_number, int* pane);
  int OpenChannelOnPane(const Reservation& r, int channel_index, const std::string& name,
                        int stream_index, int* pane, int wanted_pane = -1);
  void TargetTalkBack(int pane);
  // The stream channel for the session's kind; null when the session cannot make one.
  std::shared_ptr<engine::CStreamChannel> MakeChannel(engine::CDevice& session,
                                                      engine::CVideoRender* render,
                                                      int camera_number, int pane,
                                                      int stream_index);
  // Window thread: takes the channels (and the device) out of the tables and clears their panes
  // with `title`; their panes stay taken until Finish has stopped them.
  Taken TakeChannelSlot(int slot, const char* title);
  Taken TakeDeviceSlot(int slot, const char* title);
  // Window thread: Finish on a worker.
  void FinishLater(Taken taken);
  void FreePanes(const std::vector<int>& panes);
  void CheckStreams();
  // One pass of a reconnection thread over one table (`devices`: the camera sessions' own
  // streams, else the container's channels): every lost stream whose retry delay has passed is
  // reconnected on the calling thread; the time until the next one is due.
  std::optional<std::chrono::milliseconds> ReconnectDevices(const std::function<bool()>& stopping);
  std::optional<std::chrono::milliseconds> ReconnectChannels(
      const std::function<bool()>& stopping);
  std::optional<std::chrono::milliseconds> ReconnectLost(bool devices,
                                                         const std::function<bool()>& stopping);
  // Whether the stream is still in its table and marked lost (any thread).
  bool IsLostInTable(const engine::CStreamChannel* channel, bool devices) const;
  // Window thread: a reconnected stream shows in its pane again.
  void OnStreamBack(const std::shared_ptr<engine::CStreamChannel>& channel, bool device);
  void NotifyStreamState(const DeviceKey& device, int camera_number, bool lost);
  // Queues a command for the session (DeviceCommands); the pane says so when it cannot be sent.
  // `completes`: it completes the last command of its pair given before it (a PTZ release).
  void SendCommand(std::shared_ptr<engine::CDevice> device, int pane, DeviceCommands::Send send,
                   DeviceCommands::Pair pair, bool completes);
  void ShowPaneNotice(int pane, const std::string& text);
  // One step of rolling playback (window thread).
  void RollChannels();
  void StopRolling();
  // Opens or clears each used pane as the stream now on it plays or is lost.
  void RefreshPaneTitles();
  std::string DeviceNameOf(const std::string& key, int port) const;
  std::shared_ptr<engine::CDevice> MakeP2PDevice(const engine::protocol::DeviceRecord& record);
  std::shared_ptr<engine::CDevice> MakeCloudDevice(const engine::protocol::DeviceRecord& record);
  EndpointSettings Endpoints() const;
  int FreeDeviceSlot() const;
  int FreeChannelSlot() const;
  int DeviceSlotOf(const std::string& address, int port) const;
  int ChannelSlotOfPane(int pane) const;
  int DeviceSlotOfPane(int pane) const;
  int GetStreamIndex() const;
  bool RefuseWhileRolling(RollingRefusal how = RollingRefusal::kPrompt);
  void ShowMessage(const std::string& text, const std::string& caption = {});

  PaneGrid Grid() const;
  int PaneAtPoint(CPoint point) const;
  void InvalidatePane(int pane);
  // Draws the grid and the selection where they cross `area`, the part being painted.
  void PaintOverlay(QPainter& painter, const QRegion& area);
  void PaintNotices(QPainter& painter, int width, int height);
  void ChooseStreamAfterEnlargement(int pane);
  void TrackPaneMenu(CPoint point);
  void OnSnapshot();
  void OnRecord();
  void OnListen();
  LRESULT OnChannelStopped(LPARAM pane);
  LRESULT OnP2PDeviceLogin(WPARAM ticket);
  void StopEverything();
  // Any thread: the P2P library is left (cv_p2p_exit): whatever waits in it gives up, and its
  // callbacks go off once none runs.
  void LeaveP2PLibrary();

  CWnd* parent_;
  LiveViewContext context_;
  CVideoArea video_area_;
  CMenu pane_menu_;
  std::unique_ptr<engine::CVideoRender> render_;
  int split_ = 2;
  int selected_pane_ = 0;
  PaneTable panes_;
  bool single_pane_ = false;
  bool full_screen_ = false;
  bool rolling_ = false;
  bool quit_ = false;
  CPoint last_right_click_;
  RECT view_rect_{};
  DoubleClickGuard double_click_{context_.role.double_click_interval};
  PtzToggles ptz_toggles_;
  TalkBack talk_back_;
  // Window thread: the panes' notices and when each ends (platform::ui::NowMs).
  std::map<int, std::pair<std::string, std::uint64_t>> notices_;
  std::shared_ptr<engine::audio::TalkBackSink> talk_back_sink_;

  // The window thread changes the tables under the lock; workers read copies.
  mutable std::mutex tables_mutex_;  // guards channels_ and devices_
  std::array<ChannelSlot, kSlots> channels_;
  std::array<DeviceSlot, kSlots> devices_;
  std::uint64_t next_serial_ = 1;

  std::mutex logins_mutex_;  // guards pending_logins_ and next_ticket_
  std::map<WPARAM, PendingLogin> pending_logins_;
  WPARAM next_ticket_ = 1;

  // Camera streams a worker is moving to another stream index (window thread).
  std::vector<const engine::CStreamChannel*> changing_;
  // Held while a worker moves a stream to another index or stops taken streams, so no two
  // workers drive one stream's connection at once.
  std::mutex stream_moves_mutex_;
  // Stops of taken streams and the stream changes, off the window thread.
  WorkerSet workers_;
  // Every stream made here, for closing to cancel wherever it is.
  StreamCancels stream_cancels_;
  // Every command and question for a device goes through its queue here.
  std::shared_ptr<DeviceCommands> commands_;

  P2PDispatchTable dispatch_;
  // Shared with the P2P sessions and channels: a channel's thread left inside a connect at a
  // stop keeps the library loaded until it is back.
  std::shared_ptr<engine::CP2PLibrary> p2p_;
  engine::P2PCallbacks callbacks_{};  // handed to the library: lives as long as the container
  std::atomic<bool> p2p_started_{false};  // the library's callbacks are on

  // Checked by results posted to the window thread from the reconnection threads.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // The reconnection threads; stopped (joined) before any stream is stopped at teardown.
  std::unique_ptr<ReconnectSweeper> reconnect_devices_;
  std::unique_ptr<ReconnectSweeper> reconnect_channels_;
};

}  // namespace center
