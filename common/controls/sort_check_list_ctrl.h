#pragma once
// A report list with check boxes whose rows carry per-cell text and background colours, sort
// by a clicked column (numbers, hexadecimal words, dates and texts each in their own order),
// and are selected, checked and focused in bulk through state masks. The in-place editor, row
// insertion and the colour setters belong to the lists that complete this one.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/list_ctrl.h"

namespace common {

// Sent to the parent: a click changed a row's check box (wParam the row, lParam the mouse
// message); a column was sorted (wParam the column, lParam 1 ascending, 0 descending).
inline constexpr UINT WM_LIST_CHECK_CHANGED = 0xA710;
inline constexpr UINT WM_LIST_SORTED = 0xA711;

class CSortCheckListCtrl : public CListCtrl {
 public:
  // Row state flags; as a mask for choosing rows, kAllRows means every row and 0 none.
  static constexpr UINT kAllRows = 1;
  static constexpr UINT kSelected = 2;
  static constexpr UINT kUnselected = 4;
  static constexpr UINT kChecked = 8;
  static constexpr UINT kUnchecked = 16;
  static constexpr UINT kFocused = 32;
  static constexpr UINT kUnfocused = 64;

  // kSingleCheck: checking a row (a click on its box, or its kChecked state flag) unchecks every
  // other row.
  static constexpr int kSingleCheck = 0;
  static constexpr int kMultiCheck = 1;

  // Full-row select and sub-item images, always added to the owner's extended style.
  static constexpr DWORD kForcedExStyle = LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES;

  // The data behind every row: the caller's own value and a colour per column.
  struct ItemData {
    DWORD_PTR value = 0;
    std::vector<COLORREF> text_colours;
    std::vector<COLORREF> back_colours;
  };

  CSortCheckListCtrl();
  ~CSortCheckListCtrl() override;

  // Creates the list as a visible child report list with both scroll bars (no label editing,
  // no-scroll or small-icon bits), over the parent's client area when `rect` is null.
  virtual BOOL Create(CWnd* parent, UINT id, const RECT* rect, DWORD style);
  // Nonzero when an editor was opened on the cell; this list has no editor.
  virtual BOOL BeginEdit(int row, int column);
  // Nonzero when an open edit was committed with a changed text; with no edit open nothing
  // changes and the result is 0.
  virtual BOOL EndEdit(BOOL commit);

  BOOL IsValidItem(int row) const { return row >= 0 && row < GetItemCount(); }
  int GetColumnCount() { return GetHeaderCtrl()->GetItemCount(); }
  BOOL IsHeaderClickable();
  BOOL HasEditCell();
  DWORD SetExtendedStyle(DWORD style) { return CListCtrl::SetExtendedStyle(style | kForcedExStyle); }

  UINT GetItemStates(int row) const;
  BOOL ItemMatchesState(int row, UINT mask) const;
  // Applies each flag that is set; true when all succeeded; flags 0: false.
  BOOL ApplyItemStates(int row, UINT flags);
  BOOL SetItemStates(int row, UINT flags) { return ApplyItemStates(row, flags); }
  // The number of matching rows changed.
  int SetAllItemStates(UINT mask, UINT flags);
  // The first matching row after `start` (from row 0 when start < -1); -1 when none.
  int FindNextItem(UINT mask, int start) const;
  int GetItemCountByState(UINT mask) const;

  int GetSubItemImage(int row, int column) const;
  BOOL SetSubItemImage(int row, int column, int image);

  // The row's data object, null when the row has none.
  ItemData* GetRowData(int row) const;
  void FreeItemData(int row);
  BOOL DeleteItem(int row, BOOL selectNext = FALSE);
  // The number of rows deleted.
  int DeleteItems(UINT mask);

  // Sorts every row by the column's texts and tells the parent; nothing for a column outside
  // the list or when the header does not take clicks.
  BOOL SortColumn(int column, BOOL ascending);
  // Moves rows first..last whole (state, data, images, texts) into the sort column's order.
  void SortRange(int first, int last);
  int sort_column() const { return sort_column_; }
  BOOL ascending() const { return ascending_; }

  void SetCheckMode(int mode);
  int check_mode() const { return check_mode_; }
  // In single-check mode, unchecks every checked row but `row`.
  void EnforceSingleCheck(int row);

  // Rows whose cells hold the search text are found with FindNextMatch.
  void SetSearchText(std::string text) { search_text_ = std::move(text); }
  const std::string& search_text() const { return search_text_; }
  // The first row after `start` with a cell containing the search text; -1 when none or the
  // text is empty.
  int FindNextMatch(int start);

 protected:
  // Gives the row a new data object, owned by the list, with a colour pair per column.
  ItemData* AttachRowData(int row, DWORD_PTR value, COLORREF text, COLORREF back);

  void PreSubclassWindow() override;
  void OnDestroy() override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonDblClk(UINT flags, CPoint point) override;
  void OnMButtonDown(UINT flags, CPoint point) override;
  void OnMButtonDblClk(UINT flags, CPoint point) override;
  void OnRButtonDown(UINT flags, CPoint point) override;
  void OnRButtonDblClk(UINT flags, CPoint point) override;

  // What the lists completing this one edit with.
  std::unique_ptr<CEdit> editor_;
  BOOL editable_ = FALSE;
  int edit_row_ = -1;
  int edit_column_ = -1;
  int edit_style_ = 0;
  CImageList small_images_;
  CImageList state_images_;
  int sort_column_ = -1;
  BOOL ascending_ = TRUE;
  int check_mode_ = kMultiCheck;
  std::string search_text_;

 private:
  void HandleMouseClick(UINT msg, UINT flags, CPoint point, bool select);
  void NotifyCheckChange(int row, BOOL before, UINT msg);
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw);
  void OnColumnClick(int column);
  void DeleteAllRowData();

  // Row data handed out as item data; owned here, freed with the row.
  std::map<const ItemData*, std::unique_ptr<ItemData>> row_data_;
};

}  // namespace common
