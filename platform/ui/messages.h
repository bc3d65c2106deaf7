#pragma once
// Messages between threads and windows. Every window lives on the one window thread (the thread
// that started the GUI); other threads reach windows only through these calls.

#include <atomic>
#include <functional>

#include "platform/ui/win_types.h"

// Queues the message for the window's thread; FALSE when the window is gone.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// On the window's thread a direct call. From another thread it waits until the window's thread
// has handled the message, and returns 0 at once when the window is gone (or goes while the
// sender waits) or the sending thread's stop flag is set.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// True while the handle names a live window; callable from any thread.
BOOL IsWindow(HWND hwnd);

namespace platform::ui {

bool OnGuiThread();

// Runs the task on the window thread, in order with posted messages; false without a GUI.
bool PostToGuiThread(std::function<void()> task);

// Runs fn on the window thread and hands back its result, with SendMessage's waiting rules:
// 0 without a GUI or when the calling thread's stop flag is set before fn has started.
LRESULT CallOnGuiThread(std::function<LRESULT()> fn);

// A worker's stop request. Setting it wakes a SendMessage/CallOnGuiThread that the worker is
// blocked in (when bound with StopFlagScope), so stopping a worker never deadlocks on a send.
class StopFlag {
 public:
  void Set();
  void Clear() { set_.store(false); }
  bool IsSet() const { return set_.load(); }
  const std::atomic<bool>& Flag() const { return set_; }

 private:
  std::atomic<bool> set_{false};
};

// Binds a stop flag to the calling thread for the scope's life; sends from this thread give up
// when it is set. Any std::atomic<bool> works if its setter then calls WakeWaitingSenders().
class StopFlagScope {
 public:
  explicit StopFlagScope(const StopFlag& flag) : StopFlagScope(flag.Flag()) {}
  explicit StopFlagScope(const std::atomic<bool>& flag);
  ~StopFlagScope();
  StopFlagScope(const StopFlagScope&) = delete;
  StopFlagScope& operator=(const StopFlagScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

void WakeWaitingSenders();

}  // namespace platform::ui
