#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "browsercontrol/config_file.h"
#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/main_view_menus.h"
#include "browsercontrol/small_dialogs.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/test_hooks.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

namespace test = platform::ui::test;
using vantor::ScreenFacts;

// The items of a menu's pop-up that are enabled, of those with a command.
std::set<UINT> EnabledItems(const CMenu& popup) {
  std::set<UINT> out;
  for (const auto& item : popup.Items()) {
    if (item.id != 0 && (item.flags & MF_GRAYED) == 0) out.insert(item.id);
  }
  return out;
}

class MenuRules : public testing::Test {
 protected:
  void SetUp() override { vantor::RegisterVantorResources(); }
  // A freshly loaded menu, or the same one again: the rules leave no trace of an earlier state.
  CMenu& Popup(UINT id) {
    auto& menu = menus_[id];
    if (!menu) {
      menu = std::make_unique<CMenu>();
      EXPECT_TRUE(menu->LoadMenu(id));
    }
    return *menu->GetSubMenu(0);
  }
  std::map<UINT, std::unique_ptr<CMenu>> menus_;
};

constexpr ScreenFacts kIdle{};
constexpr ScreenFacts Live(bool recording = false) { return {1, true, 2, recording}; }
constexpr ScreenFacts Remote(int play, bool recording = false) { return {2, true, play, recording}; }
constexpr ScreenFacts Local(int play) { return {3, true, play, false}; }

TEST_F(MenuRules, ScreenMenuByScreenState) {
  using namespace vantor;
  const struct {
    const char* name;
    ScreenFacts screen;
    std::set<UINT> enabled;
  } cases[] = {
      {"idle", kIdle, {ID_SCREEN_FULLSCREEN}},
      {"live without its client", {1, false, 2, false}, {ID_SCREEN_FULLSCREEN}},
      {"live", Live(), {ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"live recording", Live(true), {ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"remote paused", Remote(1), {ID_SCREEN_PLAY, ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"remote playing", Remote(2),
       {ID_SCREEN_PAUSE, ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"local paused", Local(1), {ID_SCREEN_PLAY, ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"local stopped", Local(0), {ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"local playing", Local(2), {ID_SCREEN_PAUSE, ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}},
      {"idle again", kIdle, {ID_SCREEN_FULLSCREEN}},
  };
  for (const auto& c : cases) {
    CMenu& popup = Popup(IDR_SCREENMENU);
    ApplyScreenMenuRules(popup, c.screen);
    EXPECT_EQ(EnabledItems(popup), c.enabled) << c.name;
  }
}

TEST_F(MenuRules, FullScreenMenuByScreenState) {
  using namespace vantor;
  const std::set<UINT> common = {ID_FULLSCREEN_STOP, ID_FULLSCREEN_SNAPSHOT, ID_FULLSCREEN_PRINT, ID_FULLSCREEN_EXIT};
  auto with = [&](std::set<UINT> more) {
    more.insert(common.begin(), common.end());
    return more;
  };
  const struct {
    const char* name;
    ScreenFacts screen;
    std::set<UINT> enabled;
  } cases[] = {
      {"idle", kIdle, {ID_FULLSCREEN_EXIT}},
      {"live", Live(), with({ID_FULLSCREEN_RECORD_START})},
      {"live recording", Live(true), with({ID_FULLSCREEN_RECORD_STOP})},
      {"remote paused", Remote(1), with({ID_FULLSCREEN_PLAY, ID_FULLSCREEN_RECORD_START})},
      {"remote playing and recording", Remote(2, true), with({ID_FULLSCREEN_PAUSE, ID_FULLSCREEN_RECORD_STOP})},
      {"local paused", Local(1), with({ID_FULLSCREEN_PLAY})},
      {"local stopped", Local(0), {ID_FULLSCREEN_SNAPSHOT, ID_FULLSCREEN_PRINT, ID_FULLSCREEN_EXIT}},
      {"local playing", Local(2), with({ID_FULLSCREEN_PAUSE})},
      {"idle again", kIdle, {ID_FULLSCREEN_EXIT}},
  };
  for (const auto& c : cases) {
    CMenu& popup = Popup(IDR_FULLSCREENMENU);
    ApplyFullScreenMenuRules(popup, c.screen);
    EXPECT_EQ(EnabledItems(popup), c.enabled) << c.name;
  }
}

TEST_F(MenuRules, TreeMenusByItemState) {
  using namespace vantor;
  const struct {
    const char* name;
    UINT menu;
    int playing;
    std::set<UINT> enabled;
  } cases[] = {
      {"camera not shown", IDR_TREEMENU, 0, {ID_TREE_PLAY, ID_TREE_REMOTE_FILES}},
      {"camera shown", IDR_TREEMENU, 1, {ID_TREE_STOP, ID_TREE_REMOTE_FILES}},
      {"camera not shown again", IDR_TREEMENU, 0, {ID_TREE_PLAY, ID_TREE_REMOTE_FILES}},
      {"recording not shown", IDR_TREEFILEMENU, 0, {ID_FILE_PLAY, ID_FILE_DELETE}},
      {"recording playing", IDR_TREEFILEMENU, 1, {ID_FILE_PAUSE, ID_FILE_STOP, ID_FILE_DELETE}},
      {"recording paused", IDR_TREEFILEMENU, 2, {ID_FILE_PLAY, ID_FILE_STOP, ID_FILE_DELETE}},
      {"recording not shown again", IDR_TREEFILEMENU, 0, {ID_FILE_PLAY, ID_FILE_DELETE}},
  };
  for (const auto& c : cases) {
    CMenu& popup = Popup(c.menu);
    if (c.menu == IDR_TREEMENU) {
      ApplyTreeMenuRules(popup, c.playing);
    } else {
      ApplyTreeFileMenuRules(popup, c.playing);
    }
    EXPECT_EQ(EnabledItems(popup), c.enabled) << c.name;
  }
}

// Split 9 lists nine screens after 所有; idle and local screens are grayed, recording ones
// checked. Building again replaces the screen items.
TEST_F(MenuRules, RecordMenuListsTheVisibleScreens) {
  std::vector<ScreenFacts> screens(25);
  screens[1] = Live(true);
  screens[2] = Remote(1);
  screens[4] = Local(2);
  screens[5] = {1, false, 0, false};
  screens[12] = Live();  // not visible at split 9
  CMenu& popup = Popup(vantor::IDR_RECORDMENU);
  for (int round = 0; round < 2; ++round) {
    vantor::BuildRecordMenu(popup, 3, screens);
    ASSERT_EQ(popup.GetMenuItemCount(), 11) << round;
    EXPECT_EQ(popup.GetMenuItemID(0), vantor::ID_RECORD_ALL);
    EXPECT_EQ(popup.GetMenuItemID(1), 0u);
    for (int i = 0; i < 9; ++i) {
      const UINT id = vantor::ID_RECORD_SCREEN_FIRST + static_cast<UINT>(i);
      EXPECT_EQ(popup.GetMenuItemID(i + 2), id);
      char text[16];
      std::snprintf(text, sizeof text, "屏幕 %02d", i + 1);
      EXPECT_EQ(popup.GetMenuString(id, MF_BYCOMMAND), text);
      const UINT state = popup.GetMenuState(id, MF_BYCOMMAND);
      const bool records = i == 1 || i == 2;
      EXPECT_EQ((state & MF_GRAYED) != 0, !records) << i;
      EXPECT_EQ((state & MF_CHECKED) != 0, i == 1) << i;
    }
  }
  vantor::BuildRecordMenu(popup, 1, screens);
  EXPECT_EQ(popup.GetMenuItemCount(), 3);
}

TEST_F(MenuRules, ListenMenuChecksTheListenedScreenOrSilence) {
  std::vector<ScreenFacts> screens(25);
  screens[0] = Live();
  screens[3] = Local(2);
  CMenu& popup = Popup(vantor::IDR_LISTENAUDIOMENU);
  vantor::BuildListenMenu(popup, 2, screens, 3);
  ASSERT_EQ(popup.GetMenuItemCount(), 6);
  const UINT first = vantor::ID_LISTEN_SCREEN_FIRST;
  EXPECT_EQ(popup.GetMenuState(first, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED), 0u);
  EXPECT_EQ(popup.GetMenuState(first + 1, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(popup.GetMenuState(first + 3, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED), MF_CHECKED);
  EXPECT_EQ(popup.GetMenuState(vantor::ID_LISTEN_MUTE, MF_BYCOMMAND) & MF_CHECKED, 0u);
  vantor::BuildListenMenu(popup, 2, screens, -1);
  EXPECT_EQ(popup.GetMenuState(vantor::ID_LISTEN_MUTE, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(popup.GetMenuState(first + 3, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

// The control in its page with a settings file made first: two record drives, c and d, each a
// folder of the test.
class CommandsTest : public VantorFixture {
 protected:
  void SetUp() override {
    VantorFixture::SetUp();
    namespace fs = std::filesystem;
    drive_c_ = Folder() / "drive-c";
    drive_d_ = Folder() / "drive-d";
    fs::create_directories(drive_c_);
    fs::create_directories(drive_d_);
    vantor::CConfigFile config(Folder() / "config" / "vantor");
    config.WriteDefaults();
    config.WriteStringAnsi("drives", "c", drive_c_.string());
    config.WriteStringAnsi("drives", "d", drive_d_.string());
    config.WriteStringAnsi("record", "reocrdsavedir", "c:\\DVF Media");
    config.WriteStringAnsi("record", "recorddrive", "c:\\;d:\\;");
    config.WriteStringAnsi("record", "reservespace", "c:\\1G;d:\\1G;");
    config.WriteStringAnsi("setting", "atuoplay", "0");
    embedded_ = std::make_unique<Embedded>(Embed("http://127.0.0.1:8080/index.html"));
    ASSERT_TRUE(embedded_->control);
    // As after a connect: the connect dialog is out of the way.
    View().ConnectDialog()->ShowWindow(SW_HIDE);
    View().EnableMainWindow(true);
  }
  void TearDown() override {
    embedded_.reset();
    VantorFixture::TearDown();
  }
  vantor::CMainViewDlg& View() { return embedded_->control->MainView(); }
  CTreeCtrl& Tree() { return View().Tree(); }
  static sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    return o;
  }
  bool ConnectTo(const sim::SimRecorder& recorder) {
    return View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret") == 1 &&
           test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000);
  }
  void RightClickItem(HTREEITEM item) {
    CRect r;
    ASSERT_TRUE(Tree().GetItemRect(item, &r, TRUE));
    test::RightClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
    test::ProcessEventsUntilIdle();
  }

  test::UiTestScope ui_;
  std::filesystem::path drive_c_;
  std::filesystem::path drive_d_;
  std::unique_ptr<Embedded> embedded_;
};

TEST_F(CommandsTest, EveryButtonHasItsTip) {
  const struct {
    UINT button;
    const char* text;
  } tips[] = {{vantor::IDC_FULL_SCREEN, "全屏"},   {vantor::IDC_SETTINGS, "设置"},
              {vantor::IDC_CONNECT, "连接服务器"}, {vantor::IDC_OPEN, "打开文件"},
              {vantor::IDC_PRINT, "打印"},         {vantor::IDC_SNAPSHOT, "快照"},
              {vantor::IDC_STOP_ALL, "停掉所有"},  {vantor::IDC_RECORD, "录像"},
              {vantor::IDC_LISTEN, "监听"},        {vantor::IDC_VIEW, "查看"},
              {vantor::IDC_PLAY, "播放"},          {vantor::IDC_PAUSE, "暂停"},
              {vantor::IDC_STOP, "停止"},          {vantor::IDC_FRAME, "帧"},
              {vantor::IDC_FASTER, "快进"},        {vantor::IDC_PTZ_UP, "向上转动云台"},
              {vantor::IDC_PTZ_DOWN, "向下转动云台"}, {vantor::IDC_PTZ_LEFT, "向左转动云台"},
              {vantor::IDC_PTZ_RIGHT, "向右转动云台"}, {vantor::IDC_PTZ_TELE, "变焦短"},
              {vantor::IDC_PTZ_WIDE, "变焦长"},    {vantor::IDC_PTZ_OPEN, "光圈大"},
              {vantor::IDC_PTZ_CLOSE, "光圈小"},   {vantor::IDC_PTZ_FAR, "聚焦远"},
              {vantor::IDC_PTZ_NEAR, "聚焦近"}};
  EXPECT_EQ(View().ToolTips().GetToolCount(), static_cast<int>(std::size(tips)));
  for (const auto& tip : tips) {
    CWnd* button = View().GetDlgItem(static_cast<int>(tip.button));
    ASSERT_NE(button, nullptr) << tip.button;
    EXPECT_EQ(test::ToolTipText(button->m_hWnd), tip.text) << tip.button;
  }
}

// A camera item gets the tree menu, a recording item the file menu, each by its state.
TEST_F(CommandsTest, TreeItemsGetTheirMenus) {
  auto options = Options();
  options.files[sim::SimDvfPath('C', "20261212", 0, 8, 0, 0)] = {};
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(ConnectTo(recorder));
  const HTREEITEM camera = Tree().GetChildItem(Tree().GetRootItem());
  test::ChoosePopupItem(0);
  RightClickItem(camera);
  ASSERT_EQ(test::PopupMenus().size(), 1u);
  const auto& tree_menu = test::PopupMenus().back();
  ASSERT_NE(tree_menu.Find(vantor::ID_TREE_PLAY), nullptr);
  EXPECT_TRUE(tree_menu.Find(vantor::ID_TREE_PLAY)->enabled);
  EXPECT_FALSE(tree_menu.Find(vantor::ID_TREE_STOP)->enabled);
  EXPECT_TRUE(tree_menu.Find(vantor::ID_TREE_REMOTE_FILES)->enabled);

  // 远程文件 asks for the day and lists that day's recordings under the camera.
  test::DriveModal(vantor::IDD_SELECT_DATE, [](CDialog& d) {
    platform::win::SystemTime day{};
    day.year = 2026;
    day.month = 12;
    day.day = 12;
    EXPECT_TRUE(static_cast<vantor::CSelectDateDlg&>(d).Calendar().SetCurSel(day));
    d.SendMessage(WM_COMMAND, vantor::IDC_DLG_OK, 0);
  });
  View().SendMessage(WM_COMMAND, vantor::ID_TREE_REMOTE_FILES, 0);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetChildItem(camera) != nullptr; }, 10000));
  EXPECT_EQ(recorder.Requests().back().text, "20261212");
  test::ChoosePopupItem(0);
  RightClickItem(Tree().GetChildItem(camera));
  ASSERT_EQ(test::PopupMenus().size(), 2u);
  const auto& file_menu = test::PopupMenus().back();
  ASSERT_NE(file_menu.Find(vantor::ID_FILE_DELETE), nullptr);
  EXPECT_TRUE(file_menu.Find(vantor::ID_FILE_PLAY)->enabled);
  EXPECT_FALSE(file_menu.Find(vantor::ID_FILE_STOP)->enabled);
  EXPECT_TRUE(file_menu.Find(vantor::ID_FILE_DELETE)->enabled);
}

// The record settings page tells the view that the drives or the reserves changed.
TEST_F(CommandsTest, DriveAndReserveChangesReachTheStorageManager) {
  vantor::CConfigFile& config = *View().Config();
  config.WriteStringAnsi("record", "recorddrive", "d:\\;");
  View().SendMessage(1525, 0, 0);
  std::map<char, std::pair<bool, int>> drives;
  for (const auto& d : View().Storage().Drives()) drives[d.letter] = {d.chosen, d.reserve_mb};
  EXPECT_FALSE(drives['c'].first);
  EXPECT_TRUE(drives['d'].first);
  config.WriteStringAnsi("record", "reservespace", "c:\\1G;d:\\300M;");
  View().SendMessage(1526, 0, 0);
  int reserve = 0;
  ASSERT_TRUE(View().Storage().GetReserve('d', &reserve));
  EXPECT_EQ(reserve, 300);
}

// Every minute the view checks the record drive; a full one moves recording to a chosen drive
// with room, and the settings keep the new folder.
TEST_F(CommandsTest, StorageCheckMovesTheRecordFolder) {
  test::VirtualClock clock;
  View().Storage().SetFreeSpaceProbe([](char drive) -> std::optional<std::uint64_t> {
    return drive == 'c' ? 0 : 100'000;
  });
  clock.Advance(59'000);
  EXPECT_EQ(View().RecordFolder(), "c:\\DVF Media");
  clock.Advance(1'000);
  EXPECT_EQ(View().RecordFolder(), "d:\\DVF Media");
  std::string saved;
  ASSERT_TRUE(View().Config()->ReadString("record", "reocrdsavedir", &saved));
  EXPECT_EQ(saved, "d:\\DVF Media");
  // The record settings page hands a folder over as ANSI text, cut at 127 bytes.
  const std::string typed = "c:\\" + std::string(200, 'x');
  View().SendMessage(1524, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  EXPECT_EQ(View().RecordFolder(), typed.substr(0, 127));
}

}  // namespace
