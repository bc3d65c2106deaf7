#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/ui/detail/internal.h"

namespace platform::ui {
namespace {

// ---- handle table ----------------------------------------------------------------------------
// Guards the map from handle to window object and the handle counter.
std::mutex g_table_mutex;
std::unordered_map<std::uintptr_t, CWnd*> g_table;
std::uintptr_t g_next_handle = 0x10000;

std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

// ---- senders waiting for the window thread ---------------------------------------------------
enum class SendStage { kPending, kRunning, kDone, kAbandoned };
struct SendState {
  SendStage stage = SendStage::kPending;
  LRESULT result = 0;
  // The sender's stop flag, if it has one: read under g_send_mutex while the sender waits.
  const std::atomic<bool>* sender_stop = nullptr;
};
// Guards every SendState's stage and result, and whether the pump runs.
std::mutex g_send_mutex;
std::condition_variable g_send_cv;
bool g_pump_running = false;

thread_local const std::atomic<bool>* t_stop_flag = nullptr;

bool SenderStopping() { return t_stop_flag != nullptr && t_stop_flag->load(); }

// ---- the pump --------------------------------------------------------------------------------
const QEvent::Type kPostedEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct PostedEvent : QEvent {
  PostedEvent() : QEvent(kPostedEventType) {}
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::function<LRESULT()> task;        // a task in place of a message
  std::shared_ptr<SendState> send;      // set for a waiting sender
};

std::atomic<int> g_pending_posted{0};
// Posters release and the pump acquires, so that an event's fields are visibly handed over even
// to race checkers that cannot see inside Qt's own queue lock.
std::atomic<std::uint64_t> g_handoff{0};

class MessagePump : public QObject {
 public:
  bool event(QEvent* e) override {
    g_handoff.load(std::memory_order_acquire);
    if (e->type() != kPostedEventType) return QObject::event(e);
    auto* posted = static_cast<PostedEvent*>(e);
    g_pending_posted.fetch_sub(1);
    Handle(*posted);
    return true;
  }

 private:
  static void Handle(PostedEvent& posted) {
    if (posted.send) {
      std::lock_guard<std::mutex> lock(g_send_mutex);
      if (posted.send->stage == SendStage::kAbandoned) return;
      // A sender told to stop before its message is taken gets 0, whether or not it has woken
      // to say so yet: a stopped worker's message never reaches the window.
      if (posted.send->sender_stop != nullptr && posted.send->sender_stop->load()) {
        posted.send->stage = SendStage::kAbandoned;
        g_send_cv.notify_all();
        return;
      }
      posted.send->stage = SendStage::kRunning;
    }
    LRESULT result = 0;
    if (posted.task) {
      result = posted.task();
    } else if (CWnd* wnd = detail::LookupWindow(posted.hwnd)) {
      result = detail::Deliver(wnd, posted.msg, posted.wParam, posted.lParam);
    }
    if (posted.send) {
      std::lock_guard<std::mutex> lock(g_send_mutex);
      posted.send->stage = SendStage::kDone;
      posted.send->result = result;
      g_send_cv.notify_all();
    }
  }
};

// Guards the pump pointer, so that no thread posts to a pump being deleted.
std::mutex g_pump_mutex;
MessagePump* g_pump = nullptr;
std::atomic<std::thread::id> g_gui_thread{};

bool Enqueue(std::unique_ptr<PostedEvent> event) {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  if (g_pump == nullptr) return false;
  g_pending_posted.fetch_add(1);
  g_handoff.fetch_add(1, std::memory_order_release);
  QCoreApplication::postEvent(g_pump, event.release());
  return true;
}

// Waits for the window thread to finish a queued send; abandons it when the window goes, the
// sender is being stopped, or the pump stops, so the handler never sees a sender that has left.
LRESULT AwaitSend(const std::shared_ptr<SendState>& state, HWND hwnd) {
  std::unique_lock<std::mutex> lock(g_send_mutex);
  for (;;) {
    if (state->stage == SendStage::kDone) return state->result;
    if (state->stage == SendStage::kAbandoned) return 0;  // the pump found the sender stopped
    if (state->stage == SendStage::kPending &&
        (SenderStopping() || !g_pump_running || (hwnd != nullptr && !detail::WindowExists(hwnd)))) {
      state->stage = SendStage::kAbandoned;
      return 0;
    }
    g_send_cv.wait(lock);
  }
}

}  // namespace

bool OnGuiThread() { return std::this_thread::get_id() == g_gui_thread.load(); }

bool PostToGuiThread(std::function<void()> task) {
  auto event = std::make_unique<PostedEvent>();
  event->task = [t = std::move(task)]() -> LRESULT {
    t();
    return 0;
  };
  return Enqueue(std::move(event));
}

LRESULT CallOnGuiThread(std::function<LRESULT()> fn) {
  if (OnGuiThread()) return fn();
  if (SenderStopping()) return 0;
  auto event = std::make_unique<PostedEvent>();
  event->task = std::move(fn);
  auto state = std::make_shared<SendState>();
  state->sender_stop = t_stop_flag;
  event->send = state;
  if (!Enqueue(std::move(event))) return 0;
  return AwaitSend(state, nullptr);
}

void StopFlag::Set() {
  set_.store(true);
  WakeWaitingSenders();
}

StopFlagScope::StopFlagScope(const std::atomic<bool>& flag) : previous_(t_stop_flag) {
  t_stop_flag = &flag;
}

StopFlagScope::~StopFlagScope() { t_stop_flag = previous_; }

void WakeWaitingSenders() {
  std::lock_guard<std::mutex> lock(g_send_mutex);
  g_send_cv.notify_all();
}

namespace detail {

HWND RegisterWindow(CWnd* wnd) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  const std::uintptr_t key = g_next_handle;
  g_next_handle += 4;
  g_table.emplace(key, wnd);
  return reinterpret_cast<HWND>(key);
}

void RebindWindow(HWND hwnd, CWnd* wnd) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_table.find(Key(hwnd));
  if (it != g_table.end()) it->second = wnd;
}

void UnregisterWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    g_table.erase(Key(hwnd));
  }
  WakeWaitingSenders();
}

CWnd* LookupWindow(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = g_table.find(Key(hwnd));
  return it == g_table.end() ? nullptr : it->second;
}

bool WindowExists(HWND hwnd) { return LookupWindow(hwnd) != nullptr; }

std::vector<HWND> LiveWindows() {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  std::vector<HWND> all;
  all.reserve(g_table.size());
  for (const auto& [key, wnd] : g_table) all.push_back(reinterpret_cast<HWND>(key));
  return all;
}

bool StartMessagePump() {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  if (g_pump != nullptr) return false;
  g_pump = new MessagePump;
  g_gui_thread.store(std::this_thread::get_id());
  std::lock_guard<std::mutex> send_lock(g_send_mutex);
  g_pump_running = true;
  return true;
}

void StopMessagePump() {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  delete g_pump;  // drops what is still queued
  g_pump = nullptr;
  g_pending_posted.store(0);
  std::lock_guard<std::mutex> send_lock(g_send_mutex);
  g_pump_running = false;
  g_send_cv.notify_all();
}

int PendingPosted() { return g_pending_posted.load(); }

void RequireGuiThread(const char* what) {
  if (OnGuiThread()) return;
  std::fprintf(stderr, "platform/ui: %s called off the window thread\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail
}  // namespace platform::ui

using platform::ui::detail::LookupWindow;

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!platform::ui::detail::WindowExists(hwnd)) return FALSE;
  auto event = std::make_unique<platform::ui::PostedEvent>();
  event->hwnd = hwnd;
  event->msg = msg;
  event->wParam = wParam;
  event->lParam = lParam;
  return platform::ui::Enqueue(std::move(event)) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (platform::ui::OnGuiThread()) {
    CWnd* wnd = LookupWindow(hwnd);
    return wnd == nullptr ? 0 : platform::ui::detail::Deliver(wnd, msg, wParam, lParam);
  }
  if (!platform::ui::detail::WindowExists(hwnd) || platform::ui::SenderStopping()) return 0;
  auto event = std::make_unique<platform::ui::PostedEvent>();
  event->hwnd = hwnd;
  event->msg = msg;
  event->wParam = wParam;
  event->lParam = lParam;
  auto state = std::make_shared<platform::ui::SendState>();
  state->sender_stop = platform::ui::t_stop_flag;
  event->send = state;
  if (!platform::ui::Enqueue(std::move(event))) return 0;
  return platform::ui::AwaitSend(state, hwnd);
}

BOOL IsWindow(HWND hwnd) { return platform::ui::detail::WindowExists(hwnd) ? TRUE : FALSE; }
