/*
 * Implements three small modal dialogs and the GBK byte cut that bounds their texts. Each dialog
 * registers the container resources in its constructor and maps its buttons to lambdas. The notice
 * and the group dialog both catch Return and Escape in PreTranslateMessage, and the group dialog
 * turns Return into Add.
 */
#include "center/small_dialogs.h"

#include "center/resources/container_resources.h"
#include "platform/win/gbk.h"

namespace center {

std::string CutToGbkBytes(const std::string& text, std::size_t max_bytes) {
  // The text goes to GBK, is cut to max_bytes there, and comes back as UTF-8, so the limit counts
  // GBK bytes rather than UTF-8 ones.
  return platform::win::GbkToUtf8(platform::win::Utf8ToGbkCut(text, max_bytes));
}

namespace {

bool IsDialogKey(const MSG* msg) {
  return msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE);
}

}  // namespace

// ---- CPromptDlg ----------------------------------------------------------------------------

CPromptDlg::CPromptDlg(CWnd* parent) : CDialog(res::kPromptDialog, parent) {
  res::RegisterContainerResources();
  // Stopping the timer first keeps a pending tick from ending the dialog a second time.
  MapCommand(res::kPromptOk, [this] {
    StopTimer();
    EndDialog(IDOK);
  });
}

void CPromptDlg::SetText(const std::string& message, const std::string& caption) {
  message_ = CutToGbkBytes(message, kMaxText);
  caption_ = CutToGbkBytes(caption, kMaxCaption);
}

BOOL CPromptDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(res::kPromptText, message_);
  SetWindowText(caption_);
  StopTimer();
  timer_ = SetTimer(kTimerId, kTickMs);
  return TRUE;
}

void CPromptDlg::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    CDialog::OnTimer(id);
    return;
  }
  // countdown_ starts at 0, so the first tick shows "0" and drops it to -1. That ends the dialog
  // with OK about kTickMs after it opened.
  SetDlgItemText(res::kPromptCountdown, std::to_string(countdown_));
  --countdown_;
  if (countdown_ < 0) {
    StopTimer();
    EndDialog(IDOK);
  }
}

void CPromptDlg::OnDestroy() {
  StopTimer();
  CDialog::OnDestroy();
}

BOOL CPromptDlg::PreTranslateMessage(MSG* msg) {
  // Both keys are swallowed before the dialog's own key handling, so neither one ends the notice.
  if (IsDialogKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CPromptDlg::StopTimer() {
  if (timer_ == 0) return;
  KillTimer(timer_);
  timer_ = 0;
}

// ---- CAddGroupDlg --------------------------------------------------------------------------

CAddGroupDlg::CAddGroupDlg(CWnd* parent) : CDialog(res::kAddGroupDialog, parent) {
  res::RegisterContainerResources();
  MapCommand(res::kGroupAdd, [this] { OnAdd(); });
  MapCommand(res::kGroupCancel, [this] { EndDialog(IDCANCEL); });
}

BOOL CAddGroupDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  name_edit_.LimitText(kMaxName);
  return TRUE;
}

void CAddGroupDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, res::kGroupNameEdit, name_edit_);
}

void CAddGroupDlg::OnAdd() {
  const std::string typed = CutToGbkBytes(name_edit_.GetWindowText(), kMaxName);
  // An empty name leaves the dialog open and name_ unchanged.
  if (typed.empty()) return;
  name_ = typed;
  EndDialog(IDOK);
}

BOOL CAddGroupDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    OnAdd();
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// ---- CAboutDlg -----------------------------------------------------------------------------

CAboutDlg::CAboutDlg(CWnd* parent) : CDialog(res::kAboutDialog, parent) {
  res::RegisterContainerResources();
}

}  // namespace center
