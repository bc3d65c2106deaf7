#include "platform/win/event.h"

#include <algorithm>

namespace platform::win {

// One blocked WaitForAnyEvent call; every event it waits on wakes it through here.
struct Event::Waiter {
  std::mutex mutex;  // guards woken
  std::condition_variable wake;
  bool woken = false;
};

Event::Event(EventReset reset, bool initially_set)
    : auto_reset_(reset == EventReset::kAuto), set_(initially_set) {}

void Event::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  // A waiter unregisters under mutex_, so every one listed here is still alive.
  for (Waiter* waiter : waiters_) {
    std::lock_guard waiter_lock(waiter->mutex);
    waiter->woken = true;
    waiter->wake.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
  Event* self[] = {this};
  return WaitForAnyEvent(self, timeout) == 0;
}

bool Event::TryTake() {
  std::lock_guard lock(mutex_);
  if (!set_) return false;
  if (auto_reset_) set_ = false;
  return true;
}

void Event::AddWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.push_back(waiter);
}

void Event::RemoveWaiter(Waiter* waiter) {
  std::lock_guard lock(mutex_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
}

int WaitForAnyEvent(std::span<Event* const> events, std::chrono::milliseconds timeout) {
  const bool forever = timeout == kInfinite;
  if (!forever && timeout <= std::chrono::milliseconds::zero()) {
    // A poll only looks: a timed wait on an already passed deadline still enters the kernel
    // and gives up the processor, which loops that poll once per step pay for dearly.
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i]->TryTake()) return static_cast<int>(i);
    }
    return kWaitTimeout;
  }
  const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                : std::chrono::steady_clock::now() + std::max(timeout, {});
  Event::Waiter waiter;
  for (Event* event : events) event->AddWaiter(&waiter);

  int taken = kWaitTimeout;
  for (;;) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i]->TryTake()) {
        taken = static_cast<int>(i);
        break;
      }
    }
    if (taken != kWaitTimeout) break;
    // A Set() after the scan above marks the waiter woken, so the wait below cannot miss it.
    std::unique_lock lock(waiter.mutex);
    if (forever) {
      waiter.wake.wait(lock, [&] { return waiter.woken; });
    } else if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.woken; })) {
      break;
    }
    waiter.woken = false;
  }

  for (Event* event : events) event->RemoveWaiter(&waiter);
  return taken;
}

}  // namespace platform::win
