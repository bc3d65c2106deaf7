#include "platform/ui/end_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <utility>
#include <vector>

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

// Window thread: the read end and its notifier (the application object's, which ends it), the
// close they run, whether a signal came, and the nested loops of the layer that run now
// (outermost first).
struct EndSignalWatch {
  int read_end = -1;
  QPointer<QSocketNotifier> notifier;
  std::function<void()> close;
  bool told_to_end = false;
  std::vector<detail::EndableLoop*> loops;
};

EndSignalWatch& Watch() {
  static EndSignalWatch watch;
  return watch;
}

// The nested loops end first, innermost first: the program's close ends its main loop, which a
// nested loop would otherwise hold until its window was answered. Each leaves the list before
// it is ended (its own end returns only once this handler has).
void EndNestedLoops(EndSignalWatch& w) {
  while (!w.loops.empty()) {
    detail::EndableLoop* innermost = w.loops.back();
    w.loops.pop_back();
    innermost->End();
  }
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
    w.told_to_end = true;
    EndNestedLoops(w);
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

bool ToldToEnd() {
  detail::RequireGuiThread("ToldToEnd");
  return Watch().told_to_end;
}

namespace detail {

EndableLoop::EndableLoop(std::function<void()> end) : end_(std::move(end)) {
  RequireGuiThread("a nested loop");
  Watch().loops.push_back(this);
}

EndableLoop::~EndableLoop() { std::erase(Watch().loops, this); }

void EndableLoop::End() {
  // Whatever the loop's end does, it runs once.
  if (const std::function<void()> end = std::exchange(end_, nullptr)) end();
}

void ForgetToldToEnd() { Watch().told_to_end = false; }

}  // namespace detail
}  // namespace platform::ui
