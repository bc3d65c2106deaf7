/*
 * Hosts the live view in a plain top-level window. The constructor builds the view with this frame
 * as its parent, and CreateFrame makes the window, then the view, and fits the view to the client
 * area. Closing destroys the view's window before the frame's and ends the message loop.
 */
#include "center/live_view_frame.h"

namespace center {

CLiveViewFrame::CLiveViewFrame(LiveViewContext context)
    : view_(std::make_unique<CBriefModelDlg>(this, std::move(context))) {
  // The view entering or leaving full screen: this window has no controls to hide.
  MapMessage(WM_VIEW_ENTERED_FULL_SCREEN, [](WPARAM, LPARAM) -> LRESULT { return 0; });
  MapMessage(WM_VIEW_LEFT_FULL_SCREEN, [](WPARAM, LPARAM) -> LRESULT { return 0; });
}

CLiveViewFrame::~CLiveViewFrame() {
  // Dropping the view first means it never outlives the frame's window; the frame's window is
  // destroyed only if it still exists.
  view_.reset();
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CLiveViewFrame::CreateFrame(int width, int height) {
  if (!CreateEx(0, "Center", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                CRect(0, 0, width, height), nullptr)) {
    return FALSE;
  }
  // The view's window needs the frame's window as its parent, so it is created second.
  if (!view_->Create()) return FALSE;
  CRect client;
  GetClientRect(&client);
  view_->SetPosition(client, false, nullptr);
  view_->ShowWindow(SW_SHOW);
  return TRUE;
}

void CLiveViewFrame::OnClose() { DestroyWindow(); }

void CLiveViewFrame::OnDestroy() {
  if (view_ && view_->m_hWnd != nullptr) view_->DestroyWindow();
  CWnd::OnDestroy();
  PostQuitMessage(0);
}

}  // namespace center
