#pragma once
// The backup program's main window: log in to a recorder, tick cameras in the tree, pick a day,
// a start and an end time and a destination folder, and back up. Up to four backup jobs run at
// once and the rest wait their turn; a progress bar follows the copied time, and every step is
// shown in the log line and written to the daily backup log.
//
// Network work (connecting, logging in, fetching the day's lists) runs on a worker while the
// window thread shows the wait dialog; the window thread alone starts, stops and frees jobs.

#include <array>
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
  enum class CameraState { kWaiting, kStarted, kDone, kNoRecording, kFailed };
  struct Camera {
    CameraState state = CameraState::kWaiting;
    TreeItemRecord record;
  };

  CBackupDlg(tools::ProgramFolders folders, tools::LoginRecord login, CWnd* parent = nullptr);
  ~CBackupDlg() override;

  // The percent of a run done: each running job adds the seconds it has copied past `from`
  // (nothing for frames before it, at most the range), `done` the seconds of the cameras
  // handled; 0..100, and 0 when nothing is needed.
  static int ProgressPercent(const std::vector<int>& jobSeconds, int from, int to, long long done,
                             long long needed);

  // The playback program's command line, except that the type is always 1 (record server).
  static tools::LoginRecord ParseCommandLine(const std::vector<std::string>& arguments);

  BOOL OnInitDialog() override;

  // Resets everything, then (type 1) connects and logs in with the wait dialog up, and fills
  // the tree. True when logged in (the backup button is then enabled).
  bool LoginServer(int type, const std::string& ip, int port, const std::string& user,
                   const std::string& password);
  void ResetAll();
  void OnBackup();
  void OnBrowse();
  void OnViewLog();
  void OnLoginButton();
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
  int RunningJobs() const;
  CFileBackupInterface* Job(int slot) const { return jobs_[slot].get(); }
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
  struct JobDeleter {
    // The interface's destructor is virtual: the job stops itself and lets go of its worker.
    void operator()(CFileBackupInterface* job) const { delete job; }
  };
  using JobPtr = std::unique_ptr<CFileBackupInterface, JobDeleter>;

  void OpenLog();
  bool ConnectServer(const std::string& ip, int port, const std::string& user,
                     const std::string& password);
  void AddServer(CFileBackupServerInterface& session, const _DVR_INFO& info,
                 const std::string& user, const std::string& password);
  void ClearTree();
  // Runs `work` on a worker while the wait dialog is up; returns once it has ended.
  void RunWithWaitDialog(std::function<void()> work);
  void RunWaitDialog();
  void CollectTickedCameras();
  CFileBackupServerInterface* SessionOf(const std::string& ip, int loginPort) const;
  int StartBackupStream(Camera& camera);
  void StartCameras(bool first);
  void OnJobEnd(int id, WPARAM code, bool timeEnd);
  void FinishJob(int id, bool failed);
  void FinishRunIfDone();
  void EnableButton(UINT id, bool enable);

  const tools::ProgramFolders folders_;
  tools::LoginRecord login_;
  std::array<std::unique_ptr<CFileBackupServerInterface>, kSessions> sessions_;
  std::array<JobPtr, kJobs> jobs_;
  std::vector<Camera> cameras_;
  std::vector<std::unique_ptr<TreeItemRecord>> records_;
  // Each session's lists of the run's day (index as sessions_), fetched by the start worker.
  std::array<_FI_INFO_NEW_**, kSessions> lists_{};
  int from_ = 0;
  int to_ = 0;
  std::string day_;
  std::string destination_;
  long long needed_ = 0;
  long long done_ = 0;
  int failed_ = 0;
  bool run_active_ = false;
  bool run_finished_ = false;
  std::array<int, kJobs> job_camera_{};  // the camera index each job slot copies

  std::unique_ptr<CBackupLog> log_;
  CTreeCtrl tree_;
  CDateTimeCtrl date_;
  CDateTimeCtrl from_picker_;
  CDateTimeCtrl to_picker_;
  CProgressCtrl progress_;
  CEdit log_line_;
  tools::CWaitDlg wait_;
  std::thread worker_;
};

}  // namespace backup
