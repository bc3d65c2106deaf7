// A program made of the application object alone, for tests that need a second process: the
// windows it would run are replaced by lines in "probe.log" in the program folder (and the
// process's name, /proc/self/comm, by a line in "names.log"), and files
// there steer it ("hold": the main window stays open until "release" appears; "restart-once":
// the main window asks for a restart and removes the file; "login-ok": the login succeeds).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "center/center_app.h"
#include "common/path_helpers.h"

namespace {

std::string Folder() { return common::GetModuleFolder(); }

void Log(const std::string& line) { std::ofstream(Folder() + "probe.log", std::ios::app) << line << "\n"; }

bool Exists(const char* name) { return std::filesystem::exists(Folder() + name); }

}  // namespace

int main(int argc, char** argv) {
  center::CCenterApp::Windows windows;
  windows.run_login = [](center::AppSettings&) {
    Log("login");
    return Exists("login-ok");
  };
  windows.run_main_window = [](center::CCenterApp& app, center::AppSettings&,
                               const std::vector<std::string>&) {
    Log("main");
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    std::ofstream(Folder() + "names.log", std::ios::app) << name << "\n";
    if (Exists("hold")) {
      Log("holding");
      for (int i = 0; i < 1000 && !Exists("release"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (Exists("restart-once")) {
      std::filesystem::remove(Folder() + "restart-once");
      app.RequestRestart();
    }
  };
  center::CCenterApp app(center::TheAppSettings(), std::move(windows));
  app.InitInstance();
  if (app.another_copy_runs()) Log("another");
  return app.ExitInstance(std::vector<std::string>(argv, argv + argc));
}
