/*
 * Keeps a two-level tree of groups at the root and devices under them; group names are unique
 * among the roots and device names unique across all groups. A device can be dragged onto another
 * group. TVN_BEGINDRAG starts a drag image and mouse capture, OnMouseMove tracks the cursor and
 * the highlighted group, and OnLButtonUp asks move_. Only when move_ agrees is the item re-created
 * under the new group and the old one deleted. dragging_, dragged_ and drop_target_ carry the drag
 * between these handlers.
 */
#include "center/controls/group_tree_ctrl.h"

#include "platform/ui/gdi.h"

namespace center {
namespace {

constexpr COLORREF kBackground = RGB(221, 221, 221);
constexpr int kGroupImage = 1;
constexpr int kDeviceImage = 2;

}  // namespace

CGroupTreeCtrl::CGroupTreeCtrl()
    : normal_cursor_(::LoadCursor(nullptr, IDC_ARROW)), no_drop_cursor_(::LoadCursor(nullptr, IDC_NO)) {
  MapReflectNotify(TVN_BEGINDRAG, [this](NMHDR* header, LRESULT* result) -> BOOL {
    *result = 0;
    return BeginDrag(header);
  });
}

CGroupTreeCtrl::~CGroupTreeCtrl() { EndDragImage(); }

// Compares exact text at the root level only and returns the first match.
HTREEITEM CGroupTreeCtrl::FindGroup(const std::string& name) const {
  for (HTREEITEM g = GetRootItem(); g != nullptr; g = GetNextSiblingItem(g)) {
    if (GetItemText(g) == name) return g;
  }
  return nullptr;
}

HTREEITEM CGroupTreeCtrl::AddGroup(const std::string& name) {
  // A duplicate name adds nothing and returns null; a new group is appended last and expanded.
  if (FindGroup(name) != nullptr) return nullptr;
  HTREEITEM group = InsertItem(name, kGroupImage, kGroupImage, TVI_ROOT, TVI_LAST);
  Expand(group, TVE_EXPAND);
  return group;
}

HTREEITEM CGroupTreeCtrl::FindDevice(const std::string& device) const {
  // Searches only the second level, devices under groups, and returns the first match across all
  // groups.
  for (HTREEITEM g = GetRootItem(); g != nullptr; g = GetNextSiblingItem(g)) {
    for (HTREEITEM d = GetChildItem(g); d != nullptr; d = GetNextSiblingItem(d)) {
      if (GetItemText(d) == device) return d;
    }
  }
  return nullptr;
}

HTREEITEM CGroupTreeCtrl::AddDevice(const std::string& device, const std::string& group) {
  if (FindDevice(device) != nullptr) return nullptr;
  // A missing group is created on demand before the device is appended.
  HTREEITEM parent = FindGroup(group);
  if (parent == nullptr) parent = AddGroup(group);
  if (parent == nullptr) return nullptr;
  HTREEITEM item = InsertItem(device, kDeviceImage, kDeviceImage, parent, TVI_LAST);
  Expand(parent, TVE_EXPAND);
  return item;
}

bool CGroupTreeCtrl::IsGroup(HTREEITEM item) const {
  // Root items are groups; null is not a group, so a missed hit test never counts as a drop
  // target.
  return item != nullptr && GetParentItem(item) == nullptr;
}

void CGroupTreeCtrl::ExpandGroups(UINT code) {
  for (HTREEITEM g = GetRootItem(); g != nullptr; g = GetNextSiblingItem(g)) Expand(g, code);
}

void CGroupTreeCtrl::OnLButtonDown(UINT flags, CPoint point) {
  if (HTREEITEM item = HitTest(point)) {
    Select(item, TVGN_CARET);
    SelectDropTarget(item);
    Select(item, TVGN_CARET);
    if (ItemHasChildren(item)) Expand(item, TVE_TOGGLE);
  }
  // Makes the next mouse move invalidate the tree once.
  repaint_once_ = true;
  CTreeCtrl::OnLButtonDown(flags, point);
}

void CGroupTreeCtrl::OnLButtonDblClk(UINT flags, CPoint point) {
  CTreeCtrl::OnLButtonDblClk(flags, point);
  if (HTREEITEM caret = GetSelectedItem()) {
    Select(caret, TVGN_CARET);
    SelectDropTarget(caret);
  }
}

BOOL CGroupTreeCtrl::BeginDrag(NMHDR* header) {
  auto* tree = reinterpret_cast<NMTREEVIEW*>(header);
  HTREEITEM item = tree->itemNew.hItem;
  // A group, or a device whose drag image cannot be made, starts no drag; the notification is
  // still reported as handled.
  if (item == nullptr || IsGroup(item)) return TRUE;  // only devices move
  dragged_ = item;
  drop_target_ = nullptr;
  drag_image_.reset(CreateDragImage(item));
  if (!drag_image_) return TRUE;
  dragging_ = true;
  drag_image_->BeginDrag(0, CPoint(-15, -15));
  CPoint screen(tree->ptDrag);
  ClientToScreen(&screen);
  CImageList::DragEnter(nullptr, screen);
  // Capture keeps the mouse messages, including the release, coming here even outside the tree.
  SetCapture();
  return TRUE;
}

void CGroupTreeCtrl::EndDragImage() {
  // A no-op without a drag image, so the destructor can call it whether or not a drag is running.
  if (!drag_image_) return;
  CImageList::DragLeave(this);
  CImageList::EndDrag();
  drag_image_.reset();
}

void CGroupTreeCtrl::OnMouseMove(UINT flags, CPoint point) {
  if (!dragging_) {
    ::SetCursor(normal_cursor_);
    CTreeCtrl::OnMouseMove(flags, point);
    return;
  }
  CPoint screen = point;
  ClientToScreen(&screen);
  CImageList::DragMove(screen);
  if (HTREEITEM item = HitTest(point)) {
    // The drag image is hidden while the cursor and highlight change, then shown again.
    CImageList::DragShowNolock(FALSE);
    // Over a device the no-drop cursor shows and no target is highlighted; over the dragged
    // device's own group neither cursor nor highlight changes. drop_target_ still records any item
    // under the cursor.
    if (!IsGroup(item)) {
      ::SetCursor(no_drop_cursor_);
      SelectDropTarget(nullptr);
    } else if (item != GetParentItem(dragged_)) {
      ::SetCursor(normal_cursor_);
      SelectDropTarget(item);
    }
    drop_target_ = item;
    CImageList::DragShowNolock(TRUE);
  }
  // While dragging, every mouse move collapses all groups.
  ExpandGroups(TVE_COLLAPSE);
  if (repaint_once_) {
    Invalidate();
    repaint_once_ = false;
  }
}

void CGroupTreeCtrl::OnLButtonUp(UINT flags, CPoint point) {
  // The tree's own handling runs first; without a drag nothing else happens.
  CTreeCtrl::OnLButtonUp(flags, point);
  if (!dragging_) return;
  dragging_ = false;
  EndDragImage();
  ::ReleaseCapture();
  SelectDropTarget(nullptr);

  HTREEITEM under = HitTest(point);
  // Only a release over a group can move the device; anywhere else the drag just ends.
  if (!IsGroup(under) || under == dragged_) return;
  drop_target_ = under;
  ExpandGroups(TVE_COLLAPSE);
  HTREEITEM old_group = GetParentItem(dragged_);
  // Dropping onto the device's own group changes nothing.
  if (old_group == drop_target_) return;
  // Without a move_ callback, or when it refuses, the tree stays as it was.
  if (!move_ || !move_(dragged_, drop_target_)) return;

  int image = 0;
  int selected = 0;
  GetItemImage(dragged_, image, selected);
  const UINT state = GetItemState(dragged_, TVIS_STATEIMAGEMASK);
  // The copy keeps the text, images, state image and item data and is appended last under the new
  // group; the old item is then deleted.
  HTREEITEM copy = InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE,
                              GetItemText(dragged_), image, selected, state, TVIS_STATEIMAGEMASK,
                              static_cast<LPARAM>(GetItemData(dragged_)), drop_target_, TVI_LAST);
  DeleteItem(dragged_);
  dragged_ = nullptr;
  ExpandGroups(TVE_EXPAND);
  SelectItem(copy);
}

BOOL CGroupTreeCtrl::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  // Fills the whole client area with the light grey background on every erase.
  dc->FillSolidRect(&client, kBackground);
  return TRUE;
}

}  // namespace center
