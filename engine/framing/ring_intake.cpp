/*
 * Reads the socket straight into the ring's write slot without blocking and hands each read to
 * CutFrames, whose outcomes become a Result. A kNoRoom cut is remembered, and the next TakeIn
 * first finishes it with nothing new received once a slot is free.
 */
#include "engine/framing/ring_intake.h"

#include <sys/socket.h>

#include <cerrno>

namespace engine::channel {

// Returns false only when the cut stopped or went out of step; kNoRoom and kNeedMore let reading
// go on.
bool RingIntake::Cut(std::size_t received, std::uint8_t stream_version, const CutHooks& hooks,
                     Result* result) {
  result->cut = CutFrames(ring_, received, stream_version, hooks);
  if (result->cut == CutResult::kNoRoom) {
    waits_for_room_ = true;
    result->full = true;
    return true;
  }
  if (result->cut == CutResult::kNeedMore) return true;
  result->status = Status::kCutEnded;
  return false;
}

RingIntake::Result RingIntake::TakeIn(int fd, std::uint8_t stream_version,
                                      const CutHooks& hooks) {
  Result result;
  if (waits_for_room_) {
    // The same test the cutter uses before moving the bytes after a frame: with 4 slots and 3
    // waiting, the ring is still full.
    if (ring_.Waiting() >= ring_.SlotCount() - 1) {
      result.full = true;
      return result;
    }
    waits_for_room_ = false;
    if (!Cut(0, stream_version, hooks, &result)) return result;
  }
  for (;;) {
    // With every slot waiting, the write slot is the one the play side reads, so receiving into it
    // would overwrite a frame.
    if (waits_for_room_ || ring_.Waiting() >= ring_.SlotCount()) {
      result.full = true;
      return result;
    }
    const std::size_t have = ring_.bytes_in_write_slot;
    if (have >= slot_bytes_) {
      // A slot full of one unfinished frame: no length the cut accepts leads here.
      result.status = Status::kCutEnded;
      result.cut = CutResult::kOversized;
      return result;
    }
    const std::size_t room = slot_bytes_ - have;
    // MSG_DONTWAIT keeps this thread, which also plays, from blocking on an idle socket.
    const ssize_t n = ::recv(fd, ring_.Slot(ring_.write_index) + have, room, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return result;
      result.status = Status::kFailed;
      result.error = errno;
      return result;
    }
    if (n == 0) {
      result.status = Status::kClosed;
      return result;
    }
    result.bytes = true;
    if (!Cut(static_cast<std::size_t>(n), stream_version, hooks, &result)) return result;
    // Less than there was room for: the socket held no more.
    if (static_cast<std::size_t>(n) < room) return result;
  }
}

}  // namespace engine::channel
