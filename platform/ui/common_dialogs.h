#pragma once
// Message boxes and the common dialogs. They are modal and run on the window thread only; a
// worker asks the window thread with PostMessageBox (no answer needed) or AskMessageBox.

#include <memory>
#include <string>

#include "platform/ui/win_types.h"

class CWnd;
class CDC;

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
int AfxMessageBox(const std::string& text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = 0);

namespace platform::ui {
// For workers: the window thread shows the box later; the worker does not wait.
bool PostMessageBox(std::string text, std::string caption, UINT type = MB_OK);
// For workers that need the answer: waits like SendMessage (0 when the worker is being stopped).
int AskMessageBox(std::string text, std::string caption, UINT type);
// The folder the user picked, or false when cancelled.
bool BrowseForFolder(CWnd* owner, const std::string& title, std::string& folder);
}  // namespace platform::ui

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog {
 public:
  // filter: "Text|pattern|Text|pattern||", as the window programs write it.
  CFileDialog(BOOL openDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
              CWnd* parent = nullptr);
  virtual ~CFileDialog() = default;
  virtual INT_PTR DoModal();
  std::string GetPathName() const { return path_; }
  std::string GetFileName() const;
  std::string GetFileExt() const;
  void SetTitle(const std::string& title) { title_ = title; }
  void SetInitialFolder(const std::string& folder) { folder_ = folder; }

 private:
  bool open_;
  std::string default_ext_;
  std::string file_name_;
  DWORD flags_;
  std::string filter_;
  CWnd* parent_;
  std::string title_;
  std::string folder_;
  std::string path_;
};

constexpr DWORD PD_ALLPAGES = 0x00000000;
constexpr DWORD PD_NOSELECTION = 0x00000004;
constexpr DWORD PD_NOPAGENUMS = 0x00000008;
constexpr DWORD PD_RETURNDC = 0x00000100;
constexpr DWORD PD_HIDEPRINTTOFILE = 0x00100000;
constexpr DWORD PD_USEDEVMODECOPIES = 0x00040000;

class CPrintDialog {
 public:
  explicit CPrintDialog(BOOL printSetupOnly = FALSE,
                        DWORD flags = PD_ALLPAGES | PD_USEDEVMODECOPIES | PD_NOPAGENUMS |
                                      PD_HIDEPRINTTOFILE | PD_NOSELECTION,
                        CWnd* parent = nullptr);
  virtual ~CPrintDialog();
  virtual INT_PTR DoModal();
  // The printer chosen by the last DoModal that answered IDOK; the dialog owns the context.
  HDC GetPrinterDC() const;
  CDC* PrinterDC() const { return dc_.get(); }

  struct {
    DWORD Flags;
    WORD nFromPage;
    WORD nToPage;
    WORD nMinPage;
    WORD nMaxPage;
    WORD nCopies;
  } m_pd;

 private:
  CWnd* parent_;
  std::unique_ptr<CDC> dc_;
};
