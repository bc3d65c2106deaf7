#pragma once
// Standard controls: static text and pictures, buttons (push, check, radio, group, owner-drawn,
// bitmap), edit, combo box, tab control, progress bar and tooltips. Each notifies its parent with
// WM_COMMAND or WM_NOTIFY as the window programs expect.

#include <map>
#include <string>

#include "platform/ui/wnd.h"
#include "platform/win/local_time.h"

class CStatic : public CWnd {
 public:
  CStatic() : CWnd(platform::ui::WndKind::Static) {}
  BOOL Create(const char* text, DWORD style, const RECT& rect, CWnd* parent,
              UINT id = 0xFFFF) override {
    return CWnd::Create(text, style | WS_CHILD, rect, parent, id);
  }
  HBITMAP SetBitmap(HBITMAP bitmap);
  HBITMAP GetBitmap() const;
  HICON SetIcon(HICON icon);

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class CButton : public CWnd {
 public:
  CButton() : CWnd(platform::ui::WndKind::Button) {}
  BOOL Create(const char* text, DWORD style, const RECT& rect, CWnd* parent, UINT id) override {
    return CWnd::Create(text, style | WS_CHILD, rect, parent, id);
  }
  int GetCheck() const;
  void SetCheck(int check);
  // BST_PUSHED-like state: nonzero while the button is held down.
  UINT GetState() const;
  void SetState(BOOL pushed);
  UINT GetButtonStyle() const { return GetStyle() & BS_TYPEMASK; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE);
  HBITMAP SetBitmap(HBITMAP bitmap);
  // Owner-drawn buttons draw here; state bits are ODS_SELECTED, ODS_FOCUS, ODS_DISABLED.
  virtual void DrawItem(LPDRAWITEMSTRUCT item);

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void Clicked();
  void PaintStandard();
};

// An owner-drawn button showing one of up to four registered bitmaps by state.
class CBitmapButton : public CButton {
 public:
  BOOL LoadBitmaps(UINT up, UINT down = 0, UINT focus = 0, UINT disabled = 0);
  void SizeToContent();
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  void PreSubclassWindow() override;

 protected:
  UINT up_ = 0;
  UINT down_ = 0;
  UINT focus_ = 0;
  UINT disabled_ = 0;
};

class CEdit : public CWnd {
 public:
  CEdit() : CWnd(platform::ui::WndKind::Edit) {}
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }
  void SetWindowText(const std::string& text) override;
  std::string GetWindowText() const override;
  // The most the user may type, in GBK bytes (the encoding the records keep); 0: no limit.
  void LimitText(UINT bytes);
  void SetLimitText(UINT bytes) { LimitText(bytes); }
  UINT GetLimitText() const;
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  void GetSel(int& start, int& end) const;
  void ReplaceSel(const std::string& text, BOOL canUndo = FALSE);
  BOOL SetReadOnly(BOOL readOnly = TRUE);
  void SetPasswordChar(char ch);

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class CComboBox : public CWnd {
 public:
  CComboBox() : CWnd(platform::ui::WndKind::ComboBox) {}
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }
  int AddString(const std::string& text);
  int InsertString(int index, const std::string& text);
  int DeleteString(UINT index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  int GetLBText(int index, std::string& text) const;
  std::string GetLBText(int index) const;
  int GetLBTextLen(int index) const;
  int SetItemData(int index, DWORD_PTR data);
  DWORD_PTR GetItemData(int index) const;
  int FindStringExact(int start, const std::string& text) const;
  int SelectString(int start, const std::string& prefix);
  void SetWindowText(const std::string& text) override;
  std::string GetWindowText() const override;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);

class CTabCtrl : public CWnd {
 public:
  CTabCtrl() : CWnd(platform::ui::WndKind::Tab) {}
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }
  int InsertItem(int index, const std::string& text);
  BOOL DeleteItem(int index);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  BOOL GetItemRect(int index, LPRECT rect) const;
  std::string GetItemText(int index) const;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

class CProgressCtrl : public CWnd {
 public:
  CProgressCtrl() : CWnd(platform::ui::WndKind::Progress) {}
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }
  void SetRange(short lower, short upper) { SetRange32(lower, upper); }
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const;
  int SetPos(int pos);
  int GetPos() const;
  int OffsetPos(int delta);
  int SetStep(int step);
  int StepIt();

 protected:
  QWidget* CreateWidget(QWidget* parent) override;

 private:
  int step_ = 10;
};

constexpr DWORD DTS_UPDOWN = 0x0001;
constexpr DWORD DTS_SHORTDATEFORMAT = 0x0000;
constexpr DWORD DTS_TIMEFORMAT = 0x0009;

// The date and time picker: a date (yyyy-MM-dd) or, with DTS_TIMEFORMAT, a time of day
// (HH:mm:ss). The fields it does not show keep what was set last. The user changes it by typing,
// with the arrow keys, the mouse wheel and the spin buttons, or (a date without DTS_UPDOWN) in
// its drop-down calendar; it never holds a date or time that does not exist.
class CDateTimeCtrl : public CWnd {
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(nullptr, style | WS_CHILD, rect, parent, id);
  }
  BOOL GetTime(platform::win::SystemTime& time) const;
  // False for a date or time that does not exist.
  BOOL SetTime(const platform::win::SystemTime& time);
  // The date or time as shown.
  std::string GetWindowText() const override;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
};

// Tips shown over other windows; each tool is a window with its text.
class CToolTipCtrl : public CWnd {
 public:
  using CWnd::Create;
  BOOL Create(CWnd* parent, DWORD style = 0);
  BOOL AddTool(CWnd* tool, const std::string& text, LPCRECT rect = nullptr, UINT_PTR id = 0);
  BOOL AddTool(CWnd* tool, UINT stringId, LPCRECT rect = nullptr, UINT_PTR id = 0);
  void UpdateTipText(const std::string& text, CWnd* tool, UINT_PTR id = 0);
  void DelTool(CWnd* tool, UINT_PTR id = 0);
  void Activate(BOOL active);
  void RelayEvent(MSG*) {}
  std::string GetToolText(CWnd* tool) const;
  int GetToolCount() const { return static_cast<int>(tools_.size()); }

 private:
  void Apply(HWND tool);
  std::map<HWND, std::string> tools_;
  bool active_ = true;
};
