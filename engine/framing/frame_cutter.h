#pragma once

// The receive side's framing of a live stream: the bytes that arrived in the ring's write slot
// are cut into frames (frame header + payload), each frame stays in its own slot, and the start
// of the next frame moves on to the next slot. It knows nothing of sockets, so any byte stream
// can be fed to it.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/framing/frame_ring.h"
#include "engine/protocol/frame_header.h"

namespace engine::channel {

enum class CutResult {
  kNeedMore,   // every whole frame is in the ring; the write slot holds the start of the next
  kStopped,    // the receiver stopped, or gave up waiting for a free slot
  kNoRoom,     // no slot is free for the bytes after a frame and there is no waiting for one:
               // the frame and what follows stay in the write slot, for a cut of nothing new
               // once the play side has taken a frame
  kOversized,  // a header announces a frame no slot can hold: the stream is out of step
};

struct CutHooks {
  // Checked before each frame; false stops the cut.
  std::function<bool()> receiving;
  // Sees each whole frame (header and payload) before the play side may read it.
  std::function<void(const std::uint8_t* frame, std::size_t size,
                     const protocol::FrameHeader& header)>
      on_frame;
  // Called while no slot is free for the bytes after a frame; true once one may be, false to
  // give up. Left empty, the cut ends with kNoRoom instead (a receiver that is the play side
  // itself cannot wait for it).
  std::function<bool()> wait_for_room;
  // A longer payload than this puts the stream out of step too (a slot is the bound anyway).
  std::size_t max_payload = kFrameSlotBytes;
};

// The largest payload a slot holds after a header of `header_bytes`.
constexpr std::size_t MaxPayloadBytes(std::size_t header_bytes) {
  return kFrameSlotBytes - header_bytes;
}

// `received` new bytes were written into the write slot after the ones already there; cuts
// every whole frame out of them and commits it. The header form follows the stream version.
// After kNoRoom, a call with `received` 0 goes on where that one ended.
CutResult CutFrames(FrameRing& ring, std::size_t received, std::uint8_t stream_version,
                    const CutHooks& hooks);

}  // namespace engine::channel
