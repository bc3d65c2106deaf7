// The settings dialog as the main window hosts it: made hidden at start, shown by the settings
// button, hidden again by its Cancel, and a mode change ends the main window for a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/settings/config_dlg.h"
#include "center/settings/settings_resources.h"
#include "platform/audio/wave_device.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"

namespace center {
namespace {

namespace test = platform::ui::test;

class SettingsButton : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    RegisterCenterResources();
    test::SetScreenSize(1280, 1024);
    LoadConfig(settings_, folder().string() + "/");
  }
  void TearDown() override {
    test::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  // Runs the main window with the settings dialog made as Center makes it; the driver gets the
  // main window and its settings dialog.
  int Run(const std::function<void(CCenterDlg&, CConfigDlg&)>& driver) {
    CCenterDlg::Views views;
    views.audio_device = platform::audio::MakeNullAudioDevice();
    CConfigDlg* made = nullptr;
    views.make_settings = [&](CCenterDlg& main) -> std::unique_ptr<CWnd> {
      auto dialog = MakeConfigDialog(settings_, main, [this] { ++restarts_; });
      made = dialog.get();
      return dialog;
    };
    CCenterDlg main(settings_, views);
    test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog&) {
      ASSERT_NE(made, nullptr);
      driver(main, *made);
      if (restarts_ == 0) main.EndDialog(IDOK);  // a restart has ended it already
    });
    return static_cast<int>(main.DoModal());
  }
  static void Click(CWnd* window) {
    test::Click(window->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  int restarts_ = 0;
};

TEST_F(SettingsButton, ShowsTheHiddenDialogAndCancelHidesItAgain) {
  bool hidden_at_start = false, shown = false, hidden_after_cancel = false;
  Run([&](CCenterDlg& main, CConfigDlg& dialog) {
    hidden_at_start = !dialog.IsWindowVisible();
    Click(main.GetDlgItem(kSettingsButtonId));
    shown = dialog.IsWindowVisible() != 0;
    Click(dialog.GetDlgItem(res::kConfigCancel));
    hidden_after_cancel = !dialog.IsWindowVisible();
  });
  EXPECT_TRUE(hidden_at_start);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(hidden_after_cancel);
  EXPECT_EQ(restarts_, 0);
}

// The main window stays on top and covers the screen: the dialog is its own, shown above it,
// and stays above it when the main window is clicked.
TEST_F(SettingsButton, TheDialogIsOwnedByTheMainWindowAndShowsAboveIt) {
  bool owned = false;
  std::vector<bool> dialog_reached;
  Run([&](CCenterDlg& main, CConfigDlg& dialog) {
    Click(main.GetDlgItem(kSettingsButtonId));
    owned = dialog.GetParent() == &main;
    CRect frame;
    dialog.GetWindowRect(&frame);
    CPoint corner(frame.left + 3, frame.top + 3);
    main.ScreenToClient(&corner);
    test::MessageSpy spy;
    for (int i = 0; i < 2; ++i) {
      // A click where the dialog lies goes to the dialog, not to the main window beneath.
      test::Click(main.m_hWnd, corner.x, corner.y);
      test::ProcessEventsUntilIdle();
      const auto& entries = spy.Entries();
      const auto down = std::find_if(entries.rbegin(), entries.rend(),
                                     [](const auto& e) { return e.msg == WM_LBUTTONDOWN; });
      CWnd* hit = down != entries.rend() ? CWnd::FromHandle(down->hwnd) : nullptr;
      dialog_reached.push_back(hit != nullptr && hit->GetTopLevelParent() == &dialog);
      // The main window is clicked (at its top-left corner, away from the dialog) and comes
      // forward, as far as the windows it owns let it.
      test::Click(main.m_hWnd, 2, 2);
      test::ProcessEventsUntilIdle();
      spy.Clear();
    }
    EXPECT_TRUE(dialog.IsWindowVisible());
  });
  EXPECT_TRUE(owned);
  EXPECT_EQ(dialog_reached, (std::vector<bool>{true, true}));
}

TEST_F(SettingsButton, ModeChangeEndsTheMainWindowAndAsksForARestart) {
  const int result = Run([&](CCenterDlg& main, CConfigDlg& dialog) {
    Click(main.GetDlgItem(kSettingsButtonId));
    auto* tabs = static_cast<CTabCtrl*>(dialog.GetDlgItem(res::kConfigTab));
    RECT tab{};
    tabs->GetItemRect(CConfigDlg::kSoftwareTab, &tab);
    test::Click(tabs->m_hWnd, (tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
    test::ProcessEventsUntilIdle();
    Click(dialog.soft_page().GetDlgItem(res::kSoftChangeMode));
    Click(dialog.soft_page().GetDlgItem(res::kSoftCentralMode));
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(settings_.manage_mode, 1);
}

}  // namespace
}  // namespace center
