// The backup window on a real X server against the simulated recorder: a camera ticked, the day
// and the range typed into the pickers and the backup started, all with the pointer and the
// keyboard through the window system (testing/harness/run-on-x-screen.sh); the AVI read back.

#include <gtest/gtest.h>

#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/x_input.h"
#include "testing/media/avi_read_back.h"
#include "testing/sim/recorder/sim_recorder.h"
#include "tools/backup/backup_dlg.h"
#include "tools/backup/backup_resources.h"

namespace backup {
namespace {

namespace uitest = platform::ui::test;
using testing_support::PickerField;
using testing_support::XClick;

constexpr const char* kDay = "20261205";
constexpr const char* kPassword = "Secr3tPw";

// Camera 1 recorded 10 s from 09:00:00 that day, pictures numbered from 500.
sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = kPassword;
  o.channels = 2;
  o.lists[kDay][0] = sim::SimListRecord(9, 0, 0, 10, false);
  o.files[sim::SimDvfPath('C', kDay, 0, 9, 0, 0)] = sim::SimClipRecording(kDay, 9, 0, 0, 250, 500);
  return o;
}

class BackupOnXTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    recorder_ = std::make_unique<sim::SimRecorder>(Recordings());
    ASSERT_TRUE(recorder_->listening());
  }

  void TearDown() override {
    dialog_.reset();
    recorder_.reset();
    ProgramFolderTest::TearDown();
  }

  // Clicks the field and types into it, then waits until the picker shows `shown`.
  void TypeInto(CDateTimeCtrl& picker, std::size_t first, std::size_t count,
                const std::string& typed, const std::string& shown) {
    ASSERT_TRUE(XClick(PickerField(picker, first, count)));
    ASSERT_TRUE(testing_support::XType(typed));
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return picker.GetWindowText() == shown; }, 10000))
        << "typed " << typed << ": " << picker.GetWindowText();
  }

  uitest::UiTestScope ui_;
  std::unique_ptr<sim::SimRecorder> recorder_;
  std::unique_ptr<CBackupDlg> dialog_;
};

TEST_F(BackupOnXTest, ARangeTypedIntoThePickersIsBackedUp) {
  const tools::LoginRecord record = CBackupDlg::ParseCommandLine(
      {"Stowbox", "-c", "0", "127.0.0.1", std::to_string(recorder_->port()), "admin", kPassword});
  const tools::ProgramFolders folders{folder(), folder(), folder()};
  dialog_ = std::make_unique<CBackupDlg>(folders, record);
  CBackupDlg& d = *dialog_;
  ASSERT_TRUE(d.Create(res::kMainDialog, nullptr));
  d.ShowWindow(SW_SHOW);
  d.SetForegroundWindow();
  const HWND window = d.m_hWnd;
  ASSERT_TRUE(uitest::ProcessEventsUntil(
      [&] { return uitest::ShownAndActive(window) && d.Tree().GetRootItem() != nullptr; }, 20000));

  // The year field takes the whole date, each field moving on to the next once full.
  TypeInto(d.DatePicker(), 0, 4, "20261205", "2026-12-05");
  TypeInto(d.FromPicker(), 0, 2, "090003", "09:00:03");
  TypeInto(d.ToPicker(), 0, 2, "091505", "09:15:05");
  TypeInto(d.ToPicker(), 3, 2, "00", "09:00:05");

  const HTREEITEM camera = d.Tree().GetChildItem(d.Tree().GetRootItem());
  CRect label;
  ASSERT_TRUE(d.Tree().GetItemRect(camera, &label, TRUE));
  ASSERT_TRUE(XClick(testing_support::ScreenPoint(
      d.Tree(), CPoint(label.left - 11, label.CenterPoint().y))));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.Tree().GetCheck(camera) != FALSE; }));
  CWnd* backup = d.GetDlgItem(static_cast<int>(res::kBackup));
  CRect button;
  backup->GetClientRect(&button);
  ASSERT_TRUE(XClick(testing_support::ScreenPoint(*backup, button.CenterPoint())));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.RunFinished(); }, 30000));

  EXPECT_EQ(d.Day(), kDay);
  EXPECT_EQ(d.FromSecond(), 9 * 3600 + 1);  // the range widened by 2 s on each side
  EXPECT_EQ(d.ToSecond(), 9 * 3600 + 7);
  const auto back = test_media::ReadAvi(folder() / "backup-file" / "127.0.0.1" / kDay /
                                        "camera 01" / "20261205-090000-01.avi");
  ASSERT_TRUE(back.opened);
  EXPECT_EQ(back.Video().size(), 175u);
}

}  // namespace
}  // namespace backup
