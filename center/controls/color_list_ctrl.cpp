/*
 * Owner-draws a report list row by row. Each row's item data points to a RowData owned in rows_,
 * which holds, for every column, indexes into the Colour table for the background and the text.
 * AddRow creates that data, SetCellBackColor and SetCellTextColor change an index and redraw the
 * row, and DeleteRow frees it. Row accepts only pointers found in rows_, so DrawItem draws nothing
 * for rows inserted by other means. Focus changes repaint the focused and selected rows, whose
 * look depends on focus, and a custom-draw post-paint step adds dotted column lines.
 * CSelectListCtrl replaces the press handling with its own row hit test and reports the row to an
 * owner window.
 */
#include "center/controls/color_list_ctrl.h"

#include <algorithm>
#include <numeric>

#include "platform/ui/gdi.h"
#include "platform/ui/messages.h"

namespace center {

// The colours of one row, one entry per column; `item_value` is the item data the row had
// before the list took the slot over, given back when the row goes.
struct CColorListCtrl::RowData {
  // Written back as the row's item data by DeleteRow; AddRow leaves it at 0.
  DWORD_PTR item_value = 0;
  // Colour table indexes for Colour(), one per column; back and text always have columns_ entries.
  std::vector<int> back;
  std::vector<int> text;
};

namespace {

// Indexes into the Colour table, not colours; a new row starts with kDefaultBack and kDefaultText
// in every column.
constexpr int kDefaultBack = 0;
constexpr int kDefaultText = 1;
constexpr int kSelectedBack = 2;
constexpr int kSelectedText = 3;
constexpr int kInactiveBack = 4;
constexpr int kLineColour = 5;
// A column index, not a colour: a selected row drawn while the list lacks focus takes its text
// colour from this column's text entry.
constexpr int kInactiveTextColumn = 5;

// Walks up the parent chain, so a window counts as a child of itself and a null window is a child
// of nothing.
bool IsChildOf(const CWnd* window, const CWnd* parent) {
  for (const CWnd* w = window; w != nullptr; w = w->GetParent()) {
    if (w == parent) return true;
  }
  return false;
}

// Draws only a dotted outline: the stock null brush leaves the inside unfilled, and the old pen
// and brush are selected back afterwards.
void FramePen(CDC& dc, const RECT& rect, COLORREF colour) {
  CPen pen(PS_DOT, 1, colour);
  CPen* old_pen = dc.SelectObject(&pen);
  CGdiObject* old_brush = dc.SelectStockObject(NULL_BRUSH);
  dc.Rectangle(&rect);
  dc.SelectObject(old_pen);
  if (old_brush != nullptr) dc.SelectObject(static_cast<CBrush*>(old_brush));
}

// A solid one-pixel frame drawn with FrameRect, in contrast to FramePen's dotted one.
void Frame(CDC& dc, const RECT& rect, COLORREF colour) {
  CBrush brush;
  brush.CreateSolidBrush(colour);
  dc.FrameRect(&rect, &brush);
}

// Insets by one pixel on every side, so text and focus frames stay inside the cell or row borders.
CRect Shrunk(const RECT& rect) {
  return CRect(rect.left + 1, rect.top + 1, rect.right - 1, rect.bottom - 1);
}

}  // namespace

CColorListCtrl::CColorListCtrl(int columns) : columns_(columns) {}

CColorListCtrl::~CColorListCtrl() = default;

// Indexes 0 to 5 follow the current system colours; higher listed indexes are fixed COLORREF
// values; any index not listed returns the default value.
COLORREF CColorListCtrl::Colour(int index) {
  switch (index) {
    case 0: return GetSysColor(COLOR_WINDOW);
    case 1: return GetSysColor(COLOR_WINDOWTEXT);
    case 2: return GetSysColor(COLOR_ACTIVECAPTION);
    case 3: return GetSysColor(COLOR_HIGHLIGHTTEXT);
    case 4: return GetSysColor(COLOR_INACTIVECAPTION);
    case 5: return GetSysColor(COLOR_INACTIVECAPTIONTEXT);
    case 6: return 0x000000;
    case 7: return 0xFF0000;
    case 8: return 0x00FF00;
    case 9: return 0xFFFF00;
    case 10: return 0x0000FF;
    case 11: return 0xFF00FF;
    case 12: return 0x00FFFF;
    case 13: return 0xFFFFFF;
    case 14: return 0x800000;
    case 16: return 0x808000;
    case 17: return 0x000080;
    case 18: return 0x800080;
    case 19: return 0x008080;
    case 20: return 0x808080;
    case 21: return 0xC0C0C0;
    case 22: return 0xF0CAA6;
    case 23: return 0xF0FBFF;
    case 24: return 0xA4A0A0;
    default: return 0x008000;
  }
}

void CColorListCtrl::PreSubclassWindow() {
  CListCtrl::PreSubclassWindow();
  // Asks for a post-paint notification only while column lines are on, then draws the lines over
  // the painted rows; other stages return FALSE and are not handled here.
  MapReflectNotify(NM_CUSTOMDRAW, [this](NMHDR* header, LRESULT* result) {
    auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(header);
    if (draw->dwDrawStage == CDDS_PREPAINT) {
      *result = column_lines_ ? CDRF_NOTIFYPOSTPAINT : CDRF_DODEFAULT;
      return TRUE;
    }
    if (draw->dwDrawStage == CDDS_POSTPAINT && column_lines_ && draw->hdc != nullptr) {
      DrawColumnLines(*CDC::FromHandle(draw->hdc), draw->rc);
      *result = CDRF_DODEFAULT;
      return TRUE;
    }
    return FALSE;
  });
}

int CColorListCtrl::SetColumns(const std::vector<std::string>& titles,
                               const std::vector<int>& percentages) {
  // The checks run in order, titles count, widths count, then widths summing to 100 with none
  // negative; the first failure gives its code and no column is inserted.
  if (static_cast<int>(titles.size()) != columns_) return kTitleCountDiffers;
  if (static_cast<int>(percentages.size()) != columns_) return kWidthCountDiffers;
  if (columns_ <= 0 || std::accumulate(percentages.begin(), percentages.end(), 0) != 100 ||
      std::any_of(percentages.begin(), percentages.end(), [](int p) { return p < 0; })) {
    return kWidthsNotWhole;
  }
  CRect client;
  GetClientRect(&client);
  // Never negative, so a list narrower than 20 pixels inserts zero-width columns.
  const int usable = std::max(0, client.Width() - 20);
  for (int i = 0; i < columns_; ++i) {
    // Integer division truncates: with 410 usable pixels and {33, 33, 34} the widths are 135, 135
    // and 139, one pixel short of 410.
    InsertColumn(i, titles[static_cast<std::size_t>(i)], LVCFMT_LEFT,
                 usable * percentages[static_cast<std::size_t>(i)] / 100);
  }
  return kColumnsSet;
}

int CColorListCtrl::AddRow(const std::vector<std::string>& texts, int position) {
  if (static_cast<int>(texts.size()) != columns_ || columns_ <= 0) return -1;
  const int count = GetItemCount();
  // A position outside 0..count appends: with 3 rows, both -1 and 7 give 3.
  const int at = position < 0 || position > count ? count : position;
  const int row = InsertItem(at, texts[0]);
  if (row < 0) return -1;
  for (int i = 1; i < columns_; ++i) SetItemText(row, i, texts[static_cast<std::size_t>(i)]);
  // The new row starts unselected, unfocused, without drop highlight or state image, whatever the
  // list did on insert.
  SetItemState(row, 0, LVIS_SELECTED | LVIS_FOCUSED | LVIS_DROPHILITED | LVIS_STATEIMAGEMASK);
  auto data = std::make_unique<RowData>();
  data->back.assign(static_cast<std::size_t>(columns_), kDefaultBack);
  data->text.assign(static_cast<std::size_t>(columns_), kDefaultText);
  // The item data points to the RowData itself; holding it by unique_ptr keeps that address stable
  // while rows_ grows.
  SetItemData(row, reinterpret_cast<DWORD_PTR>(data.get()));
  rows_.push_back(std::move(data));
  return row;
}

CColorListCtrl::RowData* CColorListCtrl::Row(int row) const {
  // Checks the index before reading item data, then checks ownership with a linear search of
  // rows_.
  if (row < 0 || row >= GetItemCount()) return nullptr;
  auto* data = reinterpret_cast<RowData*>(GetItemData(row));
  // Only data this list handed out counts: a row inserted by other means has none.
  const bool ours = std::any_of(rows_.begin(), rows_.end(),
                                [data](const auto& owned) { return owned.get() == data; });
  return ours ? data : nullptr;
}

int CColorListCtrl::SetCellColour(int colour, int row, int column, bool text) {
  RowData* data = Row(row);
  // The column is checked against back's size, which always equals columns_; 0 comes back for a
  // foreign row or an out-of-range column.
  if (data == nullptr || column < 0 || column >= static_cast<int>(data->back.size())) return 0;
  (text ? data->text : data->back)[static_cast<std::size_t>(column)] = colour;
  RedrawItems(row, row);
  return 1;
}

int CColorListCtrl::SetCellBackColor(int colour, int row, int column) {
  return SetCellColour(colour, row, column, false);
}

int CColorListCtrl::SetCellTextColor(int colour, int row, int column) {
  return SetCellColour(colour, row, column, true);
}

void CColorListCtrl::DeleteRow(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  // A row this list owns gets its item_value back as item data and its RowData freed; any other
  // row is just deleted.
  if (RowData* data = Row(row)) {
    SetItemData(row, data->item_value);
    rows_.erase(std::find_if(rows_.begin(), rows_.end(),
                             [data](const auto& owned) { return owned.get() == data; }));
  }
  DeleteItem(row);
}

// Always deletes row 0 because the remaining rows move up after each deletion.
void CColorListCtrl::DeleteAllRows() {
  while (GetItemCount() > 0) DeleteRow(0);
}

void CColorListCtrl::OnDestroy() {
  // Frees every RowData while the window still exists and the rows can still be read.
  DeleteAllRows();
  CListCtrl::OnDestroy();
}

void CColorListCtrl::DrawItem(LPDRAWITEMSTRUCT item) {
  // Marks that owner drawing has started, which OnSize checks before repainting the whole list.
  drawn_ = true;
  const int row = static_cast<int>(item->itemID);
  RowData* data = Row(row);
  CDC* dc = CDC::FromHandle(item->hDC);
  if (data == nullptr || dc == nullptr) return;
  const UINT state = GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED | LVIS_DROPHILITED);
  // True only when the list itself has focus, not one of its child windows.
  const bool focus = CWnd::GetFocus() == this;
  // A drop-highlighted row always counts as selected; a selected row counts only while the list
  // has focus or has LVS_SHOWSELALWAYS.
  const bool selected = (state & LVIS_DROPHILITED) != 0 ||
                        ((state & LVIS_SELECTED) != 0 &&
                         (focus || (GetStyle() & LVS_SHOWSELALWAYS) != 0));
  // Mode 1 is the focused row of a focused list, 2 another selected row of a focused list, 4 a
  // selected row of an unfocused list, 3 everything else in the cells' own colours. An unfocused
  // list with a selected row gives 4 with LVS_SHOWSELALWAYS and 3 without it.
  int mode = 3;
  if (focus) {
    mode = (state & LVIS_FOCUSED) != 0 ? 1 : selected ? 2 : 3;
  } else if (selected) {
    mode = 4;
  }

  const CRect row_rect(item->rcItem);
  std::vector<CRect> cells;
  // Cells are laid out from the row's left edge by column widths: with a left of -30 and widths
  // 100 and 60, the cells are -30 to 70 and 70 to 130.
  int x = row_rect.left;
  for (int column = 0; column < columns_; ++column) {
    const int width = GetColumnWidth(column);
    cells.emplace_back(x, row_rect.top, x + width, row_rect.bottom);
    x += width;
  }
  dc->SetBkMode(TRANSPARENT);
  auto draw_texts = [&] {
    for (int column = 0; column < columns_; ++column) {
      CRect text_rect = Shrunk(cells[static_cast<std::size_t>(column)]);
      dc->DrawText(GetItemText(row, column), &text_rect,
                   DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  };

  switch (mode) {
    case 1:
    case 2:
      // Modes 1 and 2 ignore the per-cell colours and fill the whole row in the selection colours.
      dc->FillSolidRect(&row_rect, Colour(kSelectedBack));
      dc->SetTextColor(Colour(kSelectedText));
      if (mode == 1) {
        const CRect frame = Shrunk(row_rect);
        // The focus frame is either a dotted outline in the selected text colour or the system
        // focus rectangle.
        if (dotted_focus_) {
          FramePen(*dc, frame, Colour(kSelectedText));
        } else {
          dc->DrawFocusRect(&frame);
        }
      }
      draw_texts();
      break;
    case 4:
      dc->FillSolidRect(&row_rect, Colour(kInactiveBack));
      // With at least six columns the text colour comes from that row's column-5 text entry,
      // otherwise from the default text index.
      dc->SetTextColor(Colour(columns_ > kInactiveTextColumn
                                  ? data->text[static_cast<std::size_t>(kInactiveTextColumn)]
                                  : kDefaultText));
      // The inactive-background outline is drawn only when cell frames are off.
      if (!cell_frames_) FramePen(*dc, Shrunk(row_rect), Colour(kInactiveBack));
      draw_texts();
      break;
    default:
      // Mode 3 paints each cell with its own background and text colour, framed in its text colour
      // when cell frames are on.
      for (int column = 0; column < columns_; ++column) {
        const auto c = static_cast<std::size_t>(column);
        dc->FillSolidRect(&cells[c], Colour(data->back[c]));
        dc->SetTextColor(Colour(data->text[c]));
        if (cell_frames_) Frame(*dc, cells[c], Colour(data->text[c]));
        CRect text_rect = Shrunk(cells[c]);
        dc->DrawText(GetItemText(row, column), &text_rect,
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      }
      break;
  }
}

void CColorListCtrl::DrawColumnLines(CDC& dc, const RECT& rows_area) {
  // Column lines are drawn only in report view.
  if ((GetStyle() & LVS_REPORT) == 0) return;
  CHeaderCtrl* header = GetHeaderCtrl();
  CPen pen(PS_DOT, 1, Colour(kLineColour));
  CPen* old = dc.SelectObject(&pen);
  for (int column = 0; column < header->GetItemCount(); ++column) {
    RECT section{};
    if (!header->GetItemRect(column, &section)) break;
    // Each line sits one pixel inside the right edge of its header section: with a left of 0 and a
    // section ending at 120, it falls at x 119. Drawing stops at the first line past the right
    // edge.
    const int x = rows_area.left + section.right - 1;
    if (x >= rows_area.right) break;
    dc.MoveTo(x, rows_area.top);
    dc.LineTo(x, rows_area.bottom);
  }
  // Puts the old pen back so the dotted pen is not left selected when it goes out of scope.
  dc.SelectObject(old);
}

void CColorListCtrl::RepaintFocusRows(CWnd* other) {
  // Focus moving to or from a window inside the list leaves the rows alone; a null window is not
  // inside the list, so the rows are repainted.
  if (IsChildOf(other, this)) return;
  const int focused = GetNextItem(-1, LVNI_FOCUSED);
  if (focused >= 0) RedrawItems(focused, focused);
  // Selected rows other than the focused one are redrawn only with LVS_SHOWSELALWAYS.
  if ((GetStyle() & LVS_SHOWSELALWAYS) == 0) return;
  for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED)) {
    RedrawItems(row, row);
  }
}

void CColorListCtrl::OnSetFocus(CWnd* old) {
  CListCtrl::OnSetFocus(old);
  RepaintFocusRows(old);
}

void CColorListCtrl::OnKillFocus(CWnd* next) {
  CListCtrl::OnKillFocus(next);
  RepaintFocusRows(next);
}

void CColorListCtrl::OnSize(UINT type, int cx, int cy) {
  CListCtrl::OnSize(type, cx, cy);
  // Once owner drawing has started, every resize invalidates the whole list.
  if (drawn_) Invalidate();
}

// ---- CSelectListCtrl ---------------------------------------------------------------------------

void CSelectListCtrl::OnLButtonDown(UINT, CPoint point) {
  // The list's own press handling does not run: the row comes from the row pitch (the height
  // of row 0 when it is the only one); a press below the last row names no row and is ignored.
  const int count = GetItemCount();
  // An empty list, or a first row whose rectangle cannot be read, ignores the press.
  if (count == 0) return;
  RECT first{};
  if (!GetItemRect(0, &first, LVIR_BOUNDS)) return;
  int pitch = first.bottom - first.top;
  if (count > 1) {
    RECT second{};
    if (GetItemRect(1, &second, LVIR_BOUNDS)) pitch = second.top - first.top;
  }
  // A press above the first row is ignored too. Example: first row top 20, pitch 18, press at y 60
  // gives row (60 - 20) / 18 = 2.
  if (pitch <= 0 || point.y < first.top) return;
  const int row = (point.y - first.top) / pitch;
  if (row >= count) return;
  // Every currently selected row is cleared and redrawn first, so only the pressed row ends up
  // selected.
  for (int r = GetNextItem(-1, LVNI_SELECTED); r >= 0; r = GetNextItem(r, LVNI_SELECTED)) {
    SetItemState(r, 0, LVIS_SELECTED | LVIS_FOCUSED);
    RedrawItems(r, r);
  }
  // The list takes focus so the pressed row draws in the focused mode 1.
  SetFocus();
  SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  RedrawItems(row, row);
  // The owner gets the row index as lParam through a synchronous SendMessage, before this handler
  // returns.
  if (owner_ != nullptr) ::SendMessage(owner_, WM_TREE_ITEM_CLICK, 0, row);
}

void CSelectListCtrl::OnLButtonUp(UINT flags, CPoint point) {
  // The release is reported to the owner before the base handling runs.
  if (owner_ != nullptr) ::SendMessage(owner_, WM_LIST_BUTTON_UP, 0, 0);
  CColorListCtrl::OnLButtonUp(flags, point);
}

}  // namespace center
