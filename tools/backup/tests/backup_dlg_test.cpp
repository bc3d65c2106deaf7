// The backup window against the simulated recorder: the login from the command line and from
// the login dialog, the tree's check boxes, a backup of two cameras read back from the AVI files,
// four jobs at a time with the rest queued, cameras without recordings, refused ranges, the log,
// the progress, the folder and about dialogs, and a second start.

#include "tools/backup/backup_dlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <poll.h>
#include <signal.h>

#include "platform/shell/process.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/private_profile.h"
#include "platform/win/single_instance.h"
#include "clientsdk/list_archive.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/avi_read_back.h"
#include "platform/net/tcp.h"
#include "platform/ui/messages.h"
#include "testing/sim/device/tcp_server.h"
#include "testing/sim/recorder/sim_recorder.h"
#include "testing/tools/arg_recorder/arg_record.h"
#include "tools/backup/backup_login_dlg.h"
#include "tools/backup/backup_resources.h"
#include "tools/common/instance_link.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
namespace uitest = platform::ui::test;
using namespace std::chrono_literals;

constexpr const char* kDay = "20261212";
constexpr const char* kPassword = "Secr3tPw";
constexpr int kSegment = 8 * 3600;  // 08:00:00, 10 s on every recorded channel
constexpr int kFrames = 250;
constexpr int kRecorded = 6;         // channels 0..5 have recordings, channel 6 none
constexpr int kChannels = 7;

constexpr const char* kEarlierDay = "20261205";  // channel 0 only, 09:00:00, numbers from 500

sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = kPassword;
  o.channels = kChannels;
  const sim::SimRecording clip = sim::SimClipRecording(kDay, 8, 0, 0, kFrames, 0, 5);
  for (int c = 0; c < kRecorded; ++c) {
    o.lists[kDay][c] = sim::SimListRecord(8, 0, 0, 10, false);
    o.files[sim::SimDvfPath('C', kDay, c, 8, 0, 0)] = clip;
  }
  o.lists[kEarlierDay][0] = sim::SimListRecord(9, 0, 0, 10, false);
  o.files[sim::SimDvfPath('C', kEarlierDay, 0, 9, 0, 0)] =
      sim::SimClipRecording(kEarlierDay, 9, 0, 0, kFrames, 500);
  return o;
}

platform::win::SystemTime Clock(int second) {
  platform::win::SystemTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 12;
  t.hour = static_cast<std::uint16_t>(second / 3600);
  t.minute = static_cast<std::uint16_t>(second / 60 % 60);
  t.second = static_cast<std::uint16_t>(second % 60);
  return t;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool HasBox(const std::string& text) {
  for (const auto& box : uitest::MessageBoxes()) {
    if (box.text == text) return true;
  }
  return false;
}

class BackupWindowTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    recorder_ = std::make_unique<sim::SimRecorder>(recordings_);
    ASSERT_TRUE(recorder_->listening());
  }

  void TearDown() override {
    dialog_.reset();
    recorder_.reset();
    ProgramFolderTest::TearDown();
  }

  tools::LoginRecord Record() const {
    return CBackupDlg::ParseCommandLine(
        {"Stowbox", "-c", "0", "127.0.0.1", std::to_string(recorder_->port()), "admin", kPassword});
  }

  CBackupDlg& Open(const tools::LoginRecord& record) {
    dialog_ = std::make_unique<CBackupDlg>(tools::ProgramFolders{folder(), folder(), folder()}, record);
    EXPECT_TRUE(dialog_->Create(res::kMainDialog, nullptr));
    dialog_->ShowWindow(SW_SHOW);
    return *dialog_;
  }

  // Logged in to the recorder, or through another port in front of it.
  CBackupDlg& LoggedIn(std::uint16_t port = 0) {
    tools::LoginRecord record = Record();
    if (port != 0) record.port = port;
    CBackupDlg& d = Open(record);
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return d.Tree().GetRootItem() != nullptr; }, 15000));
    return d;
  }

  std::vector<HTREEITEM> Cameras(CBackupDlg& d) {
    std::vector<HTREEITEM> items;
    for (HTREEITEM i = d.Tree().GetChildItem(d.Tree().GetRootItem()); i != nullptr;
         i = d.Tree().GetNextSiblingItem(i)) {
      items.push_back(i);
    }
    return items;
  }

  // Ticks the first `count` cameras and sets the day and the range.
  void Prepare(CBackupDlg& d, std::vector<int> channels, int from, int to) {
    const auto cameras = Cameras(d);
    for (int c : channels) d.Tree().SetCheck(cameras[static_cast<std::size_t>(c)], TRUE);
    d.DatePicker().SetTime(Clock(0));
    d.FromPicker().SetTime(Clock(from));
    d.ToPicker().SetTime(Clock(to));
  }

  void PressBackup(CBackupDlg& d) { d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kBackup, BN_CLICKED)); }

  // As a user does it: digits typed into a picker, a click on an item's check box, a click on
  // the backup button.
  static void TypeInto(CWnd& picker, const std::string& digits) {
    uitest::Click(picker.m_hWnd, 4, 12);
    uitest::TypeText(picker.m_hWnd, digits);
    uitest::ProcessEventsUntilIdle();
  }
  static void ClickCheckBox(CBackupDlg& d, HTREEITEM item) {
    CRect label;
    ASSERT_TRUE(d.Tree().GetItemRect(item, &label, TRUE));
    uitest::Click(d.Tree().m_hWnd, label.left - 11, label.CenterPoint().y);
    uitest::ProcessEventsUntilIdle();
  }
  static void ClickButton(CDialog& d, UINT id) {
    CWnd* button = d.GetDlgItem(static_cast<int>(id));
    CRect area;
    button->GetClientRect(&area);
    uitest::Click(button->m_hWnd, area.CenterPoint().x, area.CenterPoint().y);
  }
  static void ClickBackup(CBackupDlg& d) { ClickButton(d, res::kBackup); }

  bool ButtonEnabled(CBackupDlg& d, UINT id) { return d.GetDlgItem(static_cast<int>(id))->IsWindowEnabled() != FALSE; }

  fs::path FileOf(int channel) const {
    char name[96];
    std::snprintf(name, sizeof name, "camera %02d/%s-080000-%02d.avi", channel + 1, kDay, channel + 1);
    return folder() / "backup-file" / "127.0.0.1" / kDay / name;
  }

  std::string LogText(CBackupDlg& d) { return ReadAll(d.BackupLog()->GetFilePath()); }

  // The day's list of an earlier download for the channel (from 0), of one 10 s segment at
  // 08:00:00, in the recorder's per-channel form where `per_channel`.
  void WriteEarlierList(int channel, bool per_channel) const {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", channel + 1);
    const fs::path list = folder() / "backup-filelist" /
                          ("127.0.0.1-" + std::to_string(recorder_->port())) / kDay / number /
                          "filelist";
    fs::create_directories(list.parent_path());
    const sim::RecBytes record = sim::SimListRecord(8, 0, 0, 10, per_channel);
    std::ofstream(list, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()),
               static_cast<std::streamsize>(record.size()));
  }

  const sim::SimRecorderOptions recordings_ = Recordings();
  uitest::UiTestScope ui_;
  std::unique_ptr<sim::SimRecorder> recorder_;
  std::unique_ptr<CBackupDlg> dialog_;
};

TEST_F(BackupWindowTest, CommandLineLogsInAtOnceWithTheRecorderAndItsCamerasInTheTree) {
  EXPECT_EQ(Record().type, 1);  // whatever the command line says
  CBackupDlg& d = LoggedIn();
  EXPECT_EQ(d.Tree().GetItemText(d.Tree().GetRootItem()), "127.0.0.1");
  const auto cameras = Cameras(d);
  ASSERT_EQ(cameras.size(), static_cast<std::size_t>(kChannels));
  EXPECT_EQ(d.Tree().GetItemText(cameras[0]), "Camera 1");
  EXPECT_TRUE(ButtonEnabled(d, res::kBackup));
  EXPECT_EQ(d.GetWindowText(), "录像备份工具V2.0");
  EXPECT_EQ(d.GetDlgItemText(res::kFolder), (folder() / "backup-file").string() + "/");
  platform::win::SystemTime from;
  d.FromPicker().GetTime(from);
  EXPECT_EQ(from.hour * 3600 + from.minute * 60 + from.second, 0);
  const std::string log = LogText(d);
  EXPECT_NE(log.find("##### Stowkit has started!  ######\n"), std::string::npos);
  // The account is kept for the session only: never in a file of the program folder.
  for (const auto& entry : fs::recursive_directory_iterator(folder())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadAll(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
}

TEST_F(BackupWindowTest, AWrongPasswordIsLoggedAndShown) {
  tools::LoginRecord record = Record();
  record.password = "wrong";
  CBackupDlg& d = Open(record);
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return HasBox("验证用户名密码失败!"); }, 15000));
  EXPECT_EQ(d.Tree().GetRootItem(), nullptr);
  EXPECT_FALSE(ButtonEnabled(d, res::kBackup));
  EXPECT_EQ(d.LogLineText(), "127.0.0.1:" + std::to_string(recorder_->port()) + " 验证用户名密码失败!");
}

TEST_F(BackupWindowTest, AnAddressThatIsNoHostNameIsNeverUsed) {
  tools::LoginRecord record = Record();
  record.ip = "-o;x/..";
  CBackupDlg& d = Open(record);
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return HasBox("连接服务器失败!"); }, 5000));
  EXPECT_EQ(d.LogLineText(), "服务器地址无效!");
  EXPECT_TRUE(recorder_->Requests().empty());
}

TEST_F(BackupWindowTest, TickingAServerTurnsItsCamerasToTheOppositeOfItsStateBeforeTheClick) {
  CBackupDlg& d = LoggedIn();
  const HTREEITEM server = d.Tree().GetRootItem();
  const auto cameras = Cameras(d);
  d.Tree().SetCheck(cameras[1], TRUE);
  CRect label;
  ASSERT_TRUE(d.Tree().GetItemRect(server, &label, TRUE));
  const CPoint box(label.left - 11, label.CenterPoint().y);
  for (const BOOL expected : {TRUE, FALSE}) {
    uitest::Click(d.Tree().m_hWnd, box.x, box.y);
    uitest::ProcessEventsUntilIdle();
    EXPECT_EQ(d.Tree().GetCheck(server), expected);
    for (HTREEITEM camera : cameras) EXPECT_EQ(d.Tree().GetCheck(camera), expected);
  }
  // A camera's own box turns only that camera.
  CRect camera_label;
  ASSERT_TRUE(d.Tree().GetItemRect(cameras[2], &camera_label, TRUE));
  uitest::Click(d.Tree().m_hWnd, camera_label.left - 11, camera_label.CenterPoint().y);
  uitest::ProcessEventsUntilIdle();
  EXPECT_TRUE(d.Tree().GetCheck(cameras[2]));
  EXPECT_FALSE(d.Tree().GetCheck(cameras[3]));
}

TEST_F(BackupWindowTest, TwoCamerasAreCopiedIntoAviFilesHoldingTheWidenedRange) {
  CBackupDlg& d = LoggedIn();
  Prepare(d, {0, 1}, kSegment + 3, kSegment + 5);
  PressBackup(d);
  EXPECT_EQ(d.FromSecond(), kSegment + 1);
  EXPECT_EQ(d.ToSecond(), kSegment + 7);
  EXPECT_EQ(d.Day(), kDay);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.Progress().GetPos(), 100);
  EXPECT_TRUE(HasBox("录像备份完成!"));
  EXPECT_TRUE(ButtonEnabled(d, res::kBackup));

  // From the key frame at the widened start (picture 25) through the last picture of the
  // widened end second (199).
  const auto& frames = recordings_.files.at(sim::SimDvfPath('C', kDay, 0, 8, 0, 0)).frames;
  std::vector<std::vector<std::uint8_t>> expected;
  for (const auto& f : frames) {
    const std::uint32_t ms = f.time_stamp - sim::kSimRecordingClockStart;
    if (!f.audio && ms >= 1000 && ms < 8000) expected.push_back(f.payload);
  }
  ASSERT_EQ(expected.size(), 175u);
  for (int channel : {0, 1}) {
    const auto back = test_media::ReadAvi(FileOf(channel));
    ASSERT_TRUE(back.opened) << FileOf(channel);
    const auto video = back.Video();
    ASSERT_EQ(video.size(), expected.size());
    for (std::size_t i = 0; i < video.size(); ++i) ASSERT_EQ(video[i].bytes, expected[i]) << i;
    EXPECT_FALSE(back.Audio().empty());
  }
  EXPECT_FALSE(fs::exists(FileOf(2)));

  const std::string log = LogText(d);
  for (const char* line : {"  开始备份文件!\n", "  127.0.0.1 : 摄像机Camera 1 录像备份完成!\n",
                           "  127.0.0.1 : 摄像机Camera 2 录像备份完成!\n", "  录像备份完成!\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(d.LogLineText(), "录像备份完成!");
  if (const char* picture = std::getenv("STOWBOX_SCREENSHOT")) {
    EXPECT_TRUE(uitest::GrabWindow(d.m_hWnd).SavePng(picture));
  }
}

// As a user does it: the day typed into the date picker, the range typed into the two time
// pickers, the camera ticked and Backup pressed with the mouse.
TEST_F(BackupWindowTest, ARangeTypedIntoThePickersIsBackedUpFromTheDayPicked) {
  CBackupDlg& d = LoggedIn();
  TypeInto(d.DatePicker(), "20261205");
  TypeInto(d.FromPicker(), "090003");
  TypeInto(d.ToPicker(), "090005");
  // The drop-down calendar picks the day too: one day on and back again.
  CRect date;
  d.DatePicker().GetClientRect(&date);
  for (const UINT key : {VK_RIGHT, VK_LEFT}) {
    uitest::Click(d.DatePicker().m_hWnd, date.right - 6, date.CenterPoint().y);
    uitest::ProcessEventsUntilIdle();
    uitest::PressKey(d.DatePicker().m_hWnd, key);
    uitest::PressKey(d.DatePicker().m_hWnd, VK_RETURN);
    uitest::ProcessEventsUntilIdle();
  }
  EXPECT_EQ(d.DatePicker().GetWindowText(), "2026-12-05");
  EXPECT_EQ(d.FromPicker().GetWindowText(), "09:00:03");
  EXPECT_EQ(d.ToPicker().GetWindowText(), "09:00:05");
  const HTREEITEM camera = Cameras(d)[0];
  ClickCheckBox(d, camera);
  ASSERT_TRUE(d.Tree().GetCheck(camera));
  ClickBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.Day(), kEarlierDay);
  EXPECT_EQ(d.FromSecond(), 9 * 3600 + 1);
  EXPECT_EQ(d.ToSecond(), 9 * 3600 + 7);
  const fs::path file =
      folder() / "backup-file" / "127.0.0.1" / kEarlierDay / "camera 01" / "20261205-090000-01.avi";
  const auto back = test_media::ReadAvi(file);
  ASSERT_TRUE(back.opened) << file;
  EXPECT_EQ(back.Video().size(), 175u);
  EXPECT_EQ(d.LogLineText(), "录像备份完成!");
}

TEST_F(BackupWindowTest, FourJobsRunAtOnceAndTheFifthStartsWhenOneEnds) {
  CBackupDlg& d = LoggedIn();
  Prepare(d, {0, 1, 2, 3, 4, 5}, kSegment, kSegment + 2);
  // The first four stall after a few pictures, so they are still running when looked at.
  recorder_->SetMode(sim::SimFileMode::kStall, 5);
  uitest::VirtualClock clock;
  PressBackup(d);
  ASSERT_EQ(d.Cameras().size(), 6u);
  // The jobs open on workers; the run is starting until the first four run.
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !d.Starting(); }, 20000));
  EXPECT_EQ(d.RunningJobs(), CBackupDlg::kJobs);
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(d.Cameras()[c].state,
              c < 4 ? CBackupDlg::CameraState::kStarted : CBackupDlg::CameraState::kWaiting) << c;
  }
  EXPECT_TRUE(ButtonEnabled(d, res::kLogin));
  EXPECT_FALSE(ButtonEnabled(d, res::kBackup));
  // Once a second the bar shows the copied time: each stalled job has its pictures up to
  // 08:00:00.16 in, 2 s of the widened 07:59:58 to 08:00:04, so 4 x 2 of 6 x 6 seconds.
  EXPECT_TRUE(uitest::ProcessEventsUntil(
      [&] {
        clock.Advance(1000);
        return d.Progress().GetPos() == 22;
      },
      10000))
      << d.Progress().GetPos();
  recorder_->SetMode(sim::SimFileMode::kNormal, 0);
  // Job 0 reaches the end of the range, as its worker reports it.
  d.SendMessage(WM_BACKUP_TIME_END, 0, 0);
  EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kDone);
  EXPECT_TRUE(uitest::ProcessEventsUntil(
      [&] { return d.Cameras()[4].state != CBackupDlg::CameraState::kOpening; }, 20000));
  EXPECT_EQ(d.Cameras()[4].state, CBackupDlg::CameraState::kStarted);
  EXPECT_EQ(d.Cameras()[5].state, CBackupDlg::CameraState::kWaiting);
  EXPECT_EQ(d.RunningJobs(), CBackupDlg::kJobs);
  // Camera 5 runs through; camera 6 takes its slot and runs through too.
  ASSERT_TRUE(uitest::ProcessEventsUntil(
      [&] { return d.Cameras()[5].state == CBackupDlg::CameraState::kDone; }, 30000));
  EXPECT_TRUE(fs::exists(FileOf(4)));
  EXPECT_TRUE(fs::exists(FileOf(5)));
  EXPECT_EQ(d.RunningJobs(), 3);
  EXPECT_FALSE(d.RunFinished());
  // A stalled job whose file cannot be written whole is logged as failed and the run does not
  // end as done.
  for (int slot = 1; slot < 4; ++slot) d.SendMessage(WM_BACKUP_SEGMENT_END, slot == 1 ? RV_FAILED : 0, slot);
  // The two others look for a next segment on their workers and find none.
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 20000));
  EXPECT_EQ(d.Cameras()[1].state, CBackupDlg::CameraState::kFailed);
  const std::string log = LogText(d);
  EXPECT_NE(log.find("  127.0.0.1 : 摄像机Camera 2 录像段 08:00:00 备份失败: 文件写入失败, error "
                     "NO.10100!\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("  127.0.0.1 : 摄像机Camera 2 录像备份失败!\n"), std::string::npos);
  EXPECT_EQ(log.find("  录像备份完成!\n"), std::string::npos);
  EXPECT_FALSE(HasBox("录像备份完成!"));
  EXPECT_TRUE(HasBox("录像备份失败!"));
  // The failed camera copied 2 s of its 6 (up to its stall at 08:00:00), the others all 6.
  EXPECT_EQ(d.Progress().GetPos(), (5 * 6 + 2) * 100 / 36);
}

// Copies bytes both ways between two connected sockets until either side ends.
void Pump(int a, int b) {
  std::uint8_t buffer[16384];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, 200) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      std::size_t got = 0;
      const int from = i == 0 ? a : b;
      if (platform::net::RecvSome(from, buffer, sizeof buffer, &got, 0ms) != platform::net::IoStatus::kOk) return;
      if (platform::net::SendAll(i == 0 ? b : a, buffer, got) != platform::net::IoStatus::kOk) return;
    }
  }
}

// The recorder seen through a front whose file port says nothing until the gate opens (a
// recorder slow to open files), on ports of its own (login port Q, file port Q + 2).
class SlowFileFront {
 public:
  explicit SlowFileFront(std::uint16_t recorder) : recorder_(recorder) {
    for (int attempt = 0; attempt < 50 && !login_; ++attempt) {
      auto files = std::make_unique<sim::TcpServer>("127.0.0.1", 0, [this](int fd) { Files(fd); });
      if (!files->listening() || files->port() < 3) continue;
      auto login = std::make_unique<sim::TcpServer>("127.0.0.1", files->port() - 2,
                                                    [this](int fd) { Relay(fd, recorder_); });
      if (!login->listening()) continue;
      files_ = std::move(files);
      login_ = std::move(login);
    }
  }
  ~SlowFileFront() {
    Open();
    if (login_) login_->Stop();
    if (files_) files_->Stop();
  }
  std::uint16_t port() const { return login_ ? login_->port() : 0; }
  int waiting() const { return waiting_.load(); }
  void Open() { open_.store(true); }
  bool opened() const { return open_.load(); }

 private:
  void Files(int fd) {
    ++waiting_;
    while (!open_.load()) std::this_thread::sleep_for(10ms);
    --waiting_;
    Relay(fd, static_cast<std::uint16_t>(recorder_ + 2));
  }
  static void Relay(int fd, std::uint16_t port) {
    auto peer = platform::net::ConnectTcp("127.0.0.1", port, 5s);
    if (peer.error == platform::net::ConnectError::kNone) Pump(fd, peer.socket.fd());
  }

  const std::uint16_t recorder_;
  std::atomic<bool> open_{false};
  std::atomic<int> waiting_{0};
  std::unique_ptr<sim::TcpServer> files_;
  std::unique_ptr<sim::TcpServer> login_;
};

// Opening a job's file waits on the recorder on a worker: the window handles its messages
// meanwhile, keeps the run starting (the wait dialog's time), and the job starts once the
// recorder answers.
TEST_F(BackupWindowTest, TheWindowStaysResponsiveWhileARecorderIsSlowToOpenAFile) {
  SlowFileFront front(recorder_->port());
  ASSERT_NE(front.port(), 0);
  CBackupDlg& d = LoggedIn(front.port());
  ASSERT_NE(d.Tree().GetRootItem(), nullptr);
  Prepare(d, {0}, kSegment, kSegment + 2);
  // Were the window to wait for the open, the recorder would answer after 3 s.
  std::thread opener([&front] {
    for (int i = 0; i < 300 && !front.opened(); ++i) std::this_thread::sleep_for(10ms);
    front.Open();
  });
  PressBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return front.waiting() == 1; }, 15000));
  bool handled = false;
  platform::ui::PostToGuiThread([&] { handled = true; });
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return handled; }, 2000));
  EXPECT_FALSE(front.opened()) << "the posted message waited for the recorder";
  EXPECT_TRUE(d.Starting());
  EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kOpening);
  EXPECT_FALSE(ButtonEnabled(d, res::kBackup));
  front.Open();
  opener.join();
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kDone);
  EXPECT_TRUE(fs::exists(FileOf(0)));
}

// This process's TCP links whose far end is the port (a client's: the simulators in this
// process are at the near end of theirs).
int LinksTo(std::uint16_t port) {
  std::set<std::string> mine;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(e.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) mine.insert(target.substr(8, target.size() - 9));
  }
  char far[8];
  std::snprintf(far, sizeof far, ":%04X", port);
  int links = 0;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, near_end, far_end, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> near_end >> far_end >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (far_end.ends_with(far) && mine.contains(inode)) ++links;
  }
  return links;
}

// Closing the window while a job's file is still being opened (the recorder says nothing on its
// file port) does not leave the opening behind: once the window is gone, no worker of it holds
// the job or the session, and nothing of it is linked to the recorder any more.
TEST_F(BackupWindowTest, ClosingWhileAFileIsBeingOpenedLeavesNothingOfTheWindowRunning) {
  SlowFileFront front(recorder_->port());
  ASSERT_NE(front.port(), 0);
  CBackupDlg& d = LoggedIn(front.port());
  ASSERT_NE(d.Tree().GetRootItem(), nullptr);
  Prepare(d, {0}, kSegment, kSegment + 2);
  PressBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return front.waiting() == 1; }, 15000));
  EXPECT_EQ(LinksTo(front.port()), 1);      // the session
  EXPECT_EQ(LinksTo(front.port() + 2), 1);  // the file being opened
  d.SendMessage(WM_CLOSE);
  uitest::ProcessEventsUntilIdle();
  dialog_.reset();
  EXPECT_EQ(LinksTo(front.port()), 0);
  EXPECT_EQ(LinksTo(front.port() + 2), 0);
}

// A run with a failed camera ends with the bar at what was copied: the camera whose file the
// recorder refuses copied nothing, so one camera of two is half the run.
TEST_F(BackupWindowTest, AfterAFailedRunTheBarShowsWhatWasCopied) {
  sim::SimRecorderOptions refusing = Recordings();
  refusing.files.erase(sim::SimDvfPath('C', kDay, 1, 8, 0, 0));
  recorder_ = std::make_unique<sim::SimRecorder>(refusing);
  CBackupDlg& d = LoggedIn();
  Prepare(d, {0, 1}, kSegment, kSegment + 2);
  PressBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kDone);
  EXPECT_EQ(d.Cameras()[1].state, CBackupDlg::CameraState::kFailed);
  EXPECT_TRUE(HasBox("录像备份失败!"));
  EXPECT_EQ(d.Progress().GetPos(), 50);
}

// A camera whose second segment the recorder refuses (it has no such file) is not done: the
// log names the segment that could not be opened, and the bar ends at what was copied (the
// first segment's two seconds from the widened 15:59:58, 3 s of 84).
TEST_F(BackupWindowTest, ASegmentThatCannotBeOpenedFailsTheCameraAndIsNamed) {
  constexpr int kFirst = 16 * 3600;
  sim::SimRecorderOptions o = Recordings();
  o.lists[kDay][0] = sim::SimListRecord(16, 0, 0, 40, false);
  const sim::RecBytes second = sim::SimListRecord(16, 0, 40, 40, false);
  o.lists[kDay][0].insert(o.lists[kDay][0].end(), second.begin(), second.end());
  o.files[sim::SimDvfPath('C', kDay, 0, 16, 0, 0)] = sim::SimClipRecording(kDay, 16, 0, 0, 50);
  recorder_ = std::make_unique<sim::SimRecorder>(o);
  CBackupDlg& d = LoggedIn();
  TypeInto(d.DatePicker(), kDay);
  TypeInto(d.FromPicker(), "160000");
  TypeInto(d.ToPicker(), "160120");
  ClickCheckBox(d, Cameras(d)[0]);
  ClickBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.FromSecond(), kFirst - 2);
  EXPECT_EQ(d.ToSecond(), kFirst + 82);
  EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kFailed);
  EXPECT_EQ(d.LogLineText(), "录像备份失败!");
  const fs::path camera = folder() / "backup-file" / "127.0.0.1" / kDay / "camera 01";
  EXPECT_TRUE(fs::exists(camera / (std::string(kDay) + "-160000-01.avi")));
  EXPECT_FALSE(fs::exists(camera / (std::string(kDay) + "-160040-01.avi")));
  const std::string log = LogText(d);
  EXPECT_NE(log.find("  127.0.0.1 : 摄像机Camera 1 录像段 16:00:40 打开失败, error NO.10104!\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("  127.0.0.1 : 摄像机Camera 1 录像备份失败!\n"), std::string::npos);
  EXPECT_EQ(log.find("录像备份完成!"), std::string::npos);
  EXPECT_TRUE(HasBox("录像备份失败!"));
  EXPECT_FALSE(HasBox("录像备份完成!"));
  EXPECT_EQ(d.Progress().GetPos(), 3);
}

// Camera 1 recorded two segments, 16:00:00 (2 s of pictures) and 16:00:40 (10 s), the second
// held back by the recorder on its first opening.
class HeldSegmentTest : public BackupWindowTest {
 protected:
  void SetUp() override {
    BackupWindowTest::SetUp();
    sim::SimRecorderOptions o = Recordings();
    o.lists[kDay][0] = sim::SimListRecord(16, 0, 0, 40, false);
    const sim::RecBytes second = sim::SimListRecord(16, 0, 40, 40, false);
    o.lists[kDay][0].insert(o.lists[kDay][0].end(), second.begin(), second.end());
    o.files[sim::SimDvfPath('C', kDay, 0, 16, 0, 0)] = sim::SimClipRecording(kDay, 16, 0, 0, 50);
    o.files[sim::SimDvfPath('C', kDay, 0, 16, 0, 40)] = sim::SimClipRecording(kDay, 16, 0, 40, 250);
    recorder_ = std::make_unique<sim::SimRecorder>(o);
    ASSERT_TRUE(recorder_->listening());
    recorder_->HoldOpenings(sim::SimDvfPath('C', kDay, 0, 16, 0, 40), 1);
  }

  // Camera 1 from 16:00:00 to 16:01:20, typed and clicked as a user does.
  void BackUpCameraOne(CBackupDlg& d) {
    TypeInto(d.DatePicker(), kDay);
    TypeInto(d.FromPicker(), "160000");
    TypeInto(d.ToPicker(), "160120");
    ClickCheckBox(d, Cameras(d)[0]);
    ClickBackup(d);
  }

  fs::path CameraFolder() const { return folder() / "backup-file" / "127.0.0.1" / kDay / "camera 01"; }
  fs::path SecondFile() const { return CameraFolder() / (std::string(kDay) + "-160040-01.avi"); }
  std::set<std::string> FilesOfCamera() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(CameraFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> WholeFiles() const {
    return {std::string(kDay) + "-160000-01.avi", std::string(kDay) + "-160040-01.avi"};
  }
};

// The job of the first run is let go by a new login while its second segment's opening waits on
// the recorder: the opening is shut down at once, and when the recorder answers it at last
// nothing of the first run writes or replaces a file of the second run.
TEST_F(HeldSegmentTest, AJobLetGoByANewLoginNeverWritesAfterIt) {
  CBackupDlg& d = LoggedIn();
  BackUpCameraOne(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return recorder_->HeldOpenings() == 1; }, 30000));

  uitest::DriveModal(res::kLoginDialog, [&](CDialog& login) {
    login.SetDlgItemText(res::kAddressEdit, "127.0.0.1");
    login.SetDlgItemText(res::kPortEdit, std::to_string(recorder_->port()));
    login.SetDlgItemText(res::kPasswordEdit, kPassword);
    ClickButton(login, res::kLoginOk);
  });
  ClickButton(d, res::kLogin);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.Tree().GetRootItem() != nullptr; }, 15000));
  EXPECT_TRUE(uitest::ModalsLeftOpen().empty());
  EXPECT_NE(LogText(d).find("  录像备份已停止!\n"), std::string::npos);

  ClickCheckBox(d, Cameras(d)[0]);
  ClickBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.LogLineText(), "录像备份完成!");
  const auto whole = test_media::ReadAvi(SecondFile());
  ASSERT_TRUE(whole.opened);
  ASSERT_EQ(whole.Video().size(), 250u);
  const auto size = fs::file_size(SecondFile());

  // The first run's opening was shut down with the login (well before the client's own 10 s
  // time-out); the recorder answers it at last, were it still waiting, and every worker the
  // first run let go has ended.
  EXPECT_TRUE(recorder_->WaitHeldOpeningsGivenUp(1, 2000ms * SUITE_TIME_SCALE));
  recorder_->ReleaseHeldOpenings();
  ASSERT_TRUE(d.EndWorkers(30s));
  EXPECT_EQ(fs::file_size(SecondFile()), size);
  EXPECT_EQ(test_media::ReadAvi(SecondFile()).Video().size(), 250u);
  // The first run's whole 16:00:00 keeps its name; the second run's copy of it takes the next.
  std::set<std::string> expected = WholeFiles();
  expected.insert(std::string(kDay) + "-160000-01-2.avi");
  EXPECT_EQ(FilesOfCamera(), expected);
}

// Closed while a segment's opening waits on the recorder, the window shuts the opening down,
// logs that the backup stopped, and leaves only the files it finished.
TEST_F(HeldSegmentTest, ClosingWhileASegmentOpensStopsTheBackupAndLeavesOnlyFinishedFiles) {
  CBackupDlg& d = LoggedIn();
  BackUpCameraOne(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return recorder_->HeldOpenings() == 1; }, 30000));
  const fs::path log = d.BackupLog()->GetFilePath();
  d.SendMessage(WM_CLOSE);
  uitest::ProcessEventsUntilIdle();
  // The window's end waits for the workers it let go: they end at once.
  const auto closing = std::chrono::steady_clock::now();
  dialog_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 2000ms * SUITE_TIME_SCALE);
  EXPECT_TRUE(recorder_->WaitHeldOpeningsGivenUp(1, 2000ms * SUITE_TIME_SCALE));
  recorder_->ReleaseHeldOpenings();
  EXPECT_NE(ReadAll(log).find("  录像备份已停止!\n"), std::string::npos);
  EXPECT_EQ(FilesOfCamera(), std::set<std::string>{std::string(kDay) + "-160000-01.avi"});
}

// Told to close while the day's list request waits on a recorder that never answers it, the
// window cancels the fetch and ends at once: the backup is logged as stopped, never complete,
// and nothing is copied or said after the close.
TEST_F(BackupWindowTest, ClosingWhileTheDaysListIsFetchedCancelsItAndEndsAtOnce) {
  sim::SimRecorderOptions o = Recordings();
  o.list_fault = sim::SimListFault::kUnanswered;
  recorder_ = std::make_unique<sim::SimRecorder>(o);
  CBackupDlg& d = LoggedIn();
  const fs::path log = d.BackupLog()->GetFilePath();
  TypeInto(d.DatePicker(), kDay);
  TypeInto(d.FromPicker(), "080000");
  TypeInto(d.ToPicker(), "080010");
  ClickCheckBox(d, Cameras(d)[0]);
  const std::size_t boxes = uitest::MessageBoxes().size();
  std::chrono::steady_clock::time_point closing;
  uitest::DriveModal(res::kWaitDialog, [&](CDialog&) {
    ASSERT_TRUE(uitest::ProcessEventsUntil(
        [&] {
          const auto requests = recorder_->Requests();
          return std::any_of(requests.begin(), requests.end(),
                             [](const auto& r) { return r.command == 200; });
        },
        30000));
    // As the program told to end closes its window.
    closing = std::chrono::steady_clock::now();
    d.CloseWindow();
  });
  ClickBackup(d);
  uitest::ProcessEventsUntilIdle();
  dialog_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 2000ms * SUITE_TIME_SCALE);
  EXPECT_TRUE(uitest::ModalsLeftOpen().empty()) << "the wait dialog stayed after the close";
  EXPECT_EQ(uitest::MessageBoxes().size(), boxes);
  const std::string text = ReadAll(log);
  EXPECT_NE(text.find("  录像备份已停止!\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("录像备份完成!"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(folder() / "backup-file" / "127.0.0.1"));
}

// A day's list that the program refuses (over the size cap, inflating past it, naming entries
// besides the lists) is logged with its reason, and the camera is not reported complete, nor
// as one without recordings. One with a list of an earlier download is still copied from it.
TEST_F(BackupWindowTest, ARefusedListIsLoggedWithItsReasonAndItsCameraIsNotComplete) {
  struct Case {
    const char* what;
    std::function<void(sim::SimRecorderOptions&)> make;
    bool earlier_list;  // channel 1 has a list from an earlier download of the day
    const char* reason;
  };
  const Case cases[] = {
      {"entries besides the lists", [](auto& o) { o.hostile_archive = true; }, false,
       "含有不允许的条目"},
      {"a .tar.gz inflating past the cap",
       [](auto& o) {
         o.archive = sim::SimArchiveKind::kTarGz;
         o.tar_zero_tail = clientsdk::kMaxTarBytes + (64u << 20);
       },
       false, "解压后超过大小上限"},
      {"a channel list over the cap",
       [](auto& o) {
         o.device_type = 210;
         o.lists[kDay][0] = sim::RecBytes(clientsdk::kMaxListFileBytes + 24, 1);
         o.lists[kDay][1] = sim::SimListRecord(8, 0, 0, 10, true);
       },
       false, "超过大小上限"},
      {"entries besides the lists, an earlier list", [](auto& o) { o.extra_archive_files = true; },
       true, "含有不允许的条目"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_.reset();
    sim::SimRecorderOptions o = Recordings();
    c.make(o);
    recorder_ = std::make_unique<sim::SimRecorder>(o);
    if (c.earlier_list) WriteEarlierList(0, false);
    CBackupDlg& d = LoggedIn();
    const std::size_t logged = LogText(d).size();
    const std::size_t boxes = uitest::MessageBoxes().size();
    Prepare(d, {0, 1}, kSegment, kSegment + 2);
    PressBackup(d);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 60000));
    const std::string log = LogText(d).substr(logged);
    EXPECT_NE(log.find("  127.0.0.1 : Camera 1 录像文件列表被拒绝: " + std::string(c.reason) + "!\n"),
              std::string::npos) << log;
    EXPECT_EQ(log.find("Camera 1 没有录像文件!"), std::string::npos) << log;
    EXPECT_EQ(log.find("摄像机Camera 1 录像备份完成!"), std::string::npos) << log;
    EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kFailed);
    EXPECT_EQ(fs::exists(FileOf(0)), c.earlier_list);
    ASSERT_EQ(uitest::MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(uitest::MessageBoxes().back().text, "录像备份失败!");
  }
}

// A day's list that cannot be fetched (the recorder gone after the login, its answer cut off by
// a close or a reset, a request never answered) fails its camera with the reason, never "no
// recordings" nor complete, and a list of an earlier download of the day is not used. With
// per-channel lists, a channel whose list came whole before the cut is copied.
TEST_F(BackupWindowTest, AListThatCannotBeFetchedFailsItsCameraWithTheReasonAndNoEarlierList) {
  struct Case {
    const char* what;
    sim::SimListFault fault;
    bool per_channel;
    std::vector<int> failing;  // of the ticked channels 0 and 1
    const char* reason;
  };
  const Case cases[] = {
      {"the recorder gone after the login", sim::SimListFault::kDropAfterLogin, false, {0, 1},
       "连接已断开"},
      {"the archive cut off by a close", sim::SimListFault::kCutByClose, false, {0, 1},
       "连接已断开"},
      {"the archive cut off by a reset", sim::SimListFault::kCutByReset, false, {0, 1},
       "连接已断开"},
      {"the request never answered", sim::SimListFault::kUnanswered, false, {0, 1},
       "录像机没有应答"},
      {"the second channel's list cut off by a reset", sim::SimListFault::kCutByReset, true, {1},
       "连接已断开"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_.reset();
    fs::remove_all(folder() / "backup-file");
    sim::SimRecorderOptions o = Recordings();
    o.list_fault = c.fault;
    if (c.per_channel) {
      o.device_type = 210;
      o.lists[kDay].clear();
      for (int channel : {0, 1}) o.lists[kDay][channel] = sim::SimListRecord(8, 0, 0, 10, true);
    }
    recorder_ = std::make_unique<sim::SimRecorder>(o);
    // Lists of an earlier download of the day, for both channels.
    for (int channel : {0, 1}) WriteEarlierList(channel, c.per_channel);
    CBackupDlg& d = LoggedIn();
    const std::size_t logged = LogText(d).size();
    const std::size_t boxes = uitest::MessageBoxes().size();
    Prepare(d, {0, 1}, kSegment, kSegment + 2);
    PressBackup(d);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 60000));
    const std::string log = LogText(d).substr(logged);
    for (int channel : {0, 1}) {
      const std::string camera = "Camera " + std::to_string(channel + 1);
      const bool fails =
          std::find(c.failing.begin(), c.failing.end(), channel) != c.failing.end();
      EXPECT_EQ(log.find("  127.0.0.1 : " + camera + " 录像文件列表获取失败: " + c.reason + "!\n") !=
                    std::string::npos,
                fails) << camera << "\n" << log;
      EXPECT_EQ(log.find(camera + " 没有录像文件!"), std::string::npos) << log;
      EXPECT_EQ(log.find("摄像机" + camera + " 录像备份完成!") == std::string::npos, fails) << log;
      EXPECT_EQ(d.Cameras()[static_cast<std::size_t>(channel)].state,
                fails ? CBackupDlg::CameraState::kFailed : CBackupDlg::CameraState::kDone);
      EXPECT_EQ(fs::exists(FileOf(channel)), !fails) << camera;
    }
    ASSERT_EQ(uitest::MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(uitest::MessageBoxes().back().text, "录像备份失败!");
    EXPECT_EQ(d.LogLineText(), "录像备份失败!");
  }
}

// Every failure names the camera, the segment and the reason: a first segment the recorder
// refuses, one it resets after 100 of its frames, one it falls silent in. A recorder that closes
// the stream after 100 frames has ended that file: it is complete and the log names it. Each run
// ends with its box once the wait dialog has gone.
TEST_F(BackupWindowTest, EveryFailureNamesItsCameraSegmentAndReasonAndTheWaitBoxGoesFirst) {
  struct Case {
    const char* what;
    std::function<void(sim::SimRecorderOptions&)> make;
    std::string line;  // logged
    bool started;
    bool complete;
  };
  const std::string saved = "  127.0.0.1 : 摄像机Camera 1 录像段 08:00:00 已保存: ";
  const Case cases[] = {
      {"the first segment refused",
       [](auto& o) { o.files.erase(sim::SimDvfPath('C', kDay, 0, 8, 0, 0)); },
       "  127.0.0.1 : 摄像机Camera 1 录像段 08:00:00 打开失败, error NO.10104!\n", false, false},
      {"a reset after 100 frames",
       [](auto& o) {
         o.mode = sim::SimFileMode::kResetAfter;
         o.mode_frames = 100;
       },
       "  127.0.0.1 : 摄像机Camera 1 录像段 08:00:00 备份失败: 录像机连接中断, error NO.10104!\n",
       true, false},
      {"silence after 100 frames",
       [](auto& o) {
         o.mode = sim::SimFileMode::kStall;
         o.mode_frames = 100;
       },
       "  127.0.0.1 : 摄像机Camera 1 录像段 08:00:00 备份失败: 录像机没有响应, error NO.10507!\n",
       true, false},
      {"a close after 100 frames",
       [](auto& o) {
         o.mode = sim::SimFileMode::kCloseAfter;
         o.mode_frames = 100;
       },
       saved + FileOf(0).string() + "\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_.reset();
    fs::remove_all(folder() / "backup-file");
    sim::SimRecorderOptions o = Recordings();
    c.make(o);
    recorder_ = std::make_unique<sim::SimRecorder>(o);
    CBackupDlg& d = LoggedIn();
    const std::size_t logged = LogText(d).size();
    TypeInto(d.DatePicker(), kDay);
    TypeInto(d.FromPicker(), "080000");
    TypeInto(d.ToPicker(), "080010");
    ClickCheckBox(d, Cameras(d)[0]);
    // The wait dialog stays up until the run's first job has started (its done flag); no box
    // may come while it is on the screen.
    bool box_beside_wait = false;
    uitest::DriveModal(res::kWaitDialog, [&](CDialog& wait) {
      const std::size_t before = uitest::MessageBoxes().size();
      uitest::ProcessEventsUntil(
          [&] {
            box_beside_wait = box_beside_wait || uitest::MessageBoxes().size() > before;
            return static_cast<tools::CWaitDlg&>(wait).Done() || box_beside_wait;
          },
          30000);
      uitest::ProcessEventsUntilIdle();
      box_beside_wait = box_beside_wait || uitest::MessageBoxes().size() > before;
    });
    ClickBackup(d);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 60000));
    const std::string log = LogText(d).substr(logged);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    const char* end = c.complete ? "录像备份完成!" : "录像备份失败!";
    // A camera whose job started ends with its own line.
    if (c.started) {
      EXPECT_NE(log.find(std::string("  127.0.0.1 : 摄像机Camera 1 ") + end + "\n"),
                std::string::npos) << log;
    }
    EXPECT_EQ(d.LogLineText(), end);
    ASSERT_FALSE(uitest::MessageBoxes().empty());
    EXPECT_EQ(uitest::MessageBoxes().back().text, end);
    EXPECT_FALSE(box_beside_wait) << "the wait dialog stayed beside the final box";
    // A file cut short is not left under its name, nor under its temporary one.
    EXPECT_EQ(fs::exists(FileOf(0)), c.complete);
    EXPECT_FALSE(fs::exists(FileOf(0).string() + ".part"));
    if (c.complete) {
      // 100 frames: 84 pictures and 16 sound frames.
      EXPECT_EQ(test_media::ReadAvi(FileOf(0)).Video().size(), 84u);
    }
  }
}

// A backup never writes through a link planted where its temporary file would go, and a later
// backup of the same segment never replaces the earlier file: each takes the next free name and
// the log names it.
TEST_F(BackupWindowTest, ABackupNeverReplacesAnEarlierFileNorWritesThroughAPlantedLink) {
  CBackupDlg& d = LoggedIn();
  const fs::path notes = folder() / "notes.txt";
  std::ofstream(notes) << "notes";
  const std::string stem = FileOf(0).string().substr(0, FileOf(0).string().size() - 4);
  const struct {
    const char* what;
    fs::path planted;  // a link to the notes
    int from;          // the range typed, 2 s from there
    fs::path written;
    std::size_t pictures;  // from the key frame before the widened start through the range
  } runs[] = {
      {"a link in place of the temporary file", FileOf(0).string() + ".part", kSegment + 3,
       stem + "-2.avi", 175},
      {"an earlier file and a link in place of the next name's temporary file",
       stem + "-3.avi.part", kSegment + 6, stem + "-4.avi", 150},
  };
  std::map<fs::path, std::string> earlier;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    fs::create_directories(run.planted.parent_path());
    fs::create_symlink(notes, run.planted);
    const std::size_t logged = LogText(d).size();
    Prepare(d, {0}, run.from, run.from + 2);
    PressBackup(d);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
    EXPECT_EQ(d.LogLineText(), "录像备份完成!");
    EXPECT_TRUE(ReadAll(notes) == "notes") << "written through the link planted as a file";
    EXPECT_TRUE(fs::is_symlink(run.planted));
    for (const auto& [file, bytes] : earlier) {
      EXPECT_TRUE(ReadAll(file) == bytes) << file << " was replaced";
    }
    EXPECT_FALSE(fs::exists(FileOf(0)));
    const auto back = test_media::ReadAvi(run.written);
    ASSERT_TRUE(back.opened) << run.written;
    EXPECT_EQ(back.Video().size(), run.pictures);
    const std::string log = LogText(d).substr(logged);
    EXPECT_NE(log.find("  127.0.0.1 : 摄像机Camera 1 录像段 08:00:00 已保存: " +
                       run.written.string() + "\n"),
              std::string::npos) << log;
    earlier[run.written] = ReadAll(run.written);
  }
}

TEST_F(BackupWindowTest, ACameraWithoutRecordingsIsLoggedAndTheOthersStillRun) {
  CBackupDlg& d = LoggedIn();
  Prepare(d, {6, 0}, kSegment, kSegment + 1);
  PressBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.Cameras()[0].state, CBackupDlg::CameraState::kDone);
  EXPECT_EQ(d.Cameras()[1].state, CBackupDlg::CameraState::kNoRecording);
  EXPECT_TRUE(fs::exists(FileOf(0)));
  const std::string log = LogText(d);
  EXPECT_NE(log.find("  127.0.0.1 : Camera 7 没有录像文件!\n"), std::string::npos);
  EXPECT_NE(log.find("  录像备份完成!\n"), std::string::npos);
  EXPECT_EQ(d.Progress().GetPos(), 100);
}

TEST_F(BackupWindowTest, RangesAndSelectionsThatCannotBeBackedUpAreRefused) {
  CBackupDlg& d = LoggedIn();
  const struct {
    std::vector<int> cameras;
    int from;
    int to;
    const char* box;
  } cases[] = {{{0}, 10 * 3600, 10 * 3600, "备份结束时间必须大于开始时间!"},
               {{0}, 11 * 3600, 10 * 3600, "备份结束时间必须大于开始时间!"},
               {{}, 10 * 3600, 11 * 3600, "必须选择摄像机进行备份!"}};
  for (const auto& c : cases) {
    for (HTREEITEM camera : Cameras(d)) d.Tree().SetCheck(camera, FALSE);
    Prepare(d, c.cameras, c.from, c.to);
    PressBackup(d);
    ASSERT_FALSE(uitest::MessageBoxes().empty());
    EXPECT_EQ(uitest::MessageBoxes().back().text, c.box);
    EXPECT_EQ(d.RunningJobs(), 0);
    EXPECT_TRUE(ButtonEnabled(d, res::kBackup));
    EXPECT_TRUE(ButtonEnabled(d, res::kLogin));
  }
  EXPECT_TRUE(recorder_->FileRequests().empty());
}

TEST(BackupProgress, CountsOnlyWhatLiesInsideTheRange) {
  const struct {
    std::vector<int> seconds;
    long long done;
    long long needed;
    int percent;
  } cases[] = {
      {{}, 0, 0, 0},
      {{150}, 0, 200, 25},
      // Pictures before the widened start add nothing rather than a negative amount.
      {{50, 150}, 0, 200, 25},
      // Nor past the end.
      {{900}, 100, 200, 100},
      {{900, 900}, 200, 200, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CBackupDlg::ProgressPercent(c.seconds, 100, 200, c.done, c.needed), c.percent);
  }
}

TEST_F(BackupWindowTest, TheLoginDialogStaysOpenOnAWrongPasswordAndFillsTheTreeOnARightOne) {
  CBackupDlg& d = Open(tools::LoginRecord{});
  std::ofstream(folder() / "cfg") << "[system]\nlanguage=0\n";
  bool stayed_open = false;
  uitest::DriveModal(res::kLoginDialog, [&](CDialog& login) {
    EXPECT_EQ(login.GetDlgItemText(res::kPortEdit), "5500");
    EXPECT_EQ(login.GetDlgItemText(res::kUserEdit), "admin");
    login.SetDlgItemText(res::kAddressEdit, "127.0.0.1");
    login.SetDlgItemText(res::kPortEdit, std::to_string(recorder_->port()));
    login.SetDlgItemText(res::kPasswordEdit, "wrong");
    login.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLoginOk, BN_CLICKED));
    stayed_open = login.m_hWnd != nullptr && login.RunningModal();
    EXPECT_EQ(login.GetDlgItemText(res::kPasswordEdit), "wrong");
    login.SetDlgItemText(res::kPasswordEdit, kPassword);
    login.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLoginOk, BN_CLICKED));
  });
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
  EXPECT_TRUE(stayed_open);
  EXPECT_TRUE(HasBox("验证用户名密码失败!"));
  EXPECT_TRUE(uitest::ModalsLeftOpen().empty());
  ASSERT_NE(d.Tree().GetRootItem(), nullptr);
  EXPECT_EQ(Cameras(d).size(), static_cast<std::size_t>(kChannels));
  EXPECT_TRUE(ButtonEnabled(d, res::kBackup));
  EXPECT_EQ(platform::win::GetPrivateProfileInt("system", "language", -1, folder() / "cfg"), 2);
}

TEST_F(BackupWindowTest, TheLoginDialogHidesTheTypeAndLanguageChoices) {
  CBackupDlg& d = Open(tools::LoginRecord{});
  std::vector<std::pair<UINT, bool>> seen;
  uitest::DriveModal(res::kLoginDialog, [&](CDialog& login) {
    for (const UINT id : {res::kTypeLabel, res::kTypeList, res::kLanguageLabel, res::kLanguageList,
                          res::kAddressEdit, res::kLoginOk}) {
      seen.emplace_back(id, login.GetDlgItem(static_cast<int>(id))->IsWindowVisible() != FALSE);
    }
    login.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLoginCancel, BN_CLICKED));
  });
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
  const std::vector<std::pair<UINT, bool>> expected = {
      {res::kTypeLabel, false},     {res::kTypeList, false},   {res::kLanguageLabel, false},
      {res::kLanguageList, false},  {res::kAddressEdit, true}, {res::kLoginOk, true}};
  EXPECT_EQ(seen, expected);
}

TEST_F(BackupWindowTest, BrowseAboutAndTheLogViewer) {
  CBackupDlg& d = Open(tools::LoginRecord{});
  uitest::AnswerFolderDialog(std::string("/media/disk"));
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kBrowse, BN_CLICKED));
  EXPECT_EQ(d.GetDlgItemText(res::kFolder), "/media/disk/backup-file/");

  CMenu* menu = d.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->GetMenuString(res::kAboutCommand, MF_BYCOMMAND), "关于 录像备份工具");
  d.SendMessage(WM_SYSCOMMAND, res::kAboutCommand);
  ASSERT_FALSE(uitest::Modals().empty());
  EXPECT_EQ(uitest::Modals().back().template_id, res::kAboutDialog);

  // "查看" hands the day's log file to the desktop's opener as its one argument.
  const fs::path bin = folder() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(testing_support::ArgRecorderProgram(), bin / "xdg-open");
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const fs::path out = folder() / "opened";
  testing_support::AimArgRecorder(out, "");
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kViewLog, BN_CLICKED));
  const auto record = testing_support::WaitForArgRecord(out, 10s);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->arguments, std::vector<std::string>{d.BackupLog()->GetFilePath().string()});
  const std::size_t boxes = uitest::MessageBoxes().size();

  // Without an opener on PATH, "查看" says where the log is instead of doing nothing.
  fs::remove(bin / "xdg-open");
  ::setenv("PATH", bin.c_str(), 1);
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kViewLog, BN_CLICKED));
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(uitest::MessageBoxes().size(), boxes + 1);
  EXPECT_NE(uitest::MessageBoxes().back().text.find(d.BackupLog()->GetFilePath().string()),
            std::string::npos);
}

TEST_F(BackupWindowTest, ALogFolderThatCannotBeMadeTurnsLoggingOffAndTheWindowStillWorks) {
  std::ofstream(folder() / "backup-log") << "a file in the folder's place";
  CBackupDlg& d = LoggedIn();
  EXPECT_EQ(d.BackupLog(), nullptr);
  Prepare(d, {0}, kSegment, kSegment + 1);
  PressBackup(d);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));
  EXPECT_EQ(d.LogLineText(), "录像备份完成!");
}

TEST_F(BackupWindowTest, ASecondStartRaisesTheRunningCopyAndEnds) {
  platform::win::SingleInstanceLock first(folder(), "Stowkit");
  ASSERT_EQ(first.state(), platform::win::SingleInstanceLock::State::kOwned);
  std::atomic<int> raised{0};
  tools::InstanceLink link(folder(), "stowbox", [&] { ++raised; });
  ASSERT_TRUE(link.listening());
  platform::shell::ProgramStart start;
  start.program = STOWBOX_PROGRAM;
  start.environment = {{"SUITE_PROGRAM_FOLDER", folder().string()}};
  EXPECT_EQ(platform::shell::RunProgram(start, 20s), 0);
  EXPECT_EQ(raised.load(), 1);
}

// The running copies of the program at `exe` whose arguments hold `needle`.
std::vector<int> ProcessesOf(const fs::path& exe, const std::string& needle) {
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto target = fs::read_symlink(entry.path() / "exe", error);
    if (error || target != exe) continue;
    const std::string line = ReadAll(entry.path() / "cmdline");
    if (line.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// As the playback program's backup button starts it: the login on the command line, the
// password in the environment.
TEST_F(BackupWindowTest, TheProgramLogsInAtOnceWithThePasswordHandedOverOutsideItsArguments) {
  const fs::path exe = fs::canonical(STOWBOX_PROGRAM);
  const std::string port = std::to_string(recorder_->port());
  platform::shell::ProgramStart start;
  start.program = exe;
  start.arguments = {"-c", "1", "127.0.0.1", port, "admin"};
  start.environment = {{"SUITE_PROGRAM_FOLDER", folder().string()},
                       {"SUITE_DEVICE_PASSWORD", kPassword},
                       {"QT_QPA_PLATFORM", "offscreen"}};
  ASSERT_TRUE(platform::shell::StartProgram(start));
  std::vector<int> pids;
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !(pids = ProcessesOf(exe, port)).empty(); }, 10000));
  ASSERT_EQ(pids.size(), 1u);
  const bool accepted =
      uitest::ProcessEventsUntil([&] { return recorder_->AcceptedLogins() > 0; }, 15000);
  const std::string arguments = ReadAll("/proc/" + std::to_string(pids[0]) + "/cmdline");
  ::kill(pids[0], SIGTERM);
  uitest::ProcessEventsUntil([&] { return ProcessesOf(exe, port).empty(); }, 10000);
  EXPECT_TRUE(accepted);
  std::string expected;
  for (const std::string& a : {exe.string(), std::string("-c"), std::string("1"),
                               std::string("127.0.0.1"), port, std::string("admin")}) {
    expected += a + '\0';
  }
  EXPECT_EQ(arguments, expected);
  EXPECT_TRUE(fs::exists(folder() / "backup-log" / "log"));
}

TEST(BackupLoginFields, AreCutBetweenCharacters) {
  EXPECT_EQ(CBackupLoginDlg::CutField("管理员管理员管理员管理员", 23), "管理员管理员管理员管理");
  EXPECT_EQ(CBackupLoginDlg::CutField("admin", 23), "admin");
  EXPECT_EQ(CBackupLoginDlg::CutField(std::string(60, 'a'), 47), std::string(47, 'a'));
  EXPECT_EQ(CBackupLoginDlg::CutField("a管理", 2), "a");
}

}  // namespace
}  // namespace backup
