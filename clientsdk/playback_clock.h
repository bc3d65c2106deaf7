#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace clientsdk {

// The time of one playback session, shared by its clients. A client that starts playing (or
// has fallen behind) at a recording time near the session's takes its place on the session's
// schedule, so panes started together show the same moment however long they play and
// whatever each one's open took; a start far from it (a seek elsewhere, another speed, a long
// pause) sets the session's time anew from that client.
class CPlaybackClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Played milliseconds per recorded millisecond, as a fraction (fast play 1/speed, slow play
  // speed/1).
  struct Rate {
    int played = 1;
    int recorded = 1;
    bool operator==(const Rate&) const = default;
  };

  // How far from the session's time a start may lie and still take the session's schedule.
  static constexpr std::chrono::milliseconds kJoinWindow{1000};

  // When the picture recorded at `recorded_ms` (milliseconds of the day) is due, for a client
  // that starts its schedule with it at `now` playing at `rate`.
  TimePoint Join(std::int64_t recorded_ms, Rate rate, TimePoint now);

 private:
  std::mutex mutex_;  // guards the anchor: origin_, origin_ms_, rate_, anchored_
  bool anchored_ = false;
  TimePoint origin_{};
  std::int64_t origin_ms_ = 0;
  Rate rate_{};
};

}  // namespace clientsdk
