#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace crnat {

// The device's answers to the control messages a way sends over its session (login, camera
// count, PTZ) and the bounded waits for them; shared by the ways that carry device messages.
class DeviceAnswers {
 public:
  enum Kind { kLogin, kCamCnt, kPtz, kKinds };

  // Forgets an earlier answer before the request goes out.
  void Expect(Kind kind);
  // Login and PTZ answer with an error code, the camera count with the count.
  void Answer(Kind kind, int value);
  // The answer, or none when the time-out passed or `connected` went false first.
  std::optional<int> Wait(Kind kind, std::chrono::milliseconds timeout,
                          const std::atomic<bool>& connected);
  // The session ended: waiters look at `connected` again.
  void Wake();

 private:
  std::mutex lock_;  // guards answers_
  std::condition_variable changed_;
  std::array<std::optional<int>, kKinds> answers_;
};

}  // namespace crnat
