/*
 * Shows a month calendar with a QCalendarWidget and translates the selection between QDate and
 * SystemTime.
 */
#include "platform/ui/month_cal_ctrl.h"

#include <QCalendarWidget>

#include "platform/ui/detail/internal.h"

namespace detail = platform::ui::detail;

namespace {
// Null before the widget exists or when it is not a calendar.
QCalendarWidget* Calendar(const CWnd& w) {
  return qobject_cast<QCalendarWidget*>(detail::WndAccess::Widget(w));
}
}  // namespace

QWidget* CMonthCalCtrl::CreateWidget(QWidget* parent) {
  auto* calendar = new QCalendarWidget(parent);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar->setGridVisible(true);
  return calendar;
}

BOOL CMonthCalCtrl::GetCurSel(platform::win::SystemTime& date) const {
  QCalendarWidget* c = Calendar(*this);
  if (c == nullptr) return FALSE;
  const QDate d = c->selectedDate();
  date = {};
  date.year = static_cast<std::uint16_t>(d.year());
  date.month = static_cast<std::uint16_t>(d.month());
  date.day = static_cast<std::uint16_t>(d.day());
  // Qt numbers Monday 1 to Sunday 7, so modulo 7 maps Sunday to 0 and Monday to 1.
  date.day_of_week = static_cast<std::uint16_t>(d.dayOfWeek() % 7);
  return TRUE;
}

BOOL CMonthCalCtrl::SetCurSel(const platform::win::SystemTime& date) {
  QCalendarWidget* c = Calendar(*this);
  const QDate d(date.year, date.month, date.day);
  if (c == nullptr || !d.isValid()) return FALSE;
  c->setSelectedDate(d);
  // The widget can ignore a date outside its allowed range, so reading the date back confirms the
  // change took.
  return c->selectedDate() == d;
}
