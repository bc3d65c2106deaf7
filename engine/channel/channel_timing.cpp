#include "engine/channel/channel_timing.h"

namespace engine::channel {

int FramePauseMs(std::uint32_t previous_stamp, std::uint32_t stamp, int time_unit, int waiting) {
  // The difference is signed: a device clock that steps back gives a negative pause.
  const auto step = static_cast<std::int32_t>(stamp - previous_stamp);
  int pause = time_unit > 0 ? step / time_unit : step;
  if (pause <= 0 || pause > kMaxFramePauseMs) pause = kDefaultFramePauseMs;
  if (waiting > kShortenAboveWaiting) {
    if (pause > 100) {
      pause -= 30;
    } else if (pause > 60) {
      pause -= 20;
    } else if (pause > 30) {
      pause -= 10;
    }
  }
  return pause;
}

bool IsAcceptedPictureSize(int width, int height) {
  auto side_ok = [](int v) { return v >= 16 && v <= 8192 && v % 2 == 0; };
  return side_ok(width) && side_ok(height);
}

int PacingSleepMs(int pause_ms, int elapsed_ms, int waiting) {
  if (waiting < 2) return pause_ms > elapsed_ms ? pause_ms - elapsed_ms + 4 : 0;
  const int ahead = waiting - 1;
  // One frame ahead gives back what the drained pace adds, so the ring settles between the two
  // instead of drifting up to a frame later with every jitter.
  const int pause = ahead > 1 ? pause_ms / ahead : pause_ms - 4;
  return pause > elapsed_ms ? pause - elapsed_ms : 0;
}

bool RetryBackoff::OnFailure(std::uint32_t now_ms) {
  last_failure_ms_ = now_ms;
  if (counted_) return false;
  counted_ = true;
  delay_ms_ += kStepMs;
  if (delay_ms_ > kMaxMs) delay_ms_ = 0;
  return true;
}

bool DecodeFailureWindow::OnFailure(std::uint32_t now_ms) {
  if (count_ == 0 || now_ms - window_start_ms_ > kWindowMs) {
    window_start_ms_ = now_ms;
    count_ = 0;
  }
  if (++count_ < kLimit) return false;
  count_ = 0;
  return true;
}

bool HourlyFileChange::IsNewHour(int minute) {
  if (minute <= 1) {
    if (changed_) return false;
    changed_ = true;
    return true;
  }
  if (minute <= 9) changed_ = false;
  return false;
}

}  // namespace engine::channel
