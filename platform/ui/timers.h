#pragma once
// Window timers and the layer's clock. Timers run on the window thread; SetTimer and KillTimer
// called from another thread are carried out there. Tests replace the clock with a virtual one
// (platform/ui/test_hooks.h) and move it forward by hand.

#include <cstdint>

#include "platform/ui/win_types.h"

namespace platform::ui {

// Milliseconds on the layer's clock: the steady clock, or the virtual one while a test runs it.
std::uint64_t NowMs();

namespace detail {
void KillAllTimers(HWND hwnd);
void UseVirtualClock(bool on);
// Moves the virtual clock forward, firing every timer that falls due on the way, in order.
void AdvanceVirtualClock(std::uint64_t ms);
}  // namespace detail

}  // namespace platform::ui
