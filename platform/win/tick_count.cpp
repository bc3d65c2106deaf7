/*
 * Reads CLOCK_MONOTONIC and turns its seconds and nanoseconds into the 32-bit millisecond tick
 * count.
 */
#include "platform/win/tick_count.h"

#include <ctime>

namespace platform::win {

std::uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return TickCountFrom(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace platform::win
