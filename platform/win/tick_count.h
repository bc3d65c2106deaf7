#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform::win {

// Milliseconds of the monotonic clock, cut to 32 bits: the count wraps to 0 after about 49.7 days,
// so elapsed times are only ever taken as unsigned differences (TicksSince).
std::uint32_t GetTickCount();

// The tick count for a monotonic time since the clock's start.
constexpr std::uint32_t TickCountFrom(std::chrono::nanoseconds since_start) {
  return static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count()));
}

// Milliseconds from `earlier` to `now`, right across a wrap of the count.
constexpr std::uint32_t TicksSince(std::uint32_t earlier, std::uint32_t now) { return now - earlier; }

// Where code that measures intervals takes its ticks from, so tests can drive time themselves.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual std::uint32_t Now() const = 0;
};

class SystemTickClock final : public TickClock {
 public:
  std::uint32_t Now() const override { return GetTickCount(); }
};

// A clock that moves only when told to; safe to read from other threads.
class VirtualTickClock final : public TickClock {
 public:
  explicit VirtualTickClock(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t Now() const override { return now_.load(); }
  void Set(std::uint32_t ticks) { now_.store(ticks); }
  void Advance(std::uint32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::uint32_t> now_;
};

}  // namespace platform::win
