#pragma once
// The playback program's main window: the video panes on the left, the panel of controls on the
// right and the time line of recorders, channels and hours at the bottom. It logs in to a
// recorder through RvClientSDK, opens a playback client in a free pane for each channel ticked
// in the time line, keeps every pane on one master time and drives play, pause, speeds, the day
// to play, snapshots, printing and the start of the backup program. Logins and day changes run
// on workers, which hand their results to the window thread.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientsdk/rv_client_sdk.h"
#include "engine/audio/g711_buffer.h"
#include "engine/audio/hi_voice_decoder.h"
#include "engine/audio/wave_audio.h"
#include "engine/render/video_render.h"
#include "platform/treelist/tree_list_ctrl.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "tools/common/command_line.h"
#include "tools/playback/language_text.h"
#include "tools/playback/playback_dialogs.h"
#include "tools/playback/record_calendar.h"
#include "tools/common/wait_dlg.h"

namespace playback {

class CPlaybackDlg;

// The window the panes are drawn in (window class "PLAY").
class CPlayWnd : public CWnd {
 public:
  explicit CPlayWnd(CPlaybackDlg& owner) : owner_(owner) {}

 protected:
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;

 private:
  CPlaybackDlg& owner_;
};

// One item of the time line: a recorder (type 0) or one of its channels (type 1).
struct TreeItemData {
  int type = 0;
  int port = 0;
  int channel = 0;
  std::string ip;
};

class CPlaybackDlg : public CDialog {
 public:
  static constexpr int kSessions = 10;
  static constexpr int kPanes = 64;
  static constexpr int kNoSecond = 90000;
  static constexpr int kPanelWidth = 250;
  static constexpr int kTimelineHeight = 150;
  static constexpr UINT_PTR kTimer = 1001;
  static constexpr UINT_PTR kWaitTimer = 2001;

  CPlaybackDlg(tools::ProgramFolders folders, tools::LoginRecord login, CWnd* parent = nullptr);
  ~CPlaybackDlg() override;

  BOOL OnInitDialog() override;

  // Commands (also reached through the buttons and menus).
  void OnLogin();
  void StartLogin(const tools::LoginRecord& record);
  void OnPlayPause();
  void OnFrame();
  void OnSlow();
  void OnFast();
  void OnJump();
  void OnListen();
  void OnPhoto();
  void OnPrint();
  void OnPrevMonth();
  void OnNextMonth();
  void TurnMonth(bool next);
  void OnCalendarClick(CPoint point);
  void SetSplit(int n);
  void ToggleFullScreen();
  bool StartBackupProgram();
  void OnTimelineJump(int second);
  // Shows the time under the mouse on the time line; a second below 0 hides it.
  void ShowTimeTip(int second, int x);
  // True when the channel opened or closed (the box may turn).
  bool OnChannelCheck(CTreeListItem* item);
  // True when the channel opened in a free pane; false when refused (busy, no idle pane, no
  // client).
  bool OpenChannel(const std::string& ip, int port, int channel, const std::string& name);
  void CloseChannel(const std::string& ip, int port, int channel);
  // One pass of the 1-second timer.
  void TimerPass();
  // Closes the window as its close box does, also while the wait dialog covers it (the program
  // told to end): a login or day change waiting on a recorder is cancelled, not waited for.
  void CloseWindow();

  // What tests and the video window read.
  CTreeListCtrl& Timeline() { return tree_; }
  CRecordCalendar& Calendar() { return calendar_; }
  CDateTimeCtrl& TimePicker() { return time_picker_; }
  CTimeTipDlg& TimeTip() { return time_tip_; }
  CPlayWnd& PlayWindow() { return play_wnd_; }
  engine::CVideoRender* Renderer() const { return render_.get(); }
  CFileStreamClientInterface* Client(int pane) const { return clients_[pane]; }
  bool PaneUsed(int pane) const { return used_[pane]; }
  int OpenChannels() const { return open_channels_; }
  int MasterSecond() const { return master_second_; }
  int PlayState() const { return play_state_; }
  int Speed() const { return speed_; }
  int Split() const { return split_; }
  int SelectedPane() const { return selected_; }
  int AudioPane() const { return audio_pane_; }
  bool SinglePane() const { return single_; }
  bool FullScreen() const { return full_; }
  bool LoggedIn() const { return logged_in_; }
  bool Busy() const { return login_running_ || date_change_running_; }
  const std::string& Day() const { return day_; }
  const tools::LoginRecord& Login() const { return login_; }
  const LanguageTable& Texts() const { return texts_; }
  std::string ToolTipOf(UINT control) const;
  std::string SpeedLabelText() const;
  int PaneAt(CPoint pointInMain) const;
  CRect PaneRect(int pane) const;

  // The video window's input and painting.
  void PaintPlayWindow(CDC& dc);
  void OnVideoLButtonDown(CPoint point);
  void OnVideoLButtonDblClk(CPoint point);
  void OnVideoRButtonDown(CPoint point);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnTimer(UINT_PTR id) override;
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnDestroy() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct LoginResult;
  struct DateResult;

  void Layout();
  void InitTimeline();
  void InitTooltips();
  void RefreshTexts();
  void CreateAudioOutputs();
  // A new renderer on the video window, handed to every client before the old one goes.
  bool CreateRenderer();
  void LeaveSinglePane();
  void ClearPane(int pane);
  void DisconnectAll();
  void OnLoginResult(std::unique_ptr<LoginResult> result);
  bool AddServer(CFileStreamClientServerInterface* session, const _DVR_INFO& info);
  CFileStreamClientServerInterface* FindServer(const std::string& ip, int port) const;
  void UpdateChannelLists(const std::string& ip, int port, _FI_INFO_NEW_** lists);
  void RefreshLists();
  void StartDateChange();
  void OnDateResult();
  bool SeekAll(int second);
  // Runs `open` on every client; true when any found a segment.
  static bool OpenEach(const std::vector<CFileStreamClientInterface*>& clients,
                       const std::function<bool(CFileStreamClientInterface&)>& open);
  bool PlayEarliestSegment();
  void PlayDueSegments();
  void OnPlaybackSegmentEnd(int pane);
  bool AnyPlaying() const;
  void UpdateSpeedLabel();
  // Play (2) or pause (1): the button's face and every client.
  void SetPlayOrPause(int state);
  void ApplyToClients(const std::function<void(CFileStreamClientInterface&)>& action);
  void SetDisplayAll(int show);
  void Capture(bool print);
  void ShowMonthLabel();
  void RunWaitDialog();
  // Cancels the login or day change a worker runs, so that it ends at once.
  void CancelWork();
  void JoinWorker();

  const tools::ProgramFolders folders_;
  std::string day_;
  tools::LoginRecord login_;
  LanguageTable texts_;
  std::array<std::unique_ptr<CFileStreamClientServerInterface>, kSessions> sessions_;
  std::array<CFileStreamClientInterface*, kPanes> clients_{};
  std::array<bool, kPanes> used_{};
  int open_channels_ = 0;
  int master_second_ = kNoSecond;
  int play_state_ = 2;
  int speed_ = 1;
  int audio_pane_ = -1;
  int selected_ = 0;
  CPoint select_point_{2, 2};
  int split_ = 4;
  bool single_ = false;
  bool full_ = false;
  bool logged_in_ = false;
  // Set on the window thread before a worker starts and cleared when its result arrives, so no
  // timer pass or segment-end handling touches a session while a worker uses it.
  bool date_change_running_ = false;
  bool login_running_ = false;
  // The session a login worker logs in, while login_running_; it lives until OnLoginResult.
  CFileStreamClientServerInterface* logging_in_ = nullptr;
  // From the close on, late results of workers are dropped.
  bool closing_ = false;
  std::uint64_t login_generation_ = 0;

  std::unique_ptr<engine::CVideoRender> render_;
  CPlayWnd play_wnd_;
  CRecordCalendar calendar_;
  CTreeListCtrl tree_;
  CDateTimeCtrl time_picker_;
  std::vector<std::unique_ptr<TreeItemData>> tree_data_;
  CTimeTipDlg time_tip_;
  tools::CWaitDlg wait_;
  CToolTipCtrl tooltips_;
  CMenu show_mode_menu_;
  CMenu screen_menu_;
  std::vector<std::unique_ptr<CBitmapButton>> buttons_;
  CBitmapButton* play_button_ = nullptr;

  std::unique_ptr<_G711_BUFFER> g711_;
  std::unique_ptr<CHiVoiceDecoder> voice_decoder_;
  std::array<std::unique_ptr<CWaveAudio>, 3> players_;

  // The one worker at a time (login or day change); joined before the next starts and at the
  // end. Its result reaches the window thread as a posted task holding this token.
  std::thread worker_;
  std::shared_ptr<CPlaybackDlg*> alive_;
};

}  // namespace playback
