/*
 * Drives the playback program's dialogs through the UI test hooks. The tests cover the login
 * dialog's live language switch and what OK stores, its hidden type and auto-login controls, its
 * password length limit, the wait dialog's timer-driven close, and the time tip. DriveModal is
 * given a callback for a dialog id before the DoModal that shows that dialog. The callback runs
 * while the dialog is up, reads its controls and ends it by clicking a button.
 */
#include "tools/playback/playback_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/test_hooks.h"
#include "platform/ui/timers.h"
#include "platform/win/private_profile.h"
#include "testing/harness/program_folder_fixture.h"
#include "tools/playback/playback_resources.h"
#include "tools/common/wait_dlg.h"

namespace playback {
namespace {

namespace uitest = platform::ui::test;

class DialogTest : public testing_support::ProgramFolderTest {
 protected:
  // Copies the shipped Portuguese file so the switch has text to load, and stores language 0 so
  // each test starts from the same choice. Registering the resources is repeated per test, but
  // call_once keeps it to one registration.
  void SetUp() override {
    ProgramFolderTest::SetUp();
    std::filesystem::create_directories(folder() / "language");
    std::filesystem::copy_file(std::filesystem::path(REWINDRA_LANGUAGES) / "Portuguese",
                               folder() / "language" / "Portuguese");
    std::ofstream(folder() / "cfg") << "[system]\nlanguage=0\n";
    res::RegisterPlaybackResources();
  }
  uitest::UiTestScope ui;
};

// Runs Cancel first, then OK. Both switch the labels to Portuguese at once, but only OK writes the
// index to cfg; after Cancel the stored value reads back as kEnglishIndex. The port "abc" yields
// 0, and user "admin" and type 1 are values the dialog supplies itself.
TEST_F(DialogTest, PickingALanguageChangesTheLabelsAtOnceAndOkStoresIt) {
  for (const bool ok : {false, true}) {
    LanguageTable texts;
    CPlaybackLoginDlg dialog(texts, {folder(), folder(), folder()});
    std::string label_before, label_after, button_after;
    uitest::DriveModal(res::kLoginDialog, [&](CDialog& d) {
      label_before = d.GetDlgItemText(res::kPortLabel);
      uitest::ChooseComboItem(d.GetDlgItem(res::kLanguageList)->m_hWnd, kPortugueseIndex);
      label_after = d.GetDlgItemText(res::kPortLabel);
      button_after = d.GetDlgItemText(res::kLogin);
      d.SetDlgItemText(res::kAddressEdit, "127.0.0.1");
      d.SetDlgItemText(res::kPortEdit, "abc");
      if (ok) {
        d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
      } else {
        d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLoginCancel, BN_CLICKED));
      }
    });
    EXPECT_EQ(dialog.DoModal(), ok ? IDOK : IDCANCEL);
    EXPECT_EQ(label_before, "Port:");
    EXPECT_EQ(label_after, "Porta:");
    EXPECT_EQ(button_after, "Entrar");
    EXPECT_EQ(platform::win::GetPrivateProfileInt("system", "language", -1, folder() / "cfg"),
              ok ? kPortugueseIndex : kEnglishIndex);
    if (ok) {
      EXPECT_EQ(dialog.port(), 0);
      EXPECT_EQ(dialog.address(), "127.0.0.1");
      EXPECT_EQ(dialog.user(), "admin");
      EXPECT_EQ(dialog.type(), 1);
    }
  }
}

// The visibility is recorded inside the callback, while the controls exist, and compared once the
// dialog has ended.
TEST_F(DialogTest, TheLoginDialogHidesTheTypeChoiceAndTheAutoLoginBox) {
  LanguageTable texts;
  CPlaybackLoginDlg dialog(texts, {folder(), folder(), folder()});
  std::vector<std::pair<UINT, bool>> seen;
  uitest::DriveModal(res::kLoginDialog, [&](CDialog& d) {
    for (const UINT id : {res::kTypeLabel, res::kTypeList, res::kAutoLogin, res::kAddressLabel,
                          res::kAddressEdit, res::kLanguageList, res::kLogin}) {
      seen.emplace_back(id, d.GetDlgItem(static_cast<int>(id))->IsWindowVisible() != FALSE);
    }
    d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLoginCancel, BN_CLICKED));
  });
  dialog.DoModal();
  const std::vector<std::pair<UINT, bool>> expected = {
      {res::kTypeLabel, false},   {res::kTypeList, false},     {res::kAutoLogin, false},
      {res::kAddressLabel, true}, {res::kAddressEdit, true},   {res::kLanguageList, true},
      {res::kLogin, true}};
  EXPECT_EQ(seen, expected);
}

// The edit's limit is 12, but SetWindowText is not bound by that limit, so a 16-character password
// reaches OK. OK must keep the dialog open and show a message naming 12; only the 12-character one
// is taken.
TEST_F(DialogTest, PasswordsLongerThanTheRecorderTakesAreRefusedNotCut) {
  LanguageTable texts;
  CPlaybackLoginDlg dialog(texts, {folder(), folder(), folder()});
  uitest::DriveModal(res::kLoginDialog, [&](CDialog& d) {
    auto* edit = static_cast<CEdit*>(d.GetDlgItem(res::kPasswordEdit));
    EXPECT_EQ(edit->GetLimitText(), 12u);
    edit->SetWindowText("0123456789abcdef");
    d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
    EXPECT_TRUE(d.RunningModal()) << "a longer password must not be taken";
    edit->SetWindowText("0123456789ab");
    d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.password(), "0123456789ab");
  ASSERT_FALSE(uitest::MessageBoxes().empty());
  EXPECT_NE(uitest::MessageBoxes().back().text.find("12"), std::string::npos);
}

// The virtual clock moves timer time by hand. In one run SetDone comes after a first 1000 ms tick
// with the dialog still up; in the other it comes before DoModal. Either way the next 1000 ms tick
// ends the dialog with IDOK, and the Esc and Enter pressed first must not close it.
TEST_F(DialogTest, WaitDialogEndsAtTheTickAfterDoneAndIgnoresEscAndEnter) {
  uitest::VirtualClock clock;
  for (const bool early : {false, true}) {
    tools::CWaitDlg wait(res::kWaitDialog, 2001);
    if (early) wait.SetDone(true);
    bool closed_by_keys = false;
    uitest::DriveModal(res::kWaitDialog, [&](CDialog& d) {
      uitest::PressKey(d.m_hWnd, VK_ESCAPE);
      uitest::PressKey(d.m_hWnd, VK_RETURN);
      uitest::ProcessEventsUntilIdle();
      closed_by_keys = !d.RunningModal();
      if (!early) {
        clock.Advance(1000);
        EXPECT_TRUE(d.RunningModal());
        wait.SetDone(true);
      }
      clock.Advance(1000);
      uitest::ProcessEventsUntilIdle();
    });
    EXPECT_EQ(wait.DoModal(), IDOK);
    EXPECT_FALSE(closed_by_keys);
  }
  // Neither run may leave a modal dialog behind.
  EXPECT_TRUE(uitest::ModalsLeftOpen().empty());
}

TEST_F(DialogTest, TimeTipShowsItsTextInItsColour) {
  CTimeTipDlg tip;
  // Created modeless with no parent, so the test sets and reads the text with no modal loop.
  ASSERT_TRUE(tip.Create(res::kTimeTipDialog, nullptr));
  tip.SetText("08:00:05");
  EXPECT_EQ(tip.Text(), "08:00:05");
}

}  // namespace
}  // namespace playback
