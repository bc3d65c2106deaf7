// Center as the program runs (its own windows, every box and menu real), with a hand on them for
// the tests of what it does when told to end. Each start writes "main" to probe.log in the
// program folder. Once the camera in the first pane plays, the hand records it through the pane's
// menu (录像), then opens the box the argument names as a user opens it and writes "open" once the
// box shows:
//   about      the window menu's 关于
//   add-group  设置, the device page, 增加组
//   mode       设置, the software page, 改变模式, 集中管理模式 (the notice that Center starts again)
// The box is left open.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

#include "center/app_settings.h"
#include "center/center_app.h"
#include "center/center_windows.h"
#include "center/container_live_view.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/mainwin/main_layout.h"
#include "center/resources/container_resources.h"
#include "center/settings/config_dlg.h"
#include "center/settings/device_page_resources.h"
#include "center/settings/settings_resources.h"
#include "common/path_helpers.h"
#include "engine/render/video_render.h"
#include "platform/ui/app.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"

namespace {

namespace test = platform::ui::test;

void Log(const std::string& line) {
  std::ofstream(common::GetModuleFolder() + "probe.log", std::ios::app) << line << "\n";
}

// A click whose handler may run a nested loop: given from the window thread's queue, so that the
// hand's own ticks go on inside that loop.
void PostClick(CWnd* window) {
  if (window == nullptr) return;
  const HWND hwnd = window->m_hWnd;
  platform::ui::PostToGuiThread([hwnd] { test::Click(hwnd, 4, 4); });
}

void PostTabClick(CWnd& dialog, UINT tab_control, int tab) {
  auto* tabs = static_cast<CTabCtrl*>(dialog.GetDlgItem(static_cast<int>(tab_control)));
  RECT r{};
  tabs->GetItemRect(tab, &r);
  const HWND hwnd = tabs->m_hWnd;
  platform::ui::PostToGuiThread(
      [hwnd, r] { test::Click(hwnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2); });
}

bool CaptionShows(const char* caption) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == QString::fromUtf8(caption)) return true;
  }
  return false;
}

bool ModeNoticeShows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr && box->isVisible() && box->text().startsWith(QString::fromUtf8("软件将会重新启动"))) {
      return true;
    }
  }
  return false;
}

const char* TemplateCaption(UINT id) {
  const platform::ui::DialogTemplate* t = platform::ui::FindDialog(id);
  return t != nullptr && t->caption != nullptr ? t->caption : "";
}

// The hand: one step at a time, each when what it waits for is there, on a timer of the window
// thread (which ticks inside every nested loop).
class Hand {
 public:
  explicit Hand(std::string box) : box_(std::move(box)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(20);
  }

 private:
  center::CCenterDlg* Main() const {
    auto* main = dynamic_cast<center::CCenterDlg*>(AfxGetMainWnd());
    return main != nullptr && main->IsWindowVisible() ? main : nullptr;
  }

  void Tick() {
    center::CCenterDlg* main = Main();
    if (main == nullptr) return;
    auto* live = dynamic_cast<center::ContainerLiveView*>(main->live_view());
    if (live == nullptr) return;
    center::CBriefModelDlg& view = live->container();
    switch (step_) {
      case 0: {  // the camera plays: its pane's menu, 录像
        const auto channel = view.ChannelOfPane(0);
        if (channel == nullptr || !channel->IsRunning()) return;
        const auto r = view.Renderer()->PaneRect(0);
        const HWND area = view.VideoArea().m_hWnd;
        platform::ui::PostToGuiThread([area, r] {
          test::RightClick(area, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        });
        ++step_;
        return;
      }
      case 1: {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) {
          if (action->data().toUInt() != center::res::kCmdRecord) continue;
          menu->setActiveAction(action);
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
          QApplication::sendEvent(menu, &press);
        }
        ++step_;
        return;
      }
      case 2: {  // recording: the box is opened
        const auto channel = view.ChannelOfPane(0);
        if (channel == nullptr || !channel->IsRecording()) return;
        if (box_ == "about") {
          main->PostMessage(WM_SYSCOMMAND, center::kSysCmdAbout, 0);
        } else {
          PostClick(main->GetDlgItem(center::kSettingsButtonId));
        }
        ++step_;
        return;
      }
      case 3: {
        auto* settings = dynamic_cast<center::CConfigDlg*>(main->settings_dialog());
        if (box_ == "about") {
          // Opened already.
        } else if (settings == nullptr || !settings->IsWindowVisible()) {
          return;
        } else if (box_ == "add-group") {
          PostTabClick(*settings, center::res::kConfigTab, center::CConfigDlg::kDeviceTab);
          PostClick(settings->device_page().GetDlgItem(center::res::kDevAddGroup));
        } else {
          PostTabClick(*settings, center::res::kConfigTab, center::CConfigDlg::kSoftwareTab);
          PostClick(settings->soft_page().GetDlgItem(center::res::kSoftChangeMode));
          PostClick(settings->soft_page().GetDlgItem(center::res::kSoftCentralMode));
        }
        ++step_;
        return;
      }
      case 4: {
        const bool shows = box_ == "about"       ? CaptionShows(TemplateCaption(center::res::kAboutDialog))
                           : box_ == "add-group" ? CaptionShows(TemplateCaption(center::res::kAddGroupDialog))
                                                 : ModeNoticeShows();
        if (!shows) return;
        Log("open");
        timer_.stop();
        ++step_;
        return;
      }
      default: return;
    }
  }

  std::string box_;
  QTimer timer_;
  int step_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::ui::EnsureGui();
  CWinApp app_object("Center");
  Log("main");
  Hand hand(argv[1]);
  center::CCenterApp app(center::TheAppSettings(), center::MakeCenterWindows());
  app.InitInstance();
  return app.ExitInstance(std::vector<std::string>(argv, argv + argc));
}
