#pragma once

#include <atomic>
#include <chrono>

#include "p2p/crnat.h"

namespace crnat {

// The caller's callback table and the count of callbacks running (-1: callbacks off). A callback
// is made only through Call(), which raises the count for the call, so cv_p2p_exit can wait until
// none runs before the caller may free its table.
class CallbackGate {
 public:
  // Also ends the leaving of the library (p2p/leaving.h).
  static int Init(const cv_p2p_callbacks* table);
  // 0 when callbacks are off afterwards; -1 when called from inside a callback or when one is
  // still running after `wait`. Outside a callback the library is being left from now on,
  // whatever the result: its waits give up.
  static int Exit(std::chrono::milliseconds wait = std::chrono::seconds(5));
  static bool HasTable();
  static int Running();  // the counter; -1 when off

  // Runs fn(table) with the count raised. False (fn not run) when callbacks are off.
  template <class Fn>
  static bool Call(Fn&& fn) {
    const cv_p2p_callbacks* table = Enter();
    if (table == nullptr) return false;
    fn(*table);
    Leave();
    return true;
  }

 private:
  static const cv_p2p_callbacks* Enter();
  static void Leave();
};

// Library threads (session threads and their helpers) mark themselves, so that a handle whose
// last reference drops on one of them is destroyed elsewhere, never under its own thread.
void MarkLibraryThread();
bool OnLibraryThread();

}  // namespace crnat
