#pragma once
// Owner-drawn report lists whose cells take their text and background colours from a small
// colour table, with dotted lines between the columns; and the variant that turns a press into
// a row selection reported to its owner window.

#include <memory>
#include <string>
#include <vector>

#include "center/controls/control_messages.h"
#include "platform/ui/list_ctrl.h"

namespace center {

// Messages of CSelectListCtrl to its owner: a row was pressed (WM_TREE_ITEM_CLICK, lParam the
// row), the button was released (lParam 0).
inline constexpr UINT WM_LIST_BUTTON_UP = 2526;

class CColorListCtrl : public CListCtrl {
 public:
  // What SetColumns answers.
  static constexpr int kColumnsSet = 0;
  static constexpr int kTitleCountDiffers = 2;
  static constexpr int kWidthCountDiffers = 3;
  static constexpr int kWidthsNotWhole = 4;

  explicit CColorListCtrl(int columns);
  ~CColorListCtrl() override;

  // The colour of a table index; indexes 0..5 are system colours, unknown ones dark green.
  static COLORREF Colour(int index);

  // Inserts the columns with widths as percentages of the list's width less 20 pixels.
  int SetColumns(const std::vector<std::string>& titles, const std::vector<int>& percentages);
  // The row's index, or -1 when the text count is not the column count; -1 appends.
  int AddRow(const std::vector<std::string>& texts, int position = -1);
  // 1 when the cell exists (and is redrawn), else 0.
  int SetCellBackColor(int colour, int row, int column);
  int SetCellTextColor(int colour, int row, int column);
  void DeleteRow(int row);
  void DeleteAllRows();

  void SetColumnLines(bool on) { column_lines_ = on; }
  void SetCellFrames(bool on) { cell_frames_ = on; }
  void SetDottedFocus(bool on) { dotted_focus_ = on; }
  int column_count() const { return columns_; }

  void DrawItem(LPDRAWITEMSTRUCT item) override;

 protected:
  void PreSubclassWindow() override;
  void OnDestroy() override;
  void OnSetFocus(CWnd* old) override;
  void OnKillFocus(CWnd* next) override;
  void OnSize(UINT type, int cx, int cy) override;

 private:
  struct RowData;

  RowData* Row(int row) const;
  int SetCellColour(int colour, int row, int column, bool text);
  void DrawColumnLines(CDC& dc, const RECT& rows_area);
  void RepaintFocusRows(CWnd* other);

  int columns_;
  bool column_lines_ = true;
  bool cell_frames_ = false;
  bool dotted_focus_ = false;
  bool drawn_ = false;
  // Row data handed out as item data; owned here, freed with the row.
  std::vector<std::unique_ptr<RowData>> rows_;
};

// A three-column colour list for picking rows: a press selects the row under it and tells the
// owner window.
class CSelectListCtrl : public CColorListCtrl {
 public:
  CSelectListCtrl() : CColorListCtrl(3) {}
  void SetOwnerWindow(HWND owner) { owner_ = owner; }

 protected:
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace center
