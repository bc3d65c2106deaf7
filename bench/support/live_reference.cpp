/*
 * Builds the live-view stream and reference settings from the fixed 704x576, 25 fps constants.
 * LiveClip encodes the clip, Payloads strips it to the bytes RunConcurrentDecodeDraw takes, and
 * LiveReferenceOptions fills the picture size from the same constants so the reference decodes the
 * same pictures as the client.
 */
#include "bench/support/live_reference.h"

namespace bench {

// Reads the given clock, for example a per-thread or per-process CPU clock, as seconds in a
// double.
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

std::vector<std::vector<std::uint8_t>> Payloads(const std::vector<test_media::EncodedFrame>& clip) {
  std::vector<std::vector<std::uint8_t>> payloads;
  payloads.reserve(clip.size());
  // Copies each frame's bytes, keeping the clip's order, which is the order the threads loop in.
  for (const auto& f : clip) payloads.push_back(f.bytes);
  return payloads;
}

// Frame rate and warm-up keep the ConcurrentOptions defaults; only the counts and sizes passed in
// are set.
ConcurrentOptions LiveReferenceOptions(int channels, int pane_width, int pane_height,
                                       double seconds) {
  ConcurrentOptions o;
  o.channels = channels;
  o.picture_width = kLiveWidth;
  o.picture_height = kLiveHeight;
  o.pane_width = pane_width;
  o.pane_height = pane_height;
  o.seconds = seconds;
  return o;
}

}  // namespace bench
