// Center's application object with only the settings dialog as its main window, for the test of
// a mode change: each start writes "main mode=N" to probe.log in the program folder; in simple
// mode it ticks "改变模式" and picks the central management mode on the software page, as a user
// would, and the dialog's request to start again goes to the application object.
#include <fstream>
#include <string>
#include <vector>

#include "center/center_app.h"
#include "center/settings/config_dlg.h"
#include "center/settings/settings_resources.h"
#include "common/path_helpers.h"
#include "platform/ui/app.h"
#include "platform/ui/test_hooks.h"

namespace {

namespace test = platform::ui::test;

void Log(const std::string& line) {
  std::ofstream(common::GetModuleFolder() + "probe.log", std::ios::app) << line << "\n";
}

void Click(CWnd* window) {
  test::Click(window->m_hWnd, 4, 4);
  test::ProcessEventsUntilIdle();
}

void ChooseCentralMode(center::CCenterApp& app, center::AppSettings& settings) {
  test::UiTestScope ui;  // answers the notice that the program starts again
  center::CConfigDlg dialog(settings, nullptr, [&app] {
    Log("restart asked");
    app.RequestRestart();
  });
  if (!dialog.Create()) return;
  dialog.ShowWindow(SW_SHOW);
  auto* tabs = static_cast<CTabCtrl*>(dialog.GetDlgItem(center::res::kConfigTab));
  RECT tab{};
  tabs->GetItemRect(center::CConfigDlg::kSoftwareTab, &tab);
  test::Click(tabs->m_hWnd, (tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
  test::ProcessEventsUntilIdle();
  center::CSoftSetDlg& page = dialog.soft_page();
  Click(page.GetDlgItem(center::res::kSoftChangeMode));
  Click(page.GetDlgItem(center::res::kSoftCentralMode));
}

}  // namespace

int main(int argc, char** argv) {
  CWinApp app_object("Center");
  center::CCenterApp::Windows windows;
  windows.run_login = [](center::AppSettings&) { return true; };
  windows.run_main_window = [](center::CCenterApp& app, center::AppSettings& settings,
                               const std::vector<std::string>&) {
    Log("main mode=" + std::to_string(settings.manage_mode));
    if (settings.manage_mode == 0) ChooseCentralMode(app, settings);
  };
  center::CCenterApp app(center::TheAppSettings(), std::move(windows));
  app.InitInstance();
  return app.ExitInstance(std::vector<std::string>(argv, argv + argc));
}
