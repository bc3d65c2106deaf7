#pragma once
// The month calendar: one month's days, one of them selected.

#include "platform/ui/wnd.h"
#include "platform/win/local_time.h"

class CMonthCalCtrl : public CWnd {
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }
  // The selected day (the time-of-day fields are 0).
  BOOL GetCurSel(platform::win::SystemTime& date) const;
  // False for a day that does not exist; the calendar then keeps its selection.
  BOOL SetCurSel(const platform::win::SystemTime& date);

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
};
