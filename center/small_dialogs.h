#pragma once
// Center's small modal dialogs: the notice that closes itself, the new group's name, the About
// box.

#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"

namespace center {

// A short notice that ends itself with OK about a second after it is shown; Return and Escape
// do not close it.
class CPromptDlg : public CDialog {
 public:
  static constexpr UINT_PTR kTimerId = 1002;
  static constexpr UINT kTickMs = 1000;
  static constexpr std::size_t kMaxText = 127;
  static constexpr std::size_t kMaxCaption = 31;

  explicit CPromptDlg(CWnd* parent = nullptr);
  void SetText(const std::string& message, const std::string& caption);

 protected:
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id) override;
  void OnDestroy() override;
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  void StopTimer();

  std::string message_;
  std::string caption_;
  UINT_PTR timer_ = 0;
  int countdown_ = 0;
};

// Asks for the name of a new device group: OK only with a name, Return adds, Escape is ignored.
class CAddGroupDlg : public CDialog {
 public:
  static constexpr std::size_t kMaxName = 47;  // GBK bytes

  explicit CAddGroupDlg(CWnd* parent = nullptr);
  const std::string& GetGroupName() const { return name_; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 private:
  void OnAdd();

  CEdit name_edit_;
  std::string name_;
};

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr);
};

// The longest start of a UTF-8 text that takes at most `max_bytes` in GBK, the form the device
// file keeps, cut between characters.
std::string CutToGbkBytes(const std::string& text, std::size_t max_bytes);

}  // namespace center
