#pragma once
// The report list of the control's pages: the shared sortable check-box list completed with an
// in-place cell editor, row and column insertion and cell background colours.

#include <string>
#include <vector>

#include "common/controls/sort_check_list_ctrl.h"

namespace vantor {

// Sent to the parent when an edit was committed with a changed text (wParam the row, lParam the
// column).
inline constexpr UINT WM_LIST_ITEM_EDITED = 0xA712;

class CSortListCtrl : public common::CSortCheckListCtrl {
 public:
  CSortListCtrl();
  ~CSortListCtrl() override;

  // Opens the editor on the cell: nonzero when the cell is being edited.
  BOOL BeginEdit(int row, int column) override;
  // Closes the editor; with commit, a changed text goes into the cell and the parent hears of it.
  // Nonzero when the cell changed.
  BOOL EndEdit(BOOL commit) override;
  int edit_row() const { return edit_row_; }
  int edit_column() const { return edit_column_; }
  CEdit& editor() { return *editor_; }

  // Each of these first commits an open edit.
  int InsertItem(int row, const std::string& text);
  BOOL SetItemText(int row, int column, const std::string& text);
  int InsertColumn(int column, const std::string& heading, int format = LVCFMT_LEFT, int width = -1,
                   int subItem = -1);
  BOOL DeleteColumn(int column);

  void SetEditable(BOOL editable);
  BOOL editable() const { return editable_; }
  // In single-check mode (SetCheckMode), checking a row unchecks every other row.
  BOOL SetCheck(int row, BOOL check = TRUE);

  // The background of one cell, a whole row (column outside the list), a whole column (row
  // outside the list) or every cell (both outside); colour -1 is the window colour.
  void SetItemBackColor(int row, int column, COLORREF colour, BOOL redraw);
  // The background colour of a cell; the window colour when the row has no colours.
  COLORREF GetItemBackColor(int row, int column) const;

  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  void PreSubclassWindow() override;
  // Commits an open edit and opens one on (row, column), scrolled into view.
  void MoveEdit(int row, int column);
  // Forgets the order of the last sort: the rows no longer follow it.
  void ForgetSortOrder();
  // Closes an open edit (the editor hidden, the focus back on the list) and hands out its cell
  // and the text typed; false when no edit was open.
  bool TakeEdit(int* row, int* column, std::string* text);
  // Writes an edited cell's new text and tells the parent.
  void CommitEditedCell(int row, int column, const std::string& text);

 private:
  void PlaceEditor(int row, int column);

  // The alignment of each column as it was inserted (LVCFMT_*).
  std::vector<int> column_formats_;
};

}  // namespace vantor
