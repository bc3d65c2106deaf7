#include "center/center_windows.h"

#include "center/container_live_view.h"
#include "center/login_dlg.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/settings/config_dlg.h"
#include "center/tvwall/tv_wall_dlg.h"
#include "platform/ui/app.h"
#include "platform/ui/end_signal.h"

namespace center {

CCenterApp::Windows MakeCenterWindows(LiveViewContext base) {
  CCenterApp::Windows windows;
  windows.run_login = [](AppSettings& settings) {
    CLoginDlg login(settings);
    return login.DoModal() == IDOK;
  };
  windows.say_still_closing = [] { platform::ui::SayStillClosing("Center"); };
  windows.run_main_window = [base](CCenterApp& center_app, AppSettings& settings,
                                          const std::vector<std::string>&) {
    RegisterCenterResources();
    CCenterDlg::Views views = MakeCenterViews(settings, base);
    // A new management mode applies only from the next start: the main window ends and the
    // program starts again once the running-copy mark is released.
    views.make_settings = [&center_app, &settings](CCenterDlg& main) -> std::unique_ptr<CWnd> {
      return MakeConfigDialog(settings, main, [&center_app] { center_app.RequestRestart(); });
    };
    views.make_tv_wall = [&settings](CCenterDlg& main) -> std::unique_ptr<TvWallView> {
      auto wall = std::make_unique<tvwall::CTvWallDlg>(
          settings, tvwall::TvWallOptions{.log = main.log()});
      if (!wall->Create(&main)) return nullptr;
      // Hidden until the TV-wall button shows it, also when the main window is shown after it.
      wall->ShowWindow(SW_HIDE);
      return wall;
    };
    CCenterDlg main_window(settings, std::move(views));
    CWinApp* app = AfxGetApp();
    if (app != nullptr) {
      app->m_pMainWnd = &main_window;
      // From the window's close on, a new start waits for this copy to end.
      app->on_main_window_closing = [&center_app] { center_app.MarkEnding(); };
    }
    main_window.DoModal();
    if (app != nullptr) {
      app->m_pMainWnd = nullptr;
      app->on_main_window_closing = nullptr;
    }
    if (platform::ui::ToldToEnd()) center_app.CancelRestart();
  };
  return windows;
}

}  // namespace center
