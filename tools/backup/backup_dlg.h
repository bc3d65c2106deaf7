#pragma once
// The backup program's main window: log in to a recorder, tick cameras in the tree, pick a day,
// a start and an end time and a destination folder, and back up. Up to four backup jobs run at
// once and the rest wait their turn; a progress bar follows the copied time, and every step is
// shown in the log line and written to the daily backup log.
//
// Network work (connecting, logging in, fetching the day's lists, opening a job's segments) runs
// on workers, each posting its outcome back; the wait dialog stays up while a run's first jobs
// start. The window thread alone runs, stops and frees jobs; a job being opened belongs to its
// opening worker until the outcome arrives, and a stop of it shuts the opening down.

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientsdk/rv_client_sdk.h"
#include "tools/common/program_folders.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tree_ctrl.h"
#include "platform/win/event.h"
#include "tools/backup/backup_log.h"
#include "tools/common/command_line.h"
#include "tools/common/wait_dlg.h"

namespace backup {

// The record behind a tree item. The account lives only in memory, for the session's life.
struct TreeItemRecord {
  int type = 0;     // 0 server, 1 camera
  int port = 0;     // server: login port; camera: file-stream port (login port + 2)
  int channel = 0;  // 0-based
  std::string ip;
  std::string name;
  std::string user;
  std::string password;
};

class CBackupDlg : public CDialog {
 public:
  static constexpr int kSessions = 10;
  static constexpr int kJobs = 4;
  static constexpr int kDaySeconds = 86400;
  static constexpr int kWiden = 2;

  // How one ticked camera of a run fared.
  enum class CameraState { kWaiting, kOpening, kStarted, kDone, kNoRecording, kFailed };
  struct Camera {
    CameraState state = CameraState::kWaiting;
    TreeItemRecord record;
    // Why the recorder's list of the run's day was refused (RV_LIST_TAKEN: it was not): such a
    // camera is never reported complete.
    int list_refused = RV_LIST_TAKEN;
  };

  CBackupDlg(tools::ProgramFolders folders, tools::LoginRecord login, CWnd* parent = nullptr);
  ~CBackupDlg() override;

  // The percent of a run done: each running job adds the seconds it has copied past `from`
  // (nothing for frames before it, at most the range), `done` the seconds the cameras handled
  // have copied (a camera without recordings its whole range); 0..100, and 0 when nothing is
  // needed.
  static int ProgressPercent(const std::vector<int>& jobSeconds, int from, int to, long long done,
                             long long needed);

  // The playback program's command line, except that the type is always 1 (record server).
  static tools::LoginRecord ParseCommandLine(const std::vector<std::string>& arguments);

  BOOL OnInitDialog() override;

  // The longest a worker waits on a recorder (an opening's silence, a list exchange) and more.
  static constexpr std::chrono::seconds kWorkerBound{30};
  // Waits, up to `bound` in all, for the workers let go to end; false when one is still
  // running. Closing the window calls it with kWorkerBound; a program that gets false must end
  // without tearing down what such a worker may still reach.
  bool EndWorkers(std::chrono::milliseconds bound);

  // Resets everything, then (type 1) connects and logs in with the wait dialog up, and fills
  // the tree. True when logged in (the backup button is then enabled).
  bool LoginServer(int type, const std::string& ip, int port, const std::string& user,
                   const std::string& password);
  void ResetAll();
  void OnBackup();
  void OnBrowse();
  void OnViewLog();
  void OnLoginButton();
  // Closes the window as its close box does, also while the wait dialog covers it (the program
  // told to end): the wait dialog goes at its next tick.
  void CloseWindow();
  void OnTreeClick();
  void UpdateProgress();
  void Log(const std::string& text);

  // What tests read.
  CTreeCtrl& Tree() { return tree_; }
  CDateTimeCtrl& DatePicker() { return date_; }
  CDateTimeCtrl& FromPicker() { return from_picker_; }
  CDateTimeCtrl& ToPicker() { return to_picker_; }
  CProgressCtrl& Progress() { return progress_; }
  const std::vector<Camera>& Cameras() const { return cameras_; }
  // Jobs running or being opened.
  int RunningJobs() const;
  CFileBackupInterface* Job(int slot) const { return slots_[slot].job.get(); }
  // True from the backup button until the run's first jobs have started (the wait dialog's time).
  bool Starting() const { return starting_; }
  int FromSecond() const { return from_; }
  int ToSecond() const { return to_; }
  const std::string& Destination() const { return destination_; }
  const std::string& Day() const { return day_; }
  CBackupLog* BackupLog() const { return log_.get(); }
  std::string LogLineText() const;
  bool RunFinished() const { return run_finished_; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnTimer(UINT_PTR id) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnOK() override;
  void OnDestroy() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  // The interface's destructor is virtual: the last owner's release stops the job. Shared,
  // because an opening worker that the window lets go keeps the job it opens.
  using JobPtr = std::shared_ptr<CFileBackupInterface>;
  // Disconnects when the last owner (the window or a worker using the session's lists) lets go.
  using SessionPtr = std::shared_ptr<CFileBackupServerInterface>;

  // Recorder work on a worker of its own; what it returns runs on the window thread.
  struct Background {
    std::thread thread;
    std::shared_ptr<platform::win::Event> finished;  // set once the work has returned
  };
  struct JobSlot {
    enum class State { kFree, kOpening, kRunning } state = State::kFree;
    JobPtr job;
    int camera = -1;
    bool first = false;      // started by the run's first walk (its log texts)
    bool next_file = false;  // opening the job's next segment rather than its first
    unsigned serial = 0;     // matches an opening's outcome to this opening
    bool end_pending = false;  // the new segment ended before its opening's outcome arrived
    WPARAM end_code = 0;
    bool end_is_time = false;
    Background opener;
  };

  void OpenLog();
  bool ConnectServer(const std::string& ip, int port, const std::string& user,
                     const std::string& password);
  void AddServer(CFileBackupServerInterface& session, const _DVR_INFO& info,
                 const std::string& user, const std::string& password);
  void ClearTree();
  // Runs `work` on a worker while the wait dialog is up; returns once it has ended. A window
  // closing meanwhile runs `cancel` (which ends the work at once) before it waits for that.
  void RunWithWaitDialog(std::function<void()> work, const std::function<void()>& cancel);
  void Launch(Background& background, std::function<std::function<void(CBackupDlg&)>()> work);
  // Joins a finished worker; one still waiting on the recorder is let go: it holds what it
  // uses, and the window keeps it until it ends (see EndWorkers).
  void LetGo(Background& background);
  void JoinFinishedLetGo();
  // A session's lists of the run's day, and why it refused the recorder's list of each channel.
  struct DayLists {
    _FI_INFO_NEW_** heads = nullptr;
    std::array<int, 64> refused{};
  };

  void OnListsFetched(unsigned run, const std::array<DayLists, kSessions>& lists);
  void LogListRefusals();
  // `segment`: the second of the day of the segment the opening was for.
  void OnJobOpened(int id, unsigned serial, int code, int segment);
  void FreeSlot(int id);
  void UpdateStarting();
  void RunWaitDialog();
  void CollectTickedCameras();
  // The slot of the session of the camera's recorder, -1 when there is none.
  int SessionIndexOf(const TreeItemRecord& camera) const;
  // Starts opening the camera's job in a free slot (RV_OK), or the reason it cannot start.
  int StartBackupStream(Camera& camera, bool first);
  // `segment`: the second of the day of the segment that could not be opened, -1 when none was
  // found.
  void LogStartFailure(const Camera& camera, int code, bool first, int segment);
  void LogOpenFailure(const char* ip, const char* name, int segment, int code);
  void CameraNotStarted(Camera& camera, int code, bool first, int segment);
  void StartCameras(bool first);
  void OnJobEnd(int id, WPARAM code, bool timeEnd);
  void FinishJob(int id, bool failed);
  void FinishRunIfDone();
  void EnableButton(UINT id, bool enable);

  const tools::ProgramFolders folders_;
  tools::LoginRecord login_;
  std::array<SessionPtr, kSessions> sessions_;
  std::array<JobSlot, kJobs> slots_;
  std::vector<Camera> cameras_;
  std::vector<std::unique_ptr<TreeItemRecord>> records_;
  // Each session's lists of the run's day (index as sessions_), fetched by the start worker.
  std::array<DayLists, kSessions> lists_{};
  int from_ = 0;
  int to_ = 0;
  std::string day_;
  std::string destination_;
  long long needed_ = 0;
  long long done_ = 0;
  int failed_ = 0;
  bool run_active_ = false;
  bool run_finished_ = false;
  bool starting_ = false;
  // Set by CloseWindow: work still waiting on a recorder is cancelled, not waited for.
  bool closing_ = false;
  bool lists_arrived_ = false;
  unsigned run_serial_ = 0;
  unsigned open_serial_ = 0;
  Background lists_work_;
  // Workers let go while still waiting on a recorder, kept until they end.
  std::vector<Background> let_go_;

  std::unique_ptr<CBackupLog> log_;
  CTreeCtrl tree_;
  CDateTimeCtrl date_;
  CDateTimeCtrl from_picker_;
  CDateTimeCtrl to_picker_;
  CProgressCtrl progress_;
  CEdit log_line_;
  tools::CWaitDlg wait_;
  std::thread worker_;
  // Outcomes posted by workers reach the window only while it lives.
  std::shared_ptr<CBackupDlg*> alive_;
};

}  // namespace backup
