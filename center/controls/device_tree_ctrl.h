#pragma once

#include <functional>

#include "center/controls/control_messages.h"
#include "platform/ui/tree_ctrl.h"

namespace center {

// A tree that reports clicks to an owner window.
class CCameraTreeCtrl : public CTreeCtrl {
 public:
  void SetOwnerWindow(HWND owner) { owner_ = owner; }
  HWND owner_window() const { return owner_; }

 protected:
  // Selects the item under the point and toggles its expansion, then lets the tree's default
  // processing run so the parent still receives NM_DBLCLK.
  void OnLButtonDblClk(UINT flags, CPoint point) override;

  HWND owner_ = nullptr;
};

// The main window's tree of groups, devices and channels: dark, with light blue text; a click
// selects and sends 2525 to the owner with the item (null on empty space) and starts none of the
// tree's own behaviours (drag, label edit).
class CDeviceTreeCtrl : public CCameraTreeCtrl {
 public:
  static constexpr COLORREF kTextColour = RGB(100, 197, 216);

  CDeviceTreeCtrl();

 protected:
  void OnLButtonDown(UINT flags, CPoint point) override;
  BOOL OnEraseBkgnd(CDC* dc) override;
};

}  // namespace center
