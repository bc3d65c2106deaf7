/*
 * Implements the sortable check-box list. State queries turn the list view's selected, focused and
 * check bits into paired flags, and every bulk operation (counting, finding, setting, deleting,
 * single-check enforcement) is built on ItemMatchesState and ApplyItemStates. Row data objects
 * live in row_data_, keyed by the address stored as each row's item data, so GetRowData only
 * returns objects this list made. Header clicks and custom draw arrive as reflected notifications
 * mapped in the constructor: a click sorts through SortColumn and SortRange, and custom draw
 * colours each cell from its row data. The mouse-button handlers all go through HandleMouseClick,
 * which runs the default handling and then reports check changes or opens the editor.
 */
#include "common/controls/sort_check_list_ctrl.h"

#include <algorithm>
#include <numeric>

#include "common/controls/cell_order.h"

namespace common {
namespace {

constexpr DWORD kStyleRemoved = 0x2202;  // label editing, no-scroll, small-icon view
constexpr DWORD kStyleAdded = WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT;

// Removed bits are cleared before the added ones are set, so a bit in both sets ends up set, and
// bits in neither, such as LVS_SINGLESEL, pass through unchanged.
DWORD NormaliseStyle(DWORD style) { return (style & ~kStyleRemoved) | kStyleAdded; }

}  // namespace

// Custom draw hands its draw code back through *result; a header click becomes a sort of the
// clicked sub-item's column with result 0.
CSortCheckListCtrl::CSortCheckListCtrl() : editor_(std::make_unique<CEdit>()) {
  MapReflectNotify(NM_CUSTOMDRAW, [this](NMHDR* header, LRESULT* result) {
    *result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
    return TRUE;
  });
  MapReflectNotify(LVN_COLUMNCLICK, [this](NMHDR* header, LRESULT* result) {
    OnColumnClick(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
    *result = 0;
    return TRUE;
  });
}

CSortCheckListCtrl::~CSortCheckListCtrl() = default;

BOOL CSortCheckListCtrl::Create(CWnd* parent, UINT id, const RECT* rect, DWORD style) {
  // A null parent fails before anything is created; with a null rect the list takes the parent's
  // whole client area.
  if (parent == nullptr) return FALSE;
  RECT area{};
  if (rect != nullptr) {
    area = *rect;
  } else {
    parent->GetClientRect(&area);
  }
  return CListCtrl::Create(NormaliseStyle(style), area, parent, id);
}

// Both do nothing here and are virtual; the EndEdit calls elsewhere in this file mark each point
// where an open edit must close before rows are read, moved or removed.
BOOL CSortCheckListCtrl::BeginEdit(int, int) { return FALSE; }

BOOL CSortCheckListCtrl::EndEdit(BOOL) { return FALSE; }

void CSortCheckListCtrl::PreSubclassWindow() {
  CListCtrl::PreSubclassWindow();
  // Adding kForcedExStyle as the window is attached gives full-row select and sub-item images
  // before any caller sets extended styles.
  CListCtrl::SetExtendedStyle(GetExtendedStyle() | kForcedExStyle);
}

BOOL CSortCheckListCtrl::IsHeaderClickable() {
  // Without a column header there is nothing to click; otherwise the header needs button style,
  // which a list made with LVS_NOSORTHEADER lacks, and SortColumn refuses to sort without it.
  if (GetStyle() & LVS_NOCOLUMNHEADER) return FALSE;
  return (GetHeaderCtrl()->GetStyle() & HDS_BUTTONS) != 0;
}

BOOL CSortCheckListCtrl::HasEditCell() {
  // The -1 defaults of edit_row_ and edit_column_ fail the range checks, so no cell counts until
  // one is set and editing is enabled.
  return editable_ && IsValidItem(edit_row_) && edit_column_ >= 0 && edit_column_ < GetColumnCount();
}

UINT CSortCheckListCtrl::GetItemStates(int row) const {
  // Each pair contributes exactly one flag and the flags are distinct bits, so the sum equals an
  // OR: a selected, unchecked, focused row gives 2 + 16 + 32 = 50.
  const UINT state = GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED);
  return ((state & LVIS_SELECTED) ? kSelected : kUnselected) + (GetCheck(row) ? kChecked : kUnchecked) +
         ((state & LVIS_FOCUSED) ? kFocused : kUnfocused);
}

BOOL CSortCheckListCtrl::ItemMatchesState(int row, UINT mask) const {
  // Apart from these two cases every bit of the mask must be present, so kChecked | kSelected
  // picks rows that are both, and a mask holding both halves of a pair, such as kSelected |
  // kUnselected, matches no row.
  if (mask == 0) return FALSE;
  if (mask & kAllRows) return TRUE;
  return (GetItemStates(row) & mask) == mask;
}

BOOL CSortCheckListCtrl::ApplyItemStates(int row, UINT flags) {
  if (flags == 0) return FALSE;
  BOOL ok = TRUE;
  // Each pair is applied positive half first, so when both halves are given the negative one wins.
  if (flags & kSelected) ok &= SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  if (flags & kUnselected) ok &= SetItemState(row, 0, LVIS_SELECTED);
  if (flags & kChecked) {
    const BOOL checked = SetCheck(row, TRUE);
    // The other rows are unchecked only after SetCheck succeeded; in multi-check mode
    // EnforceSingleCheck returns at once.
    if (checked) EnforceSingleCheck(row);
    ok &= checked;
  }
  if (flags & kUnchecked) ok &= SetCheck(row, FALSE);
  if (flags & kFocused) ok &= SetItemState(row, LVIS_FOCUSED, LVIS_FOCUSED);
  if (flags & kUnfocused) ok &= SetItemState(row, 0, LVIS_FOCUSED);
  return ok;
}

int CSortCheckListCtrl::SetAllItemStates(UINT mask, UINT flags) {
  // A row counts as changed when every flag applied to it succeeded, even if it already had that
  // state.
  if (mask == 0 || flags == 0) return 0;
  // The rows are chosen before any changes, so a change cannot choose or drop another row.
  std::vector<int> rows;
  for (int row = 0; row < GetItemCount(); ++row) {
    if (ItemMatchesState(row, mask)) rows.push_back(row);
  }
  int changed = 0;
  for (int row : rows) {
    if (ApplyItemStates(row, flags)) ++changed;
  }
  return changed;
}

int CSortCheckListCtrl::FindNextItem(UINT mask, int start) const {
  // Rows are read live on each call, so a row changed between calls is judged by its current
  // state.
  for (int row = start < -1 ? 0 : start + 1; row < GetItemCount(); ++row) {
    if (ItemMatchesState(row, mask)) return row;
  }
  return -1;
}

int CSortCheckListCtrl::GetItemCountByState(UINT mask) const {
  // kAllRows skips the scan; a mask of 0 falls through and counts nothing because ItemMatchesState
  // rejects it.
  if (mask & kAllRows) return GetItemCount();
  int count = 0;
  for (int row = 0; row < GetItemCount(); ++row) count += ItemMatchesState(row, mask) ? 1 : 0;
  return count;
}

int CSortCheckListCtrl::GetSubItemImage(int row, int column) const {
  if (!IsValidItem(row) || column < 0) return -1;
  return GetItemImage(row, column);
}

BOOL CSortCheckListCtrl::SetSubItemImage(int row, int column, int image) {
  LVITEM item{};
  // Only the image is written, so the cell's text stays as it is; SortRange relies on this when
  // putting images back.
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  item.iSubItem = column;
  item.iImage = image;
  return SetItem(&item);
}

CSortCheckListCtrl::ItemData* CSortCheckListCtrl::GetRowData(int row) const {
  if (!IsValidItem(row)) return nullptr;
  const auto* data = reinterpret_cast<const ItemData*>(GetItemData(row));
  // The item data is looked up in row_data_ rather than dereferenced, so a row whose data is 0 or
  // a value this list did not attach yields null.
  const auto found = row_data_.find(data);
  return found != row_data_.end() ? found->second.get() : nullptr;
}

CSortCheckListCtrl::ItemData* CSortCheckListCtrl::AttachRowData(int row, DWORD_PTR value, COLORREF text,
                                                                COLORREF back) {
  if (!IsValidItem(row)) return nullptr;
  // Any object the row already had is released first, so re-attaching leaves no orphan in
  // row_data_.
  FreeItemData(row);
  auto data = std::make_unique<ItemData>();
  // One colour pair per column present now; columns added later have no entry, and OnCustomDraw
  // leaves those cells in the default colours.
  const auto columns = static_cast<std::size_t>(std::max(GetColumnCount(), 0));
  data->value = value;
  data->text_colours.assign(columns, text);
  data->back_colours.assign(columns, back);
  ItemData* raw = data.get();
  // The map owns the object and the row holds only its address, which is also the map key.
  row_data_.emplace(raw, std::move(data));
  SetItemData(row, reinterpret_cast<DWORD_PTR>(raw));
  return raw;
}

void CSortCheckListCtrl::FreeItemData(int row) {
  if (!IsValidItem(row)) return;
  const auto* data = reinterpret_cast<const ItemData*>(GetItemData(row));
  // The row is cleared before its object is destroyed, so it never holds the address of a freed
  // object; erasing an address not in the map, such as 0, does nothing.
  SetItemData(row, 0);
  row_data_.erase(data);
}

void CSortCheckListCtrl::DeleteAllRowData() {
  for (int row = 0; row < GetItemCount(); ++row) SetItemData(row, 0);
  row_data_.clear();
}

BOOL CSortCheckListCtrl::DeleteItem(int row, BOOL selectNext) {
  // An open edit is discarded when its own row is being deleted and committed otherwise; it ends
  // even when the row turns out invalid.
  EndEdit(row != edit_row_);
  if (!IsValidItem(row)) return FALSE;
  // The next row is selected before the deletion, so once it moves up it sits at index row:
  // deleting row 0 leaves the old row 1 selected as row 0.
  if (selectNext && IsValidItem(row + 1)) SetItemState(row + 1, LVIS_SELECTED, LVIS_SELECTED);
  FreeItemData(row);
  return CListCtrl::DeleteItem(row);
}

int CSortCheckListCtrl::DeleteItems(UINT mask) {
  EndEdit(FALSE);
  if (mask & kAllRows) {
    // The count is taken before the rows are cleared, and all row data is freed in one pass
    // instead of row by row.
    const int count = GetItemCount();
    DeleteAllRowData();
    DeleteAllItems();
    return count;
  }
  int deleted = 0;
  // From the last row down, so the rows still to be looked at keep their numbers.
  for (int row = GetItemCount() - 1; row >= 0; --row) {
    if (!ItemMatchesState(row, mask)) continue;
    FreeItemData(row);
    if (CListCtrl::DeleteItem(row)) ++deleted;
  }
  return deleted;
}

BOOL CSortCheckListCtrl::SortColumn(int column, BOOL ascending) {
  // An open edit is committed first so the sort reads the edited text.
  EndEdit(TRUE);
  if (column < 0 || column >= GetColumnCount() || !IsHeaderClickable()) return FALSE;
  sort_column_ = column;
  // Kept as exactly TRUE or FALSE because it is sent as lParam, where the parent sees 1 or 0.
  ascending_ = ascending ? TRUE : FALSE;
  SortRange(0, GetItemCount() - 1);
  if (CWnd* parent = GetParent()) {
    parent->SendMessage(WM_LIST_SORTED, static_cast<WPARAM>(column), ascending_);
  }
  return TRUE;
}

void CSortCheckListCtrl::SortRange(int first, int last) {
  // A range of one row or fewer, or one reaching outside the list, needs no moving; nor does a
  // list without a valid sort column.
  if (first >= last || !IsValidItem(first) || !IsValidItem(last)) return;
  if (sort_column_ < 0 || sort_column_ >= GetColumnCount()) return;
  const int count = last - first + 1;
  // Every text is read and classified once, before any row moves.
  std::vector<CellKey> keys;
  keys.reserve(static_cast<std::size_t>(count));
  for (int row = first; row <= last; ++row) keys.emplace_back(GetItemText(row, sort_column_));
  std::vector<int> order(static_cast<std::size_t>(count));
  // order holds offsets from first; after sorting, order[i] is the offset of the row that belongs
  // at first + i.
  std::iota(order.begin(), order.end(), 0);
  const bool ascending = ascending_ != FALSE;
  // Descending tests c > 0 instead of reversing the result, so stable_sort keeps equal keys in
  // their current order either way: texts 100, 9, 10 at offsets 0, 1, 2 give order 1, 2, 0
  // ascending and 0, 2, 1 descending.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const int c = CompareCellKeys(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
    return ascending ? c < 0 : c > 0;
  });

  // Each row is copied whole before any row is written, since writing row first + i overwrites
  // contents a later position may still need.
  struct RowSnapshot {
    UINT states = 0;
    DWORD_PTR data = 0;
    std::vector<int> images;
    std::vector<std::string> texts;
  };
  const int columns = GetColumnCount();
  std::vector<RowSnapshot> snapshot;
  snapshot.reserve(order.size());
  // Taken in sorted order, so snapshot[i] is exactly what goes into row first + i.
  for (int index : order) {
    const int row = first + index;
    RowSnapshot taken;
    taken.states = GetItemStates(row);
    taken.data = GetItemData(row);
    for (int c = 0; c < columns; ++c) {
      taken.images.push_back(GetItemImage(row, c));
      taken.texts.push_back(GetItemText(row, c));
    }
    snapshot.push_back(std::move(taken));
  }
  // Focus moves last: focusing a row takes it from the others.
  int focused = -1;
  for (int i = 0; i < count; ++i) {
    const int row = first + i;
    const RowSnapshot& taken = snapshot[static_cast<std::size_t>(i)];
    // The selection and check halves are written in full, one flag of each pair, so a row keeps
    // none of the selection or check it had before.
    ApplyItemStates(row, taken.states & ~(kFocused | kUnfocused));
    if (taken.states & kFocused) focused = row;
    // Only the address moves between rows; the ItemData objects and their map keys stay unchanged.
    SetItemData(row, taken.data);
    for (int c = 0; c < columns; ++c) {
      SetSubItemImage(row, c, taken.images[static_cast<std::size_t>(c)]);
      SetItemText(row, c, taken.texts[static_cast<std::size_t>(c)]);
    }
  }
  if (focused >= 0) SetItemState(focused, LVIS_FOCUSED, LVIS_FOCUSED);
}

void CSortCheckListCtrl::SetCheckMode(int mode) {
  // Any other mode value becomes kMultiCheck. Switching to single check keeps the first checked
  // row and unchecks the rest: rows 0 and 1 checked leave only row 0; with none checked, -1 is
  // passed and nothing changes.
  check_mode_ = mode == kSingleCheck ? kSingleCheck : kMultiCheck;
  if (check_mode_ == kSingleCheck) EnforceSingleCheck(FindNextItem(kChecked, -1));
}

void CSortCheckListCtrl::EnforceSingleCheck(int row) {
  if (check_mode_ != kSingleCheck) return;
  // Unchecking does not move rows, so the scan can continue after the row it just unchecked; row
  // -1 keeps none.
  for (int other = FindNextItem(kChecked, -1); other >= 0; other = FindNextItem(kChecked, other)) {
    if (other != row) SetCheck(other, FALSE);
  }
}

int CSortCheckListCtrl::FindNextMatch(int start) {
  // An empty text finds nothing rather than matching every row.
  if (search_text_.empty()) return -1;
  const int columns = GetColumnCount();
  for (int row = start < -1 ? 0 : start + 1; row < GetItemCount(); ++row) {
    for (int c = 0; c < columns; ++c) {
      // A plain byte substring search, so matching is case-sensitive; the first cell holding the
      // text ends the scan for that row.
      if (GetItemText(row, c).find(search_text_) != std::string::npos) return row;
    }
  }
  return -1;
}

LRESULT CSortCheckListCtrl::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
  const DWORD stage = draw->nmcd.dwDrawStage;
  // Both pre-paint stages ask for item and sub-item notifications; without them the sub-item stage
  // below never arrives.
  if (stage == CDDS_PREPAINT || stage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYSUBITEMDRAW;
  if (stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
    const ItemData* data = GetRowData(static_cast<int>(draw->nmcd.dwItemSpec));
    const auto column = static_cast<std::size_t>(draw->iSubItem);
    // Rows without row data, and columns beyond the colour vectors, keep the default colours.
    if (data != nullptr && draw->iSubItem >= 0) {
      if (column < data->text_colours.size()) draw->clrText = data->text_colours[column];
      if (column < data->back_colours.size()) draw->clrTextBk = data->back_colours[column];
    }
  }
  return CDRF_DODEFAULT;
}

void CSortCheckListCtrl::OnColumnClick(int column) {
  // A different column starts ascending and the current one flips: first click on column 1
  // ascends, the second descends, the third ascends again.
  const BOOL ascending = column != sort_column_ || !ascending_;
  SortColumn(column, ascending);
}

void CSortCheckListCtrl::HandleMouseClick(UINT msg, UINT flags, CPoint point, bool select) {
  LVHITTESTINFO hit{point, 0, -1, -1};
  const int row = SubItemHitTest(&hit);
  // Check, edit and selection state are read before the default handling changes them, so the
  // click's effects can be told afterwards.
  const BOOL checked_before = IsValidItem(row) ? GetCheck(row) : FALSE;
  const bool edit_was_open = HasEditCell() != FALSE;
  const UINT before = IsValidItem(row) ? GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED) : 0;
  // Only a left click on a row that was already both selected and focused can lead to editing; a
  // click that merely makes a row current does not.
  const bool was_current = select && before == (LVIS_SELECTED | LVIS_FOCUSED);
  EndEdit(TRUE);
  // The default handling toggles the check box and moves the selection.
  switch (msg) {
    case WM_LBUTTONDOWN: CListCtrl::OnLButtonDown(flags, point); break;
    case WM_LBUTTONDBLCLK: CListCtrl::OnLButtonDblClk(flags, point); break;
    case WM_MBUTTONDOWN: CListCtrl::OnMButtonDown(flags, point); break;
    case WM_MBUTTONDBLCLK: CListCtrl::OnMButtonDblClk(flags, point); break;
    case WM_RBUTTONDOWN: CListCtrl::OnRButtonDown(flags, point); break;
    case WM_RBUTTONDBLCLK: CListCtrl::OnRButtonDblClk(flags, point); break;
    default: break;
  }
  // A changed check box is reported and ends the handling, so a check click never opens the
  // editor.
  if (IsValidItem(row) && GetCheck(row) != checked_before) {
    NotifyCheckChange(row, checked_before, msg);
    return;
  }
  // A click that closed an open editor opens no new one, and middle and right clicks never edit.
  if (!editable_ || !select || edit_was_open) return;
  if (was_current && IsValidItem(row)) BeginEdit(row, hit.iSubItem);
}

void CSortCheckListCtrl::NotifyCheckChange(int row, BOOL before, UINT msg) {
  const BOOL now = GetCheck(row);
  if (!IsValidItem(row) || now == before) return;
  // The row whose check changed becomes the only selected row and takes focus, single-check mode
  // may then uncheck the others, and only after that is the parent told, with the mouse message as
  // lParam.
  SetAllItemStates(kSelected, kUnselected);
  SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  if (now) EnforceSingleCheck(row);
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_LIST_CHECK_CHANGED, static_cast<WPARAM>(row), msg);
}

void CSortCheckListCtrl::OnLButtonDown(UINT flags, CPoint point) {
  HandleMouseClick(WM_LBUTTONDOWN, flags, point, true);
}
void CSortCheckListCtrl::OnLButtonDblClk(UINT flags, CPoint point) {
  HandleMouseClick(WM_LBUTTONDBLCLK, flags, point, true);
}
void CSortCheckListCtrl::OnMButtonDown(UINT flags, CPoint point) {
  HandleMouseClick(WM_MBUTTONDOWN, flags, point, false);
}
void CSortCheckListCtrl::OnMButtonDblClk(UINT flags, CPoint point) {
  HandleMouseClick(WM_MBUTTONDBLCLK, flags, point, false);
}
void CSortCheckListCtrl::OnRButtonDown(UINT flags, CPoint point) {
  HandleMouseClick(WM_RBUTTONDOWN, flags, point, false);
}
void CSortCheckListCtrl::OnRButtonDblClk(UINT flags, CPoint point) {
  HandleMouseClick(WM_RBUTTONDBLCLK, flags, point, false);
}

void CSortCheckListCtrl::OnDestroy() {
  // The edit is discarded, then row data is freed while the rows still exist to be cleared, then
  // the rows, the editor window and the image lists go before the base handling.
  EndEdit(FALSE);
  DeleteAllRowData();
  DeleteAllItems();
  if (editor_->GetSafeHwnd() != nullptr) editor_->DestroyWindow();
  small_images_.DeleteImageList();
  state_images_.DeleteImageList();
  CListCtrl::OnDestroy();
}

}  // namespace common
