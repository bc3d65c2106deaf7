/*
 * Encodes and decodes the frame header in its 18-byte and 16-byte forms, and packs a local
 * date-time into 32 bits. Both forms share the type, reserved and timestamp offsets. The short
 * form narrows the payload length to 16 bits, moves date-time and milliseconds two bytes earlier,
 * and has no stream bits. The stream version chooses the form, the short one below 104.
 */
#include "engine/protocol/frame_header.h"

namespace engine::protocol {
namespace {

// These offsets are shared by both forms; the length field is 4 bytes wide in the long form and 2
// in the short.
constexpr std::size_t kTypeAt = 0;
constexpr std::size_t kReservedAt = 1;
constexpr std::size_t kTimestampAt = 2;
constexpr std::size_t kLengthAt = 6;

// 18-byte form
constexpr std::size_t kDateTimeAt = 10;
constexpr std::size_t kMillisecondsAt = 14;
constexpr std::size_t kStreamBitsAt = 16;
static_assert(kStreamBitsAt + 2 == kFrameHeaderSize);

// 16-byte form
constexpr std::size_t kShortDateTimeAt = 8;
constexpr std::size_t kShortMillisecondsAt = 12;
// The short form's last two bytes stay zero on encode and are not read on decode.
constexpr std::size_t kShortReservedAt = 14;
static_assert(kShortReservedAt + 2 == kShortFrameHeaderSize);

struct BitField {
  int shift;
  int bits;
};
constexpr BitField kYear{0, 6}, kMonth{6, 4}, kDay{10, 5}, kHour{15, 5}, kMinute{20, 6},
    kSecond{26, 6};
// The six fields fill all 32 bits with none left over.
static_assert(kSecond.shift + kSecond.bits == 32);

std::uint32_t Put(BitField f, int value) {
  // Keeps only the field's bits, so a value too wide wraps: month 17 in 4 bits reads back as 1.
  const std::uint32_t mask = (1u << f.bits) - 1;
  return (static_cast<std::uint32_t>(value) & mask) << f.shift;
}
int Get(BitField f, std::uint32_t packed) {
  return static_cast<int>((packed >> f.shift) & ((1u << f.bits) - 1));
}

}  // namespace

std::array<std::uint8_t, kFrameHeaderSize> Encode(const FrameHeader& h) {
  std::array<std::uint8_t, kFrameHeaderSize> out{};
  std::uint8_t* p = out.data();
  p[kTypeAt] = h.frame_type;
  p[kReservedAt] = h.reserved;
  StoreU32(p + kTimestampAt, h.timestamp_ms);
  StoreU32(p + kLengthAt, h.payload_length);
  StoreU32(p + kDateTimeAt, h.packed_date_time);
  StoreU16(p + kMillisecondsAt, h.milliseconds);
  StoreU16(p + kStreamBitsAt, h.stream_bits);
  return out;
}

std::optional<std::array<std::uint8_t, kShortFrameHeaderSize>> EncodeShort(const FrameHeader& h) {
  // Refuses a length that 16 bits would cut, such as 70000. The stream bits have no place in this
  // form and are not written.
  if (h.payload_length > 0xFFFF) return std::nullopt;
  std::array<std::uint8_t, kShortFrameHeaderSize> out{};
  std::uint8_t* p = out.data();
  p[kTypeAt] = h.frame_type;
  p[kReservedAt] = h.reserved;
  StoreU32(p + kTimestampAt, h.timestamp_ms);
  StoreU16(p + kLengthAt, static_cast<std::uint16_t>(h.payload_length));
  StoreU32(p + kShortDateTimeAt, h.packed_date_time);
  StoreU16(p + kShortMillisecondsAt, h.milliseconds);
  return out;
}

std::optional<FrameHeader> DecodeFrameHeader(ByteView bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  FrameHeader h;
  h.frame_type = p[kTypeAt];
  h.reserved = p[kReservedAt];
  h.timestamp_ms = LoadU32(p + kTimestampAt);
  h.payload_length = LoadU32(p + kLengthAt);
  h.packed_date_time = LoadU32(p + kDateTimeAt);
  h.milliseconds = LoadU16(p + kMillisecondsAt);
  h.stream_bits = LoadU16(p + kStreamBitsAt);
  return h;
}

std::optional<FrameHeader> DecodeShortFrameHeader(ByteView bytes) {
  if (bytes.size() < kShortFrameHeaderSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  FrameHeader h;
  h.frame_type = p[kTypeAt];
  h.reserved = p[kReservedAt];
  h.timestamp_ms = LoadU32(p + kTimestampAt);
  // stream_bits stays 0 here, so StreamIndexOf gives 0 for a short header.
  h.payload_length = LoadU16(p + kLengthAt);
  h.packed_date_time = LoadU32(p + kShortDateTimeAt);
  h.milliseconds = LoadU16(p + kShortMillisecondsAt);
  return h;
}

std::size_t FrameHeaderSizeFor(std::uint8_t stream_version) {
  // Stream version 103 gives 16 bytes; 104 and above give 18.
  return stream_version < kLongFrameHeaderVersion ? kShortFrameHeaderSize : kFrameHeaderSize;
}

std::optional<FrameHeader> DecodeFrameHeader(ByteView bytes, std::uint8_t stream_version) {
  return FrameHeaderSizeFor(stream_version) == kFrameHeaderSize ? DecodeFrameHeader(bytes)
                                                                : DecodeShortFrameHeader(bytes);
}

std::uint32_t PackDateTime(const DateTime& t) {
  // The year is stored as its offset from 2000 in 6 bits, so only 2000 to 2063 round-trip. For
  // example, 2026 stores 26, while 1999 becomes -1, masks to 63 and reads back as 2063.
  return Put(kYear, t.year - 2000) | Put(kMonth, t.month) | Put(kDay, t.day) |
         Put(kHour, t.hour) | Put(kMinute, t.minute) | Put(kSecond, t.second);
}

DateTime UnpackDateTime(std::uint32_t packed) {
  return DateTime{Get(kYear, packed) + 2000, Get(kMonth, packed),  Get(kDay, packed),
                  Get(kHour, packed),        Get(kMinute, packed), Get(kSecond, packed)};
}

}  // namespace engine::protocol
