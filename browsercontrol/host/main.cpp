// vantor-host: plays the part of the browser page that embeds the control. It finds the control's
// library through the registration store, makes the control with a client site that knows the
// page's address, and shows it in a window of its own.
//
//   vantor-host [--page http://127.0.0.1:8080/] [--size WxH] [--screenshot FILE [--delay S]]
//               [--no-browser]  (a container that offers no browser: the page's address is unknown)
//
// Without --page the host is a browser showing no page: the control gets an empty address and
// its connect dialog starts with an empty one (as started from the desktop menu).
//   vantor-host --regserver [LIBRARY] | --unregserver [LIBRARY]
//
// Without LIBRARY, registration uses libvantor.so beside this program.

#include <unistd.h>

#include <QApplication>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "browsercontrol/host/end_signal_route.h"
#include "browsercontrol/host/host_site.h"
#include "browsercontrol/vantor_folders.h"
#include "browsercontrol/vantor_ids.h"
#include "platform/com/class_objects.h"
#include "platform/com/registration_store.h"
#include "platform/ui/app.h"
#include "platform/ui/win_types.h"
#include "platform/win/verbose.h"

namespace {

using namespace platform::com;

struct Options {
  std::string page;
  bool no_browser = false;
  int width = 1010;
  int height = 640;
  std::string screenshot;
  int delay_s = 2;
  enum class Action { kShow, kRegister, kUnregister } action = Action::kShow;
  std::string library;
};

std::filesystem::path OwnFolder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string value;
    if (a == "--page") {
      if (!next(&o->page)) return false;
    } else if (a == "--no-browser") {
      o->no_browser = true;
    } else if (a == "--size") {
      if (!next(&value) || std::sscanf(value.c_str(), "%dx%d", &o->width, &o->height) != 2) return false;
    } else if (a == "--screenshot") {
      if (!next(&o->screenshot)) return false;
    } else if (a == "--delay") {
      if (!next(&value)) return false;
      o->delay_s = std::atoi(value.c_str());
    } else if (a == "--regserver" || a == "--unregserver") {
      o->action = a == "--regserver" ? Options::Action::kRegister : Options::Action::kUnregister;
      if (i + 1 < argc && argv[i + 1][0] != '-') o->library = argv[++i];
    } else {
      return false;
    }
  }
  return o->width > 0 && o->height > 0;
}

int Register(const Options& o) {
  std::filesystem::path library = o.library.empty() ? OwnFolder() / "libvantor.so" : std::filesystem::path(o.library);
  std::error_code error;
  library = std::filesystem::absolute(library, error);
  const char* entry = o.action == Options::Action::kRegister ? "DllRegisterServer" : "DllUnregisterServer";
  auto fn = reinterpret_cast<DllRegisterServerFn>(LibraryEntryPoint(library, entry));
  if (fn == nullptr) {
    std::fprintf(stderr, "vantor-host: %s has no %s\n", library.c_str(), entry);
    return 1;
  }
  const HRESULT hr = fn();
  // Success is said only when asked for; a failure always.
  if (FAILED(hr)) {
    std::fprintf(stderr, "vantor-host: %s of %s: 0x%08X\n", entry, library.c_str(),
                 static_cast<unsigned>(hr));
  } else if (platform::win::Verbose()) {
    std::printf("%s: 0x%08X\n", entry, static_cast<unsigned>(hr));
  }
  return SUCCEEDED(hr) ? 0 : 1;
}

// The page's area: the control's window fills it, and follows its size.
class Container : public QWidget {
 public:
  void Embed(IOleInPlaceObject* object) { object_ = object; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (object_ == nullptr) return;
    const RECT r{0, 0, event->size().width(), event->size().height()};
    object_->SetObjectRects(&r, &r);
  }

 private:
  IOleInPlaceObject* object_ = nullptr;
};

int Show(const Options& o) {
  // The suite's own start: the toolkit's notes a normal start keeps to itself stay quiet.
  platform::ui::EnsureGui();
  // Told to end (a logout, `kill`), from the start on: the control closes below as when its
  // window is closed, and its recordings with it.
  int code = 0;
  const vantor_host::EndSignalRoute end_signal_route(code);
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(vantor::kControlClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    std::fprintf(stderr, "vantor-host: the control is not registered or cannot be loaded (0x%08X); "
                 "run vantor-host --regserver first\n", static_cast<unsigned>(hr));
    return 1;
  }
  IOleObject* control = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) {
    std::fprintf(stderr, "vantor-host: the control could not be made (0x%08X)\n", static_cast<unsigned>(hr));
    factory->Release();
    return 1;
  }
  Container window;
  window.setWindowTitle(QString::fromStdString(o.page.empty() ? "vantor" : "vantor " + o.page));
  window.resize(o.width, o.height);
  window.show();
  auto* site = new vantor_host::ClientSite(Utf8ToUtf16(o.page), !o.no_browser);
  // The site goes first: the control reads the page's address while it makes its window.
  control->SetClientSite(site);
  const RECT position{0, 0, o.width, o.height};
  hr = control->DoVerb(OLEIVERB_INPLACEACTIVATE, site, reinterpret_cast<NATIVEWINDOW>(&window), &position);
  IOleInPlaceObject* in_place = nullptr;
  if (FAILED(hr)) {
    std::fprintf(stderr, "vantor-host: the control refused to be shown (0x%08X)\n", static_cast<unsigned>(hr));
    code = 1;
  } else {
    if (SUCCEEDED(control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&in_place)))) {
      window.Embed(in_place);
    }
    if (!o.screenshot.empty()) {
      QTimer::singleShot(o.delay_s * 1000, &window, [&] {
        const bool saved = window.grab().save(QString::fromStdString(o.screenshot));
        std::printf("screenshot %s: %s\n", o.screenshot.c_str(), saved ? "saved" : "failed");
        code = saved ? 0 : 1;
        // exit, not quit: quit asks the windows first, and a dialog may refuse to close.
        QCoreApplication::exit(code);
      });
    }
    QObject::connect(qApp, &QApplication::lastWindowClosed, qApp, &QApplication::quit);
    QApplication::exec();
  }
  window.Embed(nullptr);
  if (in_place != nullptr) in_place->Release();
  control->Close(OLECLOSE_NOSAVE);
  control->Release();
  site->Release();
  factory->Release();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: vantor-host [--page URL] [--size WxH] [--screenshot FILE [--delay S]]\n"
                 "                   [--no-browser]\n"
                 "       vantor-host --regserver [LIBRARY] | --unregserver [LIBRARY]\n");
    return 2;
  }
  // As the suite's other programs do: a folder it cannot keep its files in is named, and it ends
  // rather than run on without saving; so is a registration store it would refuse. Registering
  // needs only the registration store.
  const bool show = options.action == Options::Action::kShow;
  const std::string problem = show ? vantor::PrepareFolders() : RegistrationStore::PrepareDefaultStore();
  if (!platform::ui::FoldersUsable("vantor-host", problem)) return 1;
  return show ? Show(options) : Register(options);
}
