#include "center/center_app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/path_helpers.h"
#include "platform/win/module_path.h"

namespace center {

CCenterApp::CCenterApp(AppSettings& settings, Windows windows)
    : settings_(settings), windows_(std::move(windows)) {}

CCenterApp::~CCenterApp() = default;

bool CCenterApp::InitInstance() {
  // Settings, device and TV-wall files in the settings folder, the default media folders in the
  // data folder (one folder for both under the program-folder override).
  const std::string folder = platform::win::SettingsFolder().string() + "/";
  instance_ = std::make_unique<platform::win::SingleInstanceLock>(folder, kInstanceName);
  if (instance_->state() == platform::win::SingleInstanceLock::State::kHeldByAnEndingCopy) {
    // The last copy was waited for and is still closing: the user is told, not left guessing.
    instance_.reset();
    if (windows_.say_still_closing) windows_.say_still_closing();
    return false;
  }
  if (instance_->state() == platform::win::SingleInstanceLock::State::kHeldByAnother) {
    // The running copy is not disturbed, and this one ends without a word.
    another_copy_runs_ = true;
    instance_.reset();
    return false;
  }
  InitNetwork();
  const bool first_start = !common::IsFileExist(folder + kSettingsFileName);
  const std::vector<std::string> notes =
      LoadConfig(settings_, folder, platform::win::DataFolder().string() + "/");
  if (first_start && !WriteFirstSettings(settings_)) {
    std::fprintf(stderr, "Center: cannot write %s\n", settings_.settings_path.c_str());
  }
  for (const std::string& note : notes) std::fprintf(stderr, "Center: %s\n", note.c_str());
  if (!CheckLogin()) return false;
  if (windows_.run_main_window) windows_.run_main_window(*this, settings_, notes);
  return false;
}

void CCenterApp::MarkEnding() {
  if (instance_) instance_->MarkEnding();
}

int CCenterApp::ExitInstance(const std::vector<std::string>& argv) {
  // The new copy must find the mark free, so it goes before the restart.
  instance_.reset();
  if (!restart_requested_ || argv.empty()) return 0;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);
  // By the executable's own path: the new copy keeps the program's name (a start through
  // /proc/self/exe would be named "exe").
  ::execv(platform::win::ExecutablePath().c_str(), args.data());
  std::perror("Center: restart failed");
  return 1;
}

void CCenterApp::InitNetwork() {
  // A peer that closes its end makes a send fail with EPIPE instead of ending the program.
  ::signal(SIGPIPE, SIG_IGN);
}

bool CCenterApp::CheckLogin() {
  if (settings_.auto_login && IsAutoLoginValid(settings_)) return true;
  return windows_.run_login && windows_.run_login(settings_);
}

}  // namespace center
