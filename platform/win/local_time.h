#pragma once

#include <chrono>
#include <cstdint>

namespace platform::win {

// A broken-down calendar time with milliseconds, as the log lines, file names and records of the
// suite take it.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;        // 1..12
  std::uint16_t day_of_week = 0;  // 0 Sunday .. 6 Saturday
  std::uint16_t day = 0;          // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;

  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// Now, in the machine's time zone.
SystemTime GetLocalTime();
// Now, in UTC.
SystemTime GetSystemTime();

SystemTime ToLocalTime(std::chrono::system_clock::time_point when);
SystemTime ToUniversalTime(std::chrono::system_clock::time_point when);

}  // namespace platform::win
