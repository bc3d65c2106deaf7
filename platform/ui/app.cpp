#include "platform/ui/app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QThread>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/common_dialogs.h"
#include "platform/ui/detail/internal.h"
#include "platform/ui/resources.h"
#include "platform/win/module_path.h"
#include "platform/win/toolkit_runtime.h"
#include "platform/win/verbose.h"

namespace {
CWinApp* g_app = nullptr;
int g_argc = 1;
char g_arg0[] = "suite";
char* g_argv_default[] = {g_arg0, nullptr};
char** g_argv = g_argv_default;
// The toolkit's texts in the program's language, once per application object.
void LoadToolkitTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app->property("suite.translated").toBool()) return;
  app->setProperty("suite.translated", true);
  const QLocale language(QString::fromLatin1(platform::ui::kProgramLanguage));
  auto* translator = new QTranslator(app);
  if (translator->load(language, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    std::fprintf(stderr, "platform/ui: no toolkit translations for %s; its texts stay English\n",
                 platform::ui::kProgramLanguage);
    delete translator;
  }
}

}  // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName != nullptr ? appName : "") {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::Run() {
  platform::ui::EnsureGui();
  QApplication::exec();
  return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const { return platform::ui::IconHandle(id); }

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app != nullptr ? g_app->m_pMainWnd : nullptr; }

void PostQuitMessage(int exitCode) {
  if (g_app != nullptr) g_app->exit_code_ = exitCode;
  platform::ui::PostToGuiThread([exitCode] { QCoreApplication::exit(exitCode); });
}

namespace platform::ui {
namespace {

QtMessageHandler g_next_handler = nullptr;

// The toolkit's note that the session has no runtime folder (a plain console or a service
// start) says nothing the user can act on; it is shown only when verbose notes are asked for.
void DropStartNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && text.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR")))
    return;
  if (g_next_handler != nullptr) g_next_handler(type, context, text);
}

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

bool ScreenNamed() {
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

void QuietenStartNotes() {
  if (platform::win::Verbose() || g_next_handler != nullptr) return;
  g_next_handler = qInstallMessageHandler(DropStartNotes);
}

}  // namespace

void EnsureGui() {
  if (QApplication::instance() == nullptr) {
    QuietenStartNotes();
    // Without a session's runtime folder Qt would make one in the shared /tmp.
    if (const std::string problem = platform::win::GiveToolkitRuntimeFolder();
        !problem.empty() && platform::win::Verbose()) {
      std::fprintf(stderr, "no private runtime folder for Qt: %s\n", problem.c_str());
    }
    // Lives for the rest of the process: windows and fonts may be touched until exit.
    new QApplication(g_argc, g_argv);
  }
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
    std::fprintf(stderr, "platform/ui: the GUI is used from a thread other than its own\n");
    std::abort();
  }
  QApplication::setQuitOnLastWindowClosed(false);
  LoadToolkitTranslations();
  if (detail::StartMessagePump()) {
    // An application made by someone else may go first; senders waiting on it are released.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { detail::StopMessagePump(); });
  }
}

bool UserFoldersUsable(const char* program) {
  return FoldersUsable(program, platform::win::CheckUserFolders());
}

bool FoldersUsable(const char* program, const std::string& problem) {
  if (problem.empty()) return true;
  std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
  // A start from a console without a screen (a registration) has only stderr to say it on.
  if (QApplication::instance() == nullptr && !ScreenNamed()) return false;
  EnsureGui();
  AfxMessageBox(std::string(program) + ": 无法保存设置和数据。\n" + problem, MB_OK | MB_ICONERROR);
  return false;
}

void SayStillClosing(const char* program) {
  const std::string text = std::string(program) + " 仍在关闭，请稍后再启动。";
  std::fprintf(stderr, "%s\n", text.c_str());
  if (QApplication::instance() == nullptr && !ScreenNamed()) return;
  EnsureGui();
  AfxMessageBox(text, MB_OK | MB_ICONINFORMATION);
}

int RunApplication(CWinApp& app, int argc, char** argv) {
  if (QApplication::instance() == nullptr) {
    g_argc = argc;
    g_argv = argv;
  }
  EnsureGui();
  if (!app.InitInstance()) return app.ExitInstance();
  return app.Run();
}

}  // namespace platform::ui
