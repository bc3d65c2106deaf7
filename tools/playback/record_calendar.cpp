/*
 * Implements a month calendar window drawn as a 7 x 7 grid: the top row holds weekday names and
 * the next six rows the days of the shown month, starting in the column of its first day's
 * weekday. The state uses tm numbers (years since 1900, months 0 to 11, day indexes from 0).
 * SetMonth, SelectDay, NextMonth, PrevMonth and SetMask change it and call Draw, which only
 * invalidates, so OnPaint redraws everything from the fields. Clicks go out through on_click, and
 * HitDay turns a point back into a day. GetLocalRecordDays builds a record-day mask from files on
 * disk.
 */
#include "tools/playback/record_calendar.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/ui/gdi.h"

namespace playback {
namespace {

// Weekday names in tm_wday order, Sunday first, for the header row.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Noon of the month's first day, as mktime settles it (a month outside 0..11 moves the year);
// none when the system's calendar cannot hold it. Noon keeps a daylight-saving change away.
std::optional<std::tm> FirstOfMonth(int year, int month) {
  // Zero-initialised, so minutes and seconds are 0.
  std::tm first{};
  first.tm_year = year;
  first.tm_mon = month;
  first.tm_mday = 1;
  first.tm_hour = 12;
  // -1 lets mktime decide whether daylight saving applies on that day.
  first.tm_isdst = -1;
  // mktime normalises the fields in place, so month 12 of year y comes back as month 0 of year y +
  // 1; -1 is its failure value.
  if (std::mktime(&first) == static_cast<std::time_t>(-1)) return std::nullopt;
  return first;
}

}  // namespace

// The fields keep their in-class defaults: January of year_ 126, no mask, no today and day index 0
// selected.
CRecordCalendar::CRecordCalendar() = default;

// Month 1 is February; every other month is read from kDays, and % 12 keeps a month of 12 or more
// inside the table. The year is since 1900, so 0 (1900) is not a leap year and 100 (2000) is.
int CRecordCalendar::DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 1) return kDays[month % 12];
  const int full = year + 1900;
  const bool leap = (full % 4 == 0 && full % 100 != 0) || full % 400 == 0;
  return leap ? 29 : 28;
}

// Stores today for the box OnPaint draws, then shows today's month and selects the day; an
// out-of-range index ends with day index 0 selected.
void CRecordCalendar::SetToday(int year, int month, int dayIndex) {
  today_year_ = year;
  today_month_ = month;
  today_index_ = dayIndex;
  SetMonth(year, month);
  SelectDay(dayIndex);
}

// On failure the shown month is unchanged; on success the normalised year and month from mktime
// are kept. The selected index is not checked against the new month here.
bool CRecordCalendar::SetMonth(int year, int month) {
  const auto first = FirstOfMonth(year, month);
  if (!first) return false;
  year_ = first->tm_year;
  month_ = first->tm_mon;
  Draw();
  return true;
}

// An out-of-range index resets the selection to 0 and returns false without a redraw.
bool CRecordCalendar::SelectDay(int index) {
  if (index < 0 || index >= DaysInMonth(year_, month_)) {
    selected_ = 0;
    return false;
  }
  selected_ = index;
  Draw();
  return true;
}

void CRecordCalendar::NextMonth() {
  if (month_ == 11) {
    SetMonth(year_ + 1, 0);
  } else {
    SetMonth(year_, month_ + 1);
  }
}

void CRecordCalendar::PrevMonth() {
  if (month_ == 0) {
    SetMonth(year_ - 1, 11);
  } else {
    SetMonth(year_, month_ - 1);
  }
}

// Converts to a full year, a month from 1 and a day from 1; a null pointer skips that value.
void CRecordCalendar::GetSelectedDate(int* year, int* month, int* day) const {
  if (year != nullptr) *year = year_ + 1900;
  if (month != nullptr) *month = month_ + 1;
  if (day != nullptr) *day = selected_ + 1;
}

void CRecordCalendar::SetMask(std::uint32_t mask) {
  mask_ = mask;
  Draw();
}

// Falls back to 0, the Sunday column, when mktime cannot place the month.
int CRecordCalendar::FirstWeekday() const {
  const auto first = FirstOfMonth(year_, month_);
  return first ? first->tm_wday : 0;
}

// Integer division leaves any spare pixels unused at the right and bottom: a 210 x 180 client
// gives 30 x 25 cells, and cell (1, 3) spans (90, 25) to (120, 50).
CRect CRecordCalendar::Cell(int row, int column) const {
  CRect client;
  GetClientRect(&client);
  const int w = client.Width() / 7;
  const int h = client.Height() / 7;
  return CRect(column * w, row * h, (column + 1) * w, (row + 1) * h);
}

// For a month whose first day is a Wednesday (3), day 1 takes slot 3 (row 1, column 3) and day 5
// takes slot 7 (row 2, column 0).
CRect CRecordCalendar::DayCell(int day) const {
  const int slot = FirstWeekday() + day - 1;
  return Cell(1 + slot / 7, slot % 7);
}

// Inverts DayCell. It rejects a window too small for cells, negative points, the header row,
// anything below row 6 and the spare pixel strip right of column 6, then maps the cell back to a
// day index.
bool CRecordCalendar::HitDay(CPoint point) {
  CRect client;
  GetClientRect(&client);
  const int w = client.Width() / 7;
  const int h = client.Height() / 7;
  if (w <= 0 || h <= 0 || point.x < 0 || point.y < 0) return false;
  const int row = point.y / h;
  const int column = point.x / w;
  if (row < 1 || row > 6 || column > 6) return false;
  const int index = (row - 1) * 7 + column - FirstWeekday();
  if (index < 0 || index >= DaysInMonth(year_, month_) || index == selected_) return false;
  selected_ = index;
  Draw();
  return true;
}

// Draws in layers: background, header, today's black box, day numbers, the selected day's red
// dotted frame, and last the mask underlines.
void CRecordCalendar::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, RGB(200, 200, 200));
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(RGB(0, 128, 192));
  for (int c = 0; c < 7; ++c) {
    CRect cell = Cell(0, c);
    dc.DrawText(kWeekdays[c], &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  dc.SetTextColor(RGB(0, 0, 0));
  const int days = DaysInMonth(year_, month_);
  CPen black(PS_SOLID, 1, RGB(0, 0, 0));
  dc.SelectObject(&black);
  dc.SelectStockObject(NULL_BRUSH);
  // The box appears only when the shown month is today's and SetToday has been called, since
  // today_index_ starts at -1.
  if (year_ == today_year_ && month_ == today_month_ && today_index_ >= 0) {
    CRect box = DayCell(today_index_ + 1);
    box.DeflateRect(4, 4);
    dc.RoundRect(box.left, box.top, box.right, box.bottom, 6, 6);
  }
  for (int d = 1; d <= days; ++d) {
    CRect cell = DayCell(d);
    dc.DrawText(std::to_string(d), &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  CPen red(PS_DOT, 2, RGB(255, 0, 0));
  dc.SelectObject(&red);
  CRect selected = DayCell(selected_ + 1);
  selected.DeflateRect(4, 4);
  dc.RoundRect(selected.left, selected.top, selected.right, selected.bottom, 6, 6);
  // The underlines reuse the red dotted pen. Bit d - 1 marks day d, and the 32 bound keeps the
  // shift inside the 32-bit mask.
  for (int d = 1; d <= days && d <= 32; ++d) {
    if ((mask_ >> (d - 1) & 1u) == 0) continue;
    const CRect cell = DayCell(d);
    dc.MoveTo(cell.left + 4, cell.bottom - 2);
    dc.LineTo(cell.right - 4, cell.bottom - 2);
  }
}

// Does nothing when on_click is empty.
void CRecordCalendar::OnLButtonUp(UINT, CPoint point) {
  if (on_click) on_click(point);
}

// month here runs 1 to 12, like today's month. For month 3 and day 7, the name is the year
// followed by 0307. The error_code overload means a failing check counts as no recording and does
// not throw. Months before today's test all 31 days, whatever their length.
std::uint32_t GetLocalRecordDays(int year, int month, const std::filesystem::path& programFolder,
                                 int todayYear, int todayMonth, int todayDay) {
  if (year > todayYear || (year == todayYear && month > todayMonth)) return 0;
  const int last = year == todayYear && month == todayMonth ? todayDay : 31;
  std::uint32_t mask = 0;
  std::error_code error;
  for (int d = 1; d <= last; ++d) {
    char name[48];
    std::snprintf(name, sizeof name, "%d%02d%02d", year, month, d);
    if (std::filesystem::exists(programFolder / "filelist" / name, error)) mask |= 1u << (d - 1);
  }
  return mask;
}

}  // namespace playback
