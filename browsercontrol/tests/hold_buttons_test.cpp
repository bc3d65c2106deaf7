// The PTZ hold buttons and the main view's hover buttons.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "browsercontrol/hover_buttons.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"

namespace vantor {
namespace {

namespace test = platform::ui::test;

// The main view as the buttons see it: the presses (their codes) and releases (-1) in order.
class View : public CWnd {
 public:
  // Creates a visible 300x200 top-level window and records every hold message it receives in got,
  // in order.
  View() {
    Create("view", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr);
    // A press with wParam 0 records lParam, the code given by SetTarget; any other wParam records
    // -100, so a malformed message fails the comparison.
    MapMessage(WM_HOLD_BUTTON_DOWN, [this](WPARAM wp, LPARAM lp) -> LRESULT {
      got.push_back(wp == 0 ? static_cast<int>(lp) : -100);
      return 0;
    });
    // A release counts as -1 only when both parameters are zero.
    MapMessage(WM_HOLD_BUTTON_UP, [this](WPARAM wp, LPARAM lp) -> LRESULT {
      got.push_back(wp == 0 && lp == 0 ? -1 : -100);
      return 0;
    });
  }
  std::vector<int> got;
};

class HoldButtons : public testing::Test {
 public:
  // The button is 40x30 at (10,10) inside the view, with id 260, and reports presses to the view
  // as code 7. The loop below calls SetUp again after a case destroys the button.
  void SetUp() override {
    ASSERT_TRUE(button_.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 40}, &view_, 260));
    button_.SetTarget(view_.m_hWnd, 7);
  }
  test::UiTestScope ui_;
  View view_;
  CHoldButton button_;
};

TEST_F(HoldButtons, EveryPressIsAnsweredByOneRelease) {
  struct Case {
    const char* name;
    std::function<void(HoldButtons&)> after_press;
  };
  const Case cases[] = {
      {"released on the button", [](HoldButtons& t) { test::MouseUp(t.button_.m_hWnd, 5, 5); }},
      {"released over another window",
       [](HoldButtons& t) {
         test::MouseMove(t.button_.m_hWnd, 200, 100, MK_LBUTTON);
         test::MouseUp(t.view_.m_hWnd, 200, 100);
       }},
      {"capture taken by another window",
       [](HoldButtons& t) {
         t.view_.SetCapture();
         test::MouseUp(t.view_.m_hWnd, 5, 5);
         ::ReleaseCapture();
       }},
      {"capture released", [](HoldButtons&) { ::ReleaseCapture(); }},
      {"hidden", [](HoldButtons& t) { t.button_.ShowWindow(SW_HIDE); }},
      {"disabled", [](HoldButtons& t) { t.button_.EnableWindow(FALSE); }},
      {"destroyed", [](HoldButtons& t) { t.button_.DestroyWindow(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After the "destroyed" case, button_ has no window, so it is made and targeted again.
    if (button_.GetSafeHwnd() == nullptr) SetUp();
    // Earlier cases may have hidden or disabled the button, so each case starts from a shown,
    // enabled one.
    button_.ShowWindow(SW_SHOW);
    button_.EnableWindow(TRUE);
    view_.got.clear();
    // (5,5) lies inside the 40x30 button. The press must be reported at once, before any events
    // are processed.
    test::MouseDown(button_.m_hWnd, 5, 5);
    EXPECT_EQ(view_.got, std::vector<int>{7});
    c.after_press(*this);
    // The release may arrive as a queued message, so the queue is drained before checking.
    test::ProcessEventsUntilIdle();
    EXPECT_EQ(view_.got, (std::vector<int>{7, -1}));
    EXPECT_FALSE(button_.held());
    // A late button-up after the release sends nothing more.
    if (button_.GetSafeHwnd() != nullptr && button_.IsWindowVisible()) test::MouseUp(button_.m_hWnd, 5, 5);
    EXPECT_EQ(view_.got, (std::vector<int>{7, -1}));
  }
}

TEST_F(HoldButtons, AQuickDoublePressIsTwoPresses) {
  // A double click must read as two full press and release pairs, not as a press followed by a
  // double-click.
  test::DoubleClick(button_.m_hWnd, 5, 5);
  EXPECT_EQ(view_.got, (std::vector<int>{7, -1, 7, -1}));
}

TEST_F(HoldButtons, ReachTheViewWhateverWindowHasTheFocus) {
  // The focus sits in an edit of another top-level window and is moved there again mid-press. Both
  // buttons still report to their target. Code 3 from the second button, then 7, shows order and
  // target are kept.
  CWnd other;
  ASSERT_TRUE(other.Create("other", WS_OVERLAPPED | WS_VISIBLE, RECT{400, 0, 500, 100}, nullptr));
  CEdit typing;
  ASSERT_TRUE(typing.Create(WS_VISIBLE, RECT{0, 0, 80, 20}, &other, 1));
  typing.SetFocus();
  CHoldButton second;
  ASSERT_TRUE(second.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{60, 10, 100, 40}, &view_, 261));
  second.SetTarget(view_.m_hWnd, 3);
  test::MouseDown(second.m_hWnd, 5, 5);
  typing.SetFocus();
  test::MouseUp(second.m_hWnd, 5, 5);
  test::Click(button_.m_hWnd, 5, 5);
  EXPECT_EQ(view_.got, (std::vector<int>{3, -1, 7, -1}));
}

TEST(HoverButton, TakesTheFocusWhileTheMouseIsOverIt) {
  test::UiTestScope ui;
  View view;
  CHoverButton button;
  ASSERT_TRUE(button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 40}, &view, 225));
  CEdit typing;
  ASSERT_TRUE(typing.Create(WS_VISIBLE, RECT{100, 10, 180, 30}, &view, 1));
  test::ProcessEventsUntilIdle();
  typing.SetFocus();
  ASSERT_EQ(CWnd::GetFocus(), &typing);
  // Up red, down green, focus blue.
  const UINT ids[] = {61001, 61002, 61003};
  const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  // Each bitmap is a solid 40x30 fill, so the pixel at (20,15), the button's centre, shows which
  // state is drawn.
  for (int i = 0; i < 3; ++i) platform::ui::RegisterBitmapPixels(ids[i], 40, 30, std::vector<COLORREF>(40 * 30, colours[i]));
  ASSERT_TRUE(button.LoadBitmaps(ids[0], ids[1], ids[2]));
  button.Invalidate();
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(test::GrabWindow(button.m_hWnd).At(20, 15), colours[0]);

  // Moving the mouse over the button with no key held must give it the focus and the focus bitmap.
  test::MouseMove(button.m_hWnd, 5, 5);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(CWnd::GetFocus(), &button);
  EXPECT_EQ(test::GrabWindow(button.m_hWnd).At(20, 15), colours[2]);
  // Hovering sends no hold messages.
  EXPECT_TRUE(view.got.empty());
}

}  // namespace
}  // namespace vantor
