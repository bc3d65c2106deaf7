#include "center/center_windows.h"

#include "center/container_live_view.h"
#include "center/login_dlg.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "platform/ui/app.h"

namespace center {

CCenterApp::Windows MakeCenterWindows(LiveViewContext base) {
  CCenterApp::Windows windows;
  windows.run_login = [](AppSettings& settings) {
    CLoginDlg login(settings);
    return login.DoModal() == IDOK;
  };
  windows.run_main_window = [base](CCenterApp&, AppSettings& settings,
                                   const std::vector<std::string>&) {
    RegisterCenterResources();
    CCenterDlg main_window(settings, MakeCenterViews(settings, base));
    CWinApp* app = AfxGetApp();
    if (app != nullptr) app->m_pMainWnd = &main_window;
    main_window.DoModal();
    if (app != nullptr) app->m_pMainWnd = nullptr;
  };
  return windows;
}

}  // namespace center
