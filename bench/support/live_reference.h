#pragma once
// The stream the live-view benchmarks play: 704x576 H.264 at 25 fps, and the CPU clock they read.

#include <time.h>

#include <cstdint>
#include <vector>

#include "bench/support/concurrent_reference.h"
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

// The clip's frames as the concurrent reference plays them.
std::vector<std::vector<std::uint8_t>> Payloads(const std::vector<test_media::EncodedFrame>& clip);
// The concurrent reference for `channels` of the live clip drawn into panes of the given size.
ConcurrentOptions LiveReferenceOptions(int channels, int pane_width, int pane_height,
                                       double seconds);

}  // namespace bench
