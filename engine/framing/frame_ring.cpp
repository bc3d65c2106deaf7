/*
 * Allocates every slot in one zeroed block and moves the ring's write and read sides, each move
 * made visible to the other thread through the atomic filled count.
 */
#include "engine/framing/frame_ring.h"

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace engine::channel {

static_assert(kDecoderPadding >= AV_INPUT_BUFFER_PADDING_SIZE,
              "ring slots must carry the padding the decoder reads past a payload");

// slot_count_ is declared before slots_, so the allocation already uses the clamped count: a
// request of 0 or 1 gets 2 slots.
FrameRing::FrameRing(int slot_count)
    : slot_count_(slot_count < 2 ? 2 : slot_count),
      slots_(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(slot_count_), kStride))) {
  if (!slots_) throw std::bad_alloc();
}

void FrameRing::Commit() {
  write_index = (write_index + 1) % slot_count_;
  // The index moves before the count changes, so a thread that sees the new count also sees the
  // new index.
  filled.fetch_add(1, std::memory_order_acq_rel);
}

void FrameRing::Release() {
  read_index = (read_index + 1) % slot_count_;
  filled.fetch_sub(1, std::memory_order_acq_rel);
}

void FrameRing::Clear() {
  write_index = 0;
  read_index = 0;
  bytes_in_write_slot = 0;
  filled.store(0);
}

}  // namespace engine::channel
