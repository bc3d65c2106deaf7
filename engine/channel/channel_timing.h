#pragma once

// The small rules of a live stream that depend only on numbers: how long a frame stays on screen,
// how long the play thread sleeps after a draw, how far the reconnect delay grows, when decoding
// has failed often enough to give up, and when a recording changes files at the hour.

#include <cstdint>

namespace engine::channel {

// Picture sizes a device may announce: even, 16 to 8192 on each side. Anything else is refused
// before a decoder or surface is sized by it.
bool IsAcceptedPictureSize(int width, int height);

// Frames waiting in the ring above which pauses are shortened.
inline constexpr int kShortenAboveWaiting = 5;
inline constexpr int kDefaultFramePauseMs = 40;
inline constexpr int kMaxFramePauseMs = 400;

// The pause before the next frame from two device time stamps (milliseconds / time unit). A step
// backwards, no step, or a jump above 400 ms shows the frame for 40 ms; with more than five frames
// waiting long pauses are cut so the ring drains.
int FramePauseMs(std::uint32_t previous_stamp, std::uint32_t stamp, int time_unit, int waiting);

// How long the play thread sleeps after drawing, given the frame's pause, the time since the
// previous draw and the frames in the ring (the one just drawn counted). With the ring drained
// the pause is a little longer, so frames gather; one frame ahead, as much shorter; with more
// waiting the pause is divided by the frames ahead, so a backlog (a slow moment of the machine,
// a burst from the network) is worked off within a few frames instead of staying as delay, and
// no frame is skipped for it.
int PacingSleepMs(int pause_ms, int elapsed_ms, int waiting);

// The delay before the owner may reconnect a failed channel. One failure episode (both threads
// ending, the no-data timer, a decode give-up: whatever reports first) raises it once by 4 s,
// back to 0 once it would pass 24 s; a new open or reconnect attempt starts a new episode, and a
// successful one clears the delay.
class RetryBackoff {
 public:
  static constexpr int kStepMs = 4000;
  static constexpr int kMaxMs = 24000;

  // Returns true when this report began a new episode (and raised the delay).
  bool OnFailure(std::uint32_t now_ms);
  void OnAttempt() { counted_ = false; }
  void OnSuccess() {
    counted_ = false;
    delay_ms_ = 0;
  }
  int delay_ms() const { return delay_ms_; }
  std::uint32_t last_failure_ms() const { return last_failure_ms_; }

 private:
  int delay_ms_ = 0;
  std::uint32_t last_failure_ms_ = 0;
  bool counted_ = false;
};

// Counts decodes that failed; the fourth within one second of the first asks for a reconnect.
class DecodeFailureWindow {
 public:
  static constexpr std::uint32_t kWindowMs = 1000;
  static constexpr int kLimit = 4;

  // True when this failure reached the limit (the counters then start again).
  bool OnFailure(std::uint32_t now_ms);
  void Clear() { count_ = 0; }

 private:
  std::uint32_t window_start_ms_ = 0;
  int count_ = 0;
};

// The hourly file change of a recording: true once in minutes 00-01 of an hour; minutes 02-09
// arm it again. A recording started in minutes 00-01 counts as already changed for that hour.
class HourlyFileChange {
 public:
  bool IsNewHour(int minute);
  void OnRecordingStarted(int minute) { changed_ = minute <= 1; }

 private:
  bool changed_ = false;
};

}  // namespace engine::channel
