#pragma once
// A thread that brings failed streams back: it runs its owner's sweep, which reconnects what is
// due and says how long until the next stream is due, then sleeps on an event until then (at
// most one period), until woken early or stopped. With no stream waiting it sleeps until woken,
// so it costs nothing while every stream plays. Stopping wakes and joins it, so no sweep runs
// once Stop has returned.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "platform/win/event.h"

namespace center {

// Milliseconds until a stream that failed at `last_failure` with `delay_ms` to wait may be
// reconnected at `now` (tick counts: the elapsed time is an unsigned difference, right across a
// wrap of the count); 0 when it is due.
std::uint32_t MillisecondsUntilDue(std::uint32_t last_failure, int delay_ms, std::uint32_t now);

class ReconnectSweeper {
 public:
  // One pass: reconnects what is due, stopping early once `stopping()` answers true; returns the
  // time until the next stream is due, or nothing when no stream waits.
  using Sweep = std::function<std::optional<std::chrono::milliseconds>(
      const std::function<bool()>& stopping)>;

  // `period`: the longest sleep between passes while a stream waits.
  ReconnectSweeper(Sweep sweep, std::chrono::milliseconds period);
  ~ReconnectSweeper() { Stop(); }
  ReconnectSweeper(const ReconnectSweeper&) = delete;
  ReconnectSweeper& operator=(const ReconnectSweeper&) = delete;

  void Start();
  // Runs a pass soon (a stream was seen failing).
  void Wake() { wake_.Set(); }
  void Stop();
  // Passes run so far (tests read it to see the thread idle).
  std::uint64_t Passes() const { return passes_.load(); }

 private:
  void Run();

  const Sweep sweep_;
  const std::chrono::milliseconds period_;
  platform::win::Event wake_{platform::win::EventReset::kAuto};
  platform::win::Event stop_{platform::win::EventReset::kManual};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> passes_{0};
  std::thread thread_;
};

}  // namespace center
