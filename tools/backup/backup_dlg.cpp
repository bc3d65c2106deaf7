#include "tools/backup/backup_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/host_text.h"
#include "engine/protocol/frame_header.h"
#include "engine/protocol/result_codes.h"
#include "platform/shell/process.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/menu.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "platform/win/gbk.h"
#include "tools/backup/backup_login_dlg.h"
#include "tools/backup/backup_resources.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

int SecondOf(const platform::win::SystemTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

// The second of the day a job has copied up to; 0 before its first picture.
int ProgressSecond(CFileBackupInterface& job) {
  _DATETIME at{};
  job.GetProgress(&at);
  if (at.dwTime == 0) return 0;
  const engine::protocol::DateTime t = engine::protocol::UnpackDateTime(at.dwTime);
  return t.hour * 3600 + t.minute * 60 + t.second;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The reason of a refused list, as the log gives it.
const char* RefusalText(int refusal) {
  switch (refusal) {
    case RV_LIST_TOO_LARGE:
      return "超过大小上限";
    case RV_LIST_INFLATES_TOO_FAR:
      return "解压后超过大小上限";
    case RV_LIST_BAD_ENTRY:
      return "含有不允许的条目";
    case RV_LIST_NOT_RECEIVED:
      return "连接已断开";
    case RV_LIST_NO_ANSWER:
      return "录像机没有应答";
    default:
      return "无法解开";
  }
}

// Why a segment's copy failed, as the log gives it (the code of its end message).
const char* SegmentFailureText(WPARAM code) {
  switch (code) {
    case RV_FAILED:
      return "文件写入失败";
    case RV_NO_SUCH_FILE:
      return "录像机连接中断";
    case engine::protocol::kResultNoAnswer:
      return "录像机没有响应";
    default:
      return "接收失败";
  }
}

// A second of the day as the log names a segment.
std::string SegmentText(int second) {
  return Format("%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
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
      wait_(res::kWaitDialog, res::kWaitTimer, this),
      alive_(std::make_shared<CBackupDlg*>(this)) {
  res::RegisterBackupResources();
  MapCommand(res::kLogin, [this] { OnLoginButton(); });
  MapCommand(res::kBrowse, [this] { OnBrowse(); });
  MapCommand(res::kViewLog, [this] { OnViewLog(); });
  MapNotify(res::kTree, NM_CLICK, [this](NMHDR*, LRESULT*) { OnTreeClick(); });
}

CBackupDlg::~CBackupDlg() {
  if (worker_.joinable()) worker_.join();
  ResetAll();
  if (EndWorkers(kWorkerBound)) return;
  // Past the bound they own what they use; the program ends without waiting for them.
  std::fprintf(stderr, "Stowbox: %zu worker(s) still waiting on a recorder at exit\n",
               let_go_.size());
  for (Background& background : let_go_) background.thread.detach();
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

void CBackupDlg::CloseWindow() {
  if (m_hWnd == nullptr) return;
  closing_ = true;
  // The wait dialog goes now: a login under way is cancelled once its loop has ended.
  wait_.SetDone(true);
  if (wait_.RunningModal()) wait_.EndDialog(IDCANCEL);
  EndDialog(IDCANCEL);
}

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
  CFileBackupServerInterface* made = CRvClientSDKFacotry::OnCreateFileBackupServer();
  if (made == nullptr) return false;
  const SessionPtr session(made, [](CFileBackupServerInterface* s) {
    s->Disconnect();
    delete s;
  });
  int connect_code = RV_FAILED;
  int login_code = RV_FAILED;
  _DVR_INFO info{};
  RunWithWaitDialog(
      [&] {
        connect_code = session->Connect(ip.c_str(), port, user.c_str(), password.c_str());
        if (connect_code != RV_OK) return;
        login_code = session->Login();
        if (login_code == RV_OK) session->GetDeviceInfo(&info);
      },
      [&] { session->Cancel(); });
  // A login the closing window cancelled says nothing.
  if (closing_) return false;
  if (connect_code != RV_OK) {
    Log(Format("%s:%d 连接服务器失败!", ip.c_str(), port));
    MessageBox("连接服务器失败!");
    return false;
  }
  if (login_code != RV_OK) {
    if (login_code == RV_LOGIN_REJECTED) {
      Log(Format("%s:%d 验证用户名密码失败!", ip.c_str(), port));
      MessageBox("验证用户名密码失败!");
    }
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
  // A run cut short by a new login or the window's close is not left unexplained in the log.
  if (run_active_ && m_hWnd != nullptr) Log("录像备份已停止!");
  needed_ = done_ = 0;
  failed_ = 0;
  run_active_ = false;
  if (starting_) wait_.SetDone(true);
  starting_ = false;
  ++run_serial_;
  // A day's lists still being fetched are given up: the fetch ends at once, and its late
  // outcome is dropped (another run's serial).
  if (lists_work_.thread.joinable() && !lists_work_.finished->Wait(std::chrono::milliseconds(0))) {
    for (const SessionPtr& session : sessions_) {
      if (session) session->Cancel();
    }
  }
  LetGo(lists_work_);
  if (m_hWnd != nullptr) {
    progress_.SetPos(0);
    KillTimer(res::kProgressTimer);
    ClearTree();
    EnableButton(res::kBackup, false);
  }
  cameras_.clear();
  for (int id = 0; id < kJobs; ++id) FreeSlot(id);
  lists_.fill({});
  // A session whose lists a worker still walks stays with that worker until it ends.
  for (SessionPtr& session : sessions_) session.reset();
  records_.clear();
}

// ---- the wait dialog ------------------------------------------------------------------------

void CBackupDlg::RunWithWaitDialog(std::function<void()> work, const std::function<void()>& cancel) {
  if (worker_.joinable()) worker_.join();
  wait_.SetDone(false);
  worker_ = std::thread([this, work = std::move(work)] {
    work();
    wait_.SetDone(true);
  });
  SendMessage(res::WM_BACKUP_WAIT);
  // The window closed while the work waits on the recorder: it ends once cancelled.
  if (closing_) cancel();
  worker_.join();
}

void CBackupDlg::RunWaitDialog() {
  if (!wait_.Done() && !closing_) wait_.DoModal();
}

void CBackupDlg::Launch(Background& background,
                        std::function<std::function<void(CBackupDlg&)>()> work) {
  LetGo(background);
  auto finished = std::make_shared<platform::win::Event>(platform::win::EventReset::kManual);
  background.finished = finished;
  std::weak_ptr<CBackupDlg*> alive = alive_;
  background.thread = std::thread([work = std::move(work), finished, alive] {
    std::function<void(CBackupDlg&)> apply = work();
    finished->Set();
    platform::ui::PostToGuiThread([alive, apply = std::move(apply)] {
      if (auto owner = alive.lock()) apply(**owner);
    });
  });
}

void CBackupDlg::LetGo(Background& background) {
  JoinFinishedLetGo();
  if (!background.thread.joinable()) return;
  if (background.finished->Wait(std::chrono::milliseconds(0))) {
    background.thread.join();
    return;
  }
  let_go_.push_back(std::move(background));
}

void CBackupDlg::JoinFinishedLetGo() {
  std::erase_if(let_go_, [](Background& background) {
    if (!background.finished->Wait(std::chrono::milliseconds(0))) return false;
    background.thread.join();
    return true;
  });
}

bool CBackupDlg::EndWorkers(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (Background& background : let_go_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    background.finished->Wait(std::max(left, std::chrono::milliseconds(0)));
  }
  JoinFinishedLetGo();
  return let_go_.empty();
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

  // The day's lists come from a worker; the wait dialog stays up until the first jobs have
  // started, each opened on a worker of its own.
  std::array<SessionPtr, kSessions> sessions = sessions_;
  const std::string day = day_;
  const unsigned run = ++run_serial_;
  run_active_ = true;
  starting_ = true;
  lists_arrived_ = false;
  wait_.SetDone(false);
  Launch(lists_work_, [sessions, day, run]() -> std::function<void(CBackupDlg&)> {
    std::array<DayLists, kSessions> lists{};
    for (int i = 0; i < kSessions; ++i) {
      if (!sessions[i]) continue;
      lists[i].heads = sessions[i]->SetDate(day.c_str());
      for (int c = 0; c < 64; ++c) lists[i].refused[c] = sessions[i]->GetListRefusal(c);
    }
    return [run, lists](CBackupDlg& dlg) { dlg.OnListsFetched(run, lists); };
  });
  SendMessage(res::WM_BACKUP_WAIT);
  FinishRunIfDone();
}

void CBackupDlg::OnListsFetched(unsigned run, const std::array<DayLists, kSessions>& lists) {
  if (run != run_serial_ || !run_active_) return;
  LetGo(lists_work_);
  lists_ = lists;
  lists_arrived_ = true;
  SetTimer(res::kProgressTimer, 1000);
  Log("开始备份文件!");
  LogListRefusals();
  StartCameras(true);
  UpdateStarting();
}

// A camera whose list of the day was refused is logged with the reason; whatever an earlier
// download of the day lets it copy, it is not complete.
void CBackupDlg::LogListRefusals() {
  for (Camera& camera : cameras_) {
    const int session = SessionIndexOf(camera.record);
    const int channel = camera.record.channel;
    if (session < 0 || channel < 0 || channel >= 64) continue;
    const DayLists& lists = lists_[static_cast<std::size_t>(session)];
    camera.list_refused = lists.refused[static_cast<std::size_t>(channel)];
    if (camera.list_refused == RV_LIST_TAKEN) continue;
    const bool fetched =
        camera.list_refused != RV_LIST_NOT_RECEIVED && camera.list_refused != RV_LIST_NO_ANSWER;
    Log(Format(fetched ? "%s : %s 录像文件列表被拒绝: %s!" : "%s : %s 录像文件列表获取失败: %s!",
               camera.record.ip.c_str(), camera.record.name.c_str(),
               RefusalText(camera.list_refused)));
  }
}

// The wait dialog ends once no first job is still opening and the slots are full or no camera
// waits; a run whose cameras all failed to start ends here too.
void CBackupDlg::UpdateStarting() {
  if (!starting_ || !lists_arrived_) return;
  for (const JobSlot& slot : slots_) {
    if (slot.state == JobSlot::State::kOpening) return;
  }
  const bool waiting = std::any_of(cameras_.begin(), cameras_.end(),
                                   [](const Camera& c) { return c.state == CameraState::kWaiting; });
  if (waiting && RunningJobs() < kJobs) return;
  starting_ = false;
  wait_.SetDone(true);
  if (RunningJobs() > 0) EnableButton(res::kLogin, true);
  // A run that ended while starting says so once the wait dialog has gone (see OnBackup).
  if (!wait_.RunningModal()) FinishRunIfDone();
}

int CBackupDlg::SessionIndexOf(const TreeItemRecord& camera) const {
  for (int i = 0; i < kSessions; ++i) {
    const SessionPtr& session = sessions_[static_cast<std::size_t>(i)];
    // A camera's record holds the file-stream port, login port + 2.
    if (session && camera.ip == session->GetIp() && session->GetPort() == camera.port - 2) return i;
  }
  return -1;
}

int CBackupDlg::RunningJobs() const {
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const JobSlot& slot) {
    return slot.state != JobSlot::State::kFree;
  }));
}

int CBackupDlg::StartBackupStream(Camera& camera, bool first) {
  const TreeItemRecord& r = camera.record;
  if (r.ip.empty()) return RV_BAD_ARGUMENT;
  const int session = SessionIndexOf(r);
  if (session < 0) return RV_BAD_ARGUMENT;
  const auto index = static_cast<std::size_t>(session);
  _FI_INFO_NEW_** lists = lists_[index].heads;
  // A channel without a list of the day has nothing to copy.
  if (lists == nullptr || r.channel < 0 || r.channel >= 64 || lists[r.channel] == nullptr) {
    return RV_NO_RECORDING;
  }
  const auto free = std::find_if(slots_.begin(), slots_.end(), [](const JobSlot& slot) {
    return slot.state == JobSlot::State::kFree;
  });
  if (free == slots_.end()) return RV_FAILED;
  const int id = static_cast<int>(free - slots_.begin());
  JobPtr job(CRvClientSDKFacotry::OnCreateFileBackupStream(id, lists[r.channel], m_hWnd));
  if (!job) return RV_NOT_CREATED;
  JobSlot& slot = *free;
  slot.state = JobSlot::State::kOpening;
  slot.job = job;
  slot.camera = static_cast<int>(&camera - cameras_.data());
  slot.first = first;
  slot.next_file = false;
  slot.serial = ++open_serial_;
  slot.end_pending = false;
  camera.state = CameraState::kOpening;
  const SessionPtr owner = sessions_[index];
  const std::string ip = r.ip, name = r.name, folder = destination_, day = day_;
  const int port = r.port, channel = r.channel, from = from_, to = to_, serial = static_cast<int>(slot.serial);
  // The session stays with the worker: its lists are what the job walks.
  Launch(slot.opener, [job, owner, ip, port, channel, name, folder, day, from, to, id,
                       serial]() -> std::function<void(CBackupDlg&)> {
    const int code = job->Start(ip.c_str(), port, channel, name.c_str(), folder.c_str(),
                                day.c_str(), from, to);
    const int segment = job->GetSegmentStart();
    return [id, serial, code, segment](CBackupDlg& dlg) {
      dlg.OnJobOpened(id, static_cast<unsigned>(serial), code, segment);
    };
  });
  return RV_OK;
}

void CBackupDlg::LogStartFailure(const Camera& camera, int code, bool first, int segment) {
  const char* ip = camera.record.ip.c_str();
  const char* name = camera.record.name.c_str();
  if (segment >= 0 && code != RV_NO_RECORDING) {
    LogOpenFailure(ip, name, segment, code);
  } else if (code == RV_NO_RECORDING) {
    Log(first ? Format("%s : %s 没有录像文件!", ip, name) : Format("%s : %s 没有文件!", ip, name));
  } else {
    Log(first ? Format("%s : %s create backup file stream failed, error NO.%d!", ip, name, code)
              : Format("%s : %s create file stream failed, error NO.%d!", ip, name, code));
  }
}

// Fills the free job slots from the cameras still waiting, in tree order. A camera that cannot
// start is logged once and counts as handled (its share of the progress is done).
void CBackupDlg::StartCameras(bool first) {
  for (Camera& camera : cameras_) {
    if (RunningJobs() >= kJobs) break;
    if (camera.state != CameraState::kWaiting) continue;
    const int code = StartBackupStream(camera, first);
    if (code != RV_OK) CameraNotStarted(camera, code, first, -1);
  }
}

// A camera without recordings in the range has nothing to copy: its share is done. One that
// failed to start copied nothing; so did one whose list was refused, of which it is not known
// whether it has recordings (its refusal is logged).
void CBackupDlg::CameraNotStarted(Camera& camera, int code, bool first, int segment) {
  if (code == RV_NO_RECORDING && camera.list_refused == RV_LIST_TAKEN) {
    camera.state = CameraState::kNoRecording;
    done_ += to_ - from_;
    LogStartFailure(camera, code, first, segment);
    return;
  }
  camera.state = CameraState::kFailed;
  ++failed_;
  if (code != RV_NO_RECORDING) LogStartFailure(camera, code, first, segment);
}

// The outcome of a job's opening: its first segment (then the window runs it) or its next one
// (run already by the opening).
void CBackupDlg::OnJobOpened(int id, unsigned serial, int code, int segment) {
  if (id < 0 || id >= kJobs) return;
  JobSlot& slot = slots_[id];
  if (slot.state != JobSlot::State::kOpening || slot.serial != serial) return;
  LetGo(slot.opener);
  Camera& camera = cameras_[static_cast<std::size_t>(slot.camera)];
  const bool first = slot.first;
  if (slot.next_file) {
    slot.state = JobSlot::State::kRunning;
    if (code != RV_OK) {
      // No further segment in the range: the camera is done. A segment that could not be
      // opened leaves it failed.
      const bool failed = code != RV_NO_RECORDING;
      if (failed) LogOpenFailure(slot.job->GetIp(), slot.job->GetName(), segment, code);
      FinishJob(id, failed);
      StartCameras(false);
      FinishRunIfDone();
      return;
    }
  } else {
    if (code == RV_OK) code = slot.job->Run();
    if (code != RV_OK) {
      FreeSlot(id);
      // The job found its first segment unless it had no range or recording to copy.
      const bool named = code != RV_BAD_ARGUMENT && code != RV_NO_RECORDING;
      CameraNotStarted(camera, code, first, named ? segment : -1);
      StartCameras(first && starting_);
      UpdateStarting();
      FinishRunIfDone();
      return;
    }
    slot.state = JobSlot::State::kRunning;
    camera.state = CameraState::kStarted;
  }
  if (slot.end_pending) {
    slot.end_pending = false;
    OnJobEnd(id, slot.end_code, slot.end_is_time);
  }
  UpdateStarting();
}

void CBackupDlg::FreeSlot(int id) {
  JobSlot& slot = slots_[id];
  // A job being opened is stopped as well: its opening is shut down and returns at once, and
  // the job opens, writes or names no file after it.
  if (slot.job) slot.job->Stop();
  LetGo(slot.opener);
  slot.job.reset();
  slot.state = JobSlot::State::kFree;
  slot.camera = -1;
  slot.end_pending = false;
}

void CBackupDlg::OnJobEnd(int id, WPARAM code, bool timeEnd) {
  if (id < 0 || id >= kJobs) return;
  JobSlot& slot = slots_[id];
  if (slot.state == JobSlot::State::kFree) return;
  if (slot.state == JobSlot::State::kOpening) {
    // The new segment's worker ended before the opening's outcome came: handled on its arrival.
    slot.end_pending = true;
    slot.end_code = code;
    slot.end_is_time = timeEnd;
    return;
  }
  // A segment that ended failed names itself and its reason; one that ended whole, its file.
  const bool failed = code != 0;
  if (failed) {
    Log(Format("%s : 摄像机%s 录像段 %s 备份失败: %s, error NO.%d!", slot.job->GetIp(),
               slot.job->GetName(), SegmentText(slot.job->GetSegmentStart()).c_str(),
               SegmentFailureText(code), static_cast<int>(code)));
  } else if (const char* file = slot.job->GetOutputPath()) {
    Log(Format("%s : 摄像机%s 录像段 %s 已保存: %s", slot.job->GetIp(), slot.job->GetName(),
               SegmentText(slot.job->GetSegmentStart()).c_str(), file));
  }
  if (!failed && !timeEnd) {
    // The next segment is opened on a worker; the one that sent this ends once it is handled.
    slot.state = JobSlot::State::kOpening;
    slot.next_file = true;
    slot.serial = ++open_serial_;
    slot.end_pending = false;
    const JobPtr job = slot.job;
    const int session = SessionIndexOf(cameras_[static_cast<std::size_t>(slot.camera)].record);
    const SessionPtr owner = session >= 0 ? sessions_[static_cast<std::size_t>(session)] : nullptr;
    const int serial = static_cast<int>(slot.serial);
    Launch(slot.opener, [job, owner, id, serial]() -> std::function<void(CBackupDlg&)> {
      // The job tells a range without further segments from a segment it could not open.
      const int result = job->OpenNextFile() ? RV_OK : job->GetOpenResult();
      const int segment = job->GetSegmentStart();
      return [id, serial, result, segment](CBackupDlg& dlg) {
        dlg.OnJobOpened(id, static_cast<unsigned>(serial), result, segment);
      };
    });
    return;
  }
  FinishJob(id, failed);
  StartCameras(false);
  FinishRunIfDone();
}

void CBackupDlg::LogOpenFailure(const char* ip, const char* name, int segment, int code) {
  Log(Format("%s : 摄像机%s 录像段 %s 打开失败, error NO.%d!", ip, name, SegmentText(segment).c_str(),
             code));
}

void CBackupDlg::FinishJob(int id, bool failed) {
  const std::string ip = slots_[id].job->GetIp();
  const std::string name = slots_[id].job->GetName();
  const int camera_index = slots_[id].camera;
  // Copied from an earlier list of the day: what the refused one held may be missing.
  failed = failed || cameras_[static_cast<std::size_t>(camera_index)].list_refused != RV_LIST_TAKEN;
  // A failed camera counts what it copied; a finished one its whole range.
  const int range = to_ - from_;
  done_ += failed ? std::clamp(ProgressSecond(*slots_[id].job) - from_, 0, range) : range;
  // The job's worker may be inside this message: Stop lets it finish without waiting for it.
  FreeSlot(id);
  Camera& camera = cameras_[static_cast<std::size_t>(camera_index)];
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
  if (!run_active_ || !lists_arrived_ || RunningJobs() > 0) return;
  for (const Camera& camera : cameras_) {
    if (camera.state == CameraState::kWaiting) return;
  }
  // The wait dialog goes before the final box: the run finishes once its loop has ended
  // (OnBackup comes back here).
  if (wait_.RunningModal()) {
    wait_.SetDone(true);
    wait_.EndDialog(IDOK);
    return;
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
  for (const JobSlot& slot : slots_) {
    if (slot.job) seconds.push_back(ProgressSecond(*slot.job));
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
  alive_.reset();
  if (log_) log_->Close();
  log_.reset();
  CDialog::OnDestroy();
}

}  // namespace backup
