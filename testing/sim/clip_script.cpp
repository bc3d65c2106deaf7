/*
 * Turns an encoded clip into stream frames and wraps them in a script that loops them, paced by
 * their time stamps.
 */
#include "testing/sim/clip_script.h"

#include <cstdint>
#include <utility>

namespace sim {

std::vector<SimFrame> ClipFrames(const std::vector<test_media::EncodedFrame>& clip,
                                 std::uint32_t first_time_stamp) {
  std::vector<SimFrame> frames;
  frames.reserve(clip.size());
  for (const auto& e : clip) {
    SimFrame f;
    f.key = e.key;
    // The stamp comes from the frame's own index, not its position. For example, index 3 from 1000
    // gives 1120, and the sum wraps in 32 bits.
    f.time_stamp = first_time_stamp + 40 * static_cast<std::uint32_t>(e.index);
    f.payload = e.bytes;
    frames.push_back(std::move(f));
  }
  return frames;
}

StreamScript LoopedClipScript(const std::vector<test_media::EncodedFrame>& clip) {
  StreamScript script;
  script.frames = ClipFrames(clip);
  script.pacing = Pacing::kTimeStamps;
  script.loop = true;
  return script;
}

}  // namespace sim
