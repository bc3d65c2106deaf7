/*
 * Three small dialog behaviours: a base that swallows Enter and Escape key presses, a date picker
 * whose result defaults to today at midnight, and a countdown box that counts down once a second
 * and then closes itself.
 */
#include "browsercontrol/small_dialogs.h"

#include "browsercontrol/vantor_resources.h"

namespace vantor {
namespace {

// Cut to at most `limit` characters, never inside one.
std::string CutCharacters(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so a cut always falls before a lead
    // byte. Example: limit 2 on "abc" returns "ab".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

BOOL CQuietDialog::PreTranslateMessage(MSG* msg) {
  // Returning TRUE marks the key handled, so the dialog never turns it into OK or Cancel.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// ---- date picker ---------------------------------------------------------------------------

CSelectDateDlg::CSelectDateDlg(CWnd* parent) : CDialog(IDD_SELECT_DATE, parent) {
  RegisterVantorResources();
  date_ = platform::win::GetLocalTime();
  date_.hour = date_.minute = date_.second = date_.milliseconds = 0;
  MapCommand(IDC_DLG_OK, [this] { OnOK(); });
  MapCommand(IDC_DLG_CANCEL, [this] { OnCancel(); });
}

BOOL CSelectDateDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  calendar_.Create(WS_VISIBLE | WS_TABSTOP, RECT{10, 10, 250, 196}, this, IDC_CALENDAR);
  calendar_.SetCurSel(date_);
  return TRUE;
}

void CSelectDateDlg::OnOK() {
  platform::win::SystemTime chosen;
  // If the calendar reports no selection, the earlier date stays.
  if (calendar_.GetCurSel(chosen)) date_ = chosen;
  EndDialog(IDOK);
}

// ---- countdown box -------------------------------------------------------------------------

CCountdownDlg::CCountdownDlg(CWnd* parent) : CQuietDialog(IDD_COUNTDOWN, parent) {
  RegisterVantorResources();
  MapCommand(IDC_DLG_OK, [this] { Finish(); });
}

void CCountdownDlg::SetText(const std::string& text, const std::string& caption) {
  text_ = CutCharacters(text, 127);
  caption_ = CutCharacters(caption, 31);
}

BOOL CCountdownDlg::OnInitDialog() {
  CQuietDialog::OnInitDialog();
  SetDlgItemText(static_cast<int>(IDC_COUNTDOWN_TEXT), text_);
  SetWindowText(caption_);
  count_ = kStartCount;
  // timing_ records whether the timer exists, so Finish or OnDestroy kills it only once.
  timing_ = SetTimer(kTimerId, kTickMs) != 0;
  return TRUE;
}

void CCountdownDlg::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    CQuietDialog::OnTimer(id);
    return;
  }
  SetDlgItemText(static_cast<int>(IDC_COUNTDOWN_COUNT), std::to_string(count_));
  // Each tick shows the count, then lowers it. The first tick, one second in, shows 30, and the
  // tick that shows 0 closes the box, about 31 s after it opened.
  if (--count_ < 0) Finish();
}

void CCountdownDlg::Finish() {
  if (timing_) KillTimer(kTimerId);
  timing_ = false;
  EndDialog(IDOK);
}

void CCountdownDlg::OnDestroy() {
  if (timing_) KillTimer(kTimerId);
  timing_ = false;
  CQuietDialog::OnDestroy();
}

}  // namespace vantor
