#include "clientsdk/playback_clock.h"

namespace clientsdk {

CPlaybackClock::TimePoint CPlaybackClock::Join(std::int64_t recorded_ms, Rate rate,
                                               TimePoint now) {
  std::lock_guard lock(mutex_);
  if (anchored_ && rate == rate_) {
    const std::int64_t played = (recorded_ms - origin_ms_) * rate.played / rate.recorded;
    const TimePoint due = origin_ + std::chrono::milliseconds(played);
    if (due - now <= kJoinWindow && now - due <= kJoinWindow) return due;
  }
  anchored_ = true;
  origin_ = now;
  origin_ms_ = recorded_ms;
  rate_ = rate;
  return now;
}

}  // namespace clientsdk
