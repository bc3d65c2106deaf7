#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace crnat {

// From cv_p2p_exit until the next cv_p2p_init the caller is leaving the library: every wait of a
// connect, a discovery or a session gives up at once (within a slice), so none of the caller's
// threads stays in the library for a peer that does not answer, and the handles it still closes
// close without waiting for their peers.
void SetLeaving(bool leaving);
bool Leaving();

// The longest a wait runs before it looks whether the library is being left.
inline constexpr std::chrono::milliseconds kLeavingSlice{50};

// What is left of `wait`, at most one slice.
inline std::chrono::milliseconds Slice(std::chrono::milliseconds wait) {
  return std::clamp(wait, std::chrono::milliseconds(0), kLeavingSlice);
}

// As cv.wait_for(lock, wait, done); false at once, with done not met, when the library is left.
template <class Done>
bool WaitUnlessLeaving(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::chrono::milliseconds wait, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (Leaving()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    cv.wait_for(lock, std::max(Slice(left), std::chrono::milliseconds(1)));
  }
  return true;
}

}  // namespace crnat
