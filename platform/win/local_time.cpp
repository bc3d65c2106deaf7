/*
 * Turns a system_clock time point into a SystemTime through localtime_r or gmtime_r, which work in
 * whole seconds. Convert takes the milliseconds apart first and adds them back, and GetLocalTime
 * and GetSystemTime apply it to the current time.
 */
#include "platform/win/local_time.h"

#include <ctime>

namespace platform::win {
namespace {

SystemTime Convert(std::chrono::system_clock::time_point when, bool local) {
  // Floor, not truncate: a time before 1970 still has its milliseconds in 0..999.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(when.time_since_epoch());
  const auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  SystemTime out;
  // struct tm counts years from 1900 and months from 0.
  out.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  out.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  out.day_of_week = static_cast<std::uint16_t>(tm.tm_wday);
  out.day = static_cast<std::uint16_t>(tm.tm_mday);
  out.hour = static_cast<std::uint16_t>(tm.tm_hour);
  out.minute = static_cast<std::uint16_t>(tm.tm_min);
  out.second = static_cast<std::uint16_t>(tm.tm_sec);
  // Example: 1.5 s before 1970 gives ms of -1500 and secs of -2 s, so 500 milliseconds.
  out.milliseconds = static_cast<std::uint16_t>((ms - secs).count());
  return out;
}

}  // namespace

SystemTime ToLocalTime(std::chrono::system_clock::time_point when) { return Convert(when, true); }
SystemTime ToUniversalTime(std::chrono::system_clock::time_point when) {
  return Convert(when, false);
}
SystemTime GetLocalTime() { return ToLocalTime(std::chrono::system_clock::now()); }
SystemTime GetSystemTime() { return ToUniversalTime(std::chrono::system_clock::now()); }

}  // namespace platform::win
