#include "engine/framing/frame_cutter.h"

#include <cstring>

namespace engine::channel {

CutResult CutFrames(FrameRing& ring, std::size_t received, std::uint8_t stream_version,
                    const CutHooks& hooks) {
  const std::size_t h = protocol::FrameHeaderSizeFor(stream_version);
  ring.bytes_in_write_slot += received;
  while (ring.bytes_in_write_slot >= h) {
    if (!hooks.receiving()) return CutResult::kStopped;
    std::uint8_t* slot = ring.Slot(ring.write_index);
    const std::size_t bytes = ring.bytes_in_write_slot;
    // The view is exactly one header long, so the decode cannot fail on its size.
    const auto header = protocol::DecodeFrameHeader(protocol::ByteView(slot, h), stream_version);
    const std::size_t length = header->payload_length;
    if (length > MaxPayloadBytes(h) || length > hooks.max_payload) return CutResult::kOversized;
    if (length > bytes - h) return CutResult::kNeedMore;  // the rest is still on its way
    const std::size_t frame = length + h;
    const std::size_t rest = bytes - frame;
    // The bytes after the frame need the next slot free; waiting comes first, so a frame the
    // hook saw is always handed on.
    while (rest > 0 && ring.Waiting() >= ring.SlotCount() - 1) {
      if (!hooks.wait_for_room) return CutResult::kNoRoom;
      if (!hooks.wait_for_room()) return CutResult::kStopped;
    }
    hooks.on_frame(slot, frame, *header);
    if (rest > 0) {
      // The play side may read this slot as soon as it is committed: the rest moves first.
      const int next = (ring.write_index + 1) % ring.SlotCount();
      std::memcpy(ring.Slot(next), slot + frame, rest);
    }
    std::memset(slot + frame, 0, kDecoderPadding);
    ring.bytes_in_write_slot = rest;
    ring.Commit();
  }
  return CutResult::kNeedMore;
}

}  // namespace engine::channel
