#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace crnat {

inline constexpr std::uint32_t kStreamMagic = 0x534F55FFu;
inline constexpr std::size_t kStreamHeadSize = 40;
inline constexpr std::size_t kAudioHeadSize = 36;

// One stream message from the device: a 40-byte head, n extra words, then L payload bytes.
struct StreamMessage {
  std::uint32_t frame_type;
  std::uint64_t time_stamp_us;
  std::uint32_t value_a;
  std::uint32_t value_b;
  const std::uint8_t* payload;
  std::uint32_t length;
};

bool IsStreamMessage(const std::uint8_t* p, std::size_t len);
// Checked: 40 + 4n + L <= len.
std::optional<StreamMessage> ParseStreamMessage(const std::uint8_t* p, std::size_t len);
// The 36-byte audio head and the payload behind it, as an audio frame is reported.
std::vector<std::uint8_t> AudioFrame(const StreamMessage& m);

}  // namespace crnat
