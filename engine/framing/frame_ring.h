#pragma once

// The ring of frame slots between a channel's receive thread (the only writer) and its play
// thread (the only reader). Each slot holds one frame header and its payload, followed by the
// zeroed padding a decoder may read past the payload's end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace engine::channel {

inline constexpr std::size_t kFrameSlotBytes = 0xC0000;
inline constexpr int kFrameSlotCount = 12;
// What a decoder may read past the payload (AV_INPUT_BUFFER_PADDING_SIZE of FFmpeg 5).
inline constexpr std::size_t kDecoderPadding = 64;

class FrameRing {
 public:
  // A ring of `slot_count` slots (at least 2); every slot is kFrameSlotBytes long.
  explicit FrameRing(int slot_count = kFrameSlotCount);

  int SlotCount() const { return slot_count_; }

  std::uint8_t* Slot(int index) { return slots_.get() + static_cast<std::size_t>(index) * kStride; }

  // Only the receive thread moves the write side, only the play thread the read side; the
  // filled count is how each learns what the other did (release on change, acquire on test).
  int write_index = 0;
  std::size_t bytes_in_write_slot = 0;
  int read_index = 0;
  std::atomic<int> filled{0};

  int Waiting() const { return filled.load(std::memory_order_acquire); }
  // Hands the write slot to the play thread and moves the write side on.
  void Commit();
  // Hands the read slot back to the receive thread.
  void Release();
  // Empties the ring (both threads stopped). The slots' bytes are left: they are never read
  // before being written again.
  void Clear();

 private:
  static constexpr std::size_t kStride = kFrameSlotBytes + kDecoderPadding;
  int slot_count_;
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // calloc leaves untouched pages unmapped, so a channel costs memory only for slots in use.
  std::unique_ptr<std::uint8_t, FreeDeleter> slots_;
};

}  // namespace engine::channel
