#pragma once
// A self-painted tree list: a name column and 24 hour columns forming a time bar on which each
// channel item's recorded segments of the day are drawn, with check boxes, a play cursor and
// vertical scrolling. Clicks and mouse positions on the time bar go to the main window as
// WM_TIMELINE_JUMP and WM_TIMELINE_HOVER. A click on an item is told to the parent (NM_CLICK)
// before the control acts on it; a parent answering nonzero keeps the control from acting (a
// check box it answers so for keeps its state).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/rv_client_sdk.h"  // _FI_INFO_NEW_, _DATETIME
#include "platform/ui/wnd.h"

inline constexpr UINT WM_TIMELINE_JUMP = 12002;   // lParam: second of the day clicked
// wParam: x, lParam: the second under the mouse, or -1 once the mouse is off the time bar.
inline constexpr UINT WM_TIMELINE_HOVER = 12003;

class CTreeListCtrl;

class CTreeListItem {
 public:
  int GetCheck() const { return check_; }
  void SetCheck(int check) { check_ = check != 0 ? 1 : 0; }
  // The text of a column; only column 0 has one.
  std::string GetText(int column = 0) const { return column == 0 ? text_ : std::string(); }

 private:
  friend class CTreeListCtrl;
  std::string text_;
  int check_ = 0;
  DWORD_PTR data_ = 0;
  bool expanded_ = false;
  CTreeListItem* parent_ = nullptr;
  std::vector<std::unique_ptr<CTreeListItem>> children_;
  _FI_INFO_NEW_* list_ = nullptr;  // guarded by the control's list mutex
};

class CTreeListCtrl : public CWnd {
 public:
  // Hit-test flag: the point is on the item's check box.
  static constexpr int kHitCheckBox = 4;
  static constexpr int kHitLabel = 2;
  static constexpr int kHitTimeBar = 8;
  static constexpr int kRowHeight = 18;
  static constexpr int kHeaderHeight = 18;

  CTreeListCtrl();
  ~CTreeListCtrl() override;

  void SetMainWindowHwnd(HWND main) { main_ = main; }
  void SetStyle(DWORD style) { style_bits_ = style; }
  // Pixels of the whole 24-hour bar.
  void SetTimeProgressBarLen(int length);
  int InsertColumn(const std::string& text, DWORD format, int width, int image, int minWidth,
                   int maxWidth);
  void SetColumnModify(int column, int modify);
  void SetColumnWidth(int column, int width, int minWidth, int maxWidth);
  int GetColumnWidth(int column) const;

  // A parent of 0xFFFF0000 to 0xFFFF0003 (the tree view's special values) or null is the root;
  // insert-after 0xFFFF0001 puts the item first, anything else last.
  CTreeListItem* InsertItem(const std::string& text, CTreeListItem* parent,
                            CTreeListItem* insertAfter);
  static CTreeListItem* Special(std::uintptr_t value) {
    return reinterpret_cast<CTreeListItem*>(value);
  }
  void SetItemData(CTreeListItem* item, DWORD_PTR data);
  DWORD_PTR GetItemData(CTreeListItem* item) const;
  // The control only reads the nodes, and never touches a list again once it has been handed
  // another (or the item is gone). Any thread.
  void SetItemFileList(CTreeListItem* item, _FI_INFO_NEW_* list);
  // 1 collapse, 2 expand, 3 toggle.
  BOOL Expand(CTreeListItem* item, UINT code);
  CTreeListItem* GetRootItem() const;
  CTreeListItem* GetChildItem(CTreeListItem* item) const;
  CTreeListItem* GetNextSiblingItem(CTreeListItem* item) const;
  void DeleteAllItems();
  // Client coordinates; flags get kHitCheckBox, kHitLabel or kHitTimeBar, 0 when no item.
  CTreeListItem* HitTest(CPoint point, int* flags, void* = nullptr, void* = nullptr) const;
  // Any thread; the cursor line moves at the next paint.
  void SetPlayCursorPos(const _DATETIME& time);
  int PlayCursorSecond() const { return cursor_second_.load(); }
  // Where the click that the parent is being told of landed (client coordinates).
  CPoint LastClickPoint() const { return last_click_; }

  // Geometry the program and tests place things by (client coordinates).
  int TimeBarLeft() const;
  int TimeBarLength() const { return bar_length_; }
  int XOfSecond(int second) const;
  // The row rectangle of a visible item; empty when it is scrolled away or collapsed.
  CRect ItemRect(CTreeListItem* item) const;
  CRect CheckBoxRect(CTreeListItem* item) const;
  int FirstVisibleRow() const { return first_row_; }
  void ScrollRows(int rows);

 protected:
  void OnPaint() override;
  BOOL OnEraseBkgnd(CDC* dc) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void OnMouseLeave() override;
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;

 private:
  struct Column {
    std::string text;
    int width = 0;
    int min_width = 0;
    int max_width = 0;
  };
  std::vector<CTreeListItem*> VisibleItems() const;
  int VisibleRowCount() const;
  int SecondAt(int x) const;
  void DrawSegments(CDC& dc, const CTreeListItem& item, const CRect& row);
  // Tells the main window the second under the mouse (-1: none) when it changed.
  void Hover(int second, int x);

  HWND main_ = nullptr;
  DWORD style_bits_ = 0;
  int bar_length_ = 24 * 60;
  std::vector<Column> columns_;
  std::vector<std::unique_ptr<CTreeListItem>> roots_;
  int first_row_ = 0;
  int last_hover_second_ = -1;
  bool tracking_leave_ = false;  // the window layer tells when the mouse leaves
  CPoint last_click_;
  std::uint64_t generation_ = 0;  // counts DeleteAllItems
  std::atomic<int> cursor_second_{-1};
  // Guards every item's list_: a session's lists are handed over from worker threads.
  mutable std::mutex list_mutex_;
};
