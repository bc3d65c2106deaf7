#pragma once
// CFullScreenDlg: the video over the whole screen. It covers the screen with one picture that
// the main view's renderer draws into, and hands every mouse action, its painting and its menu
// commands to its owner (the main view) as window messages; it has no logic of its own.

#include "browsercontrol/screen_area.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"

namespace vantor {

// To the owner, besides 1124-1127, 1136 and 1137 (main_view_dlg.h).
inline constexpr UINT WM_FULLSCREEN_SNAPSHOT = 1128;
inline constexpr UINT WM_FULLSCREEN_PRINT = 1129;
inline constexpr UINT WM_FULLSCREEN_RBUTTONDOWN = 1130;
inline constexpr UINT WM_FULLSCREEN_STOP = 1131;
inline constexpr UINT WM_FULLSCREEN_RECORD_START = 1132;
inline constexpr UINT WM_FULLSCREEN_RECORD_STOP = 1133;
inline constexpr UINT WM_FULLSCREEN_PAUSE = 1134;
inline constexpr UINT WM_FULLSCREEN_PLAY = 1135;

class CFullScreenDlg : public CDialog {
 public:
  explicit CFullScreenDlg(CWnd* parent = nullptr);

  void SetOwnerWindow(HWND owner) { owner_ = owner; }
  // The picture the renderer draws into.
  CScreenArea* Picture() { return &picture_; }
  CMenu* Menu() { return &menu_; }

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  void OnOK() override {}
  void OnCancel() override { Leave(); }
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;

 private:
  void ToOwner(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  void ForwardMouse(UINT message, UINT flags, CPoint point);
  // Esc: hidden first, then the owner takes the video back.
  void Leave();

  HWND owner_ = nullptr;
  CScreenArea picture_;
  CMenu menu_;
};

}  // namespace vantor
