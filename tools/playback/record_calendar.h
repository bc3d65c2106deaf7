#pragma once
// The month calendar of the playback window: weekday names, the days of the shown month, a box
// around today, a dotted frame around the selected day and a dotted underline below every day
// the recorder has recordings on (the record-day mask, bit d - 1 for day d).

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/ui/wnd.h"

namespace playback {

class CRecordCalendar : public CWnd {
 public:
  CRecordCalendar();

  // Year since 1900, month 0 to 11, day index 0 to days - 1.
  void SetToday(int year, int month, int dayIndex);
  bool SetMonth(int year, int month);
  bool SelectDay(int index);
  void NextMonth();
  void PrevMonth();
  // Full year, month 1 to 12, day 1 to 31.
  void GetSelectedDate(int* year, int* month, int* day) const;
  void SetMask(std::uint32_t mask);
  std::uint32_t Mask() const { return mask_; }
  // Selects the day under the point (client coordinates); false for a header or blank cell or
  // the day already selected.
  bool HitDay(CPoint point);
  static int DaysInMonth(int year, int month);
  void Draw() { if (m_hWnd != nullptr) Invalidate(); }

  // The cell of day d (1-based) in the shown month, client coordinates.
  CRect DayCell(int day) const;
  int ShownYear() const { return year_; }
  int ShownMonth() const { return month_; }
  int SelectedIndex() const { return selected_; }
  // Called when the left button is released over the calendar.
  std::function<void(CPoint)> on_click;

 protected:
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
  void OnLButtonUp(UINT flags, CPoint point) override;

 private:
  CRect Cell(int row, int column) const;
  int FirstWeekday() const;

  int year_ = 126;
  int month_ = 0;
  int today_year_ = -1;
  int today_month_ = -1;
  int today_index_ = -1;
  int selected_ = 0;
  std::uint32_t mask_ = 0;
};

// The days of a month with a folder or file named YYYYMMDD directly under "filelist" of the
// program folder: nothing for a month after today's, and in today's month days up to today.
std::uint32_t GetLocalRecordDays(int year, int month, const std::filesystem::path& programFolder,
                                 int todayYear, int todayMonth, int todayDay);

}  // namespace playback
