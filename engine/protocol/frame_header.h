#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/byte_order.h"

namespace engine::protocol {

// The header before every frame of a live stream and of a .dvf file, in the 18-byte form's
// fields. A 16-byte header decodes into the same fields with stream index 0.
struct FrameHeader {
  std::uint8_t frame_type = 0;  // low nibble media (0 video), high nibble kind (1 key frame)
  std::uint8_t reserved = 0;
  std::uint32_t timestamp_ms = 0;  // device clock
  std::uint32_t payload_length = 0;
  std::uint32_t packed_date_time = 0;  // PackDateTime
  std::uint16_t milliseconds = 0;      // of the date-time
  std::uint16_t stream_bits = 0;       // bits 0-1: stream index of a video frame
};

inline constexpr std::size_t kShortFrameHeaderSize = 16;  // stream version below 104
inline constexpr std::size_t kFrameHeaderSize = 18;       // stream version 104 on, and .dvf
inline constexpr std::uint8_t kLongFrameHeaderVersion = 104;
inline constexpr std::uint8_t kAudioFrameType = 1;        // what writers put for audio
inline constexpr std::uint8_t kKeyFrameKind = 1;

std::array<std::uint8_t, kFrameHeaderSize> Encode(const FrameHeader& header);
// Null when the payload length needs more than 16 bits.
std::optional<std::array<std::uint8_t, kShortFrameHeaderSize>> EncodeShort(
    const FrameHeader& header);
std::optional<FrameHeader> DecodeFrameHeader(ByteView bytes);
std::optional<FrameHeader> DecodeShortFrameHeader(ByteView bytes);

// The header size a live stream of this stream version carries.
std::size_t FrameHeaderSizeFor(std::uint8_t stream_version);
// Decodes the form that belongs to the stream version.
std::optional<FrameHeader> DecodeFrameHeader(ByteView bytes, std::uint8_t stream_version);

inline bool IsVideoFrame(const FrameHeader& h) { return (h.frame_type & 0x0F) == 0; }
inline bool IsKeyFrame(const FrameHeader& h) { return (h.frame_type >> 4) == kKeyFrameKind; }
inline int StreamIndexOf(const FrameHeader& h) { return h.stream_bits & 0x3; }

// Local date and time packed into 32 bits: year - 2000 in bits 0-5, month 6-9, day 10-14,
// hour 15-19, minute 20-25, second 26-31. Each field is cut to its bits.
struct DateTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

std::uint32_t PackDateTime(const DateTime& t);
DateTime UnpackDateTime(std::uint32_t packed);

}  // namespace engine::protocol
