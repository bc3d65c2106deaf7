// Stowbox run as the program it is, on a real X server (testing/harness/run-on-x-screen.sh),
// driven by the pointer and keyboard through the window system: a backup whose second segment
// the simulated recorder is slow to open, and the program told to end meanwhile.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/test_hooks.h"
#include "testing/harness/child_process.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/x_input.h"
#include "testing/media/avi_read_back.h"
#include "testing/sim/recorder/sim_recorder.h"
#include "tools/backup/backup_dlg.h"
#include "tools/backup/backup_resources.h"

namespace {

namespace fs = std::filesystem;
namespace uitest = platform::ui::test;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kExitBound = 2000ms * SUITE_TIME_SCALE;
constexpr auto kStartBound = 60s * SUITE_TIME_SCALE;
constexpr const char* kDay = "20261212";
constexpr const char* kPassword = "Secr3tPw";

// Camera 1 recorded 16:00:00 (2 s of pictures) and 16:00:40 (10 s); the recorder holds the
// opening of the second.
sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = kPassword;
  o.channels = 2;
  o.lists[kDay][0] = sim::SimListRecord(16, 0, 0, 40, false);
  const sim::RecBytes second = sim::SimListRecord(16, 0, 40, 40, false);
  o.lists[kDay][0].insert(o.lists[kDay][0].end(), second.begin(), second.end());
  o.files[sim::SimDvfPath('C', kDay, 0, 16, 0, 0)] = sim::SimClipRecording(kDay, 16, 0, 0, 50);
  o.files[sim::SimDvfPath('C', kDay, 0, 16, 0, 40)] = sim::SimClipRecording(kDay, 16, 0, 40, 250);
  return o;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

using testing_support::Xdotool;

class BackupProcessOnX : public testing_support::ProgramFolderTest,
                         public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    recorder_ = std::make_unique<sim::SimRecorder>(Recordings());
    ASSERT_TRUE(recorder_->listening());
  }

  std::vector<std::string> CommandLine() const {
    return {"-c", "1", "127.0.0.1", std::to_string(recorder_->port()), "admin"};
  }

  // Where the window's controls are: the same window made in this process, logged in to the
  // same recorder, on the same screen; points in the window's own coordinates.
  struct Points {
    CPoint date, from, to, camera, backup;
  };
  Points Layout() {
    const fs::path twin_folder = folder() / "twin";
    fs::create_directories(twin_folder);
    tools::LoginRecord record = backup::CBackupDlg::ParseCommandLine(
        {"Stowbox", "-c", "1", "127.0.0.1", std::to_string(recorder_->port()), "admin", kPassword});
    backup::CBackupDlg twin({twin_folder, twin_folder, twin_folder}, record);
    Points points;
    EXPECT_TRUE(twin.Create(backup::res::kMainDialog, nullptr));
    twin.ShowWindow(SW_SHOW);
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return twin.Tree().GetRootItem() != nullptr; }, 20000));
    const auto in_window = [&](CPoint screen) {
      twin.ScreenToClient(&screen);
      return screen;
    };
    points.date = in_window(testing_support::PickerField(twin.DatePicker(), 0, 4));
    points.from = in_window(testing_support::PickerField(twin.FromPicker(), 0, 2));
    points.to = in_window(testing_support::PickerField(twin.ToPicker(), 0, 2));
    const HTREEITEM camera = twin.Tree().GetChildItem(twin.Tree().GetRootItem());
    CRect label;
    EXPECT_TRUE(twin.Tree().GetItemRect(camera, &label, TRUE));
    points.camera = in_window(
        testing_support::ScreenPoint(twin.Tree(), CPoint(label.left - 11, label.CenterPoint().y)));
    CWnd* backup = twin.GetDlgItem(static_cast<int>(backup::res::kBackup));
    CRect button;
    backup->GetClientRect(&button);
    points.backup = in_window(testing_support::ScreenPoint(*backup, button.CenterPoint()));
    twin.DestroyWindow();
    uitest::ProcessEventsUntilIdle();
    return points;
  }

  // A click at a point of the program's window, whose origin on the screen is `origin_`.
  bool ClickAt(CPoint at) { return testing_support::XClick(origin_ + at); }

  // The origin of the X window `window` on the screen.
  bool FindOrigin(const std::string& window) {
    const fs::path geometry = folder() / "geometry";
    if (!Xdotool({"getwindowgeometry", "--shell", window}, geometry)) return false;
    std::ifstream in(geometry);
    std::string line;
    bool x = false, y = false;
    while (std::getline(in, line)) {
      if (line.rfind("X=", 0) == 0) x = (origin_.x = std::stoi(line.substr(2)), true);
      if (line.rfind("Y=", 0) == 0) y = (origin_.y = std::stoi(line.substr(2)), true);
    }
    return x && y;
  }

  CPoint origin_;

  std::unique_ptr<sim::SimRecorder> recorder_;
};

// Told to end while the recorder holds a segment's opening, the program shuts the opening down
// and ends within the bound, logs that the backup stopped, and leaves only the file it finished.
// The first segment's opening is made while the wait dialog covers the window; the second's
// with the window free.
TEST_P(BackupProcessOnX, ToldToEndWhileASegmentOpensItEndsAtOnceLeavingOnlyFinishedFiles) {
  const bool second = GetParam();
  recorder_->HoldOpenings(sim::SimDvfPath('C', kDay, 0, 16, 0, second ? 40 : 0), 1);
  const Points points = Layout();
  std::vector<std::pair<std::string, std::string>> environment = {
      {"SUITE_PROGRAM_FOLDER", folder().string()}, {"SUITE_DEVICE_PASSWORD", kPassword}};
  for (auto& entry : testing_support::NoLeakCheckAtExit()) environment.push_back(entry);
  testing_support::ChildProcess stowbox(STOWBOX_PROGRAM, CommandLine(), environment);
  ASSERT_TRUE(stowbox.started());
  // The twin's login and the program's.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return recorder_->AcceptedLogins() == 2; },
                                         kStartBound));
  const fs::path found = folder() / "window";
  // The program's window: the one shown (the twin's is gone).
  ASSERT_TRUE(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^录像备份工具V2.0$"}, found));
  std::string window = ReadAll(found);
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());

  ASSERT_TRUE(FindOrigin(window));
  // The login's wait dialog, a window of the program's own, has gone: the main window alone is
  // shown (beside the screen's root, which the search lists too) and takes the input.
  const fs::path pid_file = folder() / "pid";
  const fs::path root_file = folder() / "root";
  ASSERT_TRUE(Xdotool({"getwindowpid", window}, pid_file));
  ASSERT_TRUE(Xdotool({"search", "--maxdepth", "0", ""}, root_file));
  const std::string pid = ReadAll(pid_file).substr(0, ReadAll(pid_file).find('\n'));
  const std::string root = ReadAll(root_file);
  const auto only_main_window = [&] {
    const fs::path list = folder() / "shown";
    Xdotool({"search", "--onlyvisible", "--pid", pid, ""}, list);
    std::ifstream in(list);
    std::string id;
    bool others = false;
    while (std::getline(in, id)) others = others || (id != window && root.find(id) == std::string::npos);
    return !others;
  };
  ASSERT_TRUE(testing_support::WaitUntil(only_main_window, kStartBound));
  ASSERT_TRUE(ClickAt(points.date));
  ASSERT_TRUE(testing_support::XType(kDay));
  ASSERT_TRUE(ClickAt(points.from));
  ASSERT_TRUE(testing_support::XType("160000"));
  ASSERT_TRUE(ClickAt(points.to));
  ASSERT_TRUE(testing_support::XType("160120"));
  ASSERT_TRUE(ClickAt(points.camera));
  ASSERT_TRUE(ClickAt(points.backup));
  ASSERT_TRUE(recorder_->WaitHeldOpenings(1, kStartBound)) << "the backup did not reach the held segment";

  ASSERT_NO_FATAL_FAILURE(
      testing_support::ExpectEndsOn(stowbox, SIGTERM, "Stowbox", kExitBound, 30s * SUITE_TIME_SCALE));
  EXPECT_TRUE(recorder_->WaitHeldOpeningsGivenUp(1, 0ms));
  recorder_->ReleaseHeldOpenings();

  const fs::path camera = folder() / "backup-file" / "127.0.0.1" / kDay / "camera 01";
  std::set<std::string> files;
  if (fs::exists(camera)) {
    for (const auto& entry : fs::directory_iterator(camera)) files.insert(entry.path().filename().string());
  }
  const std::string first = std::string(kDay) + "-160000-01.avi";
  EXPECT_EQ(files, second ? std::set<std::string>{first} : std::set<std::string>{});
  if (second) {
    EXPECT_TRUE(test_media::ReadAvi(camera / first).opened);
  }
  std::string log;
  for (const auto& entry : fs::recursive_directory_iterator(folder() / "backup-log")) {
    if (entry.is_regular_file()) log += ReadAll(entry.path());
  }
  EXPECT_NE(log.find("  录像备份已停止!\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Segment, BackupProcessOnX, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Second" : "First"); });

}  // namespace
