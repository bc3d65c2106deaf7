/*
 * Keeps window timers in one table keyed by window and timer id, touched only on the window
 * thread. Timers fire either from one single-shot Qt timer armed for the earliest due time or,
 * while the virtual clock is on, only when a test advances that clock. Each firing moves the timer
 * one period on before running its procedure or delivering WM_TIMER. Any change to the table must
 * be followed by Reschedule so the Qt timer matches it.
 */
#include "platform/ui/timers.h"

#include <QTimer>
#include <chrono>
#include <map>
#include <memory>

#include "platform/ui/detail/internal.h"
#include "platform/ui/wnd.h"

namespace platform::ui {
namespace {

struct Timer {
  UINT period;
  // Absolute time in ms on whichever clock is active; UseVirtualClock rewrites it when the clock
  // changes.
  std::uint64_t due;
  TIMERPROC proc;
  std::uint64_t order;  // ties fire in the order the timers were set
};

// Window thread only.
std::map<std::pair<HWND, UINT_PTR>, Timer> g_timers;
std::uint64_t g_order = 0;
bool g_virtual = false;
std::uint64_t g_virtual_now = 0;
QTimer* g_driver = nullptr;

std::uint64_t SteadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void Reschedule();

// Fires one timer and moves its next due time on.
void Fire(std::pair<HWND, UINT_PTR> key, std::uint64_t now) {
  auto it = g_timers.find(key);
  if (it == g_timers.end()) return;
  // The procedure is copied and the due time moved before the call, because the callback may kill
  // or reset this very timer and the entry is not touched afterwards.
  const TIMERPROC proc = it->second.proc;
  // A zero period counts as 1 ms, so a timer never stays due at the same instant and
  // AdvanceVirtualClock's loop always ends.
  it->second.due = now + std::max<UINT>(it->second.period, 1);
  CWnd* wnd = detail::LookupWindow(key.first);
  // A timer whose window no longer exists is dropped here instead of firing.
  if (wnd == nullptr) {
    g_timers.erase(it);
    return;
  }
  if (proc != nullptr) {
    proc(key.first, WM_TIMER, key.second, static_cast<DWORD>(now));
  } else {
    detail::Deliver(wnd, WM_TIMER, key.second, 0);
  }
}

// The earliest timer due at or before the limit.
bool NextDue(std::uint64_t limit, std::pair<HWND, UINT_PTR>* key, std::uint64_t* due) {
  bool found = false;
  std::uint64_t best_order = 0;
  for (const auto& [k, t] : g_timers) {
    if (t.due > limit) continue;
    // On equal due times the lower order, the timer set first, wins.
    if (!found || t.due < *due || (t.due == *due && t.order < best_order)) {
      found = true;
      *key = k;
      *due = t.due;
      best_order = t.order;
    }
  }
  return found;
}

void FireDueReal() {
  const std::uint64_t now = SteadyMs();
  // Each timer fires at most once per pass, as the window system coalesces late ticks.
  std::vector<std::pair<HWND, UINT_PTR>> due;
  for (const auto& [k, t] : g_timers) {
    if (t.due <= now) due.push_back(k);
  }
  for (const auto& k : due) Fire(k, now);
  Reschedule();
}

void Reschedule() {
  if (g_virtual) {
    if (g_driver != nullptr) g_driver->stop();
    return;
  }
  if (g_timers.empty()) {
    if (g_driver != nullptr) g_driver->stop();
    return;
  }
  if (g_driver == nullptr) {
    g_driver = new QTimer;  // lives with the window thread
    g_driver->setSingleShot(true);
    QObject::connect(g_driver, &QTimer::timeout, [] { FireDueReal(); });
  }
  std::uint64_t earliest = UINT64_MAX;
  for (const auto& [k, t] : g_timers) earliest = std::min(earliest, t.due);
  const std::uint64_t now = SteadyMs();
  // An overdue timer gives a delay of 0; the delay is capped at 2^30 ms so the cast to int cannot
  // overflow.
  g_driver->start(static_cast<int>(earliest > now ? std::min<std::uint64_t>(earliest - now, 1u << 30) : 0));
}

UINT_PTR SetOnGuiThread(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (detail::LookupWindow(hwnd) == nullptr) return 0;
  const std::uint64_t now = NowMs();
  // Setting an id that already exists replaces it, restarting its period and giving it a new place
  // among ties.
  g_timers[{hwnd, id}] = Timer{elapse, now + std::max<UINT>(elapse, 1), proc, g_order++};
  Reschedule();
  return id == 0 ? 1 : id;
}

BOOL KillOnGuiThread(HWND hwnd, UINT_PTR id) {
  const bool erased = g_timers.erase({hwnd, id}) > 0;
  Reschedule();
  return erased ? TRUE : FALSE;
}

}  // namespace

std::uint64_t NowMs() { return g_virtual ? g_virtual_now : SteadyMs(); }

namespace detail {

void KillAllTimers(HWND hwnd) {
  for (auto it = g_timers.begin(); it != g_timers.end();) {
    it = it->first.first == hwnd ? g_timers.erase(it) : std::next(it);
  }
  Reschedule();
}

void UseVirtualClock(bool on) {
  if (on == g_virtual) return;
  const std::uint64_t real = SteadyMs();
  g_virtual = on;
  g_virtual_now = 0;
  // Pending timers keep their remaining time on the new clock.
  for (auto& [k, t] : g_timers) {
    // Switching on: a timer due 250 ms from now on the steady clock becomes due at 250 on the
    // virtual clock, which restarts at 0.
    t.due = on ? (t.due > real ? t.due - real : 0) : real + t.due;
  }
  Reschedule();
}

void AdvanceVirtualClock(std::uint64_t ms) {
  const std::uint64_t target = g_virtual_now + ms;
  std::pair<HWND, UINT_PTR> key;
  std::uint64_t due = 0;
  while (NextDue(target, &key, &due)) {
    // max keeps the clock from going back for a timer that is already overdue. Example: periods
    // 300 and 1000 set at 0, advancing 999, fire at 300, 600 and 900 and leave 1000 pending.
    g_virtual_now = std::max(g_virtual_now, due);
    Fire(key, g_virtual_now);
  }
  g_virtual_now = target;
}

}  // namespace detail
}  // namespace platform::ui

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (platform::ui::OnGuiThread()) return platform::ui::SetOnGuiThread(hwnd, id, elapseMs, proc);
  if (!IsWindow(hwnd)) return 0;
  // The id is returned before the set runs; if the window is gone by then, SetOnGuiThread sets
  // nothing.
  platform::ui::PostToGuiThread([=] { platform::ui::SetOnGuiThread(hwnd, id, elapseMs, proc); });
  return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  if (platform::ui::OnGuiThread()) return platform::ui::KillOnGuiThread(hwnd, id);
  // Carried out by the window thread, which owns the timers; a tick already being handled there
  // may still arrive.
  return platform::ui::PostToGuiThread([=] { platform::ui::KillOnGuiThread(hwnd, id); }) ? TRUE : FALSE;
}
