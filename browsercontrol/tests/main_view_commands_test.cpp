#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <mutex>
#include <set>
#include <vector>

#include "browsercontrol/command_messages.h"
#include "browsercontrol/config_file.h"
#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/main_view_menus.h"
#include "browsercontrol/settings_dlg.h"
#include "browsercontrol/small_dialogs.h"
#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_resources.h"
#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/host/end_signal_route.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/view_dlg.h"
#include "engine/record/tests/dvf_test_support.h"
#include "platform/ui/test_hooks.h"
#include "testing/media/frame_pattern.h"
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
      char text[32];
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
class CommandsTest : public screen_test::EmbeddedViewTest {
 protected:
  void BeforeEmbedding() override {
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
  }
  void SetUp() override {
    EmbeddedViewTest::SetUp();
    if (HasFatalFailure()) return;
    // As after a connect: the connect dialog is out of the way.
    View().ConnectDialog()->ShowWindow(SW_HIDE);
  }
  static sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    return o;
  }
  // A recorder whose cameras stream numbered pictures for ever, and which keeps a recording of
  // camera 1 long enough to pause it while it plays.
  static sim::SimRecorderOptions StreamingOptions() {
    auto o = Options();
    o.live = screen_test::LiveLoop(screen_test::Clip(50, 100), 0);
    sim::SimClipSpec spec;
    spec.frames = 500;
    spec.first_number = 1000;
    spec.width = 352;
    spec.height = 288;
    o.files[sim::SimDvfPath('C', "20261212", 0, 8, 0, 0)] = sim::SimClipRecording("20261212", 8, 0, 0, spec);
    return o;
  }
  HTREEITEM Camera(int number) {
    for (HTREEITEM i = Tree().GetChildItem(Tree().GetRootItem()); i != nullptr; i = Tree().GetNextSiblingItem(i)) {
      if (View().ItemData(i)->camera == number) return i;
    }
    return nullptr;
  }
  // Opens camera `number` on `screen` and waits until it draws.
  bool OpenCamera(int number, int screen) {
    int used = -1;
    if (!View().OpenLive(number, "Camera", "127.0.0.1", screen, &used) || used != screen) return false;
    return test::ProcessEventsUntil([&] {
      const vantor::CStreamClient* client = View().LiveClient(screen);
      return client != nullptr && client->FramesDrawn() > 2 && !View().IsScreenOpening(screen);
    }, 15000);
  }
  // Double-clicks a camera's item, which opens it on the first screen, and waits until it draws.
  bool DoubleClickToPlay(HTREEITEM camera) {
    CRect r;
    if (!Tree().GetItemRect(camera, &r, TRUE)) return false;
    test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
    return test::ProcessEventsUntil([&] {
      const vantor::CStreamClient* client = View().LiveClient(0);
      return client != nullptr && client->FramesDrawn() > 2 && !View().IsScreenOpening(0);
    }, 15000);
  }
  // The .dvf files under a folder.
  static std::vector<std::filesystem::path> Recordings(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
      if (e.is_regular_file() && e.path().extension() == ".dvf") out.push_back(e.path());
    }
    return out;
  }
  // A point inside a screen's cell of the video area (split n).
  CPoint CellCentre(int screen) {
    CRect area;
    View().VideoArea().GetClientRect(&area);
    const int n = View().Split();
    const int w = area.Width() / n;
    const int h = area.Height() / n;
    return CPoint(area.left + (screen % n) * w + w / 2, area.top + (screen / n) * h + h / 2);
  }
  const test::ShownMenu& RightClickScreen(int screen, UINT choose = 0) {
    test::ChoosePopupItem(choose);
    const CPoint p = CellCentre(screen);
    test::RightClick(View().VideoArea().m_hWnd, p.x, p.y);
    test::ProcessEventsUntilIdle();
    return test::PopupMenus().back();
  }
  const test::ShownMenu& PressButton(UINT button, UINT choose) {
    test::ChoosePopupItem(choose);
    View().SendMessage(WM_COMMAND, button, 0);
    test::ProcessEventsUntilIdle();
    return test::PopupMenus().back();
  }
  static std::set<UINT> Enabled(const test::ShownMenu& menu) {
    std::set<UINT> out;
    for (const auto& item : menu.items) {
      if (!item.separator && item.enabled) out.insert(item.id);
    }
    return out;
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

  std::filesystem::path drive_c_;
  std::filesystem::path drive_d_;
};

// The PTZ pad's buttons show their faces (a key with its glyph, drawn on the view's band).
TEST_F(CommandsTest, ThePtzPadShowsItsFaces) {
  for (const UINT id : {vantor::IDC_PTZ_UP, vantor::IDC_PTZ_RIGHT, vantor::IDC_PTZ_TELE}) {
    CWnd* button = View().GetDlgItem(static_cast<int>(id));
    ASSERT_NE(button, nullptr) << id;
    CBitmap face;
    ASSERT_TRUE(face.LoadBitmap(vantor::PtzButtonFaces(id).normal)) << id;
    const test::WindowPixels pixels = test::GrabWindow(button->m_hWnd);
    ASSERT_EQ(pixels.Width(), face.GetSize().cx) << id;
    ASSERT_EQ(pixels.Height(), face.GetSize().cy) << id;
    int same = 0;
    for (int y = 0; y < pixels.Height(); ++y) {
      for (int x = 0; x < pixels.Width(); ++x) same += pixels.At(x, y) == face.PixelAt(x, y);
    }
    EXPECT_EQ(same, pixels.Width() * pixels.Height()) << id;
  }
}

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
  const std::filesystem::path moved = drive_d_ / "moved";
  std::filesystem::create_directories(moved);
  config.WriteStringAnsi("drives", "d", moved.string());
  View().SendMessage(1525, 0, 0);
  EXPECT_EQ(View().RecordDrives().FolderOf('d'), moved.string()) << "the drive map is read again";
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

// The settings and view buttons open their dialogs over the view.
TEST_F(CommandsTest, SettingsAndViewButtonsOpenTheirDialogs) {
  bool settings = false;
  bool view = false;
  test::DriveModal(vantor::IDD_SETTINGS, [&](CDialog& d) {
    settings = dynamic_cast<vantor::CSettingsDlg*>(&d) != nullptr;
    d.EndDialog(IDCANCEL);
  });
  View().SendMessage(WM_COMMAND, vantor::IDC_SETTINGS, 0);
  test::DriveModal(vantor::IDD_VIEW, [&](CDialog& d) {
    view = dynamic_cast<vantor::CViewDlg*>(&d) != nullptr;
    d.EndDialog(IDCANCEL);
  });
  View().SendMessage(WM_COMMAND, vantor::IDC_VIEW, 0);
  EXPECT_TRUE(settings);
  EXPECT_TRUE(view);
}

// Every minute the view checks the record drive; a full one moves recording to a chosen drive
// with room, and the settings keep the new folder.
// With no drive left with room, the storage check says so in the box that closes by itself,
// and recording stays where it was.
TEST_F(CommandsTest, FullDrivesAreToldInTheCountdownBox) {
  test::VirtualClock clock;
  View().Config()->WriteStringAnsi("setting", "freespace", "0");
  View().Storage().SetFreeSpaceProbe([](char) -> std::optional<std::uint64_t> { return 0; });
  std::string text;
  std::string caption;
  test::DriveModal(vantor::IDD_COUNTDOWN, [&](CDialog& d) {
    text = d.GetDlgItemText(294);
    caption = d.GetWindowText();
    d.EndDialog(IDOK);
  });
  clock.Advance(60'000);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !text.empty(); }, 10000));
  EXPECT_EQ(text, "磁盘空间不足！请手动释放磁盘空间\n或 调低磁盘预留空间值！!");
  EXPECT_EQ(caption, "提示");
  EXPECT_EQ(View().RecordFolder(), "c:\\DVF Media");
}

TEST_F(CommandsTest, StorageCheckMovesTheRecordFolder) {
  test::VirtualClock clock;
  View().Storage().SetFreeSpaceProbe([](char drive) -> std::optional<std::uint64_t> {
    return drive == 'c' ? 0 : 100'000;
  });
  clock.Advance(59'000);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().RecordFolder(), "c:\\DVF Media");
  clock.Advance(1'000);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().RecordFolder() == "d:\\DVF Media"; }, 10000));
  std::string saved;
  ASSERT_TRUE(View().Config()->ReadString("record", "reocrdsavedir", &saved));
  EXPECT_EQ(saved, "d:\\DVF Media");
  // The record settings page hands a folder over as ANSI text, cut at 127 bytes.
  const std::string typed = "c:\\" + std::string(200, 'x');
  View().SendMessage(1524, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  EXPECT_EQ(View().RecordFolder(), typed.substr(0, 127));
}

// The screen menu, opened by a right click on a screen, offers what that screen can do; its
// commands act on that screen. The full-screen window's menu follows the same rules.
TEST_F(CommandsTest, ScreenMenusFollowTheScreensState) {
  using namespace vantor;
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  View().SetSplit(2);
  ASSERT_TRUE(OpenCamera(2, 1));
  EXPECT_EQ(Enabled(RightClickScreen(0)), (std::set<UINT>{ID_SCREEN_FULLSCREEN}));
  EXPECT_EQ(Enabled(RightClickScreen(1)),
            (std::set<UINT>{ID_SCREEN_STOP, ID_SCREEN_SNAPSHOT, ID_SCREEN_PRINT, ID_SCREEN_FULLSCREEN}));
  // A right click outside every screen opens nothing.
  const std::size_t shown = test::PopupMenus().size();
  CRect area;
  View().VideoArea().GetClientRect(&area);
  test::RightClick(View().VideoArea().m_hWnd, area.right + 5, 10);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(test::PopupMenus().size(), shown);

  // Full screen: a right click on an idle screen offers only 退出; on the live one its recording.
  // The full-screen picture covers the screen: screen 1 is in its top right quarter.
  const int right = GetSystemMetrics(SM_CXSCREEN) * 3 / 4;
  const int left = GetSystemMetrics(SM_CXSCREEN) / 4;
  const int top = GetSystemMetrics(SM_CYSCREEN) / 4;
  View().EnterFullScreen();
  ASSERT_TRUE(View().IsFullScreen());
  auto full_menu = [&](int x, int y, UINT choose = 0) -> const test::ShownMenu& {
    test::ChoosePopupItem(choose);
    View().SendMessage(WM_FULLSCREEN_RBUTTONDOWN, 0, MAKELPARAM(x, y));
    test::ProcessEventsUntilIdle();
    return test::PopupMenus().back();
  };
  EXPECT_EQ(Enabled(full_menu(left, top)), (std::set<UINT>{ID_FULLSCREEN_EXIT}));
  EXPECT_EQ(Enabled(full_menu(right, top)), (std::set<UINT>{ID_FULLSCREEN_STOP, ID_FULLSCREEN_RECORD_START,
                                                          ID_FULLSCREEN_SNAPSHOT, ID_FULLSCREEN_PRINT,
                                                          ID_FULLSCREEN_EXIT}));
  // 开始录像 from the full-screen menu comes back from that window as its message and records
  // that screen.
  full_menu(right, top, ID_FULLSCREEN_RECORD_START);
  EXPECT_TRUE(View().IsScreenRecording(1));
  EXPECT_EQ(Enabled(full_menu(right, top)), (std::set<UINT>{ID_FULLSCREEN_STOP, ID_FULLSCREEN_RECORD_STOP,
                                                          ID_FULLSCREEN_SNAPSHOT, ID_FULLSCREEN_PRINT,
                                                          ID_FULLSCREEN_EXIT}));
  View().SendMessage(WM_FULLSCREEN_RECORD_STOP, 0, 0);
  EXPECT_FALSE(View().IsScreenRecording(1));
  View().SendMessage(WM_FULLSCREEN_STOP, 0, 0);
  EXPECT_EQ(View().GetScreenState(1), kScreenIdle);
  View().SendMessage(WM_FULLSCREEN_LEAVE, 0, 0);
  EXPECT_FALSE(View().IsFullScreen());
}

// Holding a PTZ button sends its code once on the press and the stop code once on the release,
// on the session of the current screen's recorder, for that screen's camera.
TEST_F(CommandsTest, PtzCommandsReachTheRecorder) {
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  // An idle current screen sends nothing.
  View().SendMessage(1325, 0, 0);
  View().SendMessage(1324, 0, 0);
  ASSERT_TRUE(OpenCamera(3, 0));
  const struct {
    int code;
  } presses[] = {{0}, {7}, {9}};
  for (const auto& p : presses) {
    View().SendMessage(1325, 0, p.code);
    View().SendMessage(1324, 0, 0);
  }
  ASSERT_TRUE(recorder.WaitPtzCommands(6, std::chrono::seconds(5)));
  // Holding the pad's up button: 0 once on the press, 10 once on the release.
  CWnd* up = View().GetDlgItem(static_cast<int>(vantor::IDC_PTZ_UP));
  ASSERT_NE(up, nullptr);
  test::MouseDown(up->m_hWnd, 3, 3);
  test::MouseMove(up->m_hWnd, 4, 4, MK_LBUTTON);
  test::MouseUp(up->m_hWnd, 4, 4);
  ASSERT_TRUE(recorder.WaitPtzCommands(8, std::chrono::seconds(5)));
  const auto got = recorder.PtzCommands();
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[6].code, 0);
  EXPECT_EQ(got[7].code, vantor::kPtzStop);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].camera, 3) << i;
    if (i < 6) {
      EXPECT_EQ(got[i].code, i % 2 == 0 ? presses[i / 2].code : vantor::kPtzStop) << i;
    }
    EXPECT_EQ(got[i].length_field, 6);
    EXPECT_TRUE(got[i].zero_tail);
  }
}

// Recording screen by screen from the record menu, and all at once with 所有: the files appear
// in the record folder; 所有 a second time stops them all.
TEST_F(CommandsTest, RecordingPerScreenAndForAll) {
  using namespace vantor;
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  View().SetSplit(3);
  ASSERT_TRUE(OpenCamera(1, 0));
  ASSERT_TRUE(OpenCamera(2, 4));
  const auto& menu = PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST + 4);
  ASSERT_EQ(menu.items.size(), 11u);
  for (int i = 0; i < 9; ++i) {
    const auto* item = menu.Find(ID_RECORD_SCREEN_FIRST + static_cast<UINT>(i));
    ASSERT_NE(item, nullptr) << i;
    char text[32];
    std::snprintf(text, sizeof text, "屏幕 %02d", i + 1);
    EXPECT_EQ(item->text, text);
    EXPECT_EQ(item->enabled, i == 0 || i == 4) << i;
    EXPECT_FALSE(item->checked);
  }
  EXPECT_TRUE(View().IsScreenRecording(4));
  EXPECT_FALSE(View().IsScreenRecording(0));
  const auto record_root = drive_c_ / "DVF Media";
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Recordings(record_root).size() == 1; }, 15000));
  const auto& again = PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST + 4);
  EXPECT_TRUE(again.Find(ID_RECORD_SCREEN_FIRST + 4)->checked);
  EXPECT_FALSE(View().IsScreenRecording(4));

  PressButton(IDC_RECORD, ID_RECORD_ALL);
  EXPECT_TRUE(View().IsScreenRecording(0));
  EXPECT_TRUE(View().IsScreenRecording(4));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Recordings(record_root).size() == 3; }, 15000));
  const auto& all = PressButton(IDC_RECORD, ID_RECORD_ALL);
  EXPECT_TRUE(all.Find(ID_RECORD_ALL)->checked);
  EXPECT_FALSE(View().IsScreenRecording(0));
  EXPECT_FALSE(View().IsScreenRecording(4));
  EXPECT_FALSE(PressButton(IDC_RECORD, 0).Find(ID_RECORD_ALL)->checked);
  // Disconnecting the server takes the check of 所有 away with its screens.
  PressButton(IDC_RECORD, ID_RECORD_ALL);
  test::AnswerMessageBox(IDOK);
  test::ChoosePopupItem(ID_SERVER_DISCONNECT);
  RightClickItem(Tree().GetRootItem());
  EXPECT_EQ(Tree().GetRootItem(), nullptr);
  EXPECT_FALSE(PressButton(IDC_RECORD, 0).Find(ID_RECORD_ALL)->checked);
}

// Listening: a screen chosen in the listen menu is listened to; 静音 and choosing the checked
// screen again both end it; a stopped screen is no longer listened to.
TEST_F(CommandsTest, ListeningFollowsTheListenMenu) {
  using namespace vantor;
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  ASSERT_TRUE(OpenCamera(1, 3));
  const auto& first = PressButton(IDC_LISTEN, ID_LISTEN_SCREEN_FIRST + 3);
  EXPECT_TRUE(first.Find(ID_LISTEN_MUTE)->checked);
  EXPECT_FALSE(first.Find(ID_LISTEN_SCREEN_FIRST)->enabled);
  EXPECT_TRUE(first.Find(ID_LISTEN_SCREEN_FIRST + 3)->enabled);
  EXPECT_EQ(g_ListenScreen.load(), 3);
  const auto& second = PressButton(IDC_LISTEN, ID_LISTEN_MUTE);
  EXPECT_TRUE(second.Find(ID_LISTEN_SCREEN_FIRST + 3)->checked);
  EXPECT_FALSE(second.Find(ID_LISTEN_MUTE)->checked);
  EXPECT_EQ(g_ListenScreen.load(), -1);
  PressButton(IDC_LISTEN, ID_LISTEN_SCREEN_FIRST + 3);
  EXPECT_EQ(g_ListenScreen.load(), 3);
  PressButton(IDC_LISTEN, ID_LISTEN_SCREEN_FIRST + 3);
  EXPECT_EQ(g_ListenScreen.load(), -1);
  // An idle screen cannot be listened to, even when its command arrives.
  View().SendMessage(WM_COMMAND, ID_LISTEN_SCREEN_FIRST + 1, 0);
  EXPECT_EQ(g_ListenScreen.load(), -1);
  PressButton(IDC_LISTEN, ID_LISTEN_SCREEN_FIRST + 3);
  RightClickScreen(3, ID_SCREEN_STOP);
  EXPECT_EQ(View().GetScreenState(3), kScreenIdle);
  EXPECT_EQ(g_ListenScreen.load(), -1);
}

// The storage check moves running recordings to the drive it chose: each is stopped, pointed at
// the new folder and started again there.
TEST_F(CommandsTest, StorageCheckMovesRunningRecordings) {
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  ASSERT_TRUE(OpenCamera(1, 0));
  ASSERT_TRUE(OpenCamera(2, 1));
  PressButton(vantor::IDC_RECORD, vantor::ID_RECORD_SCREEN_FIRST);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Recordings(drive_c_).size() == 1; }, 15000));
  test::VirtualClock clock;
  View().Storage().SetFreeSpaceProbe([](char drive) -> std::optional<std::uint64_t> {
    return drive == 'c' ? 0 : 100'000;
  });
  clock.Advance(60'000);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().RecordFolder() == "d:\\DVF Media"; }, 10000));
  EXPECT_TRUE(View().IsScreenRecording(0));
  EXPECT_FALSE(View().IsScreenRecording(1));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Recordings(drive_d_).size() == 1; }, 15000));
  EXPECT_EQ(Recordings(drive_c_).size(), 1u);
  EXPECT_NE(View().StreamClientOf(0)->RecordPath().find(drive_d_.string()), std::string::npos);
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<int> NumberInBitmap(const std::vector<std::uint8_t>& bmp, int width, int height) {
  if (bmp.size() != 54u + static_cast<std::size_t>(width) * height * 3) return std::nullopt;
  const std::uint8_t* last_row = bmp.data() + 54 + static_cast<std::size_t>(height - 1) * width * 3;
  return test_media::ReadFrameNumberRgb(last_row, width, height, -width * 3, 3);
}

// Snapshots take the picture the screen shows, as a BMP: a paused recording stays paused and
// its snapshot is the paused picture; a live screen goes on drawing.
TEST_F(CommandsTest, SnapshotsOfScreensAsBitmaps) {
  using namespace vantor;
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  const HTREEITEM camera = Camera(1);
  ASSERT_TRUE(View().RequestRemoteFiles(camera, 2026, 12, 12));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetChildItem(camera) != nullptr; }, 10000));
  const HTREEITEM file = Tree().GetChildItem(camera);
  ASSERT_TRUE(View().PlayRecordingItem(file, 0, false));
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    const CStreamClient* c = View().RemoteClient(0);
    return c != nullptr && c->FramesDrawn() > 3;
  }, 15000));
  RightClickScreen(0, ID_SCREEN_PAUSE);
  ASSERT_EQ(View().RemoteClient(0)->state.load(), CStreamClient::kStatePaused);
  EXPECT_EQ(View().ItemData(file)->playing, 2);
  EXPECT_EQ(Tree().GetItemState(file, TVIS_STATEIMAGEMASK) >> 12, static_cast<UINT>(kImageCameraPaused));
  // The player may finish the picture it was on; then nothing changes.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    const auto before = View().RemoteClient(0)->FramesDrawn();
    test::ProcessEventsUntil([] { return false; }, 100);
    return View().RemoteClient(0)->FramesDrawn() == before;
  }, 5000));
  const auto held = View().RemoteClient(0)->CopyPicture();
  ASSERT_TRUE(held);
  const auto held_number = test_media::ReadFrameNumberYuy2(held->yuy2.data(), held->width, held->height);
  ASSERT_TRUE(held_number);

  const auto shot = Folder() / "paused.bmp";
  test::AnswerFileDialog(shot.string());
  View().SendMessage(WM_COMMAND, IDC_SNAPSHOT, 0);
  EXPECT_EQ(NumberInBitmap(ReadBytes(shot), 352, 288), held_number);
  EXPECT_EQ(View().RemoteClient(0)->state.load(), CStreamClient::kStatePaused);

  // A live screen from its menu: the shot holds one of its pictures and it plays on.
  ASSERT_TRUE(OpenCamera(2, 1));
  const auto live_shot = Folder() / "live.bmp";
  test::AnswerFileDialog(live_shot.string());
  RightClickScreen(1, ID_SCREEN_SNAPSHOT);
  const auto number = NumberInBitmap(ReadBytes(live_shot), 352, 288);
  ASSERT_TRUE(number);
  EXPECT_GE(*number, 100);
  EXPECT_LT(*number, 150);
  EXPECT_EQ(View().LiveClient(1)->state.load(), CStreamClient::kStatePlaying);
  // An idle screen has no picture: no dialog is shown.
  const std::size_t dialogs = test::FileDialogs().size();
  View().SendMessage(WM_FULLSCREEN_SNAPSHOT, 0, 0);  // the last right click was on screen 1
  EXPECT_EQ(test::FileDialogs().size(), dialogs + 1);
  RightClickScreen(2);
  View().SendMessage(WM_FULLSCREEN_SNAPSHOT, 0, 0);
  EXPECT_EQ(test::FileDialogs().size(), dialogs + 1);
}

// A double click on a camera opens it on the current screen, a second one stops it; the tree
// menu's 播放 and 停止 do the same.
TEST_F(CommandsTest, DoubleClickAndTreeMenuPlayAndStopACamera) {
  using namespace vantor;
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  const HTREEITEM camera = Camera(2);
  CRect r;
  ASSERT_TRUE(Tree().GetItemRect(camera, &r, TRUE));
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  test::ProcessEventsUntilIdle();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenState(0) == kScreenLive; }, 15000));
  EXPECT_EQ(View().ItemData(camera)->screen, 0);
  EXPECT_EQ(View().ItemData(camera)->playing, 1);
  // Recording shows on the camera's item.
  PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST);
  EXPECT_EQ(Tree().GetItemState(camera, TVIS_STATEIMAGEMASK) >> 12, static_cast<UINT>(kImageCameraPlayingRecording));
  PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST);
  EXPECT_EQ(Tree().GetItemState(camera, TVIS_STATEIMAGEMASK) >> 12, static_cast<UINT>(kImageCameraPlaying));
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().GetScreenState(0), kScreenIdle);
  EXPECT_EQ(View().ItemData(camera)->playing, 0);

  test::ChoosePopupItem(ID_TREE_PLAY);
  RightClickItem(camera);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenState(0) == kScreenLive; }, 15000));
  test::ChoosePopupItem(ID_TREE_STOP);
  RightClickItem(camera);
  EXPECT_TRUE(test::PopupMenus().back().Find(ID_TREE_STOP)->enabled);
  EXPECT_EQ(View().GetScreenState(0), kScreenIdle);
}

// ---- the storage check and a full disk -------------------------------------------------------

// Runs the minute's storage checks and waits until each verdict has been carried out.
void RunStorageChecks(vantor::CMainViewDlg& view, test::VirtualClock& clock, int count) {
  for (int i = 0; i < count; ++i) {
    const int done = view.StorageChecksDone();
    clock.Advance(60'000);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return view.StorageChecksDone() > done; }, 15000)) << i;
  }
}

int CountdownsShown() {
  int n = 0;
  for (const auto& m : test::Modals()) n += m.template_id == vantor::IDD_COUNTDOWN ? 1 : 0;
  return n;
}

// The texts of the countdown boxes driven, each answered.
struct CountdownBoxes {
  std::vector<std::string> texts;
  void Expect() {
    test::DriveModal(vantor::IDD_COUNTDOWN, [this](CDialog& d) {
      texts.push_back(d.GetDlgItemText(294));
      d.EndDialog(IDOK);
    });
  }
};

// After the settings pointed drive c at another folder, the storage check measures that folder:
// c has room there, so recording stays on c (measuring the old, gone folder would move it to d).
TEST_F(CommandsTest, AfterTheDriveMapChangesTheCheckMeasuresTheNewFolders) {
  const auto moved = Folder() / "new-c";
  std::filesystem::create_directories(moved);
  View().Config()->WriteStringAnsi("drives", "c", moved.string());
  std::filesystem::remove_all(drive_c_);
  View().SendMessage(vantor::WM_RECORD_DRIVES_CHANGED, 0, 0);
  CountdownBoxes boxes;
  boxes.Expect();
  test::VirtualClock clock;
  RunStorageChecks(View(), clock, 2);
  EXPECT_EQ(View().RecordFolder(), "c:\\DVF Media");
  EXPECT_EQ(CountdownsShown(), 0);
}

// Deleting old recordings runs on the check's worker, never on the window's thread, and one
// check deletes a bounded share of camera folders, oldest first; the next check goes on, and
// only when nothing is left to delete does the box say so.
TEST_F(CommandsTest, FreeingSpaceRunsOnAWorkerAndDeletesABoundedShareEachCheck) {
  View().Config()->WriteStringAnsi("setting", "freespace", "1");
  std::vector<std::filesystem::path> folders;
  for (int day = 1; day <= 6; ++day) {
    char date[16];
    std::snprintf(date, sizeof date, "202501%02d", day);
    const auto folder = drive_c_ / "DVF Media" / "dvr1" / date / "camera 01" / "Realtime file";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (std::string(date) + "-080000-01.dvf")) << "x";
    folders.push_back(folder);
  }
  const std::thread::id window_thread = std::this_thread::get_id();
  std::atomic<bool> probed_on_window{false};
  View().Storage().SetFreeSpaceProbe([&](char) -> std::optional<std::uint64_t> {
    if (std::this_thread::get_id() == window_thread) probed_on_window = true;
    return 0;
  });
  auto left = [&] {
    int n = 0;
    for (const auto& f : folders) n += std::filesystem::exists(f) ? 1 : 0;
    return n;
  };
  CountdownBoxes boxes;
  test::VirtualClock clock;
  RunStorageChecks(View(), clock, 1);
  constexpr int kShare = vantor::CStorageManager::kMaxFoldersPerCheck;
  static_assert(kShare < 6);
  EXPECT_EQ(left(), 6 - kShare);
  for (int i = 0; i < kShare; ++i) EXPECT_FALSE(std::filesystem::exists(folders[i])) << i;
  EXPECT_EQ(CountdownsShown(), 0) << "more can be freed: nothing to tell yet";
  boxes.Expect();
  RunStorageChecks(View(), clock, 1);
  EXPECT_EQ(left(), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("没有多余的空间可以释放"), std::string::npos);
  EXPECT_FALSE(probed_on_window.load());
}

// A file that a recording begins while the storage check runs (here the recording is stopped and
// started again as the check measures the drives) is never deleted: the check asks for the files
// being written when it deletes. The file closed before goes, the new one records on.
TEST_F(CommandsTest, AFileBegunWhileTheStorageCheckRunsIsKept) {
  View().Config()->WriteStringAnsi("setting", "freespace", "1");
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  ASSERT_TRUE(OpenCamera(1, 0));
  PressButton(vantor::IDC_RECORD, vantor::ID_RECORD_SCREEN_FIRST);
  const std::string first = View().StreamClientOf(0)->RecordPath();
  ASSERT_FALSE(first.empty());
  std::mutex mutex;
  std::condition_variable resumed_cv;
  bool measuring = false;
  bool resumed = false;
  // The check's first measure waits, on its worker, until the recording has begun anew.
  View().Storage().SetFreeSpaceProbe([&](char) -> std::optional<std::uint64_t> {
    std::unique_lock lock(mutex);
    if (!measuring) {
      measuring = true;
      resumed_cv.wait(lock, [&] { return resumed; });
    }
    return 0;
  });
  CountdownBoxes boxes;
  boxes.Expect();
  test::VirtualClock clock;
  const int done = View().StorageChecksDone();
  clock.Advance(60'000);
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    std::lock_guard lock(mutex);
    return measuring;
  }, 15000));
  PressButton(vantor::IDC_RECORD, vantor::ID_RECORD_SCREEN_FIRST);
  PressButton(vantor::IDC_RECORD, vantor::ID_RECORD_SCREEN_FIRST);
  const std::string second = View().StreamClientOf(0)->RecordPath();
  {
    std::lock_guard lock(mutex);
    resumed = true;
  }
  resumed_cv.notify_all();
  ASSERT_NE(second, first);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().StorageChecksDone() > done; }, 15000));
  View().Storage().SetFreeSpaceProbe([](char) -> std::optional<std::uint64_t> { return 100'000; });
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(View().StreamClientOf(0)->RecordPath(), second);
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    std::error_code error;
    return std::filesystem::file_size(second, error) > engine::record::kDvfHeaderSize + 20'000;
  }, 15000)) << "the recording goes on in its file";
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_NE(boxes.texts[0].find("没有多余的空间可以释放"), std::string::npos);
}

// A record drive whose folder cannot be read is not full: no countdown box, nothing deleted on
// the other drives, and the record folder stays.
TEST_F(CommandsTest, AnUnreadableDriveIsNeitherFullNorFreedFor) {
  const auto kept = drive_c_ / "DVF Media" / "dvr1" / "20250101" / "camera 01" / "20250101-080000-01.dvf";
  std::filesystem::create_directories(kept.parent_path());
  std::ofstream(kept) << "x";
  vantor::CConfigFile& config = *View().Config();
  config.WriteStringAnsi("drives", "d", (Folder() / "unplugged").string());
  config.WriteStringAnsi("record", "recorddrive", "d:\\;");
  View().SendMessage(vantor::WM_RECORD_DRIVES_CHANGED, 0, 0);
  const std::string folder = "d:\\DVF Media";
  View().SendMessage(vantor::WM_RECORD_FOLDER_MOVED, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  CountdownBoxes boxes;
  boxes.Expect();
  test::VirtualClock clock;
  for (const char* freeing : {"0", "1"}) {
    SCOPED_TRACE(freeing);
    config.WriteStringAnsi("setting", "freespace", freeing);
    RunStorageChecks(View(), clock, 1);
    EXPECT_EQ(CountdownsShown(), 0);
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(View().RecordFolder(), folder);
  }
}

// A new user has no settings and no data folder yet: the folder drive c stands for is made,
// private, when the control starts, so the storage check finds room there and says nothing for
// minutes on end, and the record settings list drive c and save.
class FreshAccountTest : public screen_test::EmbeddedViewTest {};

TEST_F(FreshAccountTest, DriveCIsMadeAndNoDiskMessageComes) {
  const auto drive_c = Folder() / "data" / "vantor";
  struct stat st {};
  ASSERT_EQ(::stat(drive_c.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  View().ConnectDialog()->ShowWindow(SW_HIDE);
  CountdownBoxes boxes;
  boxes.Expect();
  test::VirtualClock clock;
  RunStorageChecks(View(), clock, 2);
  EXPECT_EQ(CountdownsShown(), 0);

  std::vector<std::string> rows;
  test::DriveModal(vantor::IDD_SETTINGS, [&](CDialog& d) {
    auto& settings = dynamic_cast<vantor::CSettingsDlg&>(d);
    settings.ShowPage(1);
    CListCtrl& disks = settings.RecordPage().DiskList();
    for (int i = 0; i < disks.GetItemCount(); ++i) {
      rows.push_back(disks.GetItemText(i, 0) + (disks.GetCheck(i) ? " checked" : ""));
    }
    test::Click(settings.GetDlgItem(static_cast<int>(vantor::IDC_DLG_OK))->m_hWnd, 5, 5);
  });
  View().SendMessage(WM_COMMAND, vantor::IDC_SETTINGS, 0);
  EXPECT_EQ(rows, std::vector<std::string>{"c:\\ checked"});
  const auto& left_open = test::ModalsLeftOpen();
  EXPECT_EQ(std::count(left_open.begin(), left_open.end(), vantor::IDD_SETTINGS), 0) << "the settings are saved";
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// Lowers the process's file size limit, as a disk that fills up: a write past `bytes` writes
// what fits and then fails (EFBIG, with SIGXFSZ ignored). Lifted when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    Lift();
    ::signal(SIGXFSZ, old_handler_);
  }
  void Lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// True once the file has kept its size for a second.
bool WaitUntilSettled(const std::filesystem::path& file) {
  std::uintmax_t last = 0;
  int still = 0;
  return test::ProcessEventsUntil([&] {
    const std::uintmax_t now = std::filesystem::file_size(file);
    still = now == last ? still + 1 : 0;
    last = now;
    if (still >= 5) return true;
    test::ProcessEventsUntil([] { return false; }, 200);
    return false;
  }, 30000);
}

// A full disk does not end a recording: the write that does not fit closes the file whole (its
// torn frame cut, its header over the frames written), the screen stays recording (menu check
// and tree icon alike), automatic freeing leaves that file alone, and once the storage check
// finds room the recording goes on in a new file.
TEST_F(CommandsTest, ARecordingSurvivesAFullDisk) {
  using namespace vantor;
  View().Config()->WriteStringAnsi("setting", "freespace", "1");
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  const HTREEITEM camera = Camera(1);
  ASSERT_TRUE(DoubleClickToPlay(camera));
  PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST);
  const auto root = drive_c_ / "DVF Media";
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    const auto files = Recordings(root);
    return files.size() == 1 && std::filesystem::file_size(files[0]) > engine::record::kDvfHeaderSize + 20'000;
  }, 15000));
  const auto first = Recordings(root)[0];
  auto state_image = [&] { return Tree().GetItemState(camera, TVIS_STATEIMAGEMASK) >> 12; };
  {
    const rlim_t limit = std::filesystem::file_size(first) + 60'000;
    FileSizeLimit full(limit);
    ASSERT_TRUE(WaitUntilSettled(first));
    const auto size = std::filesystem::file_size(first);
    EXPECT_LT(size, limit);
    const auto back = dvf_test::ReadAll(first.string());
    EXPECT_TRUE(back.clean_end) << "no torn frame at the end";
    ASSERT_FALSE(back.frames.empty());
    EXPECT_EQ(static_cast<std::uint32_t>(back.header.description.duration_ms), back.frames.back().timestamp_ms);
    EXPECT_GT(back.header.index_count, 0u);
    EXPECT_TRUE(View().IsScreenRecording(0));
    EXPECT_TRUE(PressButton(IDC_RECORD, 0).Find(ID_RECORD_SCREEN_FIRST)->checked);
    EXPECT_EQ(state_image(), static_cast<UINT>(kImageCameraPlayingRecording));

    // The disk is still full: automatic freeing finds nothing it may delete, the file just closed
    // least of all, and no new file is begun.
    View().Storage().SetFreeSpaceProbe([](char) -> std::optional<std::uint64_t> { return 0; });
    CountdownBoxes boxes;
    boxes.Expect();
    test::VirtualClock clock;
    RunStorageChecks(View(), clock, 1);
    EXPECT_TRUE(std::filesystem::exists(first));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("没有多余的空间可以释放"), std::string::npos);
    EXPECT_EQ(Recordings(root).size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(first), size);

    // Room again: the next check finds it and the recording goes on in a new file.
    full.Lift();
    View().Storage().SetFreeSpaceProbe([](char) -> std::optional<std::uint64_t> { return 100'000; });
    RunStorageChecks(View(), clock, 1);
  }
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    const auto files = Recordings(root);
    return files.size() == 2 && std::filesystem::file_size(files[0] == first ? files[1] : files[0]) >
                                    engine::record::kDvfHeaderSize + 20'000;
  }, 15000));
  EXPECT_EQ(View().Config()->ReadInt("setting", "freespace", 10), 1);
  EXPECT_EQ(View().RecordFolder(), "c:\\DVF Media");
  PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST);
  EXPECT_FALSE(View().IsScreenRecording(0));
  EXPECT_EQ(state_image(), static_cast<UINT>(kImageCameraPlaying));
  for (const auto& file : Recordings(root)) {
    SCOPED_TRACE(file.string());
    const auto back = dvf_test::ReadAll(file.string());
    EXPECT_TRUE(back.clean_end);
    ASSERT_FALSE(back.frames.empty());
    EXPECT_TRUE(engine::protocol::IsKeyFrame(back.frames.front()));
  }
}

// Told to end (a logout, `kill`) while a screen records, the host ends its window loop and
// closes the control as when its window is closed: the recording's header holds the time of its
// last frame, not that of the last refresh made while recording.
TEST_F(CommandsTest, TheHostToldToEndClosesItsRecordingWhole) {
  using namespace vantor;
  sim::SimRecorder recorder(StreamingOptions());
  ASSERT_TRUE(ConnectTo(recorder));
  ASSERT_TRUE(DoubleClickToPlay(Camera(1)));
  PressButton(IDC_RECORD, ID_RECORD_SCREEN_FIRST);
  ASSERT_TRUE(View().IsScreenRecording(0));
  const auto root = drive_c_ / "DVF Media";
  // Past the first refresh of the header made while recording.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    const auto files = Recordings(root);
    return files.size() == 1 && std::filesystem::file_size(files[0]) > engine::record::kDvfHeaderSize &&
           dvf_test::ReadAll(files[0].string()).header.description.duration_ms > 0;
  }, 30000));
  int code = 0;
  {
    const vantor_host::EndSignalRoute route(code);
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    // A bound for a loop the signal never ends, not a wait for it.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(60000);
    EXPECT_EQ(QApplication::exec(), 0) << "the signal did not end the host's loop";
  }
  // What the host does once its loop has ended.
  embedded_.reset();
  const auto files = Recordings(root);
  ASSERT_EQ(files.size(), 1u);
  const dvf_test::ReadBack back = dvf_test::ReadAll(files[0].string());
  EXPECT_TRUE(back.clean_end);
  ASSERT_FALSE(back.frames.empty());
  EXPECT_EQ(static_cast<std::uint32_t>(back.header.description.duration_ms), back.frames.back().timestamp_ms);
}

}  // namespace
