#pragma once
// CMainViewDlg: the control's one window. It holds the tree of connected recorders and their
// cameras, the video area and the command buttons, and owns the command sessions: connecting
// and logging in run on workers, replies arrive on the sessions' receive threads and are posted
// here, so the window thread never waits on the network.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browsercontrol/config_file.h"
#include "browsercontrol/dvf_file_player.h"
#include "browsercontrol/hover_buttons.h"
#include "browsercontrol/main_view_menus.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/relay_connector.h"
#include "browsercontrol/remote_file_client.h"
#include "browsercontrol/screen_area.h"
#include "browsercontrol/server_session.h"
#include "browsercontrol/stream_client.h"
#include "common/snapshot_tool.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/messages.h"
#include "platform/ui/tree_ctrl.h"

namespace engine {
class CVideoRender;
}

namespace vantor {

class CConnectDlg;
class CFullScreenDlg;
class CRecordDrives;

inline constexpr int kSlotCount = 25;

// ---- screens ----
// What a screen slot holds.
enum ScreenState : int {
  kScreenIdle = 0,
  kScreenLive = 1,        // a CStreamClient
  kScreenRemoteFile = 2,  // a CRemoteFileStreamClient
  kScreenLocalFile = 3,   // a CDvfFilePlayer
};

// One of the 25 screen slots: the state and exactly the object it names (none when idle). While
// an open runs on a worker the slot stays idle but reserved, so nothing else takes it.
struct ScreenSlot {
  ScreenState state = kScreenIdle;
  std::unique_ptr<CStreamClient> live;
  std::unique_ptr<CRemoteFileStreamClient> remote;
  std::unique_ptr<CDvfFilePlayer> local;
  std::uint64_t opening = 0;  // the open in flight, 0 for none
  std::uint64_t serial = 0;   // names the object in its messages
  // The tree item whose stream was lost here: the item no longer names the screen, which still
  // holds the lost client, and deleting the item frees the screen too.
  HTREEITEM lost_item = nullptr;
};

inline constexpr COLORREF kScreenBackground = RGB(10, 10, 10);
// An idle pane's size, so that a stream that comes later resizes only its own pane.
inline constexpr int kIdlePaneWidth = 704;
inline constexpr int kIdlePaneHeight = 576;
inline bool InSlotRange(int screen) { return screen >= 0 && screen < kSlotCount; }

// From the full-screen window and the stream objects (lParam: the slot).
inline constexpr UINT WM_FULLSCREEN_LEAVE = 1124;
inline constexpr UINT WM_FULLSCREEN_LBUTTONDOWN = 1125;
inline constexpr UINT WM_FULLSCREEN_PAINT = 1126;
inline constexpr UINT WM_FULLSCREEN_DBLCLK = 1127;
inline constexpr UINT WM_FULLSCREEN_LBUTTONUP = 1136;
inline constexpr UINT WM_FULLSCREEN_MOUSEMOVE = 1137;
// ---- end screens ----

// One per tree item, owned by the view and freed with the item.
struct TreeItemData {
  char user[13] = {};
  char password[15] = {};
  std::uint32_t address = 0;  // network byte order
  std::int32_t port = 0;
  std::uint8_t camera = 255;  // 255: a server item
  std::uint8_t screen = 255;  // 255: not shown
  std::uint8_t playing = 0;
  std::uint8_t drive = 0;
};

struct ServerRecord {
  std::uint32_t address = 0;
  std::int32_t port = 0;
  std::uint16_t count_a = 0;
  std::uint16_t count_b = 0;
  std::string name;  // the address as the user typed it (48 bytes at most)
};

class CMainViewDlg : public CDialog {
 public:
  // `config_folder` holds dvrcfg.ini; empty means the user's own.
  explicit CMainViewDlg(std::filesystem::path config_folder = {});
  ~CMainViewDlg() override;

  // Starts connecting and logging in to a recorder; the result arrives later (the tree, or a
  // message). 0 when nothing was started (empty address or port). `done`, when given, is told
  // on the window thread whether the connection was made and the login sent.
  int ConnectServer(const std::string& address, const std::string& port, const std::string& user,
                    const std::string& password, std::function<void(bool connected)> done = {});
  void EnableMainWindow(bool enable);
  // Sends the file-list query of the camera item for that day ("%d%02d%02d").
  bool RequestRemoteFiles(HTREEITEM camera_item, int year, int month, int day);
  // The server item whose address in dotted form equals the text.
  HTREEITEM FindServerItem(const std::string& address_text) const;
  HTREEITEM FindServerItem(std::uint32_t address, int port) const;
  // Removes the server and its cameras (and its credentials when asked).
  void RemoveServer(HTREEITEM server_item, bool forget_credentials);
  void ReconnectServer(HTREEITEM server_item);

  // ---- menus, PTZ, recording and listening (main_view_commands.cpp) ----
  CStorageManager& Storage() { return *storage_; }
  const CRecordDrives& RecordDrives() const { return *record_drives_; }
  // Storage checks whose verdict was carried out.
  int StorageChecksDone() const { return storage_checks_done_; }
  CToolTipCtrl& ToolTips() { return tooltips_; }
  using PtzButtons = std::array<CHoldButton, 10>;
  // A loaded menu's pop-up; null for an id that is not one of the view's menus.
  CMenu* PopupOf(UINT menu_id);

  CTreeCtrl& Tree() { return tree_; }
  const TreeItemData* ItemData(HTREEITEM item) const;
  int SessionCount() const;
  const std::array<ServerRecord, kSlotCount>& Servers() const { return servers_; }
  CConfigFile* Config() { return config_.get(); }
  CConnectDlg* ConnectDialog() { return connect_dlg_.get(); }
  const std::string& RecordFolder() const { return record_folder_; }
  // False when the dialog could not be set up (its menus or its settings); the control then
  // refuses to be created.
  bool InitSucceeded() const { return init_succeeded_; }

  // ---- screens ----
  // The open operations run on the window thread and return at once: the slot is chosen and
  // reserved here (string 118 when every visible slot is busy), the stream is opened on a worker,
  // and its outcome arrives later (the slot then plays, or goes idle again with the failure's
  // message). True when the open was started; `out_screen` gets the slot. `camera` is the tree's
  // camera number (from 1).
  bool OpenLive(int camera, const std::string& camera_name, const std::string& address_text, int screen,
                int* out_screen = nullptr);
  bool OpenRemoteFile(const std::string& address_text, const std::string& file_name, int camera, char drive,
                      int screen, bool record_on_start, int* out_screen = nullptr);
  // Plays a recording item of the tree (or resumes it when paused).
  bool PlayRecordingItem(HTREEITEM item, int screen, bool record_on_start);
  // A local .dvf file (read from the disk here, no network): true when it plays.
  bool OpenLocalFile(const std::string& path, int screen);
  // For the search page: the current screen when idle, else the first idle visible one (string
  // 149 when there is none).
  bool PlayRemoteRecording(const std::string& server_name, const std::string& camera_text,
                           const std::string& drive_text, const std::string& file_name, int* out_screen = nullptr);
  bool PlayLocalFile(const std::string& path, int* out_screen = nullptr);
  // Makes the slot idle; its object is stopped off the window thread. Also cancels an open in
  // flight on it. Clears the listened screen when it was this one.
  void StopScreen(int screen);
  void StopAllScreens();
  void SetSplit(int n);
  void ToggleEnlarge(CWnd* window, int x, int y);
  void EnterFullScreen();
  void LeaveFullScreen();
  void SwapScreens(int from, int to);

  // What other windows read (0..24; outside: -1, false, 0 or empty).
  int GetScreenState(int screen) const;
  bool IsScreenOpening(int screen) const;
  bool IsScreenRecording(int screen) const;
  // 0 no live or remote client; 2 its connection is lost; 3 it is fine.
  int GetScreenLinkState(int screen) const;
  std::string GetScreenRecordFile(int screen) const;
  CStreamClient* LiveClient(int screen) const;
  CRemoteFileStreamClient* RemoteClient(int screen) const;
  CDvfFilePlayer* LocalPlayer(int screen) const;
  // The live or remote client of the slot, whichever it holds.
  CStreamClient* StreamClientOf(int screen) const;
  int CurrentScreen() const { return current_screen_; }
  int Split() const { return split_; }
  bool IsEnlarged() const { return enlarged_; }
  bool IsFullScreen() const { return full_screen_; }
  engine::CVideoRender* Renderer() const { return render_.get(); }
  CScreenArea& VideoArea() { return video_area_; }
  CFullScreenDlg* FullScreenWindow() { return full_screen_dlg_.get(); }
  // The tree item showing the slot, or null.
  HTREEITEM FindItemOfScreen(int screen) const;
  void SetItemImage(HTREEITEM item, int image);
  // 0 main stream, 1 sub-stream, by [setting] stream and the enlarged flag.
  int StreamChoice() const;
  // Repaints a slot's cell (the whole area while enlarged).
  void RepaintScreen(int screen);
  ControlAudio& Audio() { return audio_; }
  // Tests drive the clock that the screens' streams time a silence by (set before they open; it
  // outlives the view). Null: the system's tick count.
  void SetStreamClock(const platform::win::TickClock* ticks) { stream_clock_ = ticks; }
  // ---- end screens ----

  // ---- relay ----
  // Starts connecting to a device by its ID through the relay server of the settings ([relay]
  // server and port); the server item and its online cameras follow when the device answers, or
  // a message says why not. False when nothing was started: an empty ID, a connector for this ID
  // exists or is being made, all 25 are in use, or no relay server is set (said in a message;
  // nothing is sent).
  bool ConnectById(const std::string& id, const std::string& user, const std::string& password);
  // As OpenLive and OpenRemoteFile, through the connector of the device ID.
  bool OpenLiveRelay(const std::string& id, int camera, const std::string& camera_name, int screen,
                     int* out_screen = nullptr);
  bool OpenRemoteFileRelay(const std::string& id, int camera, char drive, const std::string& file_name, int screen,
                           bool record_on_start, int* out_screen = nullptr);
  // The connected connector of the ID, or null.
  const CRelayConnector* FindRelayConnector(const std::string& id) const;
  int RelayConnectorCount() const;
  // ---- end relay ----

 protected:
  BOOL OnInitDialog() override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnSize(UINT type, int cx, int cy) override;
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) override;
  // ---- screens ----
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  // ---- end screens ----

 private:
  struct Credential {
    std::string user;
    std::string password;
    std::uint32_t address = 0;
    int port = 0;
  };
  struct ConnectJob;

  bool LoadMenus();
  void BuildImageList();
  void LayOut();
  void ShowConnectDialog();
  // Worker side of ConnectServer.
  void RunConnect(std::shared_ptr<ConnectJob> job);
  // Window thread: the outcome of a connect attempt.
  void FinishConnect(std::shared_ptr<ConnectJob> job);
  void OnSessionEvent(int slot, std::uint64_t serial, CServerSession::Event event);
  void OnLoginReply(int slot, const std::vector<std::uint8_t>& reply);
  void OnFileListReply(const std::vector<std::uint8_t>& reply);
  // The session's recorder said goodbye or its connection closed: its server and session go.
  void ServerGone(int slot);
  void AddToHistory(const std::string& name, int port);
  void AddCredential(const Credential& c);
  void RemoveCredential(std::uint32_t address, int port);
  const Credential* FindCredential(std::uint32_t address, int port) const;
  int FindSession(std::uint32_t address, int port) const;
  void DeleteSession(int slot);
  HTREEITEM InsertItem(const std::string& text, HTREEITEM parent, int image, TreeItemData data);
  void DeleteItem(HTREEITEM item);
  void OnTreeRightClick();

  // ---- menus, PTZ, recording and listening (main_view_commands.cpp) ----
  void MapViewCommands();
  void InitViewCommands();
  void OnTimer(UINT_PTR id) override;
  void CreateToolTips();
  // Tree menus of a camera or recording item at the cursor (screen coordinates).
  void ShowItemMenu(HTREEITEM item, POINT cursor);
  // Starts the storage check on its worker (one at a time); FinishStorageCheck carries out its
  // verdict on the window's thread.
  void CheckStorage();
  void FinishStorageCheck(const StorageVerdict& verdict);
  void StopStorageCheck();
  void ChangeRecordFolder(const std::string& folder);
  void StartRecording(int screen);
  void StopRecording(int screen);
  void RecordAll();
  // 所有 of the record menu no longer stands for what records (a server went or came back).
  void ClearRecordAllCheck();
  ScreenFacts FactsOf(int screen) const;
  // The slot's tree item shows playing or paused, recording or not, as its client is.
  void ShowItemState(int screen);
  void PlayScreen(int screen);
  void PauseScreen(int screen);
  void SnapshotScreen(int screen, bool print);
  // The screen at the point of the last screen or full-screen menu; -1 for none.
  int MenuScreen() const;
  void ShowFullScreenMenu(CPoint point);
  // The record or the listen menu, with an item for each visible screen, at the cursor.
  void ShowScreenListMenu(UINT menu_id);
  bool IsCameraItem(HTREEITEM item) const;
  void ShowItem(HTREEITEM item);
  void HideItem(HTREEITEM item);
  void OnTreeDoubleClick();
  void SendPtz(int code);
  void OnRButtonDown(UINT flags, CPoint point) override;

  std::filesystem::path config_folder_;
  std::unique_ptr<CConfigFile> config_;
  std::string record_folder_;
  bool init_succeeded_ = false;
  CTreeCtrl tree_;
  CImageList images_;
  std::map<UINT, std::unique_ptr<CMenu>> menus_;
  std::unique_ptr<CConnectDlg> connect_dlg_;
  std::unique_ptr<CBrush> static_brush_;
  std::unique_ptr<CBrush> video_brush_;

  // Shared with the connect worker, which goes on using a session the window let go meanwhile
  // (a goodbye as soon as connected); the last holder ends it.
  std::array<std::shared_ptr<CServerSession>, kSlotCount> sessions_;
  std::array<std::uint64_t, kSlotCount> session_serials_{};
  std::array<bool, kSlotCount> slot_reserved_{};
  std::uint64_t next_serial_ = 1;
  std::array<ServerRecord, kSlotCount> servers_{};
  std::list<Credential> credentials_;
  std::map<HTREEITEM, std::unique_ptr<TreeItemData>> item_data_;
  HTREEITEM saved_item_ = nullptr;

  // ---- menus, PTZ, recording and listening ----
  std::unique_ptr<CStorageManager> storage_;
  // The storage check's worker, reading and deleting on a copy of the storage manager; joined
  // when its verdict arrives and at shutdown (after its stop flag is set).
  std::thread storage_check_;
  std::shared_ptr<std::atomic<bool>> storage_check_stop_;
  int storage_checks_done_ = 0;
  // Told when a check found room on the record drive: recordings a full disk stopped go on.
  std::shared_ptr<CRecordRoom> record_room_ = std::make_shared<CRecordRoom>();
  // The files the screens' recordings write: the storage check never deletes them.
  std::shared_ptr<CRecordingFiles> recording_files_ = std::make_shared<CRecordingFiles>();
  CToolTipCtrl tooltips_;
  PtzButtons ptz_buttons_;
  common::CSnapshotTool snapshot_;
  // The point of the last right click on the screens, in the picture's coordinates.
  CPoint menu_point_{-1, -1};

  // Connect workers; each is joined at shutdown after its stop flag wakes it.
  std::mutex jobs_lock_;  // guards jobs_
  std::list<std::pair<std::shared_ptr<ConnectJob>, std::thread>> jobs_;

  // ---- screens ----
  struct OpenJob;
  void CreateRenderer();
  // The slot an open may use: `screen` when free, else the first free visible one; -1 (after
  // string 118) when none.
  int ChooseSlot(int screen);
  int FindIdleVisibleSlot(int preferred) const;
  int FindSessionByText(const std::string& address_text) const;
  std::string ServerNameOf(std::uint32_t address, int port) const;
  bool OpenLiveOn(int session, int camera, const std::string& camera_name, int screen, int* out_screen);
  bool OpenRemoteFileOn(int session, const std::string& file_name, int camera, char drive, int screen,
                        bool record_on_start, int* out_screen);
  void RetireObjects(ScreenSlot gone);
  void ShutdownScreens();
  void UpdatePlaybackBar();
  // The video area (or the full-screen picture): background, screen texts, grid, selection.
  void PaintScreens(CDC& dc, const CRect& area, bool full_screen);
  // The cell of a slot in the picture's own coordinates; empty for a slot not shown.
  CRect CellRect(int screen, const CRect& area) const;
  CRect PictureRect() const;
  void DrawSelectionFrame(CDC& dc, const CRect& area, CPoint point);
  // The centre of a screen's cell in the grid of the picture `area`; (1, 1) for a screen not in
  // the grid.
  CPoint GridCentre(int screen, const CRect& area) const;
  // The selection frame (at the next painting) and the screen-number picture show the current
  // screen.
  void FrameCurrentScreen();
  void ShowScreenNumber();
  // The window the screens show in now: the video area, or the full-screen picture.
  CWnd* ScreenWindow();
  // The slot at a point of the picture; -1 for none (outside, or on a cell border when asked).
  int ScreenAt(const CRect& area, CPoint point, bool borders_are_none) const;
  // Hands every object to a new renderer on `target`; false (and nothing changed) when its
  // surfaces cannot be made.
  bool MoveRenderer(HWND target);
  void SetSlotsDrawing(bool visible_only_on);
  void RetitlePanes();
  void SelectScreen(CPoint point, bool full_screen);
  void DragTo(CPoint point, bool full_screen);
  void EndDrag(CPoint point, bool full_screen);
  void EraseFocusRect();
  void PlaybackCommand(UINT id);
  void AskStopAll();
  void StartOpen(std::shared_ptr<OpenJob> job);
  void FinishOpen(std::shared_ptr<OpenJob> job);
  // Wires a new client or player to this view (messages, boxes, sound, recording).
  void PrepareClient(CStreamClient& client, std::uint64_t serial);
  void OnScreenObjectMessage(UINT message, std::uint64_t serial);
  int SlotOfSerial(std::uint64_t serial) const;
  // Takes the slot's object out and has it stopped on a worker; the slot is idle afterwards.
  void RetireSlot(int screen);
  void ReapFinished(bool all);
  void ShowIdle(int screen);
  LRESULT OnStreamLost(WPARAM, LPARAM screen);
  LRESULT OnStreamEnded(WPARAM, LPARAM screen);
  LRESULT OnLocalFileEnded(WPARAM, LPARAM screen);
  void AutoPlay(HTREEITEM server_item);
  void MapScreenMessages();

  CScreenArea video_area_;
  std::unique_ptr<CFullScreenDlg> full_screen_dlg_;
  std::unique_ptr<CFont> screen_font_;
  // The last selection point, in the picture's coordinates; (1, 1) after every split change.
  CPoint select_point_{1, 1};
  bool dragging_ = false;
  bool drag_moved_ = false;
  CRect focus_rect_;  // the focus rectangle last drawn, in the picture's coordinates
  std::shared_ptr<engine::CVideoRender> render_;
  std::array<ScreenSlot, kSlotCount> slots_{};
  std::uint64_t next_screen_serial_ = 1;
  int split_ = 4;
  int current_screen_ = 0;
  bool enlarged_ = false;
  bool full_screen_ = false;
  ControlAudio audio_;
  const platform::win::TickClock* stream_clock_ = nullptr;
  std::shared_ptr<const CRecordDrives> record_drives_;
  // Open workers and the workers stopping retired objects; each is joined at shutdown.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    // Makes the worker give up what it waits for (window thread); empty for one that only stops.
    std::function<void()> cancel;
    std::uint64_t open_serial = 0;  // the open it runs, 0 for other work
  };
  std::list<Worker> screen_workers_;
  // ---- end screens ----

  // ---- relay ----
  // One per device reached by ID. The ID is taken from the moment its connect starts; the
  // connector is shared with the workers that open streams or query through it, so removing
  // the server never pulls it from under them.
  struct RelaySlot {
    std::string id;
    std::shared_ptr<CRelayConnector> connector;  // null while connecting
    std::uint64_t connecting = 0;                // the connect in flight, 0 for none
    int port_counter = 0;                        // steps the connector's local port
  };
  struct RelayJob;
  struct RelayEndpoint {
    std::string server;
    int port = 0;
    engine::relay::RelaySettings settings;
  };
  int FindRelaySlot(const std::string& id) const;
  // The relay server and LAN probe of the settings; none (after a message) when no server is set.
  std::optional<RelayEndpoint> RelayFromConfig();
  void FinishConnectById(std::shared_ptr<RelayJob> job);
  void ShowRelayServer(const std::string& id, const CRelayConnector& connector, const std::string& user,
                       const std::string& password);
  void RemoveRelayConnector(const std::string& id);
  // The local port of a relay stream on the screen slot: 5501 + 20 x slot + the slot's counter.
  int NextRelayStreamPort(int slot);
  // An open of the device's camera through its relay connector on a free screen, its client still
  // to be made; null when the device, the relay server or a screen is missing.
  std::shared_ptr<OpenJob> NewRelayOpen(const std::string& id, int camera, int screen, ScreenState kind,
                                        UINT failure_text);
  // The opens sharing `failure_told` give one failure message between them.
  bool OpenLiveRelay(const std::string& id, int camera, const std::string& camera_name, int screen, int* out_screen,
                     std::shared_ptr<bool> failure_told);
  bool RequestRemoteFilesById(HTREEITEM camera_item, const std::string& id, int camera, const std::string& date);
  std::array<RelaySlot, kSlotCount> relays_{};
  std::array<int, kSlotCount> relay_stream_counters_{};
  std::uint64_t next_relay_serial_ = 1;
  // ---- end relay ----
};

}  // namespace vantor
