// The date and time pickers driven through a real X server: xdotool moves the pointer, clicks
// and types, and the window system hands the events to the widget under the pointer, as it does
// for a user. Runs on a virtual screen of its own (testing/harness/run-on-x-screen.sh).

#include <gtest/gtest.h>

#include "platform/ui/controls.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/x_input.h"

namespace {

namespace test = platform::ui::test;
using testing_support::PickerField;

class PickerOnXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.Create("pickers", WS_OVERLAPPED | WS_VISIBLE, RECT{20, 20, 320, 120}, nullptr);
    date_.Create(WS_VISIBLE, RECT{10, 10, 160, 34}, &owner_, 1004);
    time_.Create(WS_VISIBLE | DTS_TIMEFORMAT, RECT{10, 50, 160, 74}, &owner_, 1005);
    platform::win::SystemTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 13;
    t.hour = 8;
    ASSERT_TRUE(date_.SetTime(t));
    ASSERT_TRUE(time_.SetTime(t));
    owner_.SetForegroundWindow();
    const HWND window = owner_.m_hWnd;
    ASSERT_TRUE(test::ProcessEventsUntil([window] { return test::ShownAndActive(window); }, 20000))
        << "the window never came up on the X screen";
  }

  test::UiTestScope ui_;
  CWnd owner_;
  CDateTimeCtrl date_;
  CDateTimeCtrl time_;
};

TEST_F(PickerOnXTest, EveryClickSelectsTheFieldUnderItAndTypingFillsIt) {
  struct Step {
    bool time;       // the time picker, else the date picker
    size_t first;    // the field pressed on: its characters in the shown text
    size_t count;
    size_t release;  // the first character of the field where the button goes up
    const char* typed;
    const char* shown;
  };
  // Fields in any order, each picker left and come back to, the same field twice: the button
  // goes down between the field's digits, where a text cursor would split it. The pointer moved
  // with the button held (a hand's jitter, a drag onto the next field) leaves the field pressed
  // on selected.
  const Step steps[] = {
      {true, 0, 2, 0, "09", "09:00:00"},      {true, 6, 2, 6, "15", "09:00:15"},
      {true, 3, 2, 3, "30", "09:30:15"},      {false, 8, 2, 8, "30", "2026-12-30"},
      {false, 5, 2, 5, "11", "2026-11-30"},   {true, 0, 2, 0, "10", "10:30:15"},
      {true, 3, 2, 3, "05", "10:05:15"},      {true, 3, 2, 3, "47", "10:47:15"},
      {false, 0, 4, 0, "2027", "2027-11-30"}, {false, 8, 2, 8, "01", "2027-11-01"},
      {true, 3, 2, 6, "12", "10:12:15"},      {true, 6, 2, 7, "59", "10:12:59"},
      {false, 5, 2, 0, "03", "2027-03-01"},
  };
  for (const Step& step : steps) {
    CDateTimeCtrl& picker = step.time ? time_ : date_;
    ASSERT_TRUE(testing_support::XPressAndRelease(PickerField(picker, step.first, step.count),
                                                  PickerField(picker, step.release, 1)));
    ASSERT_TRUE(testing_support::XType(step.typed));
    const auto shown = [&] { return picker.GetWindowText() == step.shown; };
    ASSERT_TRUE(test::ProcessEventsUntil(shown, 10000))
        << "typed " << step.typed << " at " << step.first << ": " << picker.GetWindowText()
        << " instead of " << step.shown;
  }

  // The up button pressed and let go over the text: it steps once, and stops with the button.
  CRect box;
  time_.GetClientRect(&box);
  const CPoint upButton =
      testing_support::ScreenPoint(time_, CPoint(box.right - 7, box.Height() / 4));
  ASSERT_TRUE(testing_support::XPressAndRelease(upButton, PickerField(time_, 0, 2)));
  ASSERT_TRUE(testing_support::XClick(PickerField(time_, 6, 2)));
  ASSERT_TRUE(testing_support::XType("30"));
  const auto typed = [&] { return time_.GetWindowText() == "10:12:30"; };
  ASSERT_TRUE(test::ProcessEventsUntil(typed, 10000)) << time_.GetWindowText();
  // Stepping buttons repeat several times a second while they are held.
  EXPECT_FALSE(test::ProcessEventsUntil([&] { return !typed(); }, 1000)) << time_.GetWindowText();

  platform::win::SystemTime day;
  platform::win::SystemTime clock;
  ASSERT_TRUE(date_.GetTime(day));
  ASSERT_TRUE(time_.GetTime(clock));
  EXPECT_EQ(day.year * 10000 + day.month * 100 + day.day, 20270301);
  EXPECT_EQ(clock.hour * 3600 + clock.minute * 60 + clock.second, 10 * 3600 + 12 * 60 + 30);
}

}  // namespace
