/*
 * Extends the sortable check list with a single cell editor, per-column formats and per-cell
 * colours. BeginEdit opens an edit control over a cell, and keys routed through
 * PreTranslateMessage move it or close it. EndEdit writes changed text into the cell and sends the
 * parent WM_LIST_ITEM_EDITED. Calls that change items or columns close any open edit first.
 * InsertColumn and DeleteColumn keep column_formats_ and every row's colour vectors aligned with
 * the list's columns.
 */
#include "browsercontrol/sort_list_ctrl.h"

#include <algorithm>
#include <utility>

namespace vantor {
namespace {

constexpr DWORD kStyleRemoved = 0x2202;  // label editing, no-scroll, small-icon view
constexpr DWORD kStyleAdded = WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT;

constexpr DWORD kEditRight = 0x0002;
constexpr DWORD kEditNoHideSel = 0x0100;
constexpr DWORD kEditorStyle = WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | kEditNoHideSel;
constexpr UINT kEditorId = 1;
// The editor steps over a cell's image.
constexpr int kImageWidth = 16;

COLORREF WindowColour() { return ::GetSysColor(COLOR_WINDOW); }
COLORREF WindowTextColour() { return ::GetSysColor(COLOR_WINDOWTEXT); }

// Only the low two bits of a column's format carry its alignment; the editor takes the matching
// edit style, left by default.
DWORD EditAlignment(int format) {
  if ((format & 3) == LVCFMT_CENTER) return ES_CENTER;
  if ((format & 3) == LVCFMT_RIGHT) return kEditRight;
  return ES_LEFT;
}

}  // namespace

CSortListCtrl::CSortListCtrl() = default;
CSortListCtrl::~CSortListCtrl() = default;

void CSortListCtrl::PreSubclassWindow() {
  // A list from a dialog template gets the same style as one this class creates.
  ModifyStyle(kStyleRemoved, kStyleAdded);
  CSortCheckListCtrl::PreSubclassWindow();
}

void CSortListCtrl::ForgetSortOrder() {
  sort_column_ = -1;
  ascending_ = TRUE;
}

BOOL CSortListCtrl::BeginEdit(int row, int column) {
  // Refused when editing is off or the cell lies outside the list; asking for the cell already
  // open succeeds without change.
  if (!editable_ || !IsValidItem(row) || column < 0 || column >= GetColumnCount()) return FALSE;
  if (row == edit_row_ && column == edit_column_) return TRUE;
  // The parent may change the list when it hears of the edit that closes here or of the new
  // selection, so the edit cell is taken only after both.
  EndEdit(TRUE);
  // The row is checked again after the parent's handlers have run, since they may have removed it.
  if (!IsValidItem(row)) return FALSE;
  SetAllItemStates(kSelected, kUnselected);
  SetItemStates(row, kSelected | kFocused);
  if (!IsValidItem(row) || column >= GetColumnCount()) return FALSE;
  edit_row_ = row;
  edit_column_ = column;

  const int format = static_cast<std::size_t>(column) < column_formats_.size()
                         ? column_formats_[static_cast<std::size_t>(column)]
                         : LVCFMT_LEFT;
  const auto alignment = static_cast<int>(EditAlignment(format));
  // When the column's alignment differs from the editor's, the editor is destroyed and then
  // created again with the new style.
  if (alignment != edit_style_ && editor_->GetSafeHwnd() != nullptr) editor_->DestroyWindow();
  edit_style_ = alignment;
  if (editor_->GetSafeHwnd() == nullptr) {
    editor_->Create(kEditorStyle | static_cast<DWORD>(alignment), RECT{0, 0, 1, 1}, this, kEditorId);
  }
  editor_->SetFont(GetFont());
  PlaceEditor(row, column);
  editor_->SetWindowText(GetItemText(row, column));
  editor_->ShowWindow(SW_SHOW);
  editor_->SetSel(0, -1);
  editor_->SetFocus();
  return TRUE;
}

void CSortListCtrl::PlaceEditor(int row, int column) {
  CRect cell;
  GetSubItemRect(row, column, LVIR_LABEL, cell);
  // Only columns other than 0 that show an image in this row are shifted right by kImageWidth.
  if (column != 0 && GetImageList(LVSIL_SMALL) != nullptr && GetSubItemImage(row, column) >= 0) {
    cell.left += kImageWidth;
  }
  editor_->MoveWindow(&cell);
}

bool CSortListCtrl::TakeEdit(int* row, int* column, std::string* text) {
  if (edit_row_ < 0) return false;
  // The edit is closed before the parent hears of it, so whatever the parent does to the list
  // from its handler never meets a half-closed edit.
  *row = std::exchange(edit_row_, -1);
  *column = std::exchange(edit_column_, -1);
  *text = editor_->GetWindowText();
  // Focus goes back to the list only when the editor held it, so a close caused by a click
  // elsewhere does not take focus back.
  const bool had_focus = CWnd::GetFocus() == editor_.get();
  editor_->ShowWindow(SW_HIDE);
  if (had_focus) SetFocus();
  return true;
}

void CSortListCtrl::CommitEditedCell(int row, int column, const std::string& text) {
  CListCtrl::SetItemText(row, column, text);
  // Edited text can break the current order, so the sort column is forgotten. The parent then
  // hears synchronously, with the row in wParam and the column in lParam.
  ForgetSortOrder();
  if (CWnd* parent = GetParent()) {
    parent->SendMessage(WM_LIST_ITEM_EDITED, static_cast<WPARAM>(row), column);
  }
}

BOOL CSortListCtrl::EndEdit(BOOL commit) {
  int row = -1;
  int column = -1;
  std::string text;
  if (!TakeEdit(&row, &column, &text)) return FALSE;
  // Nothing is written when the edit is cancelled, its cell has gone, or the text is unchanged;
  // TRUE means a cell really changed.
  if (!commit || !IsValidItem(row) || column >= GetColumnCount() || text == GetItemText(row, column)) {
    return FALSE;
  }
  CommitEditedCell(row, column, text);
  return TRUE;
}

void CSortListCtrl::MoveEdit(int row, int column) {
  EndEdit(TRUE);
  // Scrolled first, so the editor is placed where the cell then shows.
  if (IsValidItem(row)) EnsureVisible(row, FALSE);
  BeginEdit(row, column);
}

BOOL CSortListCtrl::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return CSortCheckListCtrl::PreTranslateMessage(msg);
  const auto key = static_cast<UINT>(msg->wParam);
  if (edit_row_ < 0) {
    // Rows are checked with the mouse only.
    return key == VK_SPACE ? TRUE : CSortCheckListCtrl::PreTranslateMessage(msg);
  }
  const int row = edit_row_;
  const int column = edit_column_;
  switch (key) {
    case VK_TAB: {
      const int columns = GetColumnCount();
      // Tab wraps on the same row: column 3 of 4 goes to column 0.
      MoveEdit(row, columns > 0 ? (column + 1) % columns : 0);
      return TRUE;
    }
    case VK_RETURN: EndEdit(TRUE); return TRUE;
    case VK_ESCAPE: EndEdit(FALSE); return TRUE;
    case VK_UP:
      // At the first or last row the arrow is still consumed, and the edit stays where it is.
      if (row > 0) MoveEdit(row - 1, column);
      return TRUE;
    case VK_DOWN:
      if (row + 1 < GetItemCount()) MoveEdit(row + 1, column);
      return TRUE;
    default: return CSortCheckListCtrl::PreTranslateMessage(msg);
  }
}

int CSortListCtrl::InsertItem(int row, const std::string& text) {
  EndEdit(TRUE);
  ForgetSortOrder();
  const int inserted = CListCtrl::InsertItem(row, text);
  // Each new row gets its own data, starting with the window's text and background colours.
  if (inserted >= 0) AttachRowData(inserted, 0, WindowTextColour(), WindowColour());
  return inserted;
}

BOOL CSortListCtrl::SetItemText(int row, int column, const std::string& text) {
  EndEdit(TRUE);
  ForgetSortOrder();
  return CListCtrl::SetItemText(row, column, text);
}

int CSortListCtrl::InsertColumn(int column, const std::string& heading, int format, int width, int subItem) {
  EndEdit(TRUE);
  const int inserted = CListCtrl::InsertColumn(column, heading, format, width, subItem);
  if (inserted < 0) return inserted;
  const auto at = static_cast<std::size_t>(inserted);
  // The format is stored at the inserted index, clamped to the end, so column_formats_[i] stays
  // the format of column i.
  column_formats_.insert(column_formats_.begin() + static_cast<std::ptrdiff_t>(std::min(at, column_formats_.size())),
                         format);
  for (int row = 0; row < GetItemCount(); ++row) {
    ItemData* data = GetRowData(row);
    if (data == nullptr) continue;
    auto insert_at = [at](std::vector<COLORREF>& colours, COLORREF colour) {
      colours.insert(colours.begin() + static_cast<std::ptrdiff_t>(std::min(at, colours.size())), colour);
    };
    insert_at(data->text_colours, WindowTextColour());
    insert_at(data->back_colours, WindowColour());
  }
  return inserted;
}

BOOL CSortListCtrl::DeleteColumn(int column) {
  EndEdit(TRUE);
  if (!CListCtrl::DeleteColumn(column)) return FALSE;
  const auto at = static_cast<std::size_t>(column);
  if (at < column_formats_.size()) column_formats_.erase(column_formats_.begin() + static_cast<std::ptrdiff_t>(at));
  for (int row = 0; row < GetItemCount(); ++row) {
    ItemData* data = GetRowData(row);
    if (data == nullptr) continue;
    for (std::vector<COLORREF>* colours : {&data->text_colours, &data->back_colours}) {
      if (at < colours->size()) colours->erase(colours->begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  // Deleting the sorted column leaves no order to keep.
  if (sort_column_ == column) ForgetSortOrder();
  return TRUE;
}

void CSortListCtrl::SetEditable(BOOL editable) {
  // Turning editing off commits any open edit first.
  if (!editable) EndEdit(TRUE);
  editable_ = editable ? TRUE : FALSE;
}

BOOL CSortListCtrl::SetCheck(int row, BOOL check) {
  const BOOL done = CListCtrl::SetCheck(row, check);
  // Only checking a row runs EnforceSingleCheck; clearing a check does not.
  if (done && check) EnforceSingleCheck(row);
  return done;
}

void CSortListCtrl::SetItemBackColor(int row, int column, COLORREF colour, BOOL redraw) {
  // -1 stands for the window background colour.
  if (colour == static_cast<COLORREF>(-1)) colour = WindowColour();
  const int columns = GetColumnCount();
  const bool one_row = IsValidItem(row);
  const bool one_column = column >= 0 && column < columns;
  // An invalid row means every row, and an invalid column means every column of those rows.
  // Example: row -1 with column 2 colours column 2 of all rows.
  const int first_row = one_row ? row : 0;
  const int last_row = one_row ? row : GetItemCount() - 1;
  for (int r = first_row; r <= last_row; ++r) {
    ItemData* data = GetRowData(r);
    if (data == nullptr) continue;
    if (data->back_colours.size() < static_cast<std::size_t>(columns)) {
      // A vector shorter than the column count is first filled out with the window colour.
      data->back_colours.resize(static_cast<std::size_t>(columns), WindowColour());
    }
    if (one_column) {
      data->back_colours[static_cast<std::size_t>(column)] = colour;
    } else {
      std::fill(data->back_colours.begin(), data->back_colours.end(), colour);
    }
  }
  if (redraw) RedrawWindow();
}

COLORREF CSortListCtrl::GetItemBackColor(int row, int column) const {
  const ItemData* data = GetRowData(row);
  // Cells without stored data, or beyond the row's vector, report the window colour.
  if (data == nullptr || column < 0 || static_cast<std::size_t>(column) >= data->back_colours.size()) {
    return WindowColour();
  }
  return data->back_colours[static_cast<std::size_t>(column)];
}

}  // namespace vantor
