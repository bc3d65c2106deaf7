#include "center/reconnect_sweeper.h"

#include <algorithm>
#include <array>

namespace center {

std::uint32_t MillisecondsUntilDue(std::uint32_t last_failure, int delay_ms, std::uint32_t now) {
  // A negative delay counts as 0, so the stream is due at once.
  const std::uint32_t delay = delay_ms > 0 ? static_cast<std::uint32_t>(delay_ms) : 0;
  // Unsigned subtraction stays right across a wrap of the tick count: a last_failure of 0xFFFFFF00
  // and a now of 0x100 give 0x200 elapsed.
  const std::uint32_t elapsed = now - last_failure;
  return elapsed >= delay ? 0 : delay - elapsed;
}

ReconnectSweeper::ReconnectSweeper(Sweep sweep, std::chrono::milliseconds period)
    : sweep_(std::move(sweep)), period_(period) {}

void ReconnectSweeper::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  stopping_ = false;
  // stop_ is manual-reset and stays set after Stop, so it must be cleared here or a restarted
  // thread would exit after its first pass.
  stop_.Reset();
  thread_ = std::thread([this] { Run(); });
}

void ReconnectSweeper::Stop() {
  stopping_ = true;
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

void ReconnectSweeper::Run() {
  const std::function<bool()> stopping = [this] { return stopping_.load(); };
  std::array<platform::win::Event*, 2> events{&stop_, &wake_};
  while (!stopping_.load()) {
    const std::optional<std::chrono::milliseconds> next = sweep_(stopping);
    passes_.fetch_add(1);
    std::chrono::milliseconds wait = platform::win::kInfinite;
    // The wait is clamped to between 1 ms and period_. For example, with a period of 5000, a
    // `next` of 0 waits 1 ms and a `next` of 9000 waits 5000.
    if (next) wait = std::min(period_, std::max(*next, std::chrono::milliseconds(1)));
    // A return of 0 is taken as stop_, the first event. A wake or a timeout runs another pass.
    if (platform::win::WaitForAnyEvent(events, wait) == 0) break;
  }
}

}  // namespace center
