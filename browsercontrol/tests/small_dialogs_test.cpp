/*
 * Drives the date picker and countdown dialogs through their modal loops. Each test first
 * registers a callback with test::DriveModal for the dialog's template ID, then calls DoModal,
 * which blocks until the callback's clicks, keys or clock steps close the box. Values read inside
 * the callback are stored in locals and checked only after DoModal returns. ModalsLeftOpen
 * confirms that no dialog stayed open.
 */
#include <gtest/gtest.h>

#include "browsercontrol/small_dialogs.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/test_hooks.h"

namespace {

namespace test = platform::ui::test;
using platform::win::SystemTime;

class SmallDialogsTest : public testing::Test {
 protected:
  test::UiTestScope ui_;
};

TEST_F(SmallDialogsTest, TheDatePickerOpensOnTodayAndTakesTheChosenDay) {
  vantor::CSelectDateDlg dialog;
  const SystemTime today = platform::win::GetLocalTime();
  SystemTime shown;
  test::DriveModal(vantor::IDD_SELECT_DATE, [&](CDialog& d) {
    auto& picker = static_cast<vantor::CSelectDateDlg&>(d);
    // Read before any SetCurSel, so `shown` holds the day the picker opened on.
    picker.Calendar().GetCurSel(shown);
    SystemTime day{};
    day.year = 2026;
    day.month = 2;
    day.day = 14;
    EXPECT_TRUE(picker.Calendar().SetCurSel(day));
    // February 2026 has 28 days, so day 30 is refused and the selection stays on the 14th, which
    // Date() returns after OK.
    day.day = 30;  // no such day
    EXPECT_FALSE(picker.Calendar().SetCurSel(day));
    test::Click(d.GetDlgItem(static_cast<int>(vantor::IDC_DLG_OK))->m_hWnd, 5, 5);
  });
  // DriveModal must come first, because DoModal blocks and the registered callback runs inside its
  // loop.
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(shown.year, today.year);
  EXPECT_EQ(shown.month, today.month);
  EXPECT_EQ(shown.day, today.day);
  EXPECT_EQ(dialog.Date().year, 2026);
  EXPECT_EQ(dialog.Date().month, 2);
  EXPECT_EQ(dialog.Date().day, 14);
}

TEST_F(SmallDialogsTest, TheDatePickerClosesWithEscapeAndKeepsToday) {
  vantor::CSelectDateDlg dialog;
  test::DriveModal(vantor::IDD_SELECT_DATE, [&](CDialog& d) {
    test::PressKey(d.GetDlgItem(static_cast<int>(vantor::IDC_DLG_CANCEL))->m_hWnd, VK_ESCAPE);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(test::ModalsLeftOpen().empty());
  // Cancel leaves Date() on the day the picker opened with, which is today.
  EXPECT_EQ(dialog.Date().day, platform::win::GetLocalTime().day);
}

TEST_F(SmallDialogsTest, TheCountdownClosesItselfAfterThirtyOneTicks) {
  test::VirtualClock clock;
  vantor::CCountdownDlg box;
  box.SetText("磁盘空间不足！", "提示");
  std::string first_tick;
  std::string last_shown;
  bool open_after_thirty = false;
  test::DriveModal(vantor::IDD_COUNTDOWN, [&](CDialog& d) {
    EXPECT_EQ(d.GetDlgItemText(static_cast<int>(vantor::IDC_COUNTDOWN_TEXT)), "磁盘空间不足！");
    EXPECT_EQ(d.GetWindowText(), "提示");
    // Before any tick the count reads 25. Tick k shows 31 - k, so tick 1 shows 30 and tick 30
    // shows 1.
    EXPECT_EQ(d.GetDlgItemText(static_cast<int>(vantor::IDC_COUNTDOWN_COUNT)), "25");
    clock.Advance(1000);
    // Advancing the virtual clock only makes the timer due; the pump delivers its ticks.
    test::ProcessEventsUntilIdle();
    first_tick = d.GetDlgItemText(static_cast<int>(vantor::IDC_COUNTDOWN_COUNT));
    clock.Advance(29000);
    test::ProcessEventsUntilIdle();
    last_shown = d.GetDlgItemText(static_cast<int>(vantor::IDC_COUNTDOWN_COUNT));
    // At 30 s the box is still modal; the 31st tick closes it with IDOK.
    open_after_thirty = d.RunningModal();
    clock.Advance(1000);
    test::ProcessEventsUntilIdle();
  });
  EXPECT_EQ(box.DoModal(), IDOK);
  EXPECT_EQ(first_tick, "30");
  EXPECT_EQ(last_shown, "1");
  EXPECT_TRUE(open_after_thirty);
  EXPECT_TRUE(test::ModalsLeftOpen().empty()) << "the countdown ended the box";
}

TEST_F(SmallDialogsTest, TheCountdownIgnoresEnterAndEscapeAndClosesWithItsButton) {
  test::VirtualClock clock;
  vantor::CCountdownDlg box;
  // The 200-character text and 40-character caption come back cut to 127 and 31.
  box.SetText(std::string(200, 'x'), std::string(40, 'y'));
  bool open_after_keys = false;
  std::string text;
  std::string caption;
  test::DriveModal(vantor::IDD_COUNTDOWN, [&](CDialog& d) {
    text = d.GetDlgItemText(static_cast<int>(vantor::IDC_COUNTDOWN_TEXT));
    caption = d.GetWindowText();
    const HWND ok = d.GetDlgItem(static_cast<int>(vantor::IDC_DLG_OK))->m_hWnd;
    test::PressKey(ok, VK_RETURN);
    test::PressKey(ok, VK_ESCAPE);
    test::ProcessEventsUntilIdle();
    // Enter and Escape left the box open; only the OK click ends it.
    open_after_keys = d.RunningModal();
    test::Click(ok, 5, 5);
  });
  EXPECT_EQ(box.DoModal(), IDOK);
  EXPECT_TRUE(open_after_keys);
  EXPECT_EQ(text, std::string(127, 'x'));
  EXPECT_EQ(caption, std::string(31, 'y'));
  EXPECT_TRUE(test::ModalsLeftOpen().empty());
}

}  // namespace
