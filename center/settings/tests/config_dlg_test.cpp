// The settings dialog and its software page, driven through the window hooks: what the page
// writes to CenterFile.cfg and when, the checks before Save, the folder browser, the password
// change and the mode change.

#include "center/settings/config_dlg.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "center/password_hash.h"
#include "center/settings/settings_resources.h"
#include "center/view_messages.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/private_profile.h"
#include "testing/harness/program_folder_fixture.h"

namespace center {
namespace {

namespace test = platform::ui::test;

// Each test gets a fresh program folder whose settings file holds only auto login off and a
// password under useset/pwd. That file is loaded into settings_ before any dialog exists, so every
// key the page has not written reads back as "<absent>".
class SettingsDialogTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    std::ofstream(CfgPath()) << "[Model]\nbAutoLogin=0\n[useset]\npwd=old-pw\n";
    LoadConfig(settings_, Folder());
  }
  void TearDown() override {
    // The dialog is destroyed before the base fixture removes the folder it writes into.
    dialog_.reset();
    ProgramFolderTest::TearDown();
  }

  // Ends with '/', so Folder() + "photo" is the default photo folder the page shows.
  std::string Folder() const { return folder().string() + "/"; }
  std::string CfgPath() const { return Folder() + kSettingsFileName; }
  // The "<absent>" default tells a missing key apart from an empty value.
  std::string ReadKey(const char* section, const char* key) const {
    char buffer[512];
    platform::win::GetPrivateProfileString(section, key, "<absent>", buffer, sizeof buffer,
                                           CfgPath());
    return buffer;
  }
  // The whole file as text, compared byte for byte to prove that nothing was written.
  std::string CfgText() const {
    std::ostringstream text;
    text << std::ifstream(CfgPath()).rdbuf();
    return text.str();
  }

  // The dialog as the main window makes it: created hidden, then shown by the settings button.
  CConfigDlg& Open(HWND main_window = nullptr) {
    // The TV-wall page's search probes the LAN; these tests run on the machine's own network.
    dialog_ = std::make_unique<CConfigDlg>(settings_, main_window, [this] { ++restarts_; },
                                           tvwall::TvWallSetOptions{.search = false});
    // Created hidden, then shown, as the main window does it; pumping messages lets the pages
    // finish setting up before any check.
    EXPECT_TRUE(dialog_->Create());
    EXPECT_FALSE(dialog_->IsWindowVisible());
    dialog_->ShowWindow(SW_SHOW);
    test::ProcessEventsUntilIdle();
    return *dialog_;
  }
  CWnd* Item(UINT id) { return dialog_->soft_page().GetDlgItem(static_cast<int>(id)); }
  // Clicks inside the control's corner and pumps messages, so the page's handlers have run before
  // the test checks anything.
  void ClickItem(UINT id) {
    test::Click(Item(id)->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
  }
  void SetText(UINT id, const std::string& text) {
    dialog_->soft_page().SetDlgItemText(static_cast<int>(id), text);
  }
  std::string Text(UINT id) { return dialog_->soft_page().GetDlgItemText(static_cast<int>(id)); }
  void ShowSoftwareTab() { SelectTab(CConfigDlg::kSoftwareTab); }
  void SelectTab(int tab) {
    // A click on the tab's centre goes through the tab control's own selection change, as a user's
    // click does.
    auto* tabs = dialog_->GetDlgItem(res::kConfigTab);
    RECT rect{};
    static_cast<CTabCtrl*>(tabs)->GetItemRect(tab, &rect);
    test::Click(tabs->m_hWnd, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    test::ProcessEventsUntilIdle();
  }
  void ClickDialogButton(UINT id) {
    test::Click(dialog_->GetDlgItem(static_cast<int>(id))->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  std::unique_ptr<CConfigDlg> dialog_;
  // Counts calls of the restart callback given to CConfigDlg.
  int restarts_ = 0;
};

TEST_F(SettingsDialogTest, TabsInOrderWithOnlyTheSelectedPageShown) {
  CConfigDlg& d = Open();
  EXPECT_EQ(d.GetWindowText(), "设置");
  auto* tabs = static_cast<CTabCtrl*>(d.GetDlgItem(res::kConfigTab));
  // Four tabs in this order, and the help button hidden.
  ASSERT_EQ(tabs->GetItemCount(), 4);
  const char* captions[] = {"设备管理", "软件设置", "电视墙设置", "NVR管理设置"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->GetItemText(i), captions[i]);
  EXPECT_FALSE(d.GetDlgItem(res::kConfigHelp)->IsWindowVisible());
  EXPECT_EQ(d.Page(CConfigDlg::kDeviceTab), &d.device_page());
  EXPECT_EQ(d.Page(CConfigDlg::kTvWallTab), &d.tv_wall_page());
  EXPECT_EQ(d.Page(CConfigDlg::kNvrTab), &d.nvr_page());

  // Tabs are visited out of order, so each selection must hide whichever page was shown before it,
  // not only its neighbour.
  for (int tab : {CConfigDlg::kSoftwareTab, CConfigDlg::kTvWallTab, CConfigDlg::kNvrTab,
                  CConfigDlg::kDeviceTab}) {
    SelectTab(tab);
    EXPECT_EQ(tabs->GetCurSel(), tab);
    for (int page = 0; page < 4; ++page) {
      EXPECT_EQ(d.Page(page)->IsWindowVisible() != 0, page == tab) << tab << " " << page;
    }
  }
}

TEST_F(SettingsDialogTest, PageStartsFromTheSettingsWithPasswordsEmptyAndHidden) {
  // Changed after LoadConfig but before Open, so the page shows these values rather than the
  // file's.
  settings_.stream_type = 2;
  settings_.roll_interval = 17;
  settings_.auto_login_user = "operator";
  settings_.picture_16_9 = true;
  Open();
  ShowSoftwareTab();
  EXPECT_EQ(Text(res::kSoftPhotoFolder), Folder() + "photo");
  EXPECT_EQ(Text(res::kSoftRecordFolder), Folder() + "record");
  EXPECT_EQ(Text(res::kSoftInterval), "17");
  EXPECT_EQ(Text(res::kSoftAutoLoginUser), "operator");
  auto* combo = static_cast<CComboBox*>(Item(res::kSoftStreamType));
  EXPECT_EQ(combo->GetCount(), 3);
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(combo->GetLBText(1), "放大时选择大码流，缩小时选择小码流");
  CSoftSetDlg& page = dialog_->soft_page();
  EXPECT_EQ(page.IsDlgButtonChecked(res::kSoftPicture169), 1u);
  // The fixture file has no managemodel key, so manage_mode is 0 and the simple radio is checked.
  EXPECT_EQ(page.IsDlgButtonChecked(res::kSoftSimpleMode), 1u);
  EXPECT_EQ(page.IsDlgButtonChecked(res::kSoftCentralMode), 0u);
  for (UINT id : {res::kSoftAutoLoginPassword, res::kSoftOldPassword, res::kSoftNewPassword,
                  res::kSoftNewPasswordAgain}) {
    EXPECT_EQ(Text(id), "") << id;
    EXPECT_TRUE(Item(id)->GetStyle() & ES_PASSWORD) << id;
  }
  // Disabled until their check box is ticked: the mode, the password change, and (auto login
  // is off here) the auto-login account.
  for (UINT id : {res::kSoftSimpleMode, res::kSoftCentralMode, res::kSoftOldPassword,
                  res::kSoftNewPassword, res::kSoftNewPasswordAgain, res::kSoftAutoLoginUser,
                  res::kSoftAutoLoginPassword}) {
    EXPECT_FALSE(Item(id)->IsWindowEnabled()) << id;
  }
  // Ticking the two check boxes is what enables the password and account edits.
  ClickItem(res::kSoftChangePassword);
  ClickItem(res::kSoftAutoLogin);
  for (UINT id : {res::kSoftOldPassword, res::kSoftNewPassword, res::kSoftNewPasswordAgain,
                  res::kSoftAutoLoginUser, res::kSoftAutoLoginPassword}) {
    EXPECT_TRUE(Item(id)->IsWindowEnabled()) << id;
  }
}

struct FlagCase {
  UINT id;
  const char* section;
  const char* key;
  // A member pointer lets one test body read and compare any of the bool flags.
  bool AppSettings::*field;
};

class ImmediateWrite : public SettingsDialogTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(ImmediateWrite, CheckBoxWritesItsKeyAtOnceAndCancelKeepsIt) {
  const FlagCase& c = GetParam();
  Open();
  ShowSoftwareTab();
  const bool before = settings_.*c.field;
  // The click flips the flag and writes its key at once. The cancel below hides the dialog without
  // undoing either.
  ClickItem(c.id);
  EXPECT_EQ(settings_.*c.field, !before);
  // A flag that was false is stored as "1", and one that was true as "0".
  EXPECT_EQ(ReadKey(c.section, c.key), before ? "0" : "1");
  ClickDialogButton(res::kConfigCancel);
  EXPECT_FALSE(dialog_->IsWindowVisible());
  EXPECT_EQ(settings_.*c.field, !before);
  EXPECT_EQ(ReadKey(c.section, c.key), before ? "0" : "1");
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ImmediateWrite,
    ::testing::Values(FlagCase{res::kSoftIpcCif, "stream", "ipcstreamtype", &AppSettings::ipc_stream_cif},
                      FlagCase{res::kSoftAutoPlay, "Model", "bAutoPlay", &AppSettings::auto_play},
                      FlagCase{res::kSoftAssociateDvr, "Model", "AssociateDVR",
                               &AppSettings::associate_dvr},
                      FlagCase{res::kSoftPicture169, "Model", "16And9Picture",
                               &AppSettings::picture_16_9},
                      FlagCase{res::kSoftAutoLogin, "Model", "bAutoLogin", &AppSettings::auto_login}));

TEST_F(SettingsDialogTest, StreamChoiceIsWrittenWhenChosen) {
  Open();
  ShowSoftwareTab();
  // Choosing index 1 writes "1" without any Save.
  test::ChooseComboItem(Item(res::kSoftStreamType)->m_hWnd, 1);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(settings_.stream_type, 1);
  EXPECT_EQ(ReadKey("stream", "streamtype"), "1");
}

struct SaveCase {
  const char* name;
  const char* interval;
  // Total length of the photo path in bytes; 0 keeps the folder the page shows.
  std::size_t photo_length;  // 0: keep the folder shown
  const char* user;
  bool accepted;
};

class SaveChecks : public SettingsDialogTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveChecks, RefusedSaveWritesNothingAndKeepsTheDialogOpen) {
  const SaveCase& c = GetParam();
  Open();
  ShowSoftwareTab();
  const std::string before = CfgText();
  const std::string photo =
      c.photo_length == 0 ? Text(res::kSoftPhotoFolder)
                          : Folder() + std::string(c.photo_length - Folder().size(), 'p');
  SetText(res::kSoftPhotoFolder, photo);
  SetText(res::kSoftRecordFolder, Folder() + "rec2");
  SetText(res::kSoftInterval, c.interval);
  SetText(res::kSoftAutoLoginUser, c.user);
  ClickDialogButton(res::kConfigSave);
  if (!c.accepted) {
    // A refusal leaves the file identical, shows one message box, keeps the dialog open and does
    // not take over the new record folder.
    EXPECT_EQ(CfgText(), before);
    EXPECT_EQ(test::MessageBoxes().size(), 1u);
    EXPECT_TRUE(dialog_->IsWindowVisible());
    EXPECT_NE(settings_.record_folder, Folder() + "rec2");
    return;
  }
  EXPECT_TRUE(test::MessageBoxes().empty());
  // An accepted Save hides the dialog.
  EXPECT_FALSE(dialog_->IsWindowVisible());
  EXPECT_EQ(ReadKey("inter", "inter"), c.interval);
  EXPECT_EQ(ReadKey("path", "photo"), photo);
  EXPECT_EQ(ReadKey("path", "record"), Folder() + "rec2");
  EXPECT_EQ(ReadKey("useset", "autologinuser"), c.user);
  EXPECT_TRUE(std::filesystem::is_directory(Folder() + "rec2"));
  EXPECT_EQ(settings_.roll_interval, std::stoi(c.interval));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SaveChecks,
    ::testing::Values(SaveCase{"IntervalFive", "5", 0, "admin", true},
                      SaveCase{"IntervalOneTwenty", "120", 0, "admin", true},
                      SaveCase{"IntervalFour", "4", 0, "admin", false},
                      SaveCase{"IntervalOneTwentyOne", "121", 0, "admin", false},
                      SaveCase{"IntervalNotANumber", "1x", 0, "admin", false},
                      SaveCase{"IntervalEmpty", "", 0, "admin", false},
                      SaveCase{"FolderFillsTheField", "30", 127, "admin", true},
                      SaveCase{"FolderTooLong", "30", 128, "admin", false},
                      SaveCase{"UserFillsTheField", "30", 0, "abcdefghijk", true},
                      SaveCase{"UserTooLong", "30", 0, "abcdefghijkl", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Relative folders typed on the page lie below the media folder, for photos and recordings
// alike, and are made there.
TEST_F(SettingsDialogTest, RelativeFoldersTypedLieBelowTheMediaFolder) {
  Open();
  ShowSoftwareTab();
  SetText(res::kSoftPhotoFolder, "shots");
  SetText(res::kSoftRecordFolder, "takes");
  ClickDialogButton(res::kConfigSave);
  EXPECT_TRUE(test::MessageBoxes().empty());
  // A relative name is resolved below the program folder for settings_, and its directory is
  // created.
  EXPECT_EQ(settings_.photo_folder, Folder() + "shots");
  EXPECT_EQ(settings_.record_folder, Folder() + "takes");
  EXPECT_TRUE(std::filesystem::is_directory(Folder() + "shots"));
  EXPECT_TRUE(std::filesystem::is_directory(Folder() + "takes"));
}

TEST_F(SettingsDialogTest, ReturnAndEscapeNeitherSaveNorClose) {
  Open();
  ShowSoftwareTab();
  const std::string before = CfgText();
  SetText(res::kSoftInterval, "60");
  for (UINT vk : {VK_RETURN, VK_ESCAPE}) {
    // The keys go to the interval edit; the page's PreTranslateMessage swallows both, so nothing
    // is saved and the dialog stays open.
    test::PressKey(Item(res::kSoftInterval)->m_hWnd, vk);
    test::ProcessEventsUntilIdle();
  }
  EXPECT_TRUE(dialog_->IsWindowVisible());
  EXPECT_EQ(CfgText(), before);
}

TEST_F(SettingsDialogTest, SaveAsksTheMainWindowToHideTheDialog) {
  CWnd main_window;
  ASSERT_TRUE(main_window.Create("main", WS_OVERLAPPED, RECT{0, 0, 100, 100}, nullptr));
  test::MessageSpy spy;
  Open(main_window.m_hWnd);
  ShowSoftwareTab();
  // 200 is above the maximum, so the refused Save must not send the hide message.
  SetText(res::kSoftInterval, "200");
  ClickDialogButton(res::kConfigSave);
  EXPECT_TRUE(spy.Of(main_window.m_hWnd, WM_HIDE_SETTINGS).empty());
  SetText(res::kSoftInterval, "20");
  ClickDialogButton(res::kConfigSave);
  EXPECT_EQ(spy.Of(main_window.m_hWnd, WM_HIDE_SETTINGS).size(), 1u);
  // Cancel also asks the main window to hide the dialog, which makes the second message.
  ClickDialogButton(res::kConfigCancel);
  EXPECT_EQ(spy.Of(main_window.m_hWnd, WM_HIDE_SETTINGS).size(), 2u);
}

TEST_F(SettingsDialogTest, ApplySavesOnlyOnTheSoftwareTab) {
  Open();
  ShowSoftwareTab();
  SetText(res::kSoftInterval, "45");
  for (int tab : {CConfigDlg::kTvWallTab, CConfigDlg::kNvrTab, CConfigDlg::kDeviceTab}) {
    SelectTab(tab);
    ClickDialogButton(res::kConfigApply);
    // The fixture file has no inter key, so "<absent>" proves Apply saved nothing while another
    // tab was shown.
    EXPECT_EQ(ReadKey("inter", "inter"), "<absent>") << tab;
  }
  ShowSoftwareTab();
  // Apply saves but, unlike Save, leaves the dialog shown.
  ClickDialogButton(res::kConfigApply);
  EXPECT_EQ(ReadKey("inter", "inter"), "45");
  EXPECT_TRUE(dialog_->IsWindowVisible());
}

TEST_F(SettingsDialogTest, BrowsedFolderGetsItsLeafAndWaitsForSave) {
  Open();
  ShowSoftwareTab();
  const std::string before = CfgText();
  test::AnswerFolderDialog(std::string("/srv/pics"));
  ClickItem(res::kSoftBrowsePhoto);
  EXPECT_EQ(Text(res::kSoftPhotoFolder), "/srv/pics/photo");
  // Folder() already ends in '/', so no second slash appears before "record".
  test::AnswerFolderDialog(Folder());
  ClickItem(res::kSoftBrowseRecord);
  EXPECT_EQ(Text(res::kSoftRecordFolder), Folder() + "record");
  // A cancelled folder dialog leaves the edit unchanged, yet it still counts as one of the three
  // dialogs shown.
  test::AnswerFolderDialog(std::nullopt);
  ClickItem(res::kSoftBrowseRecord);
  EXPECT_EQ(Text(res::kSoftRecordFolder), Folder() + "record");
  EXPECT_EQ(test::FolderDialogsShown(), 3);
  // Browsing alone writes nothing.
  EXPECT_EQ(CfgText(), before);
}

struct PasswordCase {
  const char* name;
  const char* old_password;
  const char* new_password;
  const char* again;
  // nullptr means the change should succeed; otherwise it is the exact message expected.
  const char* refusal;  // nullptr: changed
};

class PasswordChange : public SettingsDialogTest,
                       public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordChange, OldPasswordCheckedAndNewOneStoredOnlyAsAHash) {
  const PasswordCase& c = GetParam();
  Open();
  ShowSoftwareTab();
  ClickItem(res::kSoftChangePassword);
  const std::string before = CfgText();
  SetText(res::kSoftOldPassword, c.old_password);
  SetText(res::kSoftNewPassword, c.new_password);
  SetText(res::kSoftNewPasswordAgain, c.again);
  ClickItem(res::kSoftApplyPassword);
  if (c.refusal != nullptr) {
    ASSERT_EQ(test::MessageBoxes().size(), 1u);
    EXPECT_EQ(test::MessageBoxes()[0].text, c.refusal);
    EXPECT_EQ(CfgText(), before);
    // After a refusal the old password still checks.
    EXPECT_TRUE(CheckPassword(settings_, "old-pw"));
    return;
  }
  EXPECT_TRUE(test::MessageBoxes().empty());
  const std::string stored = ReadKey("useset", "pwd");
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_TRUE(VerifyPassword(stored, c.new_password));
  // The new password text appears nowhere in the file, only its hash.
  EXPECT_EQ(CfgText().find(c.new_password), std::string::npos);
  for (UINT id : {res::kSoftOldPassword, res::kSoftNewPassword, res::kSoftNewPasswordAgain}) {
    EXPECT_EQ(Text(id), "") << id;
  }
  AppSettings again;
  // Reloading from disk proves the new password was written, not only held in memory.
  LoadConfig(again, Folder());
  EXPECT_TRUE(CheckPassword(again, c.new_password));
  EXPECT_FALSE(CheckPassword(again, "old-pw"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordChange,
    ::testing::Values(PasswordCase{"Changed", "old-pw", "s3cret-x", "s3cret-x", nullptr},
                      PasswordCase{"WrongOld", "old-px", "s3cret-x", "s3cret-x", "密码不正确"},
                      PasswordCase{"EmptyOld", "", "s3cret-x", "s3cret-x", "密码不正确"},
                      PasswordCase{"Mismatch", "old-pw", "s3cret-x", "s3cret-y",
                                   "2次输入的密码不正确"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, AutoLoginPasswordIsHashedAndAnUntouchedFieldKeepsIt) {
  Open();
  ShowSoftwareTab();
  // Ticking auto login writes bAutoLogin at once, so the reload below sees it on.
  ClickItem(res::kSoftAutoLogin);
  const std::string kept = ReadKey("useset", "autologinpwd");
  // Apply with the password edit untouched keeps the stored auto-login password as it was.
  ClickDialogButton(res::kConfigApply);
  EXPECT_EQ(ReadKey("useset", "autologinpwd"), kept);

  // Typing raises EN_CHANGE, so the next Apply stores a hash and empties the edit.
  test::TypeText(Item(res::kSoftAutoLoginPassword)->m_hWnd, "old-pw");
  ClickDialogButton(res::kConfigApply);
  const std::string stored = ReadKey("useset", "autologinpwd");
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_EQ(CfgText().find("old-pw"), std::string::npos);
  EXPECT_EQ(Text(res::kSoftAutoLoginPassword), "");
  AppSettings again;
  LoadConfig(again, Folder());
  EXPECT_TRUE(again.auto_login);
  EXPECT_TRUE(IsAutoLoginValid(again));
}

TEST_F(SettingsDialogTest, ModeChangeClosesTheDialogAndAsksForARestart) {
  Open();
  ShowSoftwareTab();
  // The radio is still disabled, so the click changes nothing.
  ClickItem(res::kSoftCentralMode);  // disabled until "改变模式" is ticked
  EXPECT_EQ(settings_.manage_mode, 0);
  ClickItem(res::kSoftChangeMode);
  // Picking the current mode writes the key but neither shows the notice nor restarts.
  ClickItem(res::kSoftSimpleMode);  // the current mode: the key only
  EXPECT_EQ(ReadKey("Model", "managemodel"), "0");
  EXPECT_EQ(restarts_, 0);
  EXPECT_TRUE(test::MessageBoxes().empty());

  // A real change writes the key, shows one notice, calls the restart callback once and hides the
  // dialog.
  ClickItem(res::kSoftCentralMode);
  EXPECT_EQ(settings_.manage_mode, 1);
  EXPECT_EQ(ReadKey("Model", "managemodel"), "1");
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "软件将会重新启动！设置为集中管理模式");
  EXPECT_EQ(restarts_, 1);
  EXPECT_FALSE(dialog_->IsWindowVisible());
}

}  // namespace
}  // namespace center
