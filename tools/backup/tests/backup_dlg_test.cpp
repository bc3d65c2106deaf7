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
#include <iterator>

#include <signal.h>

#include "platform/shell/process.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/private_profile.h"
#include "platform/win/single_instance.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/avi_read_back.h"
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

sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = kPassword;
  o.channels = kChannels;
  const sim::SimRecording clip = sim::SimClipRecording(kDay, 8, 0, 0, kFrames, 0, 5);
  for (int c = 0; c < kRecorded; ++c) {
    o.lists[kDay][c] = sim::SimListRecord(8, 0, 0, 10, false);
    o.files[sim::SimDvfPath('C', kDay, c, 8, 0, 0)] = clip;
  }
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

  CBackupDlg& LoggedIn() {
    CBackupDlg& d = Open(Record());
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

  bool ButtonEnabled(CBackupDlg& d, UINT id) { return d.GetDlgItem(static_cast<int>(id))->IsWindowEnabled() != FALSE; }

  fs::path FileOf(int channel) const {
    char name[96];
    std::snprintf(name, sizeof name, "camera %02d/%s-080000-%02d.avi", channel + 1, kDay, channel + 1);
    return folder() / "backup-file" / "127.0.0.1" / kDay / name;
  }

  std::string LogText(CBackupDlg& d) { return ReadAll(d.BackupLog()->GetFilePath()); }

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

TEST_F(BackupWindowTest, FourJobsRunAtOnceAndTheFifthStartsWhenOneEnds) {
  CBackupDlg& d = LoggedIn();
  Prepare(d, {0, 1, 2, 3, 4, 5}, kSegment, kSegment + 2);
  // The first four stall after a few pictures, so they are still running when looked at.
  recorder_->SetMode(sim::SimFileMode::kStall, 5);
  uitest::VirtualClock clock;
  PressBackup(d);
  ASSERT_EQ(d.Cameras().size(), 6u);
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
  EXPECT_TRUE(d.RunFinished());
  EXPECT_EQ(d.Cameras()[1].state, CBackupDlg::CameraState::kFailed);
  const std::string log = LogText(d);
  EXPECT_NE(log.find("  127.0.0.1 : 摄像机Camera 2 录像备份失败!\n"), std::string::npos);
  EXPECT_EQ(log.find("  录像备份完成!\n"), std::string::npos);
  EXPECT_FALSE(HasBox("录像备份完成!"));
  EXPECT_TRUE(HasBox("录像备份失败!"));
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
  const bool accepted = uitest::ProcessEventsUntil(
      [&] {
        for (const auto& r : recorder_->Requests()) {
          if (r.command == 0 && r.accepted) return true;
        }
        return false;
      },
      15000);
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
