#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "center/app_settings.h"
#include "center/controls/device_tree_ctrl.h"
#include "common/controls/skin_buttons.h"
#include "center/controls/transparent_static.h"
#include "center/devicefile/device_file.h"
#include "center/live_view_state.h"
#include "center/mainwin/device_test.h"
#include "center/mainwin/live_view.h"
#include "center/mainwin/main_layout.h"
#include "center/mainwin/tree_item_data.h"
#include "center/mainwin/tv_wall_view.h"
#include "center/mainwin/worker_set.h"
#include "center/view_messages.h"
#include "engine/audio/g711_buffer.h"
#include "engine/audio/hi_voice_decoder.h"
#include "engine/audio/wave_audio.h"
#include "engine/channel/channel_outputs.h"
#include "engine/device/device.h"
#include "engine/log/log_file.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/messages.h"

namespace center {

inline constexpr UINT kClockTimer = 1003;

// The main window: device tree, video area, buttons, PTZ and clock; it decides the order of
// start-up and shutdown and owns the program's shared audio objects and the log.
class CCenterDlg : public CDialog {
 public:
  // The windows it places over the video area, made during its initialisation.
  struct Views {
    // Simple mode: the live-view container; central management mode: the own split view.
    std::function<std::unique_ptr<LiveView>(CCenterDlg&)> make_live_view;
    // Central management mode only: the single-device view, made hidden.
    std::function<std::unique_ptr<LiveView>(CCenterDlg&)> make_single_device_view;
    std::function<std::unique_ptr<CWnd>(CCenterDlg&)> make_settings;
    // The TV wall window, made hidden; none: the TV-wall button does nothing.
    std::function<std::unique_ptr<TvWallView>(CCenterDlg&)> make_tv_wall;
    std::shared_ptr<platform::audio::AudioDevice> audio_device;
    // Shows the About box (command 32803 and the system menu's item).
    std::function<void(CWnd&)> show_about;
    // The session that tests a short cloud ID for the device page; null: such IDs fail.
    TestSessionFactory make_test_session;
    engine::DeviceTimeouts test_timeouts;
  };

  CCenterDlg(AppSettings& settings, Views views);
  ~CCenterDlg() override;

  // Set at the start of the initialisation; the settings and device pages reach the window here.
  static CCenterDlg* Instance();

  BOOL OnInitDialog() override;

  // The device tree's operations.
  void ToggleTreeItem(HTREEITEM item, bool close_only);
  engine::protocol::DeviceRecord FindDeviceRecord(const std::string& group,
                                                  const std::string& device) const;
  void SetSplitMode(int n);
  void ToggleFullScreen();
  void SetFullScreenLayout(bool show);
  // Shows the TV wall over the video area in place of the current view, or the view again.
  void ToggleTvWall();
  // A tree item clicked while the wall shows: its camera is handed to the wall.
  void OnTreeItemClick(HTREEITEM item);
  void OpenRemoteFiles();
  // A P2P device logged in: its online channels join its tree item.
  void OnDeviceP2PLogin(const engine::protocol::ChannelTable& table,
                        const std::string& device_name);
  // The live view closed a device by itself (its login was refused): the tree shows it offline
  // and closed. Devices are named by what they were opened with, which a rename leaves alone.
  void OnDeviceClosed(const DeviceKey& device);
  // A stream of an open item was lost, or came back by reconnection: the item stays open and
  // its icon says which. Camera number 0 is a camera's own stream (the device item), else the
  // recorder's channel.
  void OnStreamState(const DeviceKey& device, int camera_number, bool lost);
  // A channel handed over to the single-device view opened (`opened`) or failed to.
  void OnChannelOpened(const DeviceKey& device, int camera_number, bool opened);
  // Central management mode: a recorder double-clicked in the own split view is shown by the
  // single-device view (view mode 2), its channels listed below its item.
  void HandOverRecorder(std::shared_ptr<engine::CDevice> session,
                        const engine::protocol::DeviceRecord& record);
  // The open camera's memory card, from the own split view's sessions.
  void OpenSdCard(const engine::protocol::DeviceRecord& record);

  // For the device page, which keeps the tree and the image in step with its edits.
  void SetDeviceImage(const DeviceFileImage& image);
  const DeviceFileImage& device_image() const { return *device_image_; }
  HTREEITEM AddGroupNode(const std::string& group);
  HTREEITEM AddDeviceNode(const std::string& group, const engine::protocol::DeviceRecord& record,
                          bool open_now);
  void DeleteDeviceNode(const std::string& group, const std::string& device);
  void DeleteGroupNode(const std::string& group);
  // Gives the group's device named `device` (as the window's image still has it) the record's
  // name, and reopens it under the record's address and port when those changed.
  void RenameDeviceNode(const std::string& group, const std::string& device,
                        const engine::protocol::DeviceRecord& record);
  // Moves the device's item with everything below it to the end of the new group.
  void MoveDeviceNode(const std::string& device, const std::string& old_group,
                      const std::string& new_group);
  // Tests the device on a worker; on the window thread shows what failed and calls `done`
  // with the result. Nothing is called once the window is closing.
  void TestDevice(const engine::protocol::DeviceRecord& record, std::function<void(bool)> done);

  // Inspection.
  int view_mode() const { return view_mode_; }
  CDeviceTreeCtrl& tree() { return tree_; }
  LiveView* live_view() const { return live_view_.get(); }
  LiveView* single_device_view() const { return single_view_.get(); }
  TvWallView* tv_wall() const { return tv_wall_.get(); }
  CWnd* settings_dialog() const { return settings_dialog_.get(); }
  const MainLayout& layout() const { return layout_; }
  const DeviceTreeItemData* ItemData(HTREEITEM item) const;
  int last_open_result() const { return last_open_result_; }
  bool audio_ready() const { return wave_players_[2] != nullptr; }

  // What the views share with the main window; valid from the start of the initialisation's
  // view step until the views are gone.
  engine::SharedAudioOutputs* audio_outputs() { return &audio_outputs_; }
  CWaveAudio* capture() const { return wave_players_[0].get(); }
  engine::CLogFile* log() const { return log_.get(); }
  // Threads still opening or closing tree items.
  int OpeningThreads();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;
  void OnClose() override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) override;

 private:
  // One opening or closing of a tree item, prepared on the window thread.
  struct TreeJob {
    LiveView* view = nullptr;  // the view that opens or closes it
    bool add_channels = false;  // a recorder opened in simple mode opens its channels too
    HTREEITEM item = nullptr;
    std::uint64_t id = 0;  // the item's, found again by it once the job is done
    int reserved_pane = -1;  // the pane kept for it by the start-up's opening
    DeviceTreeItemData data;
    engine::protocol::DeviceRecord record;
    bool open = true;
  };
  struct TreeOutcome;

  void MapHandlers();
  bool LoadMenus();
  void LoadPictures();
  void ApplyLayout();
  void InitTooltips();
  void InitAudio();
  void InitDialogData();
  void Log(const char* step);
  void UpdateClock();

  // What the window keeps for a tree item besides its data: an id that outlives a move, and for
  // a device the record it was opened with, by which it is closed and found again.
  struct ItemEntry {
    std::unique_ptr<DeviceTreeItemData> data;
    std::uint64_t id = 0;
    std::optional<engine::protocol::DeviceRecord> opened;
    // Its record changed while it was open or opening: closed under the old one and opened
    // under the new.
    bool reopen = false;
    // A channel the single-device view opens by itself (a hand-over), not a tree job: the
    // view's word on it ends its opening.
    bool opened_by_view = false;
  };

  HTREEITEM InsertDeviceItem(HTREEITEM group, const engine::protocol::DeviceRecord& record);
  DeviceTreeItemData* Attach(HTREEITEM item, std::unique_ptr<DeviceTreeItemData> data);
  DeviceTreeItemData* Data(HTREEITEM item) const;
  ItemEntry* Entry(HTREEITEM item);
  HTREEITEM ItemOfId(std::uint64_t id) const;
  // The device item opened with this address (or cloud ID) and port.
  HTREEITEM FindOpenedItem(const DeviceKey& device) const;
  // The record an item's device was opened with, else the device file's.
  engine::protocol::DeviceRecord RecordOf(HTREEITEM device);
  void SetImage(HTREEITEM item, unsigned image);
  void DeleteItemAndData(HTREEITEM item);
  void DeleteChildren(HTREEITEM item);
  HTREEITEM FindGroupItem(const std::string& group) const;
  HTREEITEM FindChildItem(HTREEITEM parent, const std::string& text) const;
  HTREEITEM CopySubtree(HTREEITEM item, HTREEITEM new_parent);

  void OnTreeDoubleClick();
  void OnTreeRightClick();
  std::optional<TreeJob> ClaimItem(HTREEITEM item, bool close_only);
  // The view holding an open item: the split view for devices, the single-device view for the
  // channels of central management mode.
  LiveView* HolderOf(const DeviceTreeItemData& data) const;
  void RunJob(const TreeJob& job);
  HTREEITEM FindDeviceItem(const std::string& device_name) const;
  void ApplyOutcome(const TreeOutcome& outcome);
  void AddChannelItems(HTREEITEM device, const engine::protocol::ChannelTable& table);
  void RefreshTreeOnline(const DeviceKey& key, HTREEITEM device);
  void AutoPlay();
  void ReleaseAll();

  void OnPtz(int action);
  // The view the window's commands go to: the live view or own split view, or the
  // single-device view while it shows a recorder; null in the TV wall's mode.
  LiveView* ActiveView() const;
  void OnBackToSplit(LPARAM session);
  // A device open under another address or port than the record's is reopened under the record's.
  void ReopenIfMoved(HTREEITEM item, const engine::protocol::DeviceRecord& record);
  // Closes an open device item, from the device page's deletions.
  void CloseDeviceItem(HTREEITEM item);
  void ShowSplitMenu();
  void ShowQuitMenu();
  bool ConfirmExit();

  AppSettings& settings_;
  Views views_;

  CTransparentStatic time_text_;
  CTransparentStatic date_text_;
  common::CPressHoldButton ptz_toggle_;
  common::CSkinBitmapButton settings_button_, rolling_button_, tv_wall_button_, minimise_button_;
  std::array<common::CPressHoldButton, 10> ptz_buttons_;
  common::CSkinBitmapButton full_screen_button_, split_button_, exit_button_;
  CStatic video_area_;
  CDeviceTreeCtrl tree_;

  std::unique_ptr<DeviceFileImage> device_image_;
  // Tree item data, owned here; an item's entry goes with the item.
  std::map<HTREEITEM, ItemEntry> item_data_;
  std::uint64_t next_item_id_ = 1;
  CImageList state_images_;
  std::array<CMenu, 5> menus_;
  CBitmap logo_;
  std::array<CBitmap, 4> pictures_;
  CFont clock_font_;
  CBrush black_brush_;
  CBrush clock_back_brush_;
  CToolTipCtrl tooltips_;
  MainLayout layout_;
  int screen_width_ = 0;
  int screen_height_ = 0;
  int split_ = 2;
  int view_mode_ = 0;
  int view_mode_behind_tv_wall_ = 0;
  int last_open_result_ = 0;
  UINT_PTR clock_timer_ = 0;
  HTREEITEM right_clicked_ = nullptr;
  // A tree double-click no more than a second after the last one taken is ignored.
  DoubleClickGuard double_clicks_{1001};

  std::unique_ptr<engine::CLogFile> log_;
  std::unique_ptr<_G711_BUFFER> g711_;
  std::unique_ptr<CHiVoiceDecoder> voice_decoder_;
  std::array<std::unique_ptr<CWaveAudio>, 3> wave_players_;
  engine::SharedAudioOutputs audio_outputs_;

  std::unique_ptr<LiveView> live_view_;
  std::unique_ptr<LiveView> single_view_;
  // The recorder the single-device view shows, and the pane listened to before it did.
  std::shared_ptr<engine::CDevice> handed_over_;
  engine::protocol::DeviceRecord handed_over_record_;
  int saved_listened_ = -1;
  // The recorder's item was deleted while the single-device view showed it: closed once back.
  bool close_on_return_ = false;
  std::unique_ptr<CWnd> settings_dialog_;
  std::unique_ptr<TvWallView> tv_wall_;

  // The device page's tests of a device under way, on workers_.
  DeviceTestSessions device_tests_;
  // Opening and closing threads; stopped at destruction: they stop before their next device
  // and their sends to the window thread return.
  WorkerSet workers_;
  // Outcomes posted by those threads hold it weakly: one arriving after the window has gone
  // finds it expired and does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace center
