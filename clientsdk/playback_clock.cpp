/*
 * Ties a recording time to a steady-clock instant at one rate, under the mutex, and maps each
 * joining client's start onto that anchor or sets a new one.
 */
#include "clientsdk/playback_clock.h"

namespace clientsdk {

CPlaybackClock::Place CPlaybackClock::Join(std::int64_t recorded_ms, Rate rate, TimePoint now) {
  std::lock_guard lock(mutex_);
  if (anchored_ && rate == rate_) {
    // The recorded distance from the anchor is scaled by the rate. With origin_ms_ 10000 and rate
    // 1/2, a join at 12000 ms is due 1000 ms after origin_.
    const std::int64_t played = (recorded_ms - origin_ms_) * rate.played / rate.recorded;
    const TimePoint due = origin_ + std::chrono::milliseconds(played);
    const bool near = due - now <= kJoinWindow && now - due <= kJoinWindow;
    const bool late_among_players = playing_ > 0 && now > due;
    if (near || late_among_players) {
      ++playing_;
      return {due, setting_};
    }
  }
  anchored_ = true;
  origin_ = now;
  origin_ms_ = recorded_ms;
  rate_ = rate;
  // A new setting makes Leave from clients of an older setting do nothing.
  ++setting_;
  playing_ = 1;
  return {now, setting_};
}

void CPlaybackClock::Leave(std::uint64_t setting) {
  std::lock_guard lock(mutex_);
  if (setting == setting_ && playing_ > 0) --playing_;
}

int CPlaybackClock::Players() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

}  // namespace clientsdk
