/*
 * Tests the record settings helpers and the settings dialog of the browser control. The helpers
 * turn byte counts into the texts the disk list shows, build one row per mapped drive from a
 * DiskProbe, and plan which record keys a save must rewrite. The dialog tests build a CSettingsDlg
 * over a CConfigFile in a temporary folder and drive it through DriveModal with clicks and key
 * presses. Afterwards they check the file's values and the messages the Owner window heard. A save
 * that fails validation must leave the file unchanged and the dialog open.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "browsercontrol/config_file.h"
#include "browsercontrol/record_settings.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/settings_dlg.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/test_hooks.h"

namespace {

namespace test = platform::ui::test;
using namespace vantor;

// kMb and kGb are 64-bit, so products such as 250 * kGb are computed in 64 bits.
constexpr std::uint64_t kMb = 1u << 20;
constexpr std::uint64_t kGb = 1u << 30;

// ---- Texts and plans -----------------------------------------------------------------------

TEST(RecordSettingsTexts, SizesAreShownAsTheListShowsThem) {
  // FormatGigabytes and FormatFreeSpace cut to two decimals rather than round, so kGb - 1 shows
  // "0.99G" and not "1.00G". Free space below 1G is shown in whole M. Reserves below 1024M stay in
  // M, and from 1024M up they are shown in G, so 2048 becomes "2.00G".
  struct Case {
    std::string shown;
    std::string expected;
  } cases[] = {
      {FormatGigabytes(250 * kGb + kGb / 2), "250.50G"},
      {FormatGigabytes(kGb - 1), "0.99G"},
      {FormatFreeSpace(700 * kMb), "700M"},
      {FormatFreeSpace(kGb), "1.00G"},
      {FormatFreeSpace(3 * kGb + kGb / 4), "3.25G"},
      {FormatReserveMb(500), "500M"},
      {FormatReserveMb(1023), "1023M"},
      {FormatReserveMb(2048), "2.00G"},
      {FormatReserveMb(1536), "1.50G"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST(RecordSettingsTexts, RowsComeFromTheMappedDrivesWithReadableSpace) {
  const DriveMap map{{'c', "/srv/c"}, {'d', "/srv/d"}, {'e', "/srv/gone"}, {'z', "/srv/z"}};
  const std::map<std::string, DiskSpace> space{{"/srv/c", {250 * kGb + kGb / 2, 700 * kMb}},
                                               {"/srv/d", {kGb * 10, kGb * 4}},
                                               {"/srv/z", {kGb, kGb}}};
  // A folder missing from space gives std::nullopt, as an unreadable drive would.
  const DiskProbe probe = [&](const std::string& folder) -> std::optional<DiskSpace> {
    const auto it = space.find(folder);
    if (it == space.end()) return std::nullopt;
    return it->second;
  };
  // c stores 1.5G, which is not below its 700M free, so its reserve_not_below_free is set. d has
  // no stored reserve and takes the 500 default, below its 4G free. Only d is in the chosen list.
  auto rows = BuildDiskRows(map, probe, "c:\\1.5G;", "d:\\;", 500);
  ASSERT_EQ(rows.size(), 2u);  // e cannot be read, z is past y
  EXPECT_EQ(rows[0].root, "c:\\");
  EXPECT_EQ(rows[0].total, "250.50G");
  EXPECT_EQ(rows[0].free, "700M");
  EXPECT_EQ(rows[0].reserve, "1.5G");  // as stored
  EXPECT_TRUE(rows[0].reserve_not_below_free);
  EXPECT_FALSE(rows[0].chosen);
  EXPECT_EQ(rows[1].root, "d:\\");
  EXPECT_EQ(rows[1].reserve, "500M");  // the default
  EXPECT_FALSE(rows[1].reserve_not_below_free);
  EXPECT_TRUE(rows[1].chosen);
  // With no stored reserves, every row gets the 2048 default, formatted as "2.00G" instead of kept
  // as text.
  rows = BuildDiskRows(map, probe, "", "c:\\;d:\\;", 2048);
  EXPECT_EQ(rows[1].reserve, "2.00G");
  EXPECT_TRUE(rows[0].chosen);
}

TEST(RecordSettingsTexts, ASavePlanChangesOnlyWhatDiffers) {
  // With no drive chosen, the plan reports a nonzero error; the other cases all give 0.
  const std::vector<DiskChoice> none{{"c:\\", "500M", false}, {"d:\\", "1G", false}};
  EXPECT_EQ(PlanRecordSave(none, "", "", "c:\\DVF Media").error, 111u);

  const std::vector<DiskChoice> same{{"c:\\", "500M", true}, {"d:\\", "1G", false}};
  // When the choices and the stored texts agree, every field of the plan stays empty.
  auto plan = PlanRecordSave(same, "c:\\500M;d:\\1G;", "c:\\;", "c:\\DVF Media");
  EXPECT_EQ(plan.error, 0u);
  EXPECT_FALSE(plan.reservespace || plan.recorddrive || plan.save_folder);

  // Changing c's reserve rewrites the whole reservespace text. Moving the choice from c to d and e
  // rewrites recorddrive, and the save folder moves to the first chosen drive while keeping its
  // folder name.
  const std::vector<DiskChoice> moved{{"c:\\", "600M", false}, {"d:\\", "1G", true}, {"e:\\", "1G", true}};
  plan = PlanRecordSave(moved, "c:\\500M;d:\\1G;e:\\1G;", "c:\\;", "c:\\DVF Media");
  EXPECT_EQ(plan.reservespace, "c:\\600M;d:\\1G;e:\\1G;");
  EXPECT_EQ(plan.recorddrive, "d:\\;e:\\;");
  EXPECT_EQ(plan.save_folder, "d:\\DVF Media");

  // The folder stays where it is while its drive remains chosen.
  plan = PlanRecordSave(moved, "c:\\600M;d:\\1G;e:\\1G;", "d:\\;", "e:\\DVF Media");
  EXPECT_EQ(plan.recorddrive, "d:\\;e:\\;");
  EXPECT_FALSE(plan.save_folder);
}

TEST(RecordSettingsTexts, ADriveFolderMustBeAnAbsoluteExistingDirectory) {
  char name[] = "/tmp/vantor-map-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(name);
  std::filesystem::create_directories(folder / "sub");
  EXPECT_TRUE(IsUsableDriveFolder(folder.string()));
  EXPECT_TRUE(IsUsableDriveFolder((folder / "sub").string()));
  // A path with a ".." part is refused even though it names the same existing directory.
  EXPECT_FALSE(IsUsableDriveFolder((folder / "sub" / ".." / "sub").string()));
  EXPECT_FALSE(IsUsableDriveFolder((folder / "missing").string()));
  EXPECT_FALSE(IsUsableDriveFolder("relative/folder"));
  EXPECT_FALSE(IsUsableDriveFolder(""));
  // Paths that hold a ';' or a line break are refused as well.
  EXPECT_FALSE(IsUsableDriveFolder(folder.string() + ";x"));
  EXPECT_FALSE(IsUsableDriveFolder(folder.string() + "\nd=/"));
  std::filesystem::remove_all(folder);
}

// ---- The dialog ----------------------------------------------------------------------------

// Hears the record page's messages as the main view would.
class Owner : public CWnd {
 public:
  // Each mapped message is appended to heard in arrival order. For WM_RECORD_FOLDER_MOVED the
  // lParam text is copied at once into a std::string; the other messages store "".
  Owner() {
    for (UINT msg : {WM_RECORD_FOLDER_MOVED, WM_RECORD_DRIVES_CHANGED, WM_RECORD_RESERVES_CHANGED}) {
      MapMessage(msg, [this, msg](WPARAM, LPARAM lParam) -> LRESULT {
        heard.emplace_back(msg, msg == WM_RECORD_FOLDER_MOVED ? reinterpret_cast<const char*>(lParam) : "");
        return 0;
      });
    }
  }
  std::vector<std::pair<UINT, std::string>> heard;
};

class SettingsDialogTest : public testing::Test {
 protected:
  // Folders c, d and e exist, but only c and d are mapped as drives. d's stored reserve is 1.5G,
  // and the defaults choose only c for recording.
  void SetUp() override {
    char name[] = "/tmp/vantor-settings-XXXXXX";
    folder_ = ::mkdtemp(name);
    for (const char* d : {"c", "d", "e"}) std::filesystem::create_directories(folder_ / d);
    config_ = std::make_unique<CConfigFile>(folder_ / "config");
    config_->WriteDefaults();
    config_->WriteStringAnsi("drives", "c", (folder_ / "c").string());
    config_->WriteStringAnsi("drives", "d", (folder_ / "d").string());
    config_->WriteStringAnsi("record", "reservespace", "c:\\500M;d:\\1.5G;");
    owner_.CreateEx(0, "main", WS_OVERLAPPED | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr);
  }
  void TearDown() override {
    owner_.DestroyWindow();
    std::filesystem::remove_all(folder_);
  }
  // Every folder reports 100G total and 40G free, so a 50G reserve is above the free space and
  // 1.5G is below it.
  DiskProbe Probe() const {
    return [](const std::string&) -> std::optional<DiskSpace> { return DiskSpace{100 * kGb, 40 * kGb}; };
  }
  // The return value is ignored, so a missing key reads as an empty string.
  std::string Read(const char* section, const char* key) const {
    std::string value;
    config_->ReadString(section, key, &value, 4096);
    return value;
  }
  // Comparing the raw file text proves that a refused save wrote nothing at all.
  std::string FileText() const {
    std::ifstream in(config_->Path());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Presses a control by clicking five pixels into its corner.
  static void Press(CWnd& dialog, UINT id) { test::Click(dialog.GetDlgItem(static_cast<int>(id))->m_hWnd, 5, 5); }

  // ui_ is declared first, so it is constructed before the config and the owner window and
  // destroyed after them.
  test::UiTestScope ui_;
  std::filesystem::path folder_;
  std::unique_ptr<CConfigFile> config_;
  Owner owner_;
};

TEST_F(SettingsDialogTest, TheGeneralPageShowsAndWritesTheSettings) {
  config_->WriteStringAnsi("setting", "stream", "7");  // out of range: shown as the default
  CSettingsDlg settings(&owner_, *config_, Probe());
  // DriveModal registers the callback that runs inside the modal loop DoModal starts below.
  // DoModal then returns the result of the button that closed the dialog.
  test::DriveModal(IDD_SETTINGS, [&](CDialog&) {
    CGeneralPageDlg& page = settings.GeneralPage();
    EXPECT_TRUE(page.IsWindowVisible());
    EXPECT_FALSE(settings.RecordPage().IsWindowVisible());
    EXPECT_EQ(page.IsDlgButtonChecked(static_cast<int>(IDC_AUTOPLAY)), 1u);
    auto* space = static_cast<CComboBox*>(page.GetDlgItem(static_cast<int>(IDC_FREE_SPACE_MODE)));
    auto* stream = static_cast<CComboBox*>(page.GetDlgItem(static_cast<int>(IDC_STREAM_CHOICE)));
    EXPECT_EQ(space->GetCurSel(), 0);
    EXPECT_EQ(space->GetLBText(1), "自动释放空间");
    // The stored 7 is out of range, so the stream combo shows index 2.
    EXPECT_EQ(stream->GetCurSel(), 2);
    EXPECT_EQ(stream->GetLBText(0), "总是大码流");
    page.CheckDlgButton(static_cast<int>(IDC_AUTOPLAY), 0);
    test::ChooseComboItem(space->m_hWnd, 1);
    test::ChooseComboItem(stream->m_hWnd, 1);
    Press(settings, IDC_DLG_OK);
  });
  EXPECT_EQ(settings.DoModal(), IDOK);
  EXPECT_EQ(Read("setting", "atuoplay"), "0");
  EXPECT_EQ(Read("setting", "freespace"), "1");
  EXPECT_EQ(Read("setting", "stream"), "1");
  // Only general settings changed, so no record message was sent.
  EXPECT_TRUE(owner_.heard.empty());  // the record settings did not change
}

TEST_F(SettingsDialogTest, ChoosingATabShowsItsPage) {
  CSettingsDlg settings(&owner_, *config_, Probe());
  bool record_shown = false;
  bool general_shown_again = false;
  test::DriveModal(IDD_SETTINGS, [&](CDialog& d) {
    auto* tab = static_cast<CTabCtrl*>(d.GetDlgItem(static_cast<int>(IDC_SETTINGS_TAB)));
    EXPECT_EQ(tab->GetItemText(0), "常规");
    EXPECT_EQ(tab->GetItemText(1), "录像");
    CRect item;
    ASSERT_TRUE(tab->GetItemRect(1, &item));
    // The click lands five pixels inside the tab item's rectangle, so it hits that tab.
    test::Click(tab->m_hWnd, item.left + 5, item.top + 5);
    record_shown = settings.RecordPage().IsWindowVisible() && !settings.GeneralPage().IsWindowVisible();
    ASSERT_TRUE(tab->GetItemRect(0, &item));
    test::Click(tab->m_hWnd, item.left + 5, item.top + 5);
    general_shown_again = settings.GeneralPage().IsWindowVisible() && !settings.RecordPage().IsWindowVisible();
    Press(settings, IDC_DLG_CANCEL);
  });
  EXPECT_EQ(settings.DoModal(), IDCANCEL);
  EXPECT_TRUE(record_shown);
  EXPECT_TRUE(general_shown_again);
}

// Unchecking c, checking d and editing c's reserve change all three record keys. The owner hears
// reserves first, then drives, then the moved folder with its new path.
TEST_F(SettingsDialogTest, UncheckingTheRecordDriveMovesTheRecordFolder) {
  CSettingsDlg settings(&owner_, *config_, Probe());
  test::DriveModal(IDD_SETTINGS, [&](CDialog&) {
    settings.ShowPage(1);
    CRecordPageDlg& page = settings.RecordPage();
    EXPECT_TRUE(page.IsWindowVisible());
    CListCtrl& disks = page.DiskList();
    ASSERT_EQ(disks.GetItemCount(), 2);
    EXPECT_EQ(disks.GetItemText(0, 0), "c:\\");
    EXPECT_EQ(disks.GetItemText(0, 1), "100.00G");
    EXPECT_EQ(disks.GetItemText(0, 2), "40.00G");
    EXPECT_EQ(disks.GetItemText(1, 3), "1.5G");
    // c is checked because the defaults choose c; d is not.
    EXPECT_TRUE(disks.GetCheck(0));
    EXPECT_FALSE(disks.GetCheck(1));
    EXPECT_EQ(page.GetDlgItemText(static_cast<int>(IDC_RECORD_LENGTH)), "每 60 分钟");
    EXPECT_EQ(page.GetDlgItemText(static_cast<int>(IDC_RECORD_FOLDER)), "c:\\DVF Media");
    disks.SetCheck(0, FALSE);
    disks.SetCheck(1, TRUE);
    disks.SetItemText(0, 3, "600M");
    Press(settings, IDC_DLG_OK);
  });
  EXPECT_EQ(settings.DoModal(), IDOK);
  EXPECT_EQ(Read("record", "recorddrive"), "d:\\;");
  // d keeps its stored "1.5G" text, while c's edited "600M" replaces its 500M.
  EXPECT_EQ(Read("record", "reservespace"), "c:\\600M;d:\\1.5G;");
  EXPECT_EQ(Read("record", "reocrdsavedir"), "d:\\DVF Media");
  const std::vector<std::pair<UINT, std::string>> expected{
      {WM_RECORD_RESERVES_CHANGED, ""}, {WM_RECORD_DRIVES_CHANGED, ""}, {WM_RECORD_FOLDER_MOVED, "d:\\DVF Media"}};
  EXPECT_EQ(owner_.heard, expected);
}

TEST_F(SettingsDialogTest, SavingWithNoDriveCheckedWritesNothingAndStaysOpen) {
  config_->WriteStringAnsi("setting", "atuoplay", "1");
  const std::string before = FileText();
  CSettingsDlg settings(&owner_, *config_, Probe());
  bool open_after_save = false;
  test::DriveModal(IDD_SETTINGS, [&](CDialog& d) {
    settings.GeneralPage().CheckDlgButton(static_cast<int>(IDC_AUTOPLAY), 0);
    settings.ShowPage(1);
    settings.RecordPage().DiskList().SetCheck(0, FALSE);
    Press(settings, IDC_DLG_OK);
    // RunningModal, checked right after OK, shows that the refused save left the dialog open.
    open_after_save = d.RunningModal();
    Press(settings, IDC_DLG_CANCEL);
  });
  EXPECT_EQ(settings.DoModal(), IDCANCEL);
  EXPECT_TRUE(open_after_save);
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "必须选择一个磁盘用来保存录像！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "错误");
  // The general change made before OK was not written either, because the whole save was refused.
  EXPECT_EQ(FileText(), before);
  EXPECT_TRUE(owner_.heard.empty());
}

TEST_F(SettingsDialogTest, TheDriveMapIsEditedCheckedAndSavedWithTheRest) {
  CSettingsDlg settings(&owner_, *config_, Probe());
  const std::string e_folder = (folder_ / "e").string();
  test::DriveModal(IDD_SETTINGS, [&](CDialog&) {
    settings.ShowPage(1);
    CRecordPageDlg& page = settings.RecordPage();
    auto* letters = static_cast<CComboBox*>(page.GetDlgItem(static_cast<int>(IDC_MAP_LETTER)));
    // The letters start at c, so index 'e' - 'c' = 2 selects e.
    test::ChooseComboItem(letters->m_hWnd, 'e' - 'c');
    EXPECT_EQ(page.GetDlgItemText(static_cast<int>(IDC_MAP_FOLDER)), "");
    // Folders that are no usable directory are refused and change nothing.
    for (const std::string& bad : {std::string("relative"), (folder_ / "missing").string(),
                                  (folder_ / "e" / ".." / "e").string()}) {
      page.SetDlgItemText(static_cast<int>(IDC_MAP_FOLDER), bad);
      // The three refused folders bring three message boxes and add no mapping for e.
      Press(page, IDC_MAP_SET);
    }
    EXPECT_EQ(test::MessageBoxes().size(), 3u);
    EXPECT_EQ(page.Drives().count('e'), 0u);
    // A trailing slash is accepted, and after the save FolderOf returns the folder without it.
    page.SetDlgItemText(static_cast<int>(IDC_MAP_FOLDER), e_folder + "/");
    Press(page, IDC_MAP_SET);
    ASSERT_EQ(page.DiskList().GetItemCount(), 3);
    EXPECT_EQ(page.DiskList().GetItemText(2, 0), "e:\\");
    // The new drive gets the 500M default reserve.
    EXPECT_EQ(page.DiskList().GetItemText(2, 3), "500M");
    page.DiskList().SetCheck(2, TRUE);
    // Not written before the save.
    EXPECT_EQ(CRecordDrives(config_.get()).FolderOf('e'), "");
    Press(settings, IDC_DLG_OK);
  });
  EXPECT_EQ(settings.DoModal(), IDOK);
  // The drive map the storage code reads now has the new drive.
  EXPECT_EQ(CRecordDrives(config_.get()).FolderOf('e'), e_folder);
  EXPECT_EQ(Read("record", "recorddrive"), "c:\\;e:\\;");
  EXPECT_EQ(Read("record", "reservespace"), "c:\\500M;d:\\1.5G;e:\\500M;");
  ASSERT_FALSE(owner_.heard.empty());
  // heard[1] is the drives message; heard[0] comes before it and is not checked here.
  EXPECT_EQ(owner_.heard[1].first, WM_RECORD_DRIVES_CHANGED);
}

TEST_F(SettingsDialogTest, AReserveBeingTypedIsCheckedBeforeAnythingIsWritten) {
  config_->WriteStringAnsi("record", "reservespace", "c:\\500M;d:\\50G;");
  const std::string before = FileText();
  CSettingsDlg settings(&owner_, *config_, Probe());
  bool open_after_bad = false;
  COLORREF free_d = 0;
  COLORREF free_c = 0;
  test::DriveModal(IDD_SETTINGS, [&](CDialog& d) {
    settings.ShowPage(1);
    CDiskListCtrl& disks = settings.RecordPage().DiskList();
    // 50G is not below the 40G free: that drive's free space is shown red.
    free_c = disks.GetItemBackColor(0, kDiskColumnFree);
    free_d = disks.GetItemBackColor(1, kDiskColumnFree);
    ASSERT_TRUE(disks.BeginEdit(0, kDiskColumnReserve));
    // "1.2.3" is not a valid size, so OK shows the reserve message and writes nothing.
    disks.editor().SetWindowText("1.2.3");
    Press(settings, IDC_DLG_OK);
    open_after_bad = d.RunningModal();
    EXPECT_EQ(FileText(), before);
    ASSERT_TRUE(disks.BeginEdit(0, kDiskColumnReserve));
    // 2048M is stored formatted as "2.00G", while d's untouched "50G" keeps its text.
    disks.editor().SetWindowText("2048M");
    Press(settings, IDC_DLG_OK);
  });
  EXPECT_EQ(settings.DoModal(), IDOK);
  EXPECT_TRUE(open_after_bad);
  EXPECT_EQ(free_d, RGB(255, 0, 0));
  EXPECT_NE(free_c, RGB(255, 0, 0));
  ASSERT_FALSE(test::MessageBoxes().empty());
  EXPECT_EQ(test::MessageBoxes()[0].text, "输入的预留空间值不正确！单位为G或M, 默认单位为G！");
  EXPECT_EQ(Read("record", "reservespace"), "c:\\2.00G;d:\\50G;");
  ASSERT_FALSE(owner_.heard.empty());
  EXPECT_EQ(owner_.heard[0].first, WM_RECORD_RESERVES_CHANGED);
}

TEST_F(SettingsDialogTest, EnterAndEscapeAreIgnoredOnTheDialogAndItsPages) {
  const std::string before = FileText();
  CSettingsDlg settings(&owner_, *config_, Probe());
  bool open = false;
  test::DriveModal(IDD_SETTINGS, [&](CDialog& d) {
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
      test::PressKey(settings.GeneralPage().GetDlgItem(static_cast<int>(IDC_AUTOPLAY))->m_hWnd, key);
      test::PressKey(settings.GetDlgItem(static_cast<int>(IDC_DLG_OK))->m_hWnd, key);
    }
    settings.ShowPage(1);
    for (UINT key : {VK_RETURN, VK_ESCAPE}) test::PressKey(settings.RecordPage().DiskList().m_hWnd, key);
    // Delivers the queued key messages before RunningModal is checked, so a close caused by Enter
    // or Escape would show up.
    test::ProcessEventsUntilIdle();
    open = d.RunningModal();
    Press(settings, IDC_DLG_CANCEL);
  });
  EXPECT_EQ(settings.DoModal(), IDCANCEL);
  EXPECT_TRUE(open);
  EXPECT_EQ(FileText(), before);
}

}  // namespace
