/*
 * Fills the whole primary screen with one picture control and turns all input on it into messages
 * sent to the owner window: menu commands, mouse actions, Esc and painting. Until SetOwnerWindow
 * is called, ToOwner drops every message. The owner answers each paint request by drawing into the
 * device context passed in lParam.
 */
#include "browsercontrol/full_screen_dlg.h"

#include "browsercontrol/main_view_dlg.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/resources.h"

namespace vantor {

// ID_FULLSCREEN_EXIT notifies the owner before hiding, the reverse of Leave's order; each other
// menu command only forwards its paired message with zero wParam and lParam.
CFullScreenDlg::CFullScreenDlg(CWnd* parent) : CDialog(IDD_FULLSCREEN, parent) {
  // The menu's own command leaves after telling the owner.
  MapCommand(ID_FULLSCREEN_EXIT, [this] {
    ToOwner(WM_FULLSCREEN_LEAVE);
    ShowWindow(SW_HIDE);
  });
  struct Forward {
    UINT command;
    UINT message;
  };
  for (const Forward f : {Forward{ID_FULLSCREEN_SNAPSHOT, WM_FULLSCREEN_SNAPSHOT}, Forward{ID_FULLSCREEN_PRINT, WM_FULLSCREEN_PRINT},
                          Forward{ID_FULLSCREEN_STOP, WM_FULLSCREEN_STOP},
                          Forward{ID_FULLSCREEN_RECORD_START, WM_FULLSCREEN_RECORD_START},
                          Forward{ID_FULLSCREEN_RECORD_STOP, WM_FULLSCREEN_RECORD_STOP},
                          Forward{ID_FULLSCREEN_PAUSE, WM_FULLSCREEN_PAUSE}, Forward{ID_FULLSCREEN_PLAY, WM_FULLSCREEN_PLAY}}) {
    MapCommand(f.command, [this, message = f.message] { ToOwner(message); });
  }
}

BOOL CFullScreenDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  MoveWindow(0, 0, width, height, FALSE);
  picture_.SubclassDlgItem(IDC_FULLSCREEN_PICTURE, this);
  picture_.MoveWindow(0, 0, width, height, FALSE);
  // Each paint clears to near-black and then sends the owner the device context handle;
  // SendMessage returns only after the owner has drawn, so the handle is still valid while the
  // owner uses it.
  picture_.SetPainter([this](CDC& dc, const CRect& client) {
    dc.FillSolidRect(&client, RGB(10, 10, 10));
    ToOwner(WM_FULLSCREEN_PAINT, 0, reinterpret_cast<LPARAM>(dc.GetSafeHdc()));
  });
  if (!menu_.LoadMenu(IDR_FULLSCREENMENU)) {
    MessageBox("MSG_LOAD_FULL_SCREEN_FAIL", LoadString(IDS_CAPTION_FAILED), MB_OK);
    return FALSE;
  }
  return TRUE;
}

void CFullScreenDlg::ToOwner(UINT message, WPARAM wParam, LPARAM lParam) {
  if (owner_ != nullptr) ::SendMessage(owner_, message, wParam, lParam);
}

void CFullScreenDlg::Leave() {
  ShowWindow(SW_HIDE);
  ToOwner(WM_FULLSCREEN_LEAVE);
}

BOOL CFullScreenDlg::PreTranslateMessage(MSG* msg) {
  // Esc is caught before dispatch, so it leaves full screen whichever child has the focus;
  // returning TRUE ends its handling here.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    Leave();
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CFullScreenDlg::OnKeyDown(UINT vk, UINT repeat, UINT flags) {
  if (vk == VK_ESCAPE) {
    Leave();
    return;
  }
  CDialog::OnKeyDown(vk, repeat, flags);
}

void CFullScreenDlg::ForwardMouse(UINT message, UINT flags, CPoint point) {
  // Each coordinate is cut to 16 bits and packed as in a mouse message's lParam, so negative
  // values survive: x = -5 becomes 0xFFFB, and the owner's short cast turns it back into -5.
  ToOwner(message, flags,
          MAKELPARAM(static_cast<unsigned>(point.x) & 0xFFFF, static_cast<unsigned>(point.y) & 0xFFFF));
}

void CFullScreenDlg::OnLButtonDown(UINT flags, CPoint point) { ForwardMouse(WM_FULLSCREEN_LBUTTONDOWN, flags, point); }
void CFullScreenDlg::OnLButtonUp(UINT flags, CPoint point) { ForwardMouse(WM_FULLSCREEN_LBUTTONUP, flags, point); }
void CFullScreenDlg::OnLButtonDblClk(UINT flags, CPoint point) { ForwardMouse(WM_FULLSCREEN_DBLCLK, flags, point); }
void CFullScreenDlg::OnRButtonDown(UINT flags, CPoint point) { ForwardMouse(WM_FULLSCREEN_RBUTTONDOWN, flags, point); }
void CFullScreenDlg::OnMouseMove(UINT flags, CPoint point) { ForwardMouse(WM_FULLSCREEN_MOUSEMOVE, flags, point); }

}  // namespace vantor
