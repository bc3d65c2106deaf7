// The main view's selection frame and drag rectangle as a real X server shows them: xdotool
// clicks and drags over the video area, and the test reads the screen's own pixels back (what
// the server holds, not what the window keeps for itself). Runs on a virtual screen of its own
// (testing/harness/run-on-x-screen.sh).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/x_input.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

namespace test = platform::ui::test;
using testing_support::ScreenPoint;

class ScreensOnXTest : public screen_test::EmbeddedViewTest {
 protected:
  void SetUp() override {
    EmbeddedViewTest::SetUp();
    if (HasFatalFailure()) return;
    // The control opens its connect dialog at start; the user cancels it.
    vantor::CConnectDlg* connect = View().ConnectDialog();
    ASSERT_NE(connect, nullptr);
    ASSERT_TRUE(BroughtUp(*connect)) << "the connect dialog never came up on the X screen";
    CWnd* cancel = connect->GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_CANCEL));
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(testing_support::XClick(ScreenPoint(*cancel, CPoint(5, 5))));
    ASSERT_TRUE(test::ProcessEventsUntil([connect] { return !connect->IsWindowVisible(); }, 5000));
    ASSERT_TRUE(BroughtUp(View())) << "the control never came up on the X screen";
  }

  // Asks the window's top-level window to the front until the server has mapped it and given
  // it the focus.
  static bool BroughtUp(CWnd& wnd) {
    return test::ProcessEventsUntil([&wnd] {
      if (test::ShownAndActive(wnd.m_hWnd)) return true;
      wnd.SetForegroundWindow();
      return false;
    }, 20000);
  }

  static sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    o.live = screen_test::LiveLoop(screen_test::Clip(50, 100), 0);
    return o;
  }
  bool Connect(const sim::SimRecorder& recorder) {
    if (View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret") != 1) return false;
    return test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000);
  }
  void OpenCamera(int camera, int slot) {
    int used = -1;
    ASSERT_TRUE(View().OpenLive(camera, "Cam", "127.0.0.1", slot, &used));
    ASSERT_EQ(used, slot);
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
      return View().GetScreenState(slot) == vantor::kScreenLive && !View().IsScreenOpening(slot) &&
             screen_test::NumberIn(View(), slot).has_value();
    }, 15000)) << "camera " << camera << " never played on slot " << slot;
  }

  CRect Cell(int slot) {
    CRect area;
    View().VideoArea().GetClientRect(&area);
    const int n = View().Split();
    const int cw = area.Width() / n;
    const int ch = area.Height() / n;
    return CRect((slot % n) * cw, (slot / n) * ch, (slot % n + 1) * cw, (slot / n + 1) * ch);
  }
  // A point of the video area on the screen.
  CPoint OnScreen(CPoint area_point) { return ScreenPoint(View().VideoArea(), area_point); }
  std::string Number() { return View().GetDlgItemText(static_cast<int>(vantor::IDC_SCREEN_NUMBER)); }

  // The cells whose left edge, just inside the grid line (outside any picture), the screen shows
  // framed.
  std::vector<int> FramedOnScreen() {
    const auto pixels = test::ShownPixels(View().VideoArea().m_hWnd);
    std::vector<int> framed;
    const int n = View().Split();
    for (int slot = 0; slot < n * n; ++slot) {
      const CRect cell = Cell(slot);
      if (pixels.At(cell.left + 1, cell.top + cell.Height() / 4) != vantor::kScreenBackground) framed.push_back(slot);
    }
    return framed;
  }
  // Waits until the screen shows exactly the expected frames; the frames shown last otherwise.
  std::vector<int> WaitForFrames(const std::vector<int>& expected) {
    std::vector<int> shown;
    test::ProcessEventsUntil([&] {
      shown = FramedOnScreen();
      return shown == expected;
    }, 3000);
    return shown;
  }
  // The dots of the drag rectangle's top edge that the screen shows around a point of the area.
  int FocusDotsOnScreen(CPoint at) {
    const auto pixels = test::ShownPixels(View().VideoArea().m_hWnd);
    int dots = 0;
    for (int x = at.x - 5; x < at.x + 35; x += 2) dots += pixels.At(x, at.y - 15) != vantor::kScreenBackground;
    return dots;
  }
};

// Screens 6, 7 and 11 clicked in turn, with cameras playing on 6 and 11: the frame is on the
// clicked screen at once and nowhere else, and stays alone when 停止 repaints screen 11.
TEST_F(ScreensOnXTest, TheFrameFollowsEveryClickAndStaysAloneAfterAStop) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 5);
  OpenCamera(2, 10);
  EXPECT_EQ(WaitForFrames({0}), std::vector<int>{0});
  for (int slot : {5, 6, 10}) {
    SCOPED_TRACE("screen " + std::to_string(slot + 1));
    ASSERT_TRUE(testing_support::XClick(OnScreen(Cell(slot).CenterPoint())));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Number() == std::to_string(slot + 1); }, 5000)) << Number();
    EXPECT_EQ(WaitForFrames({slot}), std::vector<int>{slot});
  }
  CWnd* stop = View().GetDlgItem(static_cast<int>(vantor::IDC_STOP));
  ASSERT_TRUE(testing_support::XClick(ScreenPoint(*stop, CPoint(5, 5))));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenState(10) == vantor::kScreenIdle; }, 5000));
  EXPECT_EQ(WaitForFrames({10}), std::vector<int>{10});
  EXPECT_EQ(View().GetScreenState(5), vantor::kScreenLive);
}

// Screen 4 (camera 4) clicked, then 4画面: the screen shows the frame on screen 1, the number
// says 1, and PTZ and 停止 act on screen 1's camera, not on screen 4's.
TEST_F(ScreensOnXTest, AfterASplitChangeTheFramedScreenIsTheOneThatActs) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 0);
  OpenCamera(4, 3);
  auto press = [&](UINT id) {
    CWnd* button = View().GetDlgItem(static_cast<int>(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(testing_support::XClick(ScreenPoint(*button, CPoint(4, 4)))) << id;
  };
  ASSERT_TRUE(testing_support::XClick(OnScreen(Cell(3).CenterPoint())));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Number() == "4"; }, 5000)) << Number();
  press(vantor::IDC_SPLIT4);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().Split() == 2; }, 5000));
  EXPECT_EQ(WaitForFrames({0}), std::vector<int>{0});
  EXPECT_EQ(Number(), "1");

  press(vantor::IDC_PTZ_UP);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return recorder.PtzCommands().size() >= 2; }, 5000));
  for (const auto& ptz : recorder.PtzCommands()) EXPECT_EQ(ptz.camera, 1);
  press(vantor::IDC_STOP);
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenState(0) == vantor::kScreenIdle; }, 5000));
  EXPECT_EQ(View().GetScreenState(3), vantor::kScreenLive) << "the unframed screen was stopped";
}

// A drag shows its rectangle under the pointer while the button is held and takes it away when
// the button goes up.
TEST_F(ScreensOnXTest, TheDragRectangleShowsWhileTheButtonIsHeld) {
  const CPoint from = Cell(2).CenterPoint();
  const CPoint to = Cell(3).CenterPoint();
  ASSERT_TRUE(testing_support::XPress(OnScreen(from)));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Number() == "3"; }, 5000)) << Number();
  EXPECT_EQ(WaitForFrames({2}), std::vector<int>{2});
  ASSERT_TRUE(testing_support::XMoveTo(OnScreen(to)));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return FocusDotsOnScreen(to) == 20; }, 3000))
      << FocusDotsOnScreen(to) << " of 20 dots shown";
  ASSERT_TRUE(testing_support::XRelease(OnScreen(to)));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return FocusDotsOnScreen(to) == 0; }, 3000))
      << FocusDotsOnScreen(to) << " dots left";
  EXPECT_EQ(WaitForFrames({2}), std::vector<int>{2});
}

}  // namespace
