#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

namespace platform::win {

enum class EventReset {
  kManual,  // stays set until Reset(); releases every waiter
  kAuto,    // one successful wait clears it again; releases one waiter per Set()
};

// A wait with this time-out never times out.
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();
// Result of WaitForAnyEvent when no event was set in time.
inline constexpr int kWaitTimeout = -1;

class Event {
 public:
  explicit Event(EventReset reset, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within the time-out (an auto-reset event is cleared by it).
  bool Wait(std::chrono::milliseconds timeout);

 private:
  friend int WaitForAnyEvent(std::span<Event* const> events, std::chrono::milliseconds timeout);
  struct Waiter;

  bool TryTake();
  void AddWaiter(Waiter* waiter);
  void RemoveWaiter(Waiter* waiter);

  const bool auto_reset_;
  std::mutex mutex_;  // guards set_ and waiters_
  bool set_;
  std::vector<Waiter*> waiters_;
};

// Waits until one of the events is set and returns the lowest index of a set event (taking an
// auto-reset event), or kWaitTimeout.
int WaitForAnyEvent(std::span<Event* const> events, std::chrono::milliseconds timeout);

}  // namespace platform::win
