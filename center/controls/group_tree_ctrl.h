#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/tree_ctrl.h"

namespace center {

// The device page's tree of groups and their devices, where a device is dragged from one group
// to another. The move happens only when the owner's move operation (which changes the device
// file) answers true.
class CGroupTreeCtrl : public CTreeCtrl {
 public:
  using MoveOperation = std::function<bool(HTREEITEM device, HTREEITEM group)>;

  CGroupTreeCtrl();
  ~CGroupTreeCtrl() override;

  void SetMoveOperation(MoveOperation move) { move_ = std::move(move); }

  // Null when a group of that name exists.
  HTREEITEM AddGroup(const std::string& name);
  HTREEITEM FindGroup(const std::string& name) const;
  // Null when any group already holds a device of that name; the group is created when missing.
  HTREEITEM AddDevice(const std::string& device, const std::string& group);
  HTREEITEM FindDevice(const std::string& device) const;

  bool dragging() const { return dragging_; }

 protected:
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  BOOL OnEraseBkgnd(CDC* dc) override;

 private:
  BOOL BeginDrag(NMHDR* header);
  void ExpandGroups(UINT code);
  bool IsGroup(HTREEITEM item) const;
  void EndDragImage();

  MoveOperation move_;
  HCURSOR normal_cursor_;
  HCURSOR no_drop_cursor_;
  std::unique_ptr<CImageList> drag_image_;
  bool dragging_ = false;
  HTREEITEM dragged_ = nullptr;
  HTREEITEM drop_target_ = nullptr;
  bool repaint_once_ = false;
};

}  // namespace center
