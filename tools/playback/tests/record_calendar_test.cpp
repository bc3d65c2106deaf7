/*
 * Tests CRecordCalendar's month lengths, day-cell layout, click selection, month paging and
 * underline mask, and GetLocalRecordDays, which maps dated entries under "filelist" to a bit mask
 * of days. The window-based tests share one calendar window created inside a UI test scope; the
 * static and folder tests need neither.
 */
#include "tools/playback/record_calendar.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"

namespace playback {
namespace {

namespace uitest = platform::ui::test;

// The 210x175 window gives a 25-pixel header and 30x25 day cells, seven columns wide.
class CalendarTest : public testing::Test {
 protected:
  CalendarTest() {
    calendar.Create("", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 210, 175}, nullptr);
  }
  uitest::UiTestScope ui;
  CRecordCalendar calendar;
};

// Years count from 1900 and months from 0, so (116, 1) is February 2016 and (0, 1) is February
// 1900.
TEST(CalendarDays, MonthLengthsFollowTheGregorianRule) {
  EXPECT_EQ(CRecordCalendar::DaysInMonth(116, 1), 29);
  EXPECT_EQ(CRecordCalendar::DaysInMonth(115, 1), 28);
  EXPECT_EQ(CRecordCalendar::DaysInMonth(100, 1), 29);
  EXPECT_EQ(CRecordCalendar::DaysInMonth(0, 1), 28);  // 1900
  EXPECT_EQ(CRecordCalendar::DaysInMonth(126, 11), 31);
  EXPECT_EQ(CRecordCalendar::DaysInMonth(126, 10), 30);
}

TEST_F(CalendarTest, DaysSitInTheirWeekdayColumns) {
  // March 2026 begins on a Sunday; August 2026 (31 days) on a Saturday.
  ASSERT_TRUE(calendar.SetMonth(126, 2));
  // Sunday is column 0, so the 1st of March fills the first cell under the header.
  EXPECT_EQ(calendar.DayCell(1), CRect(0, 25, 30, 50));
  ASSERT_TRUE(calendar.SetMonth(126, 7));
  EXPECT_EQ(calendar.DayCell(1), CRect(180, 25, 210, 50));
  // Saturday the 1st pushes the 31st to the sixth row: 25 + 5 × 25 = 150.
  EXPECT_EQ(calendar.DayCell(31).top, 150);  // row 6
}

TEST_F(CalendarTest, ClicksSelectDaysButNotHeadersBlanksOrTheSelectedDay) {
  // SetToday also selects that day, which is why clicking the 12th changes nothing.
  calendar.SetToday(126, 11, 11);  // 12 December 2026
  EXPECT_FALSE(calendar.HitDay(CPoint(5, 5)));                        // header
  EXPECT_FALSE(calendar.HitDay(calendar.DayCell(12).CenterPoint()));  // already selected
  // December 2026's last row ends on Thursday the 31st, so this point falls in a blank cell.
  EXPECT_FALSE(calendar.HitDay(CPoint(205, 170)));  // after the 31st
  ASSERT_TRUE(calendar.HitDay(calendar.DayCell(3).CenterPoint()));
  int y = 0, m = 0, d = 0;
  // Unlike the setters, the date comes back as a full year and a 1-based month.
  calendar.GetSelectedDate(&y, &m, &d);
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 3);
  EXPECT_FALSE(calendar.SelectDay(40));
  EXPECT_EQ(calendar.SelectedIndex(), 0);
}

TEST_F(CalendarTest, MonthsWrapAcrossYears) {
  calendar.SetToday(126, 11, 0);
  calendar.NextMonth();
  EXPECT_EQ(calendar.ShownYear(), 127);
  EXPECT_EQ(calendar.ShownMonth(), 0);
  calendar.PrevMonth();
  calendar.PrevMonth();
  EXPECT_EQ(calendar.ShownMonth(), 10);
}

TEST_F(CalendarTest, TheMaskUnderlinesExactlyItsDays) {
  calendar.SetToday(126, 11, 11);
  // Bit n marks day n + 1: here the 1st and the 31st.
  calendar.SetMask((1u << 0) | (1u << 30));
  uitest::ProcessEventsUntilIdle();
  const auto pixels = uitest::GrabWindow(calendar.m_hWnd);
  // Looks for a strongly red pixel in the bottom three rows of the cell, six pixels in from each
  // side.
  const auto underlined = [&](int day) {
    const CRect c = calendar.DayCell(day);
    for (int x = c.left + 6; x < c.right - 6; ++x) {
      for (int y = c.bottom - 3; y <= c.bottom - 1; ++y) {
        const COLORREF p = pixels.At(x, y);
        if (GetRValue(p) > 200 && GetGValue(p) < 80) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(underlined(1));
  EXPECT_TRUE(underlined(31));
  for (int day : {2, 15, 30}) EXPECT_FALSE(underlined(day)) << day;
}

using LocalDays = testing_support::ProgramFolderTest;

TEST_F(LocalDays, DayFoldersUnderTheListFolderUpToToday) {
  std::filesystem::create_directories(folder() / "filelist" / "20261203");
  std::ofstream(folder() / "filelist" / "20261220") << "x";
  std::filesystem::create_directories(folder() / "filelist" / "20261105");
  // The month is 1-based here, and the entry named 20261220 counts although it is a file.
  EXPECT_EQ(GetLocalRecordDays(2026, 12, folder(), 2026, 12, 25), (1u << 2) | (1u << 19));
  // Days after today are left out, so the 20th drops out once today is the 12th.
  EXPECT_EQ(GetLocalRecordDays(2026, 12, folder(), 2026, 12, 12), 1u << 2);
  EXPECT_EQ(GetLocalRecordDays(2026, 11, folder(), 2026, 12, 12), 1u << 4);
  EXPECT_EQ(GetLocalRecordDays(2027, 1, folder(), 2026, 12, 12), 0u);
}

}  // namespace
}  // namespace playback
