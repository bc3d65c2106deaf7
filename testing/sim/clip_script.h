#pragma once

// A stream script that loops an encoded test clip at 25 pictures a second, the way a camera
// keeps sending: time stamps 40 ms apart, paced by them.

#include <cstdint>
#include <vector>

#include "testing/media/video_clip.h"
#include "testing/sim/stream_port.h"

namespace sim {

// The clip's pictures as stream frames, time stamps 40 ms apart from `first_time_stamp`.
std::vector<SimFrame> ClipFrames(const std::vector<test_media::EncodedFrame>& clip,
                                 std::uint32_t first_time_stamp = 0);

StreamScript LoopedClipScript(const std::vector<test_media::EncodedFrame>& clip);

}  // namespace sim
