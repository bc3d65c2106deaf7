#pragma once

#include <array>
#include <memory>

#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"

namespace common {

inline constexpr UINT WM_PTZ_BUTTON_UP = 300;
inline constexpr UINT WM_PTZ_BUTTON_DOWN = 301;

// A bitmap button drawn from the program's art over what lay under it, with one colour keyed
// out, and a second picture while it is held down.
class CSkinBitmapButton : public CBitmapButton {
 public:
  CSkinBitmapButton();
  ~CSkinBitmapButton() override;

  void SetBitmapIds(UINT pressed_id, UINT normal_id);
  void SetSkin(bool on) { skin_ = on; }
  void SetTransparentColor(COLORREF color) { key_colour_ = color; }
  void DrawItem(LPDRAWITEMSTRUCT item) override;

 protected:
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnMouseMove(UINT flags, CPoint point) override;

  bool pressed_ = false;

 private:
  // What lay under the button when it was first erased: taken once, so repainting never copies
  // the button's own picture into its background.
  std::unique_ptr<CDC> background_;
  std::unique_ptr<CBitmap> background_bitmap_;
  UINT pressed_id_ = 0;
  UINT normal_id_ = 0;
  bool skin_ = false;
  bool background_taken_ = false;
  COLORREF key_colour_ = RGB(0, 0, 0);
};

// A skin button that tells a target window when it is pressed (301 with its code) and released
// (300), as long as it is held: the PTZ buttons. Every press is answered by exactly one release,
// also when the button loses the mouse (capture taken, hidden, disabled or destroyed while held),
// so a motor started by a press always gets its stop.
class CPressHoldButton : public CSkinBitmapButton {
 public:
  CPressHoldButton() : CPressHoldButton(WM_PTZ_BUTTON_DOWN, WM_PTZ_BUTTON_UP) {}
  void SetTarget(HWND target, int code) {
    target_ = target;
    code_ = code;
  }
  bool held() const { return pressed_; }

 protected:
  // The messages a press and a release send (the press with the code in lParam).
  CPressHoldButton(UINT press_message, UINT release_message)
      : press_message_(press_message), release_message_(release_message) {}

  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnCaptureChanged(CWnd* wnd) override;
  void OnShowWindow(BOOL show, UINT status) override;
  void OnDestroy() override;

 private:
  void Press();
  // Sends the release once for the press that is held; nothing when none is.
  void Release();

  UINT press_message_;
  UINT release_message_;
  int code_ = 0;
  HWND target_ = nullptr;
};

// A rounded push button with a face shaded from white and a hover look.
class CRoundButton : public CButton {
 public:
  CRoundButton();
  ~CRoundButton() override;

  void DrawItem(LPDRAWITEMSTRUCT item) override;
  void PreSubclassWindow() override;
  bool hovered() const { return hover_; }

 protected:
  virtual void DrawFace(CDC& dc, const CRect& face);
  virtual void DrawFrame(CDC& dc, const CRect& face);
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnMouseHover(UINT flags, CPoint point) override;
  void OnMouseLeave() override;

  bool hover_ = false;
  bool tracking_ = false;
  bool focus_ = false;
  bool default_look_ = false;

 private:
  CPen outline_pen_;
  std::array<CPen, 4> pens_a_;
  std::array<CPen, 4> pens_b_;
  CBrush hover_brush_;
  CBrush normal_brush_;
};

// A round button that only reports press (301 with its code) and release (300) to a target
// window: it neither captures the mouse nor clicks, and keeps its hover look while pressed until
// its owner resets it.
class CHoverRoundButton : public CRoundButton {
 public:
  void SetTarget(HWND target, int code) {
    target_ = target;
    code_ = code;
  }
  void ResetState();
  bool pressed() const { return pressed_; }

 protected:
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  void OnMouseLeave() override;

 private:
  int code_ = 0;
  HWND target_ = nullptr;
  bool pressed_ = false;
};

}  // namespace common
