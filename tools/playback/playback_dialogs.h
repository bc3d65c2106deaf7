/*
 * Declares the playback program's small dialogs. The login dialog edits a LanguageTable owned by
 * its caller and exposes what was entered through getters that are valid after OK. The time tip
 * draws its text in a CColorStatic and skips erasing its background. The about box is a
 * template-only dialog with no code of its own.
 */
#pragma once
// The small dialogs of the playback program: the login dialog, the time tip above the time
// line and its coloured static, and the about box.

#include <filesystem>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "tools/common/program_folders.h"
#include "tools/playback/language_text.h"

namespace playback {

class CPlaybackLoginDlg : public CDialog {
 public:
  // texts must outlive the dialog, because only a reference is kept and language changes are
  // written into it.
  CPlaybackLoginDlg(LanguageTable& texts, tools::ProgramFolders folders, CWnd* parent = nullptr);

  // Results after OK.
  int type() const { return type_; }
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  int language() const { return language_; }

  BOOL OnInitDialog() override;
  void OnOK() override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void ApplyTexts();
  void OnLanguageChange();

  // Shared with the caller: LoadLanguage here replaces the caller's texts.
  LanguageTable& texts_;
  tools::ProgramFolders folders_;
  CComboBox type_list_;
  CComboBox language_list_;
  CEdit address_edit_;
  CEdit port_edit_;
  CEdit user_edit_;
  CEdit password_edit_;
  // Record server stays the default type, since the type list is hidden and never changed.
  int type_ = 1;
  std::string address_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  int language_ = 0;
};

// A static with its own background and text colours.
class CColorStatic : public CStatic {
 public:
  CColorStatic();
  // Invalidate repaints, so the new colour shows through CtlColor at once.
  void SetTextColor(COLORREF colour) { text_ = colour; Invalidate(); }
  COLORREF TextColor() const { return text_; }

 protected:
  HBRUSH CtlColor(CDC* dc, UINT ctlColor) override;

 private:
  COLORREF background_;
  COLORREF text_;
  // Remade on every CtlColor call, and must live as long as the control paints with it.
  CBrush brush_;
};

class CTimeTipDlg : public CDialog {
 public:
  explicit CTimeTipDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void SetText(const std::string& text);
  std::string Text() const { return tip_.GetWindowText(); }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  // Returning TRUE skips erasing, because the static covers the whole client area.
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }

 private:
  CColorStatic tip_;
};

class CPlaybackAboutDlg : public CDialog {
 public:
  explicit CPlaybackAboutDlg(CWnd* parent = nullptr);
};

}  // namespace playback
