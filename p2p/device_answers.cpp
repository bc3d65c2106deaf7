/*
 * Holds one optional answer per kind under a mutex: a sender clears it with Expect, the receive
 * path stores it with Answer, and Wait blocks until it arrives, the session drops, or the time-out
 * passes.
 */
#include "p2p/device_answers.h"

#include "p2p/leaving.h"

namespace crnat {

void DeviceAnswers::Expect(Kind kind) {
  std::lock_guard guard(lock_);
  answers_[kind].reset();
}

void DeviceAnswers::Answer(Kind kind, int value) {
  std::lock_guard guard(lock_);
  answers_[kind] = value;
  changed_.notify_all();
}

std::optional<int> DeviceAnswers::Wait(Kind kind, std::chrono::milliseconds timeout,
                                       const std::atomic<bool>& connected) {
  std::unique_lock lock(lock_);
  WaitUnlessLeaving(changed_, lock, timeout,
                    [&] { return answers_[kind].has_value() || !connected; });
  // On a time-out or disconnect, whatever is stored is returned, which is empty unless an answer
  // landed meanwhile.
  return answers_[kind];
}

void DeviceAnswers::Wake() {
  std::lock_guard guard(lock_);
  changed_.notify_all();
}

}  // namespace crnat
