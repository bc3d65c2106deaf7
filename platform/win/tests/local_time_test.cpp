/*
 * Checks how system_clock instants turn into SystemTime fields in universal and local time, and
 * that GetSystemTime and GetLocalTime read the current clock. Local results depend on TZ, which
 * ScopedTimeZone sets for one test and restores afterwards.
 */
#include "platform/win/local_time.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace platform::win {
namespace {

using Clock = std::chrono::system_clock;

Clock::time_point AtMs(long long ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied at once, because setenv may overwrite the storage that getenv
    // pointed to.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library pick up the new TZ before the next local conversion.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

auto Fields(const SystemTime& t) {
  // The weekday is left out, so the tuple compares from year down to milliseconds, which orders
  // instants correctly.
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

TEST(SystemTime, UniversalTimeOfKnownInstants) {
  struct Case {
    long long ms;
    SystemTime expected;
  } cases[] = {
      {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {1'700'000'000'123, {2023, 11, 2, 14, 22, 13, 20, 123}},
      {-1, {1969, 12, 3, 31, 23, 59, 59, 999}},  // milliseconds stay positive before 1970
      {2'147'483'648'000, {2038, 1, 2, 19, 3, 14, 8, 0}},  // past 32-bit seconds
      {1'709'208'000'500, {2024, 2, 4, 29, 12, 0, 0, 500}},  // leap day
  };
  for (const Case& c : cases) {
    // The third field is the weekday: 4 for Thursday 1 January 1970 and 3 for the Wednesday before
    // it.
    EXPECT_EQ(ToUniversalTime(AtMs(c.ms)), c.expected) << c.ms;
  }
}

TEST(SystemTime, LocalTimeFollowsTheTimeZone) {
  // In POSIX TZ syntax "CST-8" is eight hours ahead of UTC, so 22:13 on the 14th becomes 06:13 on
  // the 15th.
  ScopedTimeZone china("CST-8");
  EXPECT_EQ(ToLocalTime(AtMs(1'700'000'000'123)), (SystemTime{2023, 11, 3, 15, 6, 13, 20, 123}));
  // Crossing midnight changes the day and the weekday together.
  EXPECT_EQ(ToLocalTime(AtMs(-1)), (SystemTime{1970, 1, 4, 1, 7, 59, 59, 999}));
}

TEST(SystemTime, CurrentTimesLieBetweenTwoReadings) {
  ScopedTimeZone china("CST-8");
  const auto before_utc = ToUniversalTime(Clock::now());
  const auto before_local = ToLocalTime(Clock::now());
  const auto utc = GetSystemTime();
  const auto local = GetLocalTime();
  const auto after_utc = ToUniversalTime(Clock::now());
  const auto after_local = ToLocalTime(Clock::now());
  EXPECT_LE(Fields(before_utc), Fields(utc));
  EXPECT_LE(Fields(utc), Fields(after_utc));
  EXPECT_LE(Fields(before_local), Fields(local));
  EXPECT_LE(Fields(local), Fields(after_local));
}

}  // namespace
}  // namespace platform::win
