/*
 * Checks and splits the device's stream messages, and rebuilds an audio message as a 36-byte
 * little-endian audio head followed by its payload.
 */
#include "p2p/stream_message.h"

#include <cstring>

#include "p2p/byte_order.h"

namespace crnat {

bool IsStreamMessage(const std::uint8_t* p, std::size_t len) {
  return len >= 4 && GetLe32(p) == kStreamMagic;
}

std::optional<StreamMessage> ParseStreamMessage(const std::uint8_t* p, std::size_t len) {
  if (len < kStreamHeadSize || GetLe32(p) != kStreamMagic) return std::nullopt;
  const std::uint64_t length = GetLe32(p + 12);
  const std::uint64_t extra = GetLe32(p + 24);
  // Widened to 64 bits so four times the extra-word count plus the length cannot wrap: with len
  // 100, extra 2 and length 52, offset is 48, and 48 + 52 fits exactly.
  const std::uint64_t offset = kStreamHeadSize + 4 * extra;
  if (offset + length > len) return std::nullopt;
  return StreamMessage{GetLe32(p + 8), GetLe64(p + 16), GetLe32(p + 28), GetLe32(p + 32),
                       p + offset, static_cast<std::uint32_t>(length)};
}

std::vector<std::uint8_t> AudioFrame(const StreamMessage& m) {
  std::vector<std::uint8_t> out(kAudioHeadSize + m.length, 0);
  std::uint8_t* h = out.data();
  // Count of 320-byte units: a 960-byte payload gives 3.
  PutLe32(h, m.length / 320);
  PutLe32(h + 4, 320);
  PutLe64(h + 8, m.time_stamp_us);
  PutLe32(h + 16, static_cast<std::uint32_t>(m.time_stamp_us / 1000000));
  std::memcpy(h + 20, "g711a", 5);
  PutLe32(h + 28, m.value_a);
  PutLe32(h + 32, m.value_b);
  if (m.length > 0) std::memcpy(h + kAudioHeadSize, m.payload, m.length);
  return out;
}

}  // namespace crnat
