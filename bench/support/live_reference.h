#pragma once
// The reference the live-view benchmarks measure against in the same run: the stream they play
// (704x576 H.264 at 25 fps) decoded with bare libavcodec and scaled once to the pane's size.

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

// CPU seconds per frame of plain decoding plus one bilinear scale to the pane's size.
double BareDecodeAndScale(const std::vector<test_media::EncodedFrame>& clip, int pane_w,
                          int pane_h);

}  // namespace bench
