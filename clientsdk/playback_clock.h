#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace clientsdk {

// The time of one playback session, shared by its clients. A client that starts playing (or
// has fallen behind) at a recording time near the session's takes its place on the session's
// schedule, so panes started together show the same moment however long they play and
// whatever each one's open took. A client that starts late while others play on the session's
// time (its open took longer than theirs) takes the session's schedule too and catches up; it
// never moves the others. Any other start (a seek elsewhere, another speed, the first start
// after every client stopped or paused) sets the session's time anew from that client.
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

  // A client's place on the session's time: when its first picture is due, and which setting
  // of the session's time it plays on (handed back to Leave; settings count from 1).
  struct Place {
    TimePoint due;
    std::uint64_t setting = 0;
  };

  // How far from the session's time a start may lie and still take the session's schedule.
  static constexpr std::chrono::milliseconds kJoinWindow{1000};

  // When the picture recorded at `recorded_ms` (milliseconds of the day) is due, for a client
  // that starts its schedule with it at `now` playing at `rate`. The client plays on the
  // session's time until it leaves.
  Place Join(std::int64_t recorded_ms, Rate rate, TimePoint now);
  // The client stopped, paused or dropped its schedule.
  void Leave(std::uint64_t setting);
  // The clients playing on the session's time now.
  int Players() const;

 private:
  // Guards the anchor (origin_, origin_ms_, rate_, anchored_), its setting and the count of
  // clients playing on it.
  mutable std::mutex mutex_;
  bool anchored_ = false;
  TimePoint origin_{};
  std::int64_t origin_ms_ = 0;
  Rate rate_{};
  std::uint64_t setting_ = 0;
  int playing_ = 0;
};

}  // namespace clientsdk
