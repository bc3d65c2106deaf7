#pragma once
// The report-view list control: rows of cells under a header, with check boxes, selection,
// per-cell custom-draw colours and column-click notifications.

#include <string>

#include "platform/ui/wnd.h"

class CImageList;
class QPainter;

constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_SUBITEMIMAGES = 0x00000002;
constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;

constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;

constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;

constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_DROPHILITED = 0x0008;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;

constexpr int LVNI_ALL = 0x0000;
constexpr int LVNI_FOCUSED = 0x0001;
constexpr int LVNI_SELECTED = 0x0002;

constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
constexpr UINT LVHT_ABOVE = 0x0008;
constexpr UINT LVHT_BELOW = 0x0010;

constexpr UINT LVIR_BOUNDS = 0;
constexpr UINT LVIR_ICON = 1;
constexpr UINT LVIR_LABEL = 2;

constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;

constexpr UINT LVN_ITEMCHANGING = static_cast<UINT>(-100);
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
constexpr UINT LVN_DELETEITEM = static_cast<UINT>(-103);
constexpr UINT LVN_COLUMNCLICK = static_cast<UINT>(-108);

struct LVITEM {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  const char* pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};

struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;

struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};

struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;  // dwItemSpec is the row
  COLORREF clrText;
  COLORREF clrTextBk;
  int iSubItem;
};

struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};

// Returns <0, 0 or >0; any answers are safe, also inconsistent ones.
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

class CListCtrl;

// The list's header as its users read it.
class CHeaderCtrl {
 public:
  explicit CHeaderCtrl(const CListCtrl& list) : list_(list) {}
  int GetItemCount() const;
  BOOL GetItemRect(int index, LPRECT rect) const;
  // HDS_BUTTONS (2) when a click on a column is reported.
  DWORD GetStyle() const;

 private:
  const CListCtrl& list_;
};
constexpr DWORD HDS_BUTTONS = 0x0002;

class CListCtrl : public CWnd {
 public:
  CListCtrl();
  ~CListCtrl() override;
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }

  int InsertColumn(int column, const std::string& heading, int format = LVCFMT_LEFT, int width = -1,
                   int subItem = -1);
  BOOL DeleteColumn(int column);
  int GetColumnWidth(int column) const;
  BOOL SetColumnWidth(int column, int width);
  CHeaderCtrl* GetHeaderCtrl() { return &header_; }

  int InsertItem(int row, const std::string& text);
  int InsertItem(int row, const std::string& text, int image);
  int InsertItem(const LVITEM* item);
  BOOL SetItem(const LVITEM* item);
  BOOL SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  BOOL SetItemData(int row, DWORD_PTR data);
  DWORD_PTR GetItemData(int row) const;
  int GetItemImage(int row, int column) const;
  BOOL DeleteItem(int row);
  BOOL DeleteAllItems();
  int GetItemCount() const;

  // Each change is reported with LVN_ITEMCHANGING (which may refuse it) and LVN_ITEMCHANGED.
  UINT GetItemState(int row, UINT mask) const;
  BOOL SetItemState(int row, UINT state, UINT mask);
  BOOL GetCheck(int row) const;
  BOOL SetCheck(int row, BOOL check = TRUE);
  int GetNextItem(int start, int flags) const;
  POSITION GetFirstSelectedItemPosition() const;
  int GetNextSelectedItem(POSITION& position) const;
  UINT GetSelectedCount() const;
  BOOL EnsureVisible(int row, BOOL partialOk);
  int GetTopIndex() const;
  int GetCountPerPage() const;

  // Client coordinates.
  BOOL GetItemRect(int row, LPRECT rect, UINT code) const;
  BOOL GetSubItemRect(int row, int column, int code, CRect& rect) const;
  int HitTest(CPoint point, UINT* flags = nullptr) const;
  int SubItemHitTest(LVHITTESTINFO* info) const;

  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const;
  CImageList* SetImageList(CImageList* list, int which);
  CImageList* GetImageList(int which) const;
  COLORREF SetBkColor(COLORREF color);
  COLORREF SetTextColor(COLORREF color);
  COLORREF SetTextBkColor(COLORREF color);
  BOOL RedrawItems(int first, int last);

  // The comparator gets the rows' item data (SortItems) or their indexes before the sort
  // (SortItemsEx); the list does not change until the order is known, and the order is
  // stable whatever the comparator answers.
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data);
  BOOL SortItemsEx(PFNLVCOMPARE compare, DWORD_PTR data);

  // An owner-drawn report list (LVS_OWNERDRAWFIXED) draws each row here, the whole row at
  // once; the parent's WM_DRAWITEM handler sees the row first.
  virtual void DrawItem(LPDRAWITEMSTRUCT item);

  struct Impl;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  Impl* impl() const;
  void DrawOwnerRow(QPainter& painter, int row);
  BOOL ApplySort(PFNLVCOMPARE compare, DWORD_PTR data, bool byIndex);
  void SelectOnly(int row);
  void ClickNotify(UINT code, int row, int column, CPoint point);

  CHeaderCtrl header_;
};
