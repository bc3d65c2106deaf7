/*
 * Checks the 32-bit millisecond tick count: how a monotonic duration is cut to it, that
 * GetTickCount follows the steady clock, and that intervals stay right across the wrap, also
 * through a hand-driven TickClock.
 */
#include "platform/win/tick_count.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// Two cuts are made: nanoseconds are floored to whole milliseconds (999'999 ns gives 0), then the
// count is taken modulo 2^32 (0x1'0000'0005 ms plus 7 ns gives 5).
TEST(TickCount, MillisecondsCutTo32Bits) {
  struct Case {
    std::chrono::nanoseconds since_start;
    std::uint32_t ticks;
  } cases[] = {
      {0ns, 0},
      {999'999ns, 0},
      {1ms, 1},
      {std::chrono::milliseconds(0xFFFF'FFFFLL), 0xFFFF'FFFFu},
      {std::chrono::milliseconds(0x1'0000'0000LL), 0},        // 49.7 days: wraps to 0
      {std::chrono::milliseconds(0x1'0000'0005LL) + 7ns, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickCountFrom(c.since_start), c.ticks) << c.since_start.count();
  }
}

TEST(TickCount, FollowsTheMonotonicClockInMilliseconds) {
  // steady_clock is CLOCK_MONOTONIC here; a count from the wall clock or in other units drifts off.
  const std::uint32_t expected = TickCountFrom(std::chrono::steady_clock::now().time_since_epoch());
  const std::uint32_t ticks = GetTickCount();
  EXPECT_LT(TicksSince(expected, ticks), 1000u);
}

TEST(TicksSince, UnsignedDifferenceAcrossTheWrap) {
  struct Case {
    std::uint32_t earlier, now, elapsed;
  } cases[] = {
      {100, 1100, 1000},
      {5, 5, 0},
      {0xFFFF'FF00u, 0x0000'0100u, 0x200},
      {0xFFFF'FFFFu, 0, 1},
      {1, 0, 0xFFFF'FFFFu},
  };
  // Unsigned subtraction wraps modulo 2^32, so 0xFFFFFF00 to 0x100 gives 0x200, and a now one
  // below earlier reads as nearly 2^32, never negative.
  for (const Case& c : cases) {
    EXPECT_EQ(TicksSince(c.earlier, c.now), c.elapsed) << c.earlier << " -> " << c.now;
  }
}

TEST(VirtualTickClock, DrivenAcrossTheWrapMeasuresTheTrueInterval) {
  // Advancing 600 and then 900 passes zero after 1000 and leaves a raw count of 500, below the
  // mark.
  VirtualTickClock clock(0xFFFF'FC18u);  // 1000 ms before the wrap
  const TickClock& source = clock;
  const std::uint32_t mark = source.Now();
  clock.Advance(600);
  EXPECT_EQ(TicksSince(mark, source.Now()), 600u);
  clock.Advance(900);
  EXPECT_LT(source.Now(), mark);  // the raw count wrapped...
  EXPECT_EQ(TicksSince(mark, source.Now()), 1500u);  // ...the interval did not
  clock.Set(42);
  EXPECT_EQ(source.Now(), 42u);
}

}  // namespace
}  // namespace platform::win
