/*
 * Tests the control's main view against simulated recorders on loopback. Each test embeds the
 * control through the fixture, starts a connect with ConnectServer, and then pumps UI events until
 * the camera tree, the session count, the server slots or the recorded message boxes reach the
 * expected state. Clicks, popup choices and message-box answers go through the platform test
 * hooks. A popup choice and its box answer are queued before the click that raises the menu.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/gbk.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

using namespace std::chrono_literals;
namespace test = platform::ui::test;
using vantor::CMainViewDlg;

class MainViewTest : public VantorFixture {
 protected:
  void SetUp() override {
    VantorFixture::SetUp();
    embedded_ = std::make_unique<Embedded>(Embed("http://127.0.0.1:8080/index.html"));
    ASSERT_TRUE(embedded_->control);
    // These recorders serve no live streams: nothing opens by itself after a login.
    View().Config()->WriteStringAnsi("setting", "atuoplay", "0");
  }
  // The control goes before the base fixture tears down, in the reverse of the SetUp order.
  void TearDown() override {
    embedded_.reset();
    VantorFixture::TearDown();
  }
  CMainViewDlg& View() { return embedded_->control->MainView(); }
  CTreeCtrl& Tree() { return View().Tree(); }

  // Lists only the direct children's texts, in tree order, and is empty when the item has no
  // children.
  std::vector<std::string> Children(HTREEITEM parent) {
    std::vector<std::string> out;
    for (HTREEITEM i = Tree().GetChildItem(parent); i != nullptr; i = Tree().GetNextSiblingItem(i)) {
      out.push_back(Tree().GetItemText(i));
    }
    return out;
  }
  // Counts the top-level items, one per server, and is true only on an exact match, so
  // WaitForServer(0) waits for the last server to go; it gives up after 10 s.
  bool WaitForServer(int count = 1) {
    return test::ProcessEventsUntil([&] {
      int n = 0;
      for (HTREEITEM i = Tree().GetRootItem(); i != nullptr; i = Tree().GetNextSiblingItem(i)) ++n;
      return n == count;
    }, 10000);
  }
  // A result of 1 means only that the connect was started: a wrong password or an absent recorder
  // also returns 1 and reports later through a message box.
  bool Connect(const sim::SimRecorder& recorder, const std::string& password = "secret") {
    return View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", password) == 1;
  }
  // Uses the same credentials as Connect's defaults, so a plain Connect logs in.
  static sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    return o;
  }

  // Declared before embedded_, so it is built first and destroyed last.
  test::UiTestScope ui_;
  std::unique_ptr<Embedded> embedded_;
};

TEST_F(MainViewTest, StartsWithTheConnectDialogOverADisabledView) {
  vantor::CConnectDlg* dialog = View().ConnectDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->IsWindowVisible());
  EXPECT_TRUE(dialog->IsWindowEnabled());
  EXPECT_FALSE(View().IsWindowEnabled());
  // The address comes from the hosting page.
  EXPECT_EQ(dialog->GetDlgItemText(static_cast<int>(vantor::IDC_CONNECT_ADDRESS)), "127.0.0.1");
  // The user part, the brackets of an IPv6 host, the port and the path are all dropped, and an
  // empty address gives an empty host.
  EXPECT_EQ(vantor::HostOfPageAddress("http://user@[::1]:80/x"), "::1");
  EXPECT_EQ(vantor::HostOfPageAddress("https://recorder.local/"), "recorder.local");
  EXPECT_EQ(vantor::HostOfPageAddress(""), "");
}

TEST_F(MainViewTest, LoginFillsTheCameraTree) {
  auto options = Options();
  // The two counts come back as count_a and count_b of the server's slot.
  options.login_counts = std::pair<std::uint8_t, std::uint8_t>{2, 4};
  // Names travel in the ANSI code page.
  options.channel_names =
      std::vector<std::string>{"Gate", "", "Hall", "Yard", platform::win::Utf8ToGbk("门口"), "E", "F", "G"};
  // 0xF7 is 11110111: only bit 3 is clear, so the fourth camera, "Yard", is left out while camera
  // numbering keeps its gaps (Cam 05 follows Cam 03).
  options.online_mask = 0xF7;  // camera 4 is not shown
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(Connect(recorder));
  ASSERT_TRUE(WaitForServer());
  const HTREEITEM server = Tree().GetRootItem();
  EXPECT_EQ(Tree().GetItemText(server), "127.0.0.1");
  // An empty channel name is shown as "(Location)", and camera numbers have two digits.
  EXPECT_EQ(Children(server), (std::vector<std::string>{"Cam 01--Gate", "Cam 02--(Location)", "Cam 03--Hall",
                                                        "Cam 05--门口", "Cam 06--E", "Cam 07--F", "Cam 08--G"}));
  EXPECT_TRUE(Tree().GetItemState(server, TVIS_EXPANDED) & TVIS_EXPANDED);
  const vantor::TreeItemData* data = View().ItemData(Tree().GetChildItem(server));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->camera, 1);
  // The item's address is kept in network byte order.
  EXPECT_EQ(data->address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(data->port, recorder.port());
  EXPECT_EQ(View().Servers()[0].count_a, 2);
  EXPECT_EQ(View().Servers()[0].count_b, 4);
  EXPECT_EQ(View().Servers()[0].name, "127.0.0.1");
  // The history keeps the address and port, and nothing of the credentials.
  std::string entry;
  ASSERT_TRUE(View().Config()->ReadString("server", "server0", &entry));
  EXPECT_EQ(entry, "127.0.0.1:" + std::to_string(recorder.port()));
  EXPECT_FALSE(View().Config()->ReadString("server", "password0", &entry));

  // A second connect to the same address and port is refused with a message.
  ASSERT_TRUE(Connect(recorder));
  ASSERT_TRUE(test::ProcessEventsUntil([] { return !test::MessageBoxes().empty(); }, 10000));
  EXPECT_EQ(test::MessageBoxes()[0].text, "服务器 127.0.0.1 已存在！");
  EXPECT_EQ(View().SessionCount(), 1);

  // The control's window with its tree, for the record.
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(embedded_->control->m_hWnd);
  EXPECT_EQ(pixels.At(400, 300), RGB(10, 10, 10));
  pixels.SavePng(std::string(VANTOR_SAMPLE_DIR) + "/vantor-tree.png");
}

TEST_F(MainViewTest, AWrongPasswordIsToldOnceAndAddsNothing) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder, "wrong"));
  ASSERT_TRUE(test::ProcessEventsUntil([] { return !test::MessageBoxes().empty(); }, 10000));
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "用户名和密码不匹配！请重新输入！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "错误");
  EXPECT_EQ(Tree().GetRootItem(), nullptr);
  EXPECT_EQ(View().SessionCount(), 0);
  EXPECT_TRUE(View().ConnectDialog()->IsWindowVisible());
}

TEST_F(MainViewTest, ARecorderThatIsNotThereGivesTheConnectMessage) {
  // The recorder is destroyed at the end of this block, so nothing listens on its port by the time
  // of the connect.
  std::uint16_t port = 0;
  {
    sim::SimRecorder gone(Options());
    port = gone.port();
  }
  ASSERT_EQ(View().ConnectServer("127.0.0.1", std::to_string(port), "admin", "secret"), 1);
  // The wait is longer than for a login, since the failure comes only once the connect attempt
  // gives up.
  ASSERT_TRUE(test::ProcessEventsUntil([] { return !test::MessageBoxes().empty(); }, 15000));
  EXPECT_EQ(test::MessageBoxes()[0].text, "连接不上服务器 127.0.0.1！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "失败");
  EXPECT_EQ(View().SessionCount(), 0);
  // An empty address or port is rejected at once with 0, before any connect is started.
  EXPECT_EQ(View().ConnectServer("", "5000", "a", "b"), 0);
  EXPECT_EQ(View().ConnectServer("127.0.0.1", "", "a", "b"), 0);
}

TEST_F(MainViewTest, RemoteFilesOfACamera) {
  auto options = Options();
  // The files lie on different drives and the tree orders them by time; the first item is drive
  // C's 08:00 file.
  options.files[sim::SimDvfPath('C', "20261212", 0, 8, 0, 0)] = {};
  options.files[sim::SimDvfPath('D', "20261212", 0, 12, 0, 0)] = {};
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(Connect(recorder));
  ASSERT_TRUE(WaitForServer());
  const HTREEITEM camera1 = Tree().GetChildItem(Tree().GetRootItem());
  ASSERT_TRUE(View().RequestRemoteFiles(camera1, 2026, 12, 12));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetChildItem(camera1) != nullptr; }, 10000));
  EXPECT_EQ(Children(camera1), (std::vector<std::string>{"20261212-080000-01.dvf", "20261212-120000-01.dvf"}));
  EXPECT_EQ(View().ItemData(Tree().GetChildItem(camera1))->drive, 'C');
  // Camera 2 has none.
  const HTREEITEM camera2 = Tree().GetNextSiblingItem(camera1);
  ASSERT_TRUE(View().RequestRemoteFiles(camera2, 2026, 12, 12));
  ASSERT_TRUE(test::ProcessEventsUntil([] { return !test::MessageBoxes().empty(); }, 10000));
  EXPECT_EQ(test::MessageBoxes()[0].text, "No remote files!");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "Prompt");
}

TEST_F(MainViewTest, TheRecordersGoodbyeRemovesTheServer) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  ASSERT_TRUE(WaitForServer());
  ASSERT_TRUE(recorder.SayGoodbye());
  ASSERT_TRUE(WaitForServer(0));
  EXPECT_EQ(View().SessionCount(), 0);
  // The goodbye clears the slot's name rather than removing slot 0.
  EXPECT_TRUE(View().Servers()[0].name.empty());
}

// Two recorders on one host: the goodbye of one names only the host's address, and must not take
// the other one's server with it.
TEST_F(MainViewTest, AGoodbyeTakesOnlyItsOwnServer) {
  sim::SimRecorder first(Options());
  sim::SimRecorder second(Options());
  ASSERT_TRUE(Connect(first));
  ASSERT_TRUE(WaitForServer(1));
  ASSERT_TRUE(Connect(second));
  ASSERT_TRUE(WaitForServer(2));
  ASSERT_TRUE(second.SayGoodbye());
  ASSERT_TRUE(WaitForServer(1));
  const HTREEITEM left = Tree().GetRootItem();
  EXPECT_EQ(View().ItemData(left)->port, first.port());
  // With two servers at one address, looking up by address alone now finds the remaining server.
  EXPECT_EQ(View().FindServerItem("127.0.0.1"), left);
  EXPECT_EQ(View().SessionCount(), 1);
}

TEST_F(MainViewTest, DisconnectAndReconnectFromTheServerMenu) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  ASSERT_TRUE(WaitForServer());
  // The view is enabled so that the right click reaches the tree.
  View().EnableMainWindow(true);
  auto right_click_server = [&] {
    CRect r;
    ASSERT_TRUE(Tree().GetItemRect(Tree().GetRootItem(), &r, TRUE));
    test::RightClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
    test::ProcessEventsUntilIdle();
  };
  // Reconnect: the server goes and comes back on a new link with the same credentials.
  test::ChoosePopupItem(vantor::ID_SERVER_RECONNECT);
  test::AnswerMessageBox(IDOK);
  right_click_server();
  // Requests()[1] is the second login, the one the reconnect makes with the stored credentials.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return recorder.Requests().size() >= 2; }, 10000));
  ASSERT_TRUE(WaitForServer());
  EXPECT_EQ(recorder.Requests()[1].text, "admin");
  EXPECT_TRUE(recorder.Requests()[1].accepted);
  // Disconnect: asked first, then the server and its session go.
  test::ChoosePopupItem(vantor::ID_SERVER_DISCONNECT);
  test::AnswerMessageBox(IDOK);
  right_click_server();
  ASSERT_TRUE(WaitForServer(0));
  EXPECT_EQ(View().SessionCount(), 0);
  ASSERT_FALSE(test::PopupMenus().empty());
  // The last popup recorded is the server menu, which also offers the details item.
  EXPECT_NE(test::PopupMenus().back().Find(vantor::ID_SERVER_DETAILS), nullptr);
  // The recorder's link is closed asynchronously, so it is awaited after the server has gone.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return recorder.OpenLinks() == 0; }, 10000));
}

TEST_F(MainViewTest, ShutdownWithAConnectInFlightEndsPromptly) {
  // The view goes while its connect worker is still at work: the worker is woken and joined.
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  const auto start = std::chrono::steady_clock::now();
  // Destroying the control here tears down the view while the connect is still running; the join
  // must finish in under 5 s.
  embedded_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
