// Center: one running copy, the settings, the login unless auto-login applies, then the main
// window with the device tree of DeviceFile.cfg and the live view, until the user closes it.
// The program folder (settings, device file, P2P library, log) is the executable's folder, or
// SUITE_PROGRAM_FOLDER when that is set.

#include <cstdio>
#include <string>
#include <vector>

#include "center/app_settings.h"
#include "center/center_app.h"
#include "center/center_windows.h"
#include "platform/ui/app.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: Center\n");
    return 2;
  }
  platform::ui::EnsureGui();
  if (!platform::ui::UserFoldersUsable("Center")) return 1;
  CWinApp app_object("Center");
  center::CCenterApp app(center::TheAppSettings(), center::MakeCenterWindows());
  app.InitInstance();
  return app.ExitInstance(std::vector<std::string>(argv, argv + argc));
}
