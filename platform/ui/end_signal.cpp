#include "platform/ui/end_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>

#include "platform/ui/detail/internal.h"

namespace platform::ui {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The pipe's write end, the one thing the handler touches: written once before any handler is
// installed, never closed.
int g_end_signal_pipe = -1;

void OnSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  // A full pipe already holds a wake-up for the window thread.
  [[maybe_unused]] const ssize_t written = ::write(g_end_signal_pipe, &byte, 1);
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : kSignals) ::sigaction(s, &action, nullptr);
}

// Modal windows end first: the program's close ends its main loop, which a nested loop would
// otherwise hold until its window was answered.
void CloseModalWindows() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->isModal()) w->close();
  }
}

// Window thread: the read end and its notifier (the application object's, which ends it), and
// the close they run.
struct EndSignalWatch {
  int read_end = -1;
  QPointer<QSocketNotifier> notifier;
  std::function<void()> close;
};

EndSignalWatch& Watch() {
  static EndSignalWatch watch;
  return watch;
}

bool OpenPipe(EndSignalWatch& watch) {
  if (watch.notifier) return true;
  if (watch.read_end < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    watch.read_end = ends[0];
    g_end_signal_pipe = ends[1];
  }
  watch.notifier = new QSocketNotifier(watch.read_end, QSocketNotifier::Read, qApp);
  QObject::connect(watch.notifier, &QSocketNotifier::activated, [] {
    EndSignalWatch& w = Watch();
    char bytes[16];
    while (::read(w.read_end, bytes, sizeof bytes) > 0) {
    }
    if (!w.close) return;
    CloseModalWindows();
    // A copy: the close may replace the watch's own.
    const std::function<void()> close = w.close;
    close();
  });
  return true;
}

}  // namespace

void OnEndSignal(std::function<void()> close) {
  detail::RequireGuiThread("OnEndSignal");
  EndSignalWatch& watch = Watch();
  if (!close) {
    SetAction(SIG_DFL);
    watch.close = nullptr;
    return;
  }
  if (!OpenPipe(watch)) return;
  watch.close = std::move(close);
  SetAction(OnSignal);
}

}  // namespace platform::ui
