#include "tools/backup/backup_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/host_text.h"
#include "engine/protocol/frame_header.h"
#include "platform/shell/process.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"
#include "tools/backup/backup_login_dlg.h"
#include "tools/backup/backup_resources.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

int SecondOf(const platform::win::SystemTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

int SecondOfPacked(std::uint32_t packed) {
  const engine::protocol::DateTime t = engine::protocol::UnpackDateTime(packed);
  return t.hour * 3600 + t.minute * 60 + t.second;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

tools::LoginRecord CBackupDlg::ParseCommandLine(const std::vector<std::string>& arguments) {
  tools::LoginRecord record = tools::ParseCommandLine(arguments);
  if (record.HasAddress()) record.type = 1;
  return record;
}

CBackupDlg::CBackupDlg(tools::ProgramFolders folders, tools::LoginRecord login, CWnd* parent)
    : CDialog(res::kMainDialog, parent),
      folders_(std::move(folders)),
      login_(std::move(login)),
      wait_(res::kWaitDialog, res::kWaitTimer, this) {
  res::RegisterBackupResources();
  MapCommand(res::kLogin, [this] { OnLoginButton(); });
  MapCommand(res::kBrowse, [this] { OnBrowse(); });
  MapCommand(res::kViewLog, [this] { OnViewLog(); });
  MapNotify(res::kTree, NM_CLICK, [this](NMHDR*, LRESULT*) { OnTreeClick(); });
}

CBackupDlg::~CBackupDlg() {
  if (worker_.joinable()) worker_.join();
  ResetAll();
}

void CBackupDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kTree, tree_);
  DDX_Control(dx, res::kDate, date_);
  DDX_Control(dx, res::kFromTime, from_picker_);
  DDX_Control(dx, res::kToTime, to_picker_);
  DDX_Control(dx, res::kProgress, progress_);
  DDX_Control(dx, res::kLogLine, log_line_);
}

BOOL CBackupDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, res::kAboutCommand, "关于 录像备份工具");
  }
  SetIcon(platform::ui::IconHandle(res::kIcon), TRUE);
  SetIcon(platform::ui::IconHandle(res::kIcon), FALSE);
  destination_ = (folders_.data / "backup-file").string() + "/";
  SetDlgItemText(res::kFolder, destination_);
  const platform::win::SystemTime now = platform::win::GetLocalTime();
  date_.SetTime(now);
  platform::win::SystemTime midnight = now;
  midnight.hour = midnight.minute = midnight.second = 0;
  from_picker_.SetTime(midnight);
  to_picker_.SetTime(now);
  progress_.SetRange(0, 100);
  progress_.SetStep(1);
  EnableButton(res::kBackup, false);
  OpenLog();
  // The window is up before the command line's login shows its wait dialog.
  if (login_.HasAddress()) PostMessage(res::WM_BACKUP_LOGIN);
  return TRUE;
}

void CBackupDlg::EnableButton(UINT id, bool enable) {
  if (CWnd* button = GetDlgItem(static_cast<int>(id))) button->EnableWindow(enable ? TRUE : FALSE);
}

// ---- the log --------------------------------------------------------------------------------

void CBackupDlg::OpenLog() {
  log_ = std::make_unique<CBackupLog>();
  if (log_->Open(folders_.data / "backup-log") != CBackupLog::kOk) {
    std::fprintf(stderr, "Stowbox: the backup log cannot be opened in %s; logging is off.\n",
                 (folders_.data / "backup-log").c_str());
    log_.reset();
    return;
  }
  log_->WriteLine("");
  log_->WriteLine("################################");
  log_->WriteLine("##### Stowkit has started!  ######");
  log_->WriteLine("################################");
}

void CBackupDlg::Log(const std::string& text) {
  log_line_.SetWindowText(text);
  if (log_) log_->WriteLine(text);
}

std::string CBackupDlg::LogLineText() const { return log_line_.GetWindowText(); }

void CBackupDlg::OnViewLog() {
  if (!log_ || log_->GetFilePath().empty()) return;
  const std::string path = log_->GetFilePath().string();
  // Without a desktop opener the user is told where the file is, to open it by hand.
  if (!platform::shell::OpenUrl(path)) {
    MessageBox("没有可打开日志的程序。日志文件在:\n" + path, "查看", MB_OK | MB_ICONINFORMATION);
  }
}

// ---- login and the tree ---------------------------------------------------------------------

void CBackupDlg::OnLoginButton() {
  CBackupLoginDlg dialog(*this, folders_.settings, this);
  dialog.DoModal();
}

bool CBackupDlg::LoginServer(int type, const std::string& ip, int port, const std::string& user,
                             const std::string& password) {
  ResetAll();
  const bool done = type != 1 || ConnectServer(ip, port, user, password);
  if (done) EnableButton(res::kBackup, true);
  return done;
}

bool CBackupDlg::ConnectServer(const std::string& ip, int port, const std::string& user,
                               const std::string& password) {
  if (ip.empty()) return false;
  if (!common::IsSafeHostText(ip)) {
    // Not a host name or an address: it is never sent, logged or made part of a path.
    Log("服务器地址无效!");
    MessageBox("连接服务器失败!");
    return false;
  }
  if (password.size() > tools::kProtocolPasswordChars) {
    // Sending the first 12 would log in with another password than the one given.
    MessageBox("The recorder accepts passwords of at most 12 characters.", "Stowbox",
               MB_OK | MB_ICONWARNING);
    return false;
  }
  std::unique_ptr<CFileBackupServerInterface> session;
  int connect_code = RV_FAILED;
  int login_code = RV_FAILED;
  _DVR_INFO info{};
  RunWithWaitDialog([&] {
    session.reset(CRvClientSDKFacotry::OnCreateFileBackupServer());
    if (!session) return;
    connect_code = session->Connect(ip.c_str(), port, user.c_str(), password.c_str());
    if (connect_code != RV_OK) return;
    login_code = session->Login();
    if (login_code == RV_OK) session->GetDeviceInfo(&info);
  });
  if (!session) return false;
  if (connect_code != RV_OK) {
    Log(Format("%s:%d 连接服务器失败!", ip.c_str(), port));
    MessageBox("连接服务器失败!");
    session->Disconnect();
    return false;
  }
  if (login_code != RV_OK) {
    if (login_code == RV_LOGIN_REJECTED) {
      Log(Format("%s:%d 验证用户名密码失败!", ip.c_str(), port));
      MessageBox("验证用户名密码失败!");
    }
    session->Disconnect();
    return false;
  }
  AddServer(*session, info, user, password);
  sessions_[0] = std::move(session);
  return true;
}

void CBackupDlg::AddServer(CFileBackupServerInterface& session, const _DVR_INFO& info,
                           const std::string& user, const std::string& password) {
  auto server = std::make_unique<TreeItemRecord>();
  server->type = 0;
  server->port = session.GetPort();
  server->ip = session.GetIp();
  server->user = user;
  server->password = password;
  const HTREEITEM server_item = tree_.InsertItem(server->ip);
  tree_.SetItemData(server_item, reinterpret_cast<DWORD_PTR>(server.get()));
  records_.push_back(std::move(server));
  const int count = std::min<int>(info.byChannelCount, 64);
  for (int channel = 0; channel < count; ++channel) {
    const _DVR_INFO_CHANNEL& entry = info.channels[channel];
    if (entry.byPresent == 0) continue;
    auto camera = std::make_unique<TreeItemRecord>();
    camera->type = 1;
    camera->port = session.GetPort() + 2;
    camera->channel = channel;
    camera->ip = session.GetIp();
    camera->name = platform::win::GbkToUtf8(
        std::string(entry.szName, strnlen(entry.szName, sizeof entry.szName)));
    const HTREEITEM item = tree_.InsertItem(camera->name, server_item);
    tree_.SetItemData(item, reinterpret_cast<DWORD_PTR>(camera.get()));
    records_.push_back(std::move(camera));
  }
  tree_.Expand(server_item, TVE_EXPAND);
}

void CBackupDlg::ClearTree() {
  tree_.DeleteAllItems();
  records_.clear();
}

// The tree has not turned the box over yet: its cameras take the opposite of what it shows.
void CBackupDlg::OnTreeClick() {
  CPoint point;
  ::GetCursorPos(&point);
  tree_.ScreenToClient(&point);
  UINT flags = 0;
  const HTREEITEM item = tree_.HitTest(point, &flags);
  if (item == nullptr || (flags & TVHT_ONITEMSTATEICON) == 0) return;
  const auto* record = reinterpret_cast<const TreeItemRecord*>(tree_.GetItemData(item));
  if (record == nullptr || record->type != 0) return;
  const BOOL check = tree_.GetCheck(item) ? FALSE : TRUE;
  for (HTREEITEM child = tree_.GetChildItem(item); child != nullptr;
       child = tree_.GetNextSiblingItem(child)) {
    tree_.SetCheck(child, check);
  }
}

void CBackupDlg::ResetAll() {
  needed_ = done_ = 0;
  failed_ = 0;
  run_active_ = false;
  if (m_hWnd != nullptr) {
    progress_.SetPos(0);
    KillTimer(res::kProgressTimer);
    ClearTree();
    EnableButton(res::kBackup, false);
  }
  cameras_.clear();
  for (JobPtr& job : jobs_) {
    if (job) job->Stop();
    job.reset();
  }
  lists_.fill(nullptr);
  for (auto& session : sessions_) {
    if (session) session->Disconnect();
    session.reset();
  }
  records_.clear();
}

// ---- the wait dialog ------------------------------------------------------------------------

void CBackupDlg::RunWithWaitDialog(std::function<void()> work) {
  if (worker_.joinable()) worker_.join();
  wait_.SetDone(false);
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    wait_.SetDone(true);
  });
  SendMessage(res::WM_BACKUP_WAIT);
  worker_.join();
}

void CBackupDlg::RunWaitDialog() {
  if (!wait_.Done()) wait_.DoModal();
}

// ---- a backup run ---------------------------------------------------------------------------

void CBackupDlg::OnOK() { OnBackup(); }

void CBackupDlg::CollectTickedCameras() {
  cameras_.clear();
  for (HTREEITEM server = tree_.GetRootItem(); server != nullptr;
       server = tree_.GetNextSiblingItem(server)) {
    for (HTREEITEM item = tree_.GetChildItem(server); item != nullptr;
         item = tree_.GetNextSiblingItem(item)) {
      const auto* record = reinterpret_cast<const TreeItemRecord*>(tree_.GetItemData(item));
      if (record == nullptr || record->type != 1 || !tree_.GetCheck(item)) continue;
      Camera camera;
      camera.record = *record;
      cameras_.push_back(std::move(camera));
    }
  }
}

void CBackupDlg::OnBackup() {
  if (run_active_) return;
  EnableButton(res::kLogin, false);
  EnableButton(res::kBackup, false);
  const auto refuse = [this](const char* text) {
    MessageBox(text);
    EnableButton(res::kLogin, true);
    EnableButton(res::kBackup, true);
  };
  platform::win::SystemTime date, from, to;
  date_.GetTime(date);
  from_picker_.GetTime(from);
  to_picker_.GetTime(to);
  int from_second = SecondOf(from);
  int to_second = SecondOf(to);
  if (from_second >= to_second) return refuse("备份结束时间必须大于开始时间!");
  CollectTickedCameras();
  if (cameras_.empty()) return refuse("必须选择摄像机进行备份!");
  // Frames are stamped to the second: the edges of the range are taken in whole.
  from_ = std::max(0, from_second - kWiden);
  to_ = std::min(kDaySeconds, to_second + kWiden);
  destination_ = GetDlgItemText(res::kFolder);
  day_ = Format("%d%02d%02d", date.year, date.month, date.day);
  needed_ = static_cast<long long>(to_ - from_) * static_cast<long long>(cameras_.size());
  done_ = 0;
  failed_ = 0;
  run_finished_ = false;
  progress_.SetPos(0);

  // The worker only fetches the day's lists; the jobs are started here, on the window thread,
  // which alone starts, stops and frees them.
  std::array<CFileBackupServerInterface*, kSessions> sessions{};
  for (int i = 0; i < kSessions; ++i) sessions[i] = sessions_[i].get();
  std::array<_FI_INFO_NEW_**, kSessions> lists{};
  const std::string day = day_;
  RunWithWaitDialog([&sessions, &lists, day] {
    for (int i = 0; i < kSessions; ++i) {
      if (sessions[i] != nullptr) lists[i] = sessions[i]->SetDate(day.c_str());
    }
  });
  lists_ = lists;
  run_active_ = true;
  SetTimer(res::kProgressTimer, 1000);
  Log("开始备份文件!");
  StartCameras(true);
  if (RunningJobs() > 0) EnableButton(res::kLogin, true);
  FinishRunIfDone();
}

CFileBackupServerInterface* CBackupDlg::SessionOf(const std::string& ip, int loginPort) const {
  for (const auto& session : sessions_) {
    if (session && ip == session->GetIp() && session->GetPort() == loginPort) return session.get();
  }
  return nullptr;
}

int CBackupDlg::RunningJobs() const {
  return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const JobPtr& j) { return j != nullptr; }));
}

int CBackupDlg::StartBackupStream(Camera& camera) {
  const TreeItemRecord& r = camera.record;
  if (r.ip.empty()) return RV_BAD_ARGUMENT;
  CFileBackupServerInterface* session = SessionOf(r.ip, r.port - 2);
  if (session == nullptr) return RV_BAD_ARGUMENT;
  const auto index = static_cast<std::size_t>(
      std::find_if(sessions_.begin(), sessions_.end(), [session](const auto& s) { return s.get() == session; }) -
      sessions_.begin());
  _FI_INFO_NEW_** lists = lists_[index];
  // A channel without a list of the day has nothing to copy.
  if (lists == nullptr || r.channel < 0 || r.channel >= 64 || lists[r.channel] == nullptr) {
    return RV_NO_RECORDING;
  }
  const auto slot = std::find(jobs_.begin(), jobs_.end(), nullptr);
  if (slot == jobs_.end()) return RV_FAILED;
  const int id = static_cast<int>(slot - jobs_.begin());
  JobPtr job(CRvClientSDKFacotry::OnCreateFileBackupStream(id, lists[r.channel], m_hWnd));
  if (!job) return RV_NOT_CREATED;
  int code = job->Start(r.ip.c_str(), r.port, r.channel, r.name.c_str(), destination_.c_str(),
                        day_.c_str(), from_, to_);
  if (code == RV_OK) code = job->Run();
  if (code != RV_OK) {
    job->Stop();
    return code;
  }
  job_camera_[id] = static_cast<int>(&camera - cameras_.data());
  *slot = std::move(job);
  return RV_OK;
}

// Fills the free job slots from the cameras still waiting, in tree order. A camera that cannot
// start is logged once and counts as handled (its share of the progress is done).
void CBackupDlg::StartCameras(bool first) {
  for (Camera& camera : cameras_) {
    if (RunningJobs() >= kJobs) break;
    if (camera.state != CameraState::kWaiting) continue;
    const int code = StartBackupStream(camera);
    const char* ip = camera.record.ip.c_str();
    const char* name = camera.record.name.c_str();
    if (code == RV_OK) {
      camera.state = CameraState::kStarted;
      continue;
    }
    done_ += to_ - from_;
    if (code == RV_NO_RECORDING) {
      camera.state = CameraState::kNoRecording;
      Log(first ? Format("%s : %s 没有录像文件!", ip, name) : Format("%s : %s 没有文件!", ip, name));
    } else {
      camera.state = CameraState::kFailed;
      ++failed_;
      Log(first ? Format("%s : %s create backup file stream failed, error NO.%d!", ip, name, code)
                : Format("%s : %s create file stream failed, error NO.%d!", ip, name, code));
    }
  }
}

void CBackupDlg::OnJobEnd(int id, WPARAM code, bool timeEnd) {
  if (id < 0 || id >= kJobs || !jobs_[id]) return;
  const bool write_failed = code == RV_FAILED;
  if (!write_failed && !timeEnd && jobs_[id]->OpenNextFile()) return;
  FinishJob(id, write_failed);
  StartCameras(false);
  FinishRunIfDone();
}

void CBackupDlg::FinishJob(int id, bool failed) {
  JobPtr job = std::move(jobs_[id]);
  const std::string ip = job->GetIp();
  const std::string name = job->GetName();
  // The job's worker is inside this message: Stop lets it finish without waiting for it.
  job->Stop();
  job.reset();
  done_ += to_ - from_;
  Camera& camera = cameras_[static_cast<std::size_t>(job_camera_[id])];
  if (failed) {
    camera.state = CameraState::kFailed;
    ++failed_;
    Log(Format("%s : 摄像机%s 录像备份失败!", ip.c_str(), name.c_str()));
  } else {
    camera.state = CameraState::kDone;
    Log(Format("%s : 摄像机%s 录像备份完成!", ip.c_str(), name.c_str()));
  }
}

void CBackupDlg::FinishRunIfDone() {
  if (!run_active_ || RunningJobs() > 0) return;
  for (const Camera& camera : cameras_) {
    if (camera.state == CameraState::kWaiting) return;
  }
  run_active_ = false;
  run_finished_ = true;
  UpdateProgress();
  KillTimer(res::kProgressTimer);
  EnableButton(res::kLogin, true);
  EnableButton(res::kBackup, true);
  const char* text = failed_ == 0 ? "录像备份完成!" : "录像备份失败!";
  Log(text);
  MessageBox(text);
}

int CBackupDlg::ProgressPercent(const std::vector<int>& jobSeconds, int from, int to,
                                long long done, long long needed) {
  if (needed <= 0) return 0;
  const long long range = std::max(0, to - from);
  long long sum = done;
  for (const int second : jobSeconds) sum += std::clamp<long long>(second - from, 0, range);
  return static_cast<int>(std::clamp<long long>(sum * 100 / needed, 0, 100));
}

void CBackupDlg::UpdateProgress() {
  std::vector<int> seconds;
  for (const JobPtr& job : jobs_) {
    if (!job) continue;
    _DATETIME at{};
    job->GetProgress(&at);
    if (at.dwTime != 0) seconds.push_back(SecondOfPacked(at.dwTime));
  }
  const int percent = ProgressPercent(seconds, from_, to_, done_, needed_);
  if (percent >= 1) progress_.SetPos(percent);
}

// ---- other commands -------------------------------------------------------------------------

void CBackupDlg::OnBrowse() {
  std::string chosen;
  if (!platform::ui::BrowseForFolder(this, "Choose", chosen) || chosen.empty()) return;
  if (chosen.back() != '/') chosen += '/';
  destination_ = chosen + "backup-file/";
  SetDlgItemText(res::kFolder, destination_);
}

void CBackupDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == res::kAboutCommand) {
    CDialog about(res::kAboutDialog, this);
    about.DoModal();
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CBackupDlg::OnTimer(UINT_PTR id) {
  if (id == res::kProgressTimer) {
    UpdateProgress();
    return;
  }
  CDialog::OnTimer(id);
}

LRESULT CBackupDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_BACKUP_SEGMENT_END:
      OnJobEnd(static_cast<int>(lParam), wParam, false);
      return 0;
    case WM_BACKUP_TIME_END:
      OnJobEnd(static_cast<int>(lParam), wParam, true);
      return 0;
    case res::WM_BACKUP_WAIT:
      RunWaitDialog();
      return 0;
    case res::WM_BACKUP_LOGIN:
      LoginServer(1, login_.ip, login_.port, login_.user, login_.password);
      return 0;
    case res::WM_BACKUP_RAISE:
      if (IsIconic()) ShowWindow(SW_RESTORE);
      SetForegroundWindow();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}

void CBackupDlg::OnDestroy() {
  if (worker_.joinable()) worker_.join();
  ResetAll();
  if (log_) log_->Close();
  log_.reset();
  CDialog::OnDestroy();
}

}  // namespace backup
