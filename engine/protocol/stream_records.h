#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/byte_order.h"
#include "engine/protocol/frame_header.h"

namespace engine::protocol {

// Sent once, first, on a new stream connection (command port + 1).
struct StreamRequest {
  std::uint16_t camera_number = 0;  // 1-based channel number
  std::int32_t camera_tag = 0;      // camera number + 100
  std::uint8_t stream_index = 0;    // 0 main, 1 sub (2: a third index, sized like 1)
};

inline constexpr std::size_t kStreamRequestSize = 12;

StreamRequest MakeStreamRequest(std::uint16_t camera_number, std::uint8_t stream_index);
std::array<std::uint8_t, kStreamRequestSize> Encode(const StreamRequest& request);
std::optional<StreamRequest> DecodeStreamRequest(ByteView bytes);

// The device's answer to a StreamRequest; the first 32 bytes of a .dvf header share the layout.
// The reserved bytes are kept so a decoded description encodes back to the same bytes.
struct StreamDescription {
  std::uint8_t file_marker = 0;   // 1 in a .dvf header
  std::uint8_t file_marker2 = 0;  // 0 in a .dvf header
  std::uint8_t reserved_2 = 0;
  std::uint8_t stream_version = 0;  // below 104: 16-byte frame headers, else 18-byte
  std::array<std::uint8_t, 4> reserved_4{};
  std::uint16_t main_width = 0;
  std::uint16_t sub_width = 0;  // camera types only
  std::uint16_t main_height = 0;
  std::uint16_t sub_height = 0;  // camera types only
  std::array<std::uint8_t, 4> reserved_16{};
  std::int32_t duration_ms = 0;  // .dvf header only
  std::array<std::uint8_t, 2> reserved_24{};
  std::uint8_t codec = 0;  // 0 MPEG-4 Visual, anything else H.264
  std::uint8_t device_type = 0;
  std::int32_t description_value = 0;  // sent back as text in the stream choice
};

inline constexpr std::size_t kStreamDescriptionSize = 32;

std::array<std::uint8_t, kStreamDescriptionSize> Encode(const StreamDescription& description);
std::optional<StreamDescription> DecodeStreamDescription(ByteView bytes);

// Device types 16-29, 61-159 and 161-169 describe a main and a sub stream.
bool IsCameraType(int device_type);

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The picture size of a stream index: a camera's sub stream (index 1 or 2) takes the main sizes
// when its width or height is 0; other devices describe one size for every index.
PictureSize StreamPictureSize(const StreamDescription& description, int stream_index);

// The device type a receiver keeps: 61-159 as it is, anything else 0.
int KeptDeviceType(int device_type);
// Kept types 63 and 64 send G.711 A-law; every other type sends HiSilicon voice frames.
bool SendsG711Audio(int kept_device_type);

}  // namespace engine::protocol
