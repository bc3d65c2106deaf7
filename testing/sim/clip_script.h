#pragma once

// A stream script that loops an encoded test clip at 25 pictures a second, the way a camera
// keeps sending: time stamps 40 ms apart, paced by them.

#include <vector>

#include "testing/media/video_clip.h"
#include "testing/sim/stream_port.h"

namespace sim {

StreamScript LoopedClipScript(const std::vector<test_media::EncodedFrame>& clip);

}  // namespace sim
