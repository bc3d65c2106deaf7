#pragma once
// Window timers and the layer's clock. Timers run on the window thread; SetTimer and KillTimer
// called from another thread are carried out there. Tests replace the clock with a virtual one
// (platform/ui/test_hooks.h) and move it forward by hand.

#include <cstdint>

#include "platform/ui/win_types.h"
#include "platform/win/tick_count.h"

namespace platform::ui {

// Milliseconds on the layer's clock: the steady clock, or the virtual one while a test runs it.
std::uint64_t NowMs();

// The layer's clock as a tick clock, for window code that measures intervals (double-click
// guards, countdowns), so that a test's virtual clock drives it along with the timers.
class LayerTickClock final : public platform::win::TickClock {
 public:
  std::uint32_t Now() const override { return static_cast<std::uint32_t>(NowMs()); }
};

namespace detail {
void KillAllTimers(HWND hwnd);
void UseVirtualClock(bool on);
// Moves the virtual clock forward, firing every timer that falls due on the way, in order.
void AdvanceVirtualClock(std::uint64_t ms);
}  // namespace detail

}  // namespace platform::ui
