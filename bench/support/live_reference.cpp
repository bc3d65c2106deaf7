#include "bench/support/live_reference.h"

namespace bench {

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<test_media::EncodedFrame> LiveClip() {
  test_media::ClipOptions o;
  o.width = kLiveWidth;
  o.height = kLiveHeight;
  o.frame_count = kLiveClipFrames;
  o.gop = kLiveGop;
  return test_media::EncodeClip(o);
}

}  // namespace bench
