/*
 * Implements an owner-drawn list of items, each with a check box, a name and a 24-hour time bar on
 * which its recording segments and a shared play cursor are painted. Items are owned through
 * unique_ptrs in roots_ and in each root's children_, and only those two levels are laid out.
 * VisibleItems flattens them, and ItemRect, HitTest, ScrollRows and OnPaint all count rows from
 * that list together with first_row_. Seconds and pixels convert through TimeBarLeft (the width of
 * column 0) and bar_length_. File lists are swapped under list_mutex_ and the cursor is stored
 * atomically, so both may be set from another thread; clicks on the bar and mouse moves post
 * messages to main_, and other clicks notify the parent before the control acts.
 */
#include "platform/treelist/tree_list_ctrl.h"

#include <algorithm>

#include "platform/ui/gdi.h"

namespace {

constexpr COLORREF kBackground = RGB(30, 34, 56);
constexpr COLORREF kHeader = RGB(45, 52, 82);
constexpr COLORREF kText = RGB(220, 220, 230);
constexpr COLORREF kBar = RGB(60, 66, 96);
constexpr COLORREF kGrid = RGB(90, 96, 130);
constexpr COLORREF kSegment = RGB(40, 200, 90);
constexpr COLORREF kCursor = RGB(255, 40, 40);
constexpr int kSecondsPerDay = 86400;
constexpr int kIndent = 16;
constexpr int kBoxSize = 12;
// A segment shorter than a pixel's seconds still shows as a mark this wide.
constexpr int kMinSegmentWidth = 3;

// The parent values that mean the top level: null, or any pointer value from 0xFFFF0000 to
// 0xFFFF0003.
bool IsRootValue(const CTreeListItem* parent) {
  const auto value = reinterpret_cast<std::uintptr_t>(parent);
  return parent == nullptr || (value >= 0xFFFF0000u && value <= 0xFFFF0003u);
}

// Seconds from midnight of a segment's start; for example, 02:30:15 gives 9015.
int StartOf(const _FI_INFO_NEW_& node) {
  return node.byHour * 3600 + node.byMinute * 60 + node.bySecond;
}

}  // namespace

CTreeListCtrl::CTreeListCtrl() = default;

CTreeListCtrl::~CTreeListCtrl() = default;

void CTreeListCtrl::SetTimeProgressBarLen(int length) {
  // Kept at 24 or more, so each hour gets at least one pixel in OnPaint and SecondAt never divides
  // by zero.
  bar_length_ = std::max(24, length);
  if (m_hWnd != nullptr) Invalidate();
}

// The text, width and width limits are kept, and the DWORD and fourth arguments are unused. The
// returned index is the column's position in insertion order.
int CTreeListCtrl::InsertColumn(const std::string& text, DWORD, int width, int, int minWidth,
                                int maxWidth) {
  columns_.push_back(Column{text, width, minWidth, maxWidth});
  return static_cast<int>(columns_.size()) - 1;
}

void CTreeListCtrl::SetColumnModify(int, int) {}

// Out-of-range columns are ignored. Column 0's width is where the time bar starts, so changing it
// shifts every conversion between seconds and pixels.
void CTreeListCtrl::SetColumnWidth(int column, int width, int minWidth, int maxWidth) {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return;
  columns_[column].width = width;
  columns_[column].min_width = minWidth;
  columns_[column].max_width = maxWidth;
  if (m_hWnd != nullptr) Invalidate();
}

int CTreeListCtrl::GetColumnWidth(int column) const {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return 0;
  return columns_[column].width;
}

// A parent outside the root values must be a real item, because its children_ is used. insertAfter
// 0xFFFF0001 puts the item first; any other value, an item pointer included, appends it. The
// returned pointer lives in the sibling list until DeleteAllItems destroys it.
CTreeListItem* CTreeListCtrl::InsertItem(const std::string& text, CTreeListItem* parent,
                                         CTreeListItem* insertAfter) {
  auto item = std::make_unique<CTreeListItem>();
  item->text_ = text;
  CTreeListItem* raw = item.get();
  auto& siblings = IsRootValue(parent) ? roots_ : parent->children_;
  if (!IsRootValue(parent)) item->parent_ = parent;
  if (reinterpret_cast<std::uintptr_t>(insertAfter) == 0xFFFF0001u) {
    siblings.insert(siblings.begin(), std::move(item));
  } else {
    siblings.push_back(std::move(item));
  }
  if (m_hWnd != nullptr) Invalidate();
  return raw;
}

void CTreeListCtrl::SetItemData(CTreeListItem* item, DWORD_PTR data) {
  if (item != nullptr) item->data_ = data;
}

DWORD_PTR CTreeListCtrl::GetItemData(CTreeListItem* item) const {
  return item != nullptr ? item->data_ : 0;
}

// Only the pointer is kept, not the nodes, so the caller must keep the list alive until it is
// replaced or cleared. The store happens under list_mutex_, so DrawSegments never walks a list
// while it is being swapped, and the redraw is requested without erasing.
void CTreeListCtrl::SetItemFileList(CTreeListItem* item, _FI_INFO_NEW_* list) {
  if (item == nullptr) return;
  {
    std::lock_guard lock(list_mutex_);
    item->list_ = list;
  }
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// Code 1 collapses, 2 expands and 3 toggles; any other code changes nothing but still returns
// TRUE. first_row_ is then clamped to the last visible index, because collapsing can shrink the
// list below it.
BOOL CTreeListCtrl::Expand(CTreeListItem* item, UINT code) {
  if (item == nullptr) return FALSE;
  if (code == 1) item->expanded_ = false;
  if (code == 2) item->expanded_ = true;
  if (code == 3) item->expanded_ = !item->expanded_;
  first_row_ = std::clamp(first_row_, 0, std::max(0, static_cast<int>(VisibleItems().size()) - 1));
  if (m_hWnd != nullptr) Invalidate();
  return TRUE;
}

CTreeListItem* CTreeListCtrl::GetRootItem() const {
  return roots_.empty() ? nullptr : roots_.front().get();
}

CTreeListItem* CTreeListCtrl::GetChildItem(CTreeListItem* item) const {
  if (item == nullptr || item->children_.empty()) return nullptr;
  return item->children_.front().get();
}

CTreeListItem* CTreeListCtrl::GetNextSiblingItem(CTreeListItem* item) const {
  if (item == nullptr) return nullptr;
  const auto& siblings = item->parent_ != nullptr ? item->parent_->children_ : roots_;
  for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
    if (siblings[i].get() == item) return siblings[i + 1].get();
  }
  return nullptr;
}

// Destroys every item, so every pointer handed out becomes invalid. Bumping generation_ lets
// OnLButtonDown see that this happened while the parent was handling a click.
void CTreeListCtrl::DeleteAllItems() {
  {
    std::lock_guard lock(list_mutex_);
    roots_.clear();
  }
  ++generation_;
  first_row_ = 0;
  if (m_hWnd != nullptr) Invalidate();
}

// Lists roots in order, each followed by its children when expanded. Items below a child are never
// listed, so they get no row.
std::vector<CTreeListItem*> CTreeListCtrl::VisibleItems() const {
  std::vector<CTreeListItem*> out;
  for (const auto& root : roots_) {
    out.push_back(root.get());
    if (!root->expanded_) continue;
    for (const auto& child : root->children_) out.push_back(child.get());
  }
  return out;
}

// The number of rows that fit below the header, and at least 1 even in a window shorter than the
// header.
int CTreeListCtrl::VisibleRowCount() const {
  CRect client;
  GetClientRect(&client);
  return std::max(1, (client.Height() - kHeaderHeight) / kRowHeight);
}

// The top row is clamped between 0 and the total minus the rows that fit, so the last page stays
// full: 17 items with 5 rows fitting allow a top row of at most 12. A call that changes nothing
// does not redraw.
void CTreeListCtrl::ScrollRows(int rows) {
  const int total = static_cast<int>(VisibleItems().size());
  const int most = std::max(0, total - VisibleRowCount());
  const int next = std::clamp(first_row_ + rows, 0, most);
  if (next == first_row_) return;
  first_row_ = next;
  Invalidate();
}

// Falls back to 150 while there are no columns.
int CTreeListCtrl::TimeBarLeft() const {
  return columns_.empty() ? 150 : columns_.front().width;
}

// The product is taken in 64 bits and truncated. With the 864-pixel bar, 100 s is one pixel, so 8
// h (28800 s) lands 288 pixels in.
int CTreeListCtrl::XOfSecond(int second) const {
  return TimeBarLeft() + static_cast<int>(static_cast<long long>(second) * bar_length_ /
                                          kSecondsPerDay);
}

// The inverse of XOfSecond, giving -1 outside the bar, whose right end is excluded. With 864
// pixels, offset 324 gives 32400 s, which is 9 h.
int CTreeListCtrl::SecondAt(int x) const {
  const int offset = x - TimeBarLeft();
  if (offset < 0 || offset >= bar_length_) return -1;
  return static_cast<int>(static_cast<long long>(offset) * kSecondsPerDay / bar_length_);
}

// Empty when the item is missing, collapsed away or scrolled out of view; otherwise the row spans
// the whole client width.
CRect CTreeListCtrl::ItemRect(CTreeListItem* item) const {
  const auto items = VisibleItems();
  const auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end()) return CRect();
  const int row = static_cast<int>(it - items.begin()) - first_row_;
  if (row < 0 || row >= VisibleRowCount()) return CRect();
  CRect client;
  GetClientRect(&client);
  const int top = kHeaderHeight + row * kRowHeight;
  return CRect(0, top, client.right, top + kRowHeight);
}

// A child's box sits one indent further right than a root's: the root's box starts at 20 and the
// child's at 36, centred vertically in the row.
CRect CTreeListCtrl::CheckBoxRect(CTreeListItem* item) const {
  const CRect row = ItemRect(item);
  if (row.IsRectEmpty()) return row;
  const int left = 4 + (item->parent_ != nullptr ? kIndent : 0) + kIndent;
  const int top = row.top + (kRowHeight - kBoxSize) / 2;
  return CRect(left, top, left + kBoxSize, top + kBoxSize);
}

// The row comes from y alone, so any x on a row hits its item, while y in the header or below the
// last item gives null. The check box is tested first, with 2 pixels of slack on each side, then
// the time bar; anything else counts as the label. flags may be null, and the two void* arguments
// are ignored.
CTreeListItem* CTreeListCtrl::HitTest(CPoint point, int* flags, void*, void*) const {
  if (flags != nullptr) *flags = 0;
  if (point.y < kHeaderHeight) return nullptr;
  const int row = (point.y - kHeaderHeight) / kRowHeight + first_row_;
  const auto items = VisibleItems();
  if (row < 0 || row >= static_cast<int>(items.size())) return nullptr;
  CTreeListItem* item = items[row];
  if (flags != nullptr) {
    const CRect box = CheckBoxRect(item);
    CRect wide = box;
    wide.InflateRect(2, 2);
    if (wide.PtInRect(point)) {
      *flags = kHitCheckBox;
    } else if (point.x >= TimeBarLeft()) {
      *flags = kHitTimeBar;
    } else {
      *flags = kHitLabel;
    }
  }
  return item;
}

void CTreeListCtrl::SetPlayCursorPos(const _DATETIME& time) {
  const std::uint32_t t = time.dwTime;
  // A frame header's packed time: year 6 bits, month 4, day 5, hour 5, minute 6, second 6.
  const int second = static_cast<int>((t >> 15) & 0x1F) * 3600 +
                     static_cast<int>((t >> 20) & 0x3F) * 60 + static_cast<int>((t >> 26) & 0x3F);
  // The fields allow hour 31 and minute 63, so a packed time can fall past the day's end; such a
  // time is stored as -1, which hides the cursor.
  cursor_second_.store(second < kSecondsPerDay ? second : -1);
  if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// OnPaint fills the whole client area itself, so erasing is skipped.
BOOL CTreeListCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

// Walks the item's list under list_mutex_. Each mark is at least kMinSegmentWidth pixels wide, and
// its end is capped at the day's end.
void CTreeListCtrl::DrawSegments(CDC& dc, const CTreeListItem& item, const CRect& row) {
  std::lock_guard lock(list_mutex_);
  for (const _FI_INFO_NEW_* n = item.list_; n != nullptr; n = n->pNext) {
    const int start = StartOf(*n);
    int left = XOfSecond(start);
    int right = std::max(left + kMinSegmentWidth,
                         XOfSecond(std::min(kSecondsPerDay, start + n->wDuration)));
    // The mark of a short segment at the day's end stays on the bar.
    const int bar_right = TimeBarLeft() + bar_length_;
    // Example: a 1-second segment at 86399 s, with a 136-pixel name column and an 864-pixel bar,
    // gets left 999 and right max(1002, 1000) = 1002. Both move back by 2, to 997 and 1000.
    if (right > bar_right) {
      left = std::max(TimeBarLeft(), left - (right - bar_right));
      right = bar_right;
    }
    dc.FillSolidRect(left, row.top + 3, right - left, row.Height() - 6, kSegment);
  }
}

// Paints in layers: background and header first, then each shown row's bar, expand sign, check box
// and name, then the hour grid across everything, then the child rows' segments, and last the
// cursor and a scroll thumb.
void CTreeListCtrl::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, kBackground);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(kText);
  const int bar_left = TimeBarLeft();
  // Whole pixels per hour, 36 for an 864-pixel bar. The header and grid use this value, while the
  // time conversions use bar_length_ directly.
  const int hour_width = bar_length_ / 24;
  dc.FillSolidRect(0, 0, client.Width(), kHeaderHeight, kHeader);
  for (int h = 0; h < 24; ++h) {
    CRect cell(bar_left + h * hour_width, 0, bar_left + (h + 1) * hour_width, kHeaderHeight);
    // Header labels come from columns 1 to 24 where those exist; otherwise the hour number is
    // shown.
    const std::string text = static_cast<std::size_t>(h + 1) < columns_.size()
                                 ? columns_[h + 1].text
                                 : std::to_string(h);
    dc.DrawText(text, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  const auto items = VisibleItems();
  const int rows = VisibleRowCount();
  CPen grid(PS_SOLID, 1, kGrid);
  CPen box_pen(PS_SOLID, 1, kText);
  for (int r = 0; r < rows && first_row_ + r < static_cast<int>(items.size()); ++r) {
    CTreeListItem* item = items[first_row_ + r];
    const int top = kHeaderHeight + r * kRowHeight;
    dc.FillSolidRect(bar_left, top + 2, bar_length_, kRowHeight - 4, kBar);
    const int indent = 4 + (item->parent_ != nullptr ? kIndent : 0);
    dc.SelectObject(&box_pen);
    // Only roots get this button: a minus, with a vertical stroke added to make a plus while the
    // root is collapsed.
    if (item->parent_ == nullptr) {
      // The expand button.
      const int y = top + kRowHeight / 2;
      dc.MoveTo(indent + 2, y);
      dc.LineTo(indent + 10, y);
      if (!item->expanded_) {
        dc.MoveTo(indent + 6, y - 4);
        dc.LineTo(indent + 6, y + 5);
      }
    }
    const CRect box = CheckBoxRect(item);
    dc.MoveTo(box.left, box.top);
    dc.LineTo(box.right, box.top);
    dc.LineTo(box.right, box.bottom);
    dc.LineTo(box.left, box.bottom);
    dc.LineTo(box.left, box.top);
    // A checked box gets a filled square inside its outline.
    if (item->check_ != 0) {
      dc.FillSolidRect(box.left + 3, box.top + 3, kBoxSize - 5, kBoxSize - 5, kSegment);
    }
    // The name runs from just after the box to just before the bar, and is cut with an ellipsis
    // when too long.
    CRect label(box.right + 4, top, bar_left - 2, top + kRowHeight);
    dc.DrawText(item->text_, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  dc.SelectObject(&grid);
  // 25 lines, for hours 0 to 24, each running from the top of the header to the bottom.
  for (int h = 0; h <= 24; ++h) {
    const int x = bar_left + h * hour_width;
    dc.MoveTo(x, 0);
    dc.LineTo(x, client.bottom);
  }
  // The recordings over the grid: a segment at an hour's start is not hidden by its line.
  for (int r = 0; r < rows && first_row_ + r < static_cast<int>(items.size()); ++r) {
    const CTreeListItem* item = items[first_row_ + r];
    const int top = kHeaderHeight + r * kRowHeight;
    // Roots never have segments drawn, even if a list was set on one.
    if (item->parent_ != nullptr) {
      DrawSegments(dc, *item, CRect(0, top, client.right, top + kRowHeight));
    }
  }
  const int cursor = cursor_second_.load();
  // A cursor of -1 is not drawn. The grid pen is selected again afterwards.
  if (cursor >= 0) {
    CPen red(PS_SOLID, 1, kCursor);
    dc.SelectObject(&red);
    const int x = XOfSecond(cursor);
    dc.MoveTo(x, kHeaderHeight);
    dc.LineTo(x, client.bottom);
    dc.SelectObject(&grid);
  }
  const int total = static_cast<int>(items.size());
  // The thumb is shown only when some rows are hidden. For example, with a 100-pixel track, 20
  // items, 5 rows fitting and first_row_ 10, the thumb starts 50 pixels down and is 25 tall; it is
  // never shorter than 6.
  if (total > rows) {
    // Where the shown rows sit among all of them.
    const int track = client.Height() - kHeaderHeight;
    const int thumb_top = kHeaderHeight + track * first_row_ / total;
    const int thumb_height = std::max(6, track * rows / total);
    dc.FillSolidRect(client.right - 6, thumb_top, 5, thumb_height, kGrid);
  }
}

// A click on the bar posts a jump and stops there, so the parent gets no NM_CLICK for it. An x
// past the bar's right end gives -1 and posts nothing.
void CTreeListCtrl::OnLButtonDown(UINT, CPoint point) {
  int flags = 0;
  CTreeListItem* item = HitTest(point, &flags);
  if (item == nullptr) return;
  if (flags == kHitTimeBar) {
    const int second = SecondAt(point.x);
    if (second >= 0 && main_ != nullptr) ::PostMessage(main_, WM_TIMELINE_JUMP, 0, second);
    return;
  }
  // The parent hears of the click while the check box still shows the state before it.
  NMHDR header{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), NM_CLICK};
  last_click_ = point;
  // The parent's handler may call DeleteAllItems and destroy item. A changed generation_ stops
  // this handler before it touches item.
  const std::uint64_t generation = generation_;
  const LRESULT handled = NotifyParent(&header);
  if (generation != generation_) return;  // the parent replaced the items
  // A nonzero result from the parent suppresses both the toggle and the expand.
  if (handled != 0) return;
  if (flags == kHitCheckBox) {
    item->check_ = item->check_ != 0 ? 0 : 1;
    Invalidate();
  } else if (item->parent_ == nullptr && point.x < CheckBoxRect(item).left) {
    Expand(item, 3);
  }
}

void CTreeListCtrl::OnMouseMove(UINT, CPoint point) {
  // TrackMouseEvent reports one leave per request, so tracking is requested again after each
  // OnMouseLeave clears the flag.
  if (!tracking_leave_) {
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
    tracking_leave_ = ::TrackMouseEvent(&track) != FALSE;
  }
  // Above the header line the second is -1, the same as off the bar.
  Hover(point.y < kHeaderHeight ? -1 : SecondAt(point.x), point.x);
}

void CTreeListCtrl::OnMouseLeave() {
  tracking_leave_ = false;
  Hover(-1, 0);
}

// Posts only when the second changes, so moving within one second's pixels, or staying off the
// bar, posts nothing more. Without main_ nothing is posted or recorded.
void CTreeListCtrl::Hover(int second, int x) {
  if (second == last_hover_second_ || main_ == nullptr) return;
  last_hover_second_ = second;
  ::PostMessage(main_, WM_TIMELINE_HOVER, static_cast<WPARAM>(x), second);
}

// Scrolls one row per wheel event, whatever the size of the delta; a positive delta scrolls up.
BOOL CTreeListCtrl::OnMouseWheel(UINT, short delta, CPoint) {
  ScrollRows(delta > 0 ? -1 : 1);
  return TRUE;
}
