#pragma once

// The receive of a stream whose play thread is also its receiver: each time that thread wakes,
// what the stream socket holds is read into the ring's write slot without waiting and cut into
// frames, as far as the ring has room. A cut that found the ring full goes on from where it
// stopped once the play side has taken a frame, so nothing is lost and nothing seen twice.

#include <cstddef>
#include <cstdint>

#include "engine/framing/frame_cutter.h"
#include "engine/framing/frame_ring.h"

namespace engine::channel {

class RingIntake {
 public:
  enum class Status {
    kOpen,      // the socket holds no more for now, or the ring has no room for it
    kClosed,    // the peer closed the stream
    kFailed,    // the socket failed (error)
    kCutEnded,  // the cut stopped or found the stream out of step (cut)
  };
  struct Result {
    Status status = Status::kOpen;
    CutResult cut = CutResult::kNeedMore;
    int error = 0;
    bool bytes = false;  // something was read
    bool full = false;   // reading stopped for want of a free slot
  };

  // `slot_bytes`: what one slot may hold (at most kFrameSlotBytes).
  RingIntake(FrameRing& ring, std::size_t slot_bytes) : ring_(ring), slot_bytes_(slot_bytes) {}

  // Reads and cuts until the socket is empty, the ring is full or the stream ended. The hooks
  // have no wait for room: the thread that would free one is this one.
  Result TakeIn(int fd, std::uint8_t stream_version, const CutHooks& hooks);
  // Forgets a cut that waited for room (the ring was cleared).
  void Reset() { waits_for_room_ = false; }

 private:
  bool Cut(std::size_t received, std::uint8_t stream_version, const CutHooks& hooks,
           Result* result);

  FrameRing& ring_;
  std::size_t slot_bytes_;
  bool waits_for_room_ = false;
};

}  // namespace engine::channel
