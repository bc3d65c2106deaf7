/*
 * Shows a captionless dialog whose progress bar advances once per tick while another thread works,
 * and ends the dialog at the first tick after SetDone(true). The timer is set in OnInitDialog and
 * killed in OnDestroy. RegisterWaitDialog builds the template in code, with a text row and the
 * progress bar.
 */
#include "tools/common/wait_dlg.h"

#include "platform/ui/resources.h"

namespace tools {

CWaitDlg::CWaitDlg(UINT templateId, UINT_PTR timerId, CWnd* parent)
    : CDialog(templateId, parent), timer_id_(timerId) {}

CWaitDlg::~CWaitDlg() = default;

void CWaitDlg::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, kProgressId, progress_); }

BOOL CWaitDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // With steps of 2 and one tick per kTickMs, the bar runs from 0 to 160 in 80 ticks.
  progress_.SetRange(0, 160);
  progress_.SetStep(2);
  SetTimer(timer_id_, kTickMs);
  CenterWindow();
  return TRUE;
}

void CWaitDlg::OnTimer(UINT_PTR id) {
  // Ticks of other timers go to the base class, so the owner's timer ids cannot end this dialog.
  if (id != timer_id_) return CDialog::OnTimer(id);
  if (done_.load()) {
    EndDialog(IDOK);
    return;
  }
  progress_.StepIt();
}

BOOL CWaitDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CWaitDlg::OnDestroy() {
  KillTimer(timer_id_);
  CDialog::OnDestroy();
}

void RegisterWaitDialog(UINT templateId) {
  using platform::ui::ControlKind;
  // Registering twice is avoided, so every constructor may call this.
  if (platform::ui::FindDialog(templateId) != nullptr) return;
  platform::ui::RegisterDialog(
      {templateId, "", {260, 70}, WS_POPUP | WS_BORDER,
       {{0xFFFF, ControlKind::Static, {10, 8, 250, 28}, "正在处理，请等待...", SS_CENTER},
        {CWaitDlg::kProgressId, ControlKind::Progress, {10, 36, 250, 56}, "", WS_VISIBLE}}});
}

}  // namespace tools
