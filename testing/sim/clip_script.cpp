#include "testing/sim/clip_script.h"

#include <cstdint>
#include <utility>

namespace sim {

StreamScript LoopedClipScript(const std::vector<test_media::EncodedFrame>& clip) {
  StreamScript script;
  for (const auto& e : clip) {
    SimFrame f;
    f.key = e.key;
    f.time_stamp = 40 * static_cast<std::uint32_t>(e.index);
    f.payload = e.bytes;
    script.frames.push_back(std::move(f));
  }
  script.pacing = Pacing::kTimeStamps;
  script.loop = true;
  return script;
}

}  // namespace sim
