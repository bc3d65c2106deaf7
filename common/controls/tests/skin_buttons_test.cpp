/*
 * Drives the skin and round buttons with simulated mouse input against a Target window that
 * records press codes and releases and paints itself red, so keyed-out pixels read as red. The
 * press-hold tests check that every press is answered by one release, including when the mouse
 * goes up over another window, capture is taken or the button is hidden. The skin test registers
 * half-keyed 40 by 20 pictures and samples the target after repeated repaints. The round-button
 * tests cover press reporting without clicks, the face shading and the rounded region that both
 * paints and takes clicks.
 */
#include "common/controls/skin_buttons.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"

namespace common {
namespace {

namespace test = platform::ui::test;

// A window that keeps what the buttons send it and paints a red picture over its left half.
class Target : public CWnd {
 public:
  Target() {
    Create("target", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr);
    MapMessage(WM_PTZ_BUTTON_DOWN, [this](WPARAM, LPARAM lp) -> LRESULT {
      got.push_back(static_cast<int>(lp));
      return 0;
    });
    MapMessage(WM_PTZ_BUTTON_UP, [this](WPARAM, LPARAM lp) -> LRESULT {
      // A release is recorded as -300 only when its lParam is 0, so a release carrying a code
      // would show up as -1 and fail the expected sequences.
      got.push_back(lp == 0 ? -300 : -1);
      return 0;
    });
  }
  std::vector<int> got;  // codes of 301, -300 for each 300

 protected:
  BOOL OnEraseBkgnd(CDC* dc) override {
    // The whole 200 by 100 area is red, so any pixel the skin keys out must read RGB(255, 0, 0).
    dc->FillSolidRect(0, 0, 200, 100, RGB(255, 0, 0));
    return TRUE;
  }
};

class Elsewhere : public CWnd {
 public:
  // A child at 150..200 by 50..100, clear of every button, for mouse-ups away from the button that
  // was pressed.
  explicit Elsewhere(CWnd* parent) { Create(nullptr, WS_CHILD | WS_VISIBLE, RECT{150, 50, 200, 100}, parent, 0); }
};

class SkinButtons : public testing::Test {
 protected:
  test::UiTestScope ui_;
};

constexpr UINT kNormal = 60001;
constexpr UINT kPressed = 60002;

// 40 x 20: the left half is the key colour, the right half a solid colour.
void RegisterHalfKeyed(UINT id, COLORREF solid, COLORREF key) {
  std::vector<COLORREF> pixels(40 * 20);
  for (int y = 0; y < 20; ++y) {
    // The picture matches the 40 by 20 buttons: a button at x 10 shows target x 15 from its keyed
    // half (x 5) and target x 45 from its solid half (x 35).
    for (int x = 0; x < 40; ++x) pixels[y * 40 + x] = x < 20 ? key : solid;
  }
  platform::ui::RegisterBitmapPixels(id, 40, 20, pixels);
}

TEST_F(SkinButtons, PressAndReleaseSendOneDownWithTheCodeAndOneUp) {
  Target target;
  CPressHoldButton button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 30}, &target, 1021);
  button.SetTarget(target.m_hWnd, 0);
  // Code 0 travels in the press's lParam, giving the sequence 0 then -300.
  test::Click(button.m_hWnd, 5, 5);
  EXPECT_EQ(target.got, (std::vector<int>{0, -300}));

  // The held button keeps the mouse, so a release anywhere still reports the release.
  CPressHoldButton far_button;
  far_button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{60, 10, 100, 30}, &target, 1029);
  far_button.SetTarget(target.m_hWnd, 4);
  Elsewhere other(&target);
  target.got.clear();
  test::MouseDown(far_button.m_hWnd, 5, 5);
  test::MouseUp(other.m_hWnd, 5, 5);
  EXPECT_EQ(target.got, (std::vector<int>{4, -300}));
}

TEST_F(SkinButtons, HeldButtonThatLosesTheMouseSendsItsReleaseOnce) {
  Target target;
  CPressHoldButton button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 30}, &target, 1021);
  button.SetTarget(target.m_hWnd, 2);
  // Another window takes the mouse: the button will never see its release.
  test::MouseDown(button.m_hWnd, 5, 5);
  // Taking capture away while held is the only way the button learns the mouse is gone; it must
  // still send its release.
  target.SetCapture();
  test::MouseUp(target.m_hWnd, 5, 5);
  ::ReleaseCapture();
  EXPECT_EQ(target.got, (std::vector<int>{2, -300}));
  // Hidden while held.
  target.got.clear();
  test::MouseDown(button.m_hWnd, 5, 5);
  // Hiding alone must send the release and leave no window holding the capture.
  button.ShowWindow(SW_HIDE);
  EXPECT_EQ(target.got, (std::vector<int>{2, -300}));
  EXPECT_EQ(CWnd::GetCapture(), nullptr);
}

TEST_F(SkinButtons, SkinShowsThePictureBehindThroughTheKeyColourAfterManyRepaints) {
  RegisterHalfKeyed(kNormal, RGB(0, 0, 255), RGB(255, 0, 255));
  RegisterHalfKeyed(kPressed, RGB(0, 255, 0), RGB(255, 0, 255));
  Target target;
  CPressHoldButton button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 30}, &target, 1021);
  button.SetBitmapIds(kPressed, kNormal);
  button.SetSkin(true);
  button.SetTransparentColor(RGB(255, 0, 255));
  button.SetTarget(target.m_hWnd, 0);
  // Five erase-and-paint rounds: the background must still show red through the key, which fails
  // if a later repaint copied the button's own picture as background.
  for (int i = 0; i < 5; ++i) {
    button.Invalidate(TRUE);
    test::ProcessEventsUntilIdle();
  }
  auto pixels = test::GrabWindow(target.m_hWnd);
  EXPECT_EQ(pixels.At(15, 20), RGB(255, 0, 0));  // keyed out: the picture behind
  EXPECT_EQ(pixels.At(45, 20), RGB(0, 0, 255));

  // The press lands at button x 25, in the solid half; the keyed half must still show red while
  // the pressed picture is up.
  test::MouseDown(button.m_hWnd, 25, 10);
  test::ProcessEventsUntilIdle();
  pixels = test::GrabWindow(target.m_hWnd);
  EXPECT_EQ(pixels.At(15, 20), RGB(255, 0, 0));
  EXPECT_EQ(pixels.At(45, 20), RGB(0, 255, 0));  // the pressed picture while held
  test::MouseUp(button.m_hWnd, 25, 10);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(test::GrabWindow(target.m_hWnd).At(45, 20), RGB(0, 0, 255));
}

TEST_F(SkinButtons, HoverRoundButtonReleasedElsewhereSendsNoUpAndKeepsItsLook) {
  Target target;
  CHoverRoundButton button;
  button.Create("2x2", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 60, 40}, &target, 1201);
  button.SetTarget(target.m_hWnd, 7);
  Elsewhere other(&target);

  test::MouseMove(button.m_hWnd, 5, 5);
  // Hover is delivered directly instead of waiting for the system's hover time.
  button.SendMessage(WM_MOUSEHOVER, 0, 0);
  ASSERT_TRUE(button.hovered());
  test::MouseDown(button.m_hWnd, 5, 5);
  test::MouseUp(other.m_hWnd, 5, 5);
  button.SendMessage(WM_MOUSELEAVE, 0, 0);
  // Released over another window, only the press code 7 arrives: no release and, with the explicit
  // leave, the hover look stays.
  EXPECT_EQ(target.got, (std::vector<int>{7}));
  EXPECT_TRUE(button.pressed());
  EXPECT_TRUE(button.hovered());

  // ResetState is the owner's way out of the held look, clearing both pressed and hover.
  button.ResetState();
  EXPECT_FALSE(button.pressed());
  EXPECT_FALSE(button.hovered());
  // Released over itself it reports the release, and never clicks.
  test::Click(button.m_hWnd, 5, 5);
  EXPECT_EQ(target.got, (std::vector<int>{7, 7, -300}));
}

TEST_F(SkinButtons, RoundButtonFaceShadesFromWhiteDownwards) {
  Target target;
  CRoundButton button;
  // A 100 by 64 button; target x 90 is close to its right end and y 3 and y 50 are near its top
  // and bottom.
  button.Create("OK", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 110, 74}, &target, 1);
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(button.m_hWnd);
  // Not hovered, no default look: red and green b = 255 - i/3, blue c = 255 - i/5.
  const COLORREF top = pixels.At(90, 3);
  const COLORREF bottom = pixels.At(90, 50);
  EXPECT_GE(GetRValue(top), 253);
  EXPECT_LT(GetRValue(bottom), GetRValue(top));
  EXPECT_EQ(GetRValue(bottom), GetGValue(bottom));
  EXPECT_GT(GetBValue(bottom), GetRValue(bottom));
}

TEST_F(SkinButtons, RoundButtonShowsAndTakesTheMouseOnlyInsideItsRoundedShape) {
  Target target;
  CRoundButton button;
  // Created without BS_OWNERDRAW, the button is expected to make itself owner-drawn.
  button.Create("OK", WS_VISIBLE, RECT{10, 10, 110, 74}, &target, 1);
  EXPECT_EQ(button.GetButtonStyle(), static_cast<UINT>(BS_OWNERDRAW));
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(target.m_hWnd);
  const struct {
    int x;  // in the button
    int y;
    bool inside;
  } points[] = {{0, 0, false}, {99, 0, false}, {0, 63, false}, {99, 63, false}, {50, 30, true}, {0, 30, true}};
  for (const auto& p : points) {
    // Outside points must show the target's red and inside points must not.
    EXPECT_EQ(pixels.At(10 + p.x, 10 + p.y) == RGB(255, 0, 0), !p.inside) << p.x << "," << p.y;
    test::MessageSpy spy;
    test::Click(button.m_hWnd, p.x, p.y);
    // Each click inside produces exactly one WM_COMMAND to the parent and each click outside none.
    EXPECT_EQ(spy.Of(target.m_hWnd, WM_COMMAND).size(), p.inside ? 1u : 0u) << p.x << "," << p.y;
  }
}

}  // namespace
}  // namespace common
