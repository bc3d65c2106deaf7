#pragma once
// Dialogs made from the registered templates: modal with a nested loop, or modeless.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QEventLoop;
class CBitmap;

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds a member control object to the template's control with that id.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, std::string& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog until EndDialog; returns the result, or -1 when the template is missing.
  virtual INT_PTR DoModal();
  // A modeless dialog; shown when its template says WS_VISIBLE.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  using CWnd::Create;
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL UpdateData(BOOL save = TRUE);
  void SetDefID(UINT id) { def_id_ = id; }
  DWORD GetDefID() const;
  UINT TemplateId() const { return template_id_; }
  bool RunningModal() const { return loop_ != nullptr; }

  // Return, Escape and Tab as the dialog manager handles them; true when consumed.
  bool HandleDialogKey(CWnd* focus, UINT vk);

 protected:
  BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  BOOL CreateFromTemplate(CWnd* parent);

  UINT template_id_;
  CWnd* parent_;
  UINT def_id_ = 0;
  int result_ = IDCANCEL;
  bool ended_ = false;
  QEventLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<CBitmap>> pictures_;  // shown by the template's picture controls
};
