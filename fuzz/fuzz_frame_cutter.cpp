// Feeds arbitrary byte streams, cut into receives of varying sizes, to the live stream's frame
// cutter, and checks each frame it hands on against a plain walk over the same bytes. Either
// the cut waits for room (a receive thread's way) or it ends at a full ring and is taken up
// again with nothing new once a frame was played (a play thread that receives itself).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/framing/frame_cutter.h"

using namespace engine::channel;

namespace {

// The frames the bytes hold, read without the protocol library: the length sits at offset 6
// (16 bits below version 104, else 32 bits).
struct Walk {
  std::vector<std::vector<std::uint8_t>> frames;
  bool oversized = false;
};

Walk WalkFrames(const std::uint8_t* data, std::size_t size, std::uint8_t version) {
  const std::size_t h = version < 104 ? 16 : 18;
  Walk walk;
  std::size_t at = 0;
  while (size - at >= h) {
    std::uint32_t length = static_cast<std::uint32_t>(data[at + 6] | data[at + 7] << 8);
    if (h == 18) {
      length |= static_cast<std::uint32_t>(data[at + 8]) << 16 |
                static_cast<std::uint32_t>(data[at + 9]) << 24;
    }
    if (length > kFrameSlotBytes - h) {
      walk.oversized = true;
      break;
    }
    if (length > size - at - h) break;
    walk.frames.emplace_back(data + at, data + at + h + length);
    at += h + length;
  }
  return walk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t version = (data[0] & 1) != 0 ? 104 : 103;
  const bool waits = (data[0] & 2) != 0;
  const std::size_t step = 1 + data[1] % 61;
  const std::vector<std::uint8_t> stream(data + 2, data + size);
  const Walk expected = WalkFrames(stream.data(), stream.size(), version);

  static FrameRing ring;  // 9 MB: made once
  ring.Clear();
  std::size_t seen = 0;
  CutHooks hooks;
  hooks.receiving = [] { return true; };
  hooks.on_frame = [&](const std::uint8_t* frame, std::size_t n,
                       const engine::protocol::FrameHeader& header) {
    if (seen >= expected.frames.size()) __builtin_trap();
    const auto& want = expected.frames[seen++];
    if (n != want.size() || std::memcmp(frame, want.data(), n) != 0) __builtin_trap();
    if (n - engine::protocol::FrameHeaderSizeFor(version) != header.payload_length) __builtin_trap();
  };
  if (waits) {
    hooks.wait_for_room = [] {
      ring.Release();  // the play side takes a frame
      return true;
    };
  }

  CutResult result = CutResult::kNeedMore;
  for (std::size_t at = 0, receive = 0; at < stream.size() && result == CutResult::kNeedMore;
       ++receive) {
    // A full ring is drained before the next receive, as the play side would.
    while (ring.Waiting() >= kFrameSlotCount) ring.Release();
    const std::size_t room = kFrameSlotBytes - ring.bytes_in_write_slot;
    const std::size_t n = std::min({stream.size() - at, room, step * (1 + receive % 7)});
    if (n == 0) break;
    std::memcpy(ring.Slot(ring.write_index) + ring.bytes_in_write_slot, stream.data() + at, n);
    at += n;
    result = CutFrames(ring, n, version, hooks);
    while (result == CutResult::kNoRoom) {
      if (waits || ring.Waiting() < kFrameSlotCount - 1) __builtin_trap();
      ring.Release();
      result = CutFrames(ring, 0, version, hooks);
    }
    if (ring.Waiting() > kFrameSlotCount || ring.bytes_in_write_slot > kFrameSlotBytes) {
      __builtin_trap();
    }
  }
  if (seen != expected.frames.size()) __builtin_trap();
  if ((result == CutResult::kOversized) != expected.oversized) __builtin_trap();
  return 0;
}
