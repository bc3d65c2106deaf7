// Center: one running copy, the settings, the login decision, then the live view.
//
//   Center [--camera ADDRESS:PORT]
// --camera opens one camera at start (user "admin", password from CENTER_DEVICE_PASSWORD),
// until the device tree opens the devices of the device file.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "center/app_settings.h"
#include "center/center_app.h"
#include "center/live_view_frame.h"
#include "engine/protocol/protocol.h"
#include "platform/ui/app.h"
#include "platform/ui/common_dialogs.h"

namespace {

struct Options {
  std::string camera_address;
  int camera_port = 0;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--camera") == 0 && i + 1 < argc) {
      const std::string value = argv[++i];
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) return false;
      options->camera_address = value.substr(0, colon);
      options->camera_port = std::atoi(value.c_str() + colon + 1);
      continue;
    }
    return false;
  }
  return true;
}

void OpenCamera(center::CBriefModelDlg& view, const Options& options) {
  if (options.camera_address.empty()) return;
  namespace proto = engine::protocol;
  proto::DeviceRecord record;
  record.device_type = proto::kDeviceTypeIpCam;
  proto::SetText(record.name, options.camera_address);
  proto::SetText(record.address, options.camera_address);
  record.port = options.camera_port;
  proto::SetText(record.user, "admin");
  if (const char* password = std::getenv("CENTER_DEVICE_PASSWORD")) {
    proto::SetText(record.password, password);
  }
  proto::ChannelTable table;
  int pane = -1;
  if (view.ConnectDevice(record, 1, &table, true, &pane) == 0) {
    std::fprintf(stderr, "Center: camera %s:%d could not be opened\n",
                 options.camera_address.c_str(), options.camera_port);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: Center [--camera ADDRESS:PORT]\n");
    return 2;
  }
  platform::ui::EnsureGui();
  CWinApp loop("Center");

  center::CCenterApp::Windows windows;
  windows.run_login = [](center::AppSettings&) {
    // The login dialog belongs to the main window's set; without it only auto-login starts.
    platform::ui::PostMessageBox("请启用自动登录", "提示");
    return false;
  };
  windows.run_main_window = [&](center::CCenterApp&, center::AppSettings& settings,
                                const std::vector<std::string>&) {
    center::LiveViewContext context;
    context.settings = &settings;
    center::CLiveViewFrame frame(context);
    if (!frame.CreateFrame(1024, 768)) return;
    OpenCamera(frame.View(), options);
    loop.Run();
  };

  center::CCenterApp app(center::TheAppSettings(), std::move(windows));
  app.InitInstance();
  std::vector<std::string> args(argv, argv + argc);
  return app.ExitInstance(args);
}
