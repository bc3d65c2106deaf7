#pragma once
// The application object and the start of the GUI. The thread that starts the GUI becomes the
// window thread.

#include <functional>
#include <string>

#include "platform/ui/win_types.h"

class CWnd;

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return exit_code_; }
  // Runs the window thread's loop until PostQuitMessage, then ExitInstance.
  virtual int Run();
  HICON LoadIcon(UINT id) const;

  CWnd* m_pMainWnd = nullptr;
  std::string m_pszAppName;
  // Runs as the main window starts to close, before its own teardown (its WM_DESTROY): from
  // here on the program is ending.
  std::function<void()> on_main_window_closing;

 private:
  friend void PostQuitMessage(int);
  int exit_code_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

namespace platform::ui {

// The language of the suite's texts. The toolkit's own texts (standard buttons, file and folder
// dialogs) are shown in it too, from the toolkit's installed translations.
inline constexpr const char* kProgramLanguage = "zh_CN";

// Starts the GUI on the calling thread once per process; later calls do nothing. Honours
// QT_QPA_PLATFORM (tests run with "offscreen").
void EnsureGui();
// Makes the user's settings and data folders and checks that the program can keep what it writes
// there (platform::win::CheckUserFolders). When it cannot, says why on stderr and in a message
// box (starting the GUI for it) and returns false: the program then ends instead of running on
// as if it saved.
bool UserFoldersUsable(const char* program);
// The same for what a program's own check of its folders found (`problem`, empty when they can
// be used). Without a screen to show a box on, stderr alone says it.
bool FoldersUsable(const char* program, const std::string& problem);
// A start that found the program's last copy still closing after waiting for it says so, on
// stderr and in a box, instead of ending without a word.
void SayStillClosing(const char* program);
// The program's main: starts the GUI, InitInstance, Run when it answered TRUE, ExitInstance.
int RunApplication(CWinApp& app, int argc, char** argv);

}  // namespace platform::ui
