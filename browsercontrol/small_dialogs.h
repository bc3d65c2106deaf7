#pragma once
// The control's small dialogs: the date picker that asks which day's recordings to list, and the
// countdown box that warns of a full disk and closes itself. CQuietDialog is the base of the
// control's dialogs that take the Enter and Escape keys away before the dialog sees them (all
// but the connect dialog and the date picker), so a stray key never saves or closes a page.

#include <memory>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/month_cal_ctrl.h"
#include "platform/win/local_time.h"

namespace vantor {

class CQuietDialog : public CDialog {
 public:
  using CDialog::CDialog;
  BOOL PreTranslateMessage(MSG* msg) override;
};

class CSelectDateDlg : public CDialog {
 public:
  explicit CSelectDateDlg(CWnd* parent = nullptr);
  // The day chosen with OK (today until then); the time-of-day fields are 0.
  const platform::win::SystemTime& Date() const { return date_; }
  CMonthCalCtrl& Calendar() { return calendar_; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  CMonthCalCtrl calendar_;
  platform::win::SystemTime date_;
};

class CCountdownDlg : public CQuietDialog {
 public:
  static constexpr UINT_PTR kTimerId = 1002;
  static constexpr UINT kTickMs = 1000;
  static constexpr int kStartCount = 30;

  explicit CCountdownDlg(CWnd* parent = nullptr);
  // The message (128 characters at most) and the window's caption (32 at most).
  void SetText(const std::string& text, const std::string& caption);

 protected:
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;

 private:
  void Finish();

  std::string text_;
  std::string caption_;
  int count_ = kStartCount;
  bool timing_ = false;
};

}  // namespace vantor
