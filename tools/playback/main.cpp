// Rewindra: plays back the recordings of recorders. One copy runs at a time; a second start
// brings the running copy's window to the front and ends, or, while the last copy is closing,
// waits for it (and says so when it does not go).
//   Rewindra [-c TYPE ADDRESS PORT [USER [PASSWORD]]]
// The suite's programs pass the password in the environment (SUITE_DEVICE_PASSWORD), which is
// read and removed; a password given as an argument is wiped from the argument list at once.

#include <signal.h>

#include <string>
#include <vector>

#include "common/password_handover.h"
#include "platform/ui/app.h"
#include "platform/ui/end_signal.h"
#include "platform/ui/messages.h"
#include "platform/win/single_instance.h"
#include "tools/common/command_line.h"
#include "tools/common/instance_link.h"
#include "tools/common/program_folders.h"
#include "tools/playback/playback_dlg.h"
#include "tools/playback/playback_resources.h"

int main(int argc, char** argv) {
  tools::LoginRecord login =
      tools::ParseCommandLine(std::vector<std::string>(argv, argv + argc));
  tools::ScrubPasswordArgument(argc, argv);
  const std::string handed = common::TakeHandedOverPassword();
  if (login.password.empty()) login.password = handed.substr(0, tools::kPasswordChars);

  if (!platform::ui::UserFoldersUsable("Rewindra")) return 1;
  const tools::ProgramFolders folders = tools::ProgramFolders::OfThisProgram("language");
  const std::filesystem::path& folder = folders.settings;
  // A copy that is closing is waited for; one that runs is brought to the front.
  platform::win::SingleInstanceLock instance(folder, "REWINDRA");
  if (instance.state() == platform::win::SingleInstanceLock::State::kHeldByAnEndingCopy) {
    platform::ui::SayStillClosing("Rewindra");
    return 1;
  }
  if (instance.state() == platform::win::SingleInstanceLock::State::kHeldByAnother) {
    tools::InstanceLink::AskRunningCopyToRaise(folder, "rewindra");
    return 0;
  }
  // A recorder that closes its end makes a send fail instead of ending the program.
  ::signal(SIGPIPE, SIG_IGN);
  platform::ui::EnsureGui();
  CWinApp app("Rewindra");
  playback::CPlaybackDlg dialog(folders, login);
  app.m_pMainWnd = &dialog;
  // From the window's close on, a new start waits for this copy to end.
  app.on_main_window_closing = [&instance] { instance.MarkEnding(); };
  tools::InstanceLink link(folder, "rewindra", [&dialog] {
    platform::ui::PostToGuiThread([&dialog] {
      if (dialog.m_hWnd != nullptr) dialog.SendMessage(playback::res::WM_PLAYBACK_RAISE);
    });
  });
  // Told to end (a logout, `kill`), the program closes as its window does.
  platform::ui::OnEndSignal([&dialog] { dialog.CloseWindow(); });
  dialog.DoModal();
  platform::ui::OnEndSignal(nullptr);
  return 0;
}
