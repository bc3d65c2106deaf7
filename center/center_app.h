#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "center/app_settings.h"
#include "platform/win/single_instance.h"

namespace center {

// The application object: one running copy, the network set-up, the settings, the login
// decision, then the main window. The two windows it runs are handed in, so the start-up can be
// driven without them.
class CCenterApp {
 public:
  struct Windows {
    // Runs the login dialog modally; true when it ended with OK.
    std::function<bool(AppSettings&)> run_login;
    // Runs the main window modally until it closes.
    std::function<void(CCenterApp&, AppSettings&, const std::vector<std::string>& notes)>
        run_main_window;
    // Tells the user that the last copy, waited for, is still closing.
    std::function<void()> say_still_closing;
  };

  // The name that marks the running copy.
  static constexpr const char* kInstanceName =
      "0xd4df162b,0xaa28,0x87,0xa7,0xe6,0x6a,0x64,0x1ff,0xe,0xb3,0xf4";

  CCenterApp(AppSettings& settings, Windows windows);
  ~CCenterApp();

  // The start-up; false in every case, as the program ends when it returns (the main window
  // has closed, or start-up stopped early).
  bool InitInstance();
  // Releases the running-copy mark; then, when a restart was asked for, replaces this process
  // with a new copy of the program started with `argv` (returns only when that failed).
  int ExitInstance(const std::vector<std::string>& argv);

  // The main window closes: a start from now on waits for this copy to end.
  void MarkEnding();
  // A setting that applies only at the next start changed: start again after the exit.
  void RequestRestart() { restart_requested_ = true; }
  // Told to end, the program ends: a mode chosen meanwhile applies when the user starts it next.
  void CancelRestart() { restart_requested_ = false; }
  bool restart_requested() const { return restart_requested_; }
  // True when start-up stopped because another copy runs.
  bool another_copy_runs() const { return another_copy_runs_; }

  static void InitNetwork();
  bool CheckLogin();

 private:
  AppSettings& settings_;
  Windows windows_;
  std::unique_ptr<platform::win::SingleInstanceLock> instance_;
  bool restart_requested_ = false;
  bool another_copy_runs_ = false;
};

}  // namespace center
