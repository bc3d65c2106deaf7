#pragma once
// The stream the live-view benchmarks play: 704x576 H.264 at 25 fps, and the CPU clock they read.

#include <time.h>

#include <vector>

#include "testing/media/video_clip.h"

namespace bench {

inline constexpr int kLiveWidth = 704;
inline constexpr int kLiveHeight = 576;
inline constexpr int kLiveClipFrames = 50;
inline constexpr int kLiveGop = 25;
inline constexpr double kLiveFps = 25.0;

double CpuSeconds(clockid_t clock);

// The numbered 704x576 clip the simulated cameras loop.
std::vector<test_media::EncodedFrame> LiveClip();

}  // namespace bench
