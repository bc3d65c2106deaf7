// The View dialog over a control logged in to the simulated recorder: the screen and server pages,
// the server details, and the keys it ignores.
#include <gtest/gtest.h>

#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/vantor_resources.h"
#include "browsercontrol/view_dlg.h"
#include "platform/ui/test_hooks.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

namespace test = platform::ui::test;
using namespace vantor;

// Builds simulated recorders and drives the View dialog over the embedded control's main view.
// Each test hands test::DriveModal the work to do while a dialog with a given resource id is open,
// calls DoModal afterwards and closes the dialog from inside that work.
class ViewDialogTest : public screen_test::EmbeddedViewTest {
 protected:
  // A recorder of four cameras that stream numbered pictures for ever.
  static sim::SimRecorderOptions Options(bool live, std::uint8_t count_a = 1, std::uint8_t count_b = 4) {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    // login_counts is the pair the recorder reports at login. With the default (1, 4) the server
    // page lists four cameras, and (10, 10) is shown as 64.
    o.login_counts = std::pair<std::uint8_t, std::uint8_t>{count_a, count_b};
    o.channel_names = std::vector<std::string>{"Gate", "Hall", "Yard", "Roof"};
    if (live) o.live = screen_test::LiveLoop(screen_test::Clip(25, 0), 20);
    return o;
  }
  // Logs in through the main view, then pumps events for up to 10 s until the tree has exactly
  // `servers` top-level items, so a second Connect waits for the second recorder to appear.
  // Returns false when the login call doesn't return 1 or the wait times out.
  bool Connect(const sim::SimRecorder& recorder, int servers) {
    if (View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret") != 1) return false;
    return test::ProcessEventsUntil([&] {
      int n = 0;
      for (HTREEITEM i = View().Tree().GetRootItem(); i != nullptr; i = View().Tree().GetNextSiblingItem(i)) ++n;
      return n == servers;
    }, 10000);
  }
  // Reads the first `columns` cell texts of one row, in column order, for comparison with a Cells
  // literal.
  static std::vector<std::string> Row(CListCtrl& list, int row, int columns) {
    std::vector<std::string> cells;
    for (int c = 0; c < columns; ++c) cells.push_back(list.GetItemText(row, c));
    return cells;
  }
  // Clicks five pixels in from the button's top-left corner, so the button's own click handling
  // runs.
  static void Press(CWnd& dialog, UINT id) { test::Click(dialog.GetDlgItem(static_cast<int>(id))->m_hWnd, 5, 5); }

};

using Cells = std::vector<std::string>;

// The status source is called once per screen. Screens 0, 1 and 24 get states 1, 2 and 3; every
// other screen gets a default ScreenStatus, which the page shows as idle with 无 in its last three
// columns. The 25 rows show that the page lists screens 0 to 24, numbered from 01.
TEST_F(ViewDialogTest, TheScreenPageShowsEachScreenByWhatItPlays) {
  const ScreenStatusSource screens = [](int screen) {
    ScreenStatus s;
    if (screen == 0) {
      s.state = 1;
      s.channel = 3;
      s.camera = "Yard";
      s.server = "rec-a";
    } else if (screen == 1) {
      s.state = 2;
      s.file_path = "C:\\20261213\\camera 02\\20261213-080000-02.dvf";
      s.server = "rec-b";
    } else if (screen == 24) {
      s.state = 3;
      s.file_path = "/srv/DVF Media/clip.dvf";
    }
    return s;
  };
  CViewDlg view(View(), screens);
  std::vector<Cells> rows;
  test::DriveModal(IDD_VIEW, [&](CDialog&) {
    CListCtrl& list = view.ScreenPage().List();
    for (int row = 0; row < list.GetItemCount(); ++row) rows.push_back(Row(list, row, 5));
    view.SendMessage(WM_CLOSE, 0, 0);
  });
  view.DoModal();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], (Cells{"01", "摄像机", "Cam 03", "Yard", "rec-a"}));
  // For a played file, the third column holds the name after the last backslash and the fourth the
  // full path.
  EXPECT_EQ(rows[1], (Cells{"02", "远程播放", "20261213-080000-02.dvf",
                            "C:\\20261213\\camera 02\\20261213-080000-02.dvf", "rec-b"}));
  EXPECT_EQ(rows[2], (Cells{"03", "空闲", "无", "无", "无"}));
  // A forward-slash path is split the same way, and a screen with no server gets 本地电脑 in the last
  // column.
  EXPECT_EQ(rows[24], (Cells{"25", "本地播放", "clip.dvf", "/srv/DVF Media/clip.dvf", "本地电脑"}));
  EXPECT_TRUE(test::ModalsLeftOpen().empty());
}

TEST_F(ViewDialogTest, LiveCamerasShowOnTheScreenAndServerPagesAndInTheDetails) {
  sim::SimRecorder recorder(Options(true));
  // The key name is used as it stands; the wait below relies on this setting making the first four
  // screens go live after login.
  View().Config()->WriteStringAnsi("setting", "atuoplay", "1");
  ASSERT_TRUE(Connect(recorder, 1));
  // Waits up to 15 s for screens 0 to 3, one per camera, to be live and no longer opening, so the
  // rows read below are settled.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    for (int screen = 0; screen < 4; ++screen) {
      if (View().GetScreenState(screen) != kScreenLive || View().IsScreenOpening(screen)) return false;
    }
    return true;
  }, 15000));
  const std::string port = std::to_string(recorder.port());

  CViewDlg view(View());
  Cells screen_row;
  Cells idle_row;
  Cells server_row;
  std::string server_count;
  std::vector<Cells> details;
  std::string details_count;
  bool open_after_keys = false;
  // Registered before the View dialog is driven, because pressing the details button inside that
  // dialog opens this one modally. Its rows and count are read, then it is closed with OK.
  test::DriveModal(IDD_SERVER_DETAILS, [&](CDialog& d) {
    auto& dialog = static_cast<CServerDetailsDlg&>(d);
    for (int row = 0; row < dialog.List().GetItemCount(); ++row) details.push_back(Row(dialog.List(), row, 8));
    details_count = d.GetDlgItemText(static_cast<int>(IDC_DETAILS_COUNT));
    Press(d, IDC_DLG_OK);
  });
  test::DriveModal(IDD_VIEW, [&](CDialog& d) {
    screen_row = Row(view.ScreenPage().List(), 0, 5);
    idle_row = Row(view.ScreenPage().List(), 4, 5);
    view.ShowPage(1);
    CServerPageDlg& page = view.ServerPage();
    EXPECT_TRUE(page.IsWindowVisible());
    EXPECT_FALSE(view.ScreenPage().IsWindowVisible());
    server_row = Row(page.List(), 0, 8);
    server_count = page.GetDlgItemText(static_cast<int>(IDC_SERVER_COUNT));
    // Details need one checked server.
    Press(page, IDC_SERVER_DETAILS);
    page.List().SetCheck(0, TRUE);
    Press(page, IDC_SERVER_DETAILS);
    // Return and Escape are sent to both lists; open_after_keys records that neither key closed
    // the View dialog.
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
      test::PressKey(page.List().m_hWnd, key);
      test::PressKey(view.ScreenPage().List().m_hWnd, key);
    }
    test::ProcessEventsUntilIdle();
    open_after_keys = d.RunningModal();
    view.SendMessage(WM_CLOSE, 0, 0);
  });
  view.DoModal();
  EXPECT_EQ(screen_row, (Cells{"01", "摄像机", "Cam 01", "Gate", "127.0.0.1"}));
  EXPECT_EQ(idle_row, (Cells{"05", "空闲", "无", "无", "无"}));
  EXPECT_EQ(server_row, (Cells{"1", "127.0.0.1", "127.0.0.1", port, "4", "4", "0", "0"}));
  EXPECT_EQ(server_count, "1");
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "必须选择一项！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "提示");
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[0], (Cells{"1", "Cam 01", "Gate", "正常", "是", "屏幕 01", "否", "无"}));
  EXPECT_EQ(details[3], (Cells{"4", "Cam 04", "Roof", "正常", "是", "屏幕 04", "否", "无"}));
  EXPECT_EQ(details_count, "4");
  EXPECT_TRUE(open_after_keys);
  EXPECT_TRUE(test::ModalsLeftOpen().empty());

  // A camera taken off its screen keeps only its name in the details.
  View().StopScreen(1);
  // A separate details dialog over the first server, read without the View dialog. The stopped
  // camera's row keeps its number, camera and channel names, and its status columns are blank.
  CServerDetailsDlg alone(View(), MainViewScreenStatus(View()));
  alone.SetServer(&View().Tree(), View().Tree().GetRootItem());
  Cells stopped;
  test::DriveModal(IDD_SERVER_DETAILS, [&](CDialog& d) {
    stopped = Row(static_cast<CServerDetailsDlg&>(d).List(), 1, 8);
    Press(d, IDC_DLG_OK);
  });
  EXPECT_EQ(alone.DoModal(), IDOK);
  EXPECT_EQ(stopped, (Cells{"2", "Cam 02", "Hall", "", "", "", "", ""}));
}

// Tabs are clicked in the order 2, 1, 0, and after each click the three page visibilities are
// recorded. The expected vector shows exactly one visible page each time, the one for the clicked
// tab.
TEST_F(ViewDialogTest, TheTabsShowTheScreenServerAndSearchPages) {
  CViewDlg view(View());
  std::vector<std::string> tabs;
  std::vector<bool> shown;
  test::DriveModal(IDD_VIEW, [&](CDialog& d) {
    auto* tab = static_cast<CTabCtrl*>(d.GetDlgItem(static_cast<int>(IDC_VIEW_TAB)));
    for (int i = 0; i < tab->GetItemCount(); ++i) tabs.push_back(tab->GetItemText(i));
    for (int i : {2, 1, 0}) {
      CRect item;
      ASSERT_TRUE(tab->GetItemRect(i, &item));
      test::Click(tab->m_hWnd, item.left + 5, item.top + 5);
      shown.push_back(view.ScreenPage().IsWindowVisible() != FALSE);
      shown.push_back(view.ServerPage().IsWindowVisible() != FALSE);
      shown.push_back(view.SearchPage().IsWindowVisible() != FALSE);
    }
    view.SendMessage(WM_CLOSE, 0, 0);
  });
  view.DoModal();
  EXPECT_EQ(tabs, (std::vector<std::string>{"屏幕", "服务器", "文件"}));
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true, false, true, false, true, false, false}));
}

TEST_F(ViewDialogTest, OnlyOneServerIsCheckedAtATime) {
  // The second recorder claims 10 x 10 cameras: the list trusts a login reply up to 64.
  sim::SimRecorder first(Options(false));
  sim::SimRecorder second(Options(false, 10, 10));
  ASSERT_TRUE(Connect(first, 1));
  ASSERT_TRUE(Connect(second, 2));
  CViewDlg view(View());
  std::vector<bool> after;
  std::string count;
  std::vector<std::string> cameras;
  test::DriveModal(IDD_VIEW, [&](CDialog&) {
    view.ShowPage(1);
    CSortListCtrl& list = view.ServerPage().List();
    count = view.ServerPage().GetDlgItemText(static_cast<int>(IDC_SERVER_COUNT));
    cameras = {list.GetItemText(0, 4), list.GetItemText(1, 4), list.GetItemText(1, 6)};
    // Checking row 1 after row 0 unchecks row 0, as `after` shows.
    list.SetCheck(0, TRUE);
    list.SetCheck(1, TRUE);
    after = {list.GetCheck(0) != FALSE, list.GetCheck(1) != FALSE};
    view.SendMessage(WM_CLOSE, 0, 0);
  });
  view.DoModal();
  EXPECT_EQ(count, "2");
  EXPECT_EQ(cameras, (std::vector<std::string>{"4", "64", "64"}));
  EXPECT_EQ(after, (std::vector<bool>{false, true}));
}

}  // namespace
