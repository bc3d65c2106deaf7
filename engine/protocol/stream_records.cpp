/*
 * Encodes and decodes the stream connection's two fixed records: the 12-byte request a client
 * sends first and the 32-byte description the device answers with. Decoding copies the reserved
 * bytes into the description, so Encode reproduces the decoded input exactly. The remaining
 * functions classify the description's device type. They decide which types carry separate sub
 * stream sizes, which size a stream index gets, which type a receiver keeps, and which kept types
 * send G.711 audio.
 */
#include "engine/protocol/stream_records.h"

#include <algorithm>

namespace engine::protocol {
namespace {

// Request offsets: bytes 0 to 1 and 9 to 11 stay zero around the camera number at 2, its tag at 4
// and the stream index at 8.
constexpr std::size_t kCameraAt = 2;
constexpr std::size_t kCameraTagAt = 4;
constexpr std::size_t kStreamIndexAt = 8;
constexpr std::size_t kRequestReservedAt = 9;
static_assert(kRequestReservedAt + 3 == kStreamRequestSize);

// Description offsets; bytes 0 to 2 are read by position.
constexpr std::size_t kVersionAt = 3;
constexpr std::size_t kReserved4At = 4;
constexpr std::size_t kMainWidthAt = 8;
constexpr std::size_t kSubWidthAt = 10;
constexpr std::size_t kMainHeightAt = 12;
constexpr std::size_t kSubHeightAt = 14;
constexpr std::size_t kReserved16At = 16;
constexpr std::size_t kDurationAt = 20;
constexpr std::size_t kReserved24At = 24;
constexpr std::size_t kCodecAt = 26;
constexpr std::size_t kDeviceTypeAt = 27;
constexpr std::size_t kValueAt = 28;
static_assert(kValueAt + 4 == kStreamDescriptionSize);

// Camera 3 gets tag 103.
constexpr int kCameraTagOffset = 100;

template <std::size_t N>
void CopyOut(std::uint8_t* out, const std::array<std::uint8_t, N>& bytes) {
  std::copy(bytes.begin(), bytes.end(), out);
}
template <std::size_t N>
void CopyIn(std::array<std::uint8_t, N>& bytes, const std::uint8_t* in) {
  std::copy(in, in + N, bytes.begin());
}

}  // namespace

StreamRequest MakeStreamRequest(std::uint16_t camera_number, std::uint8_t stream_index) {
  // Even the largest camera number, 65,535, gives a tag of 65,635, well inside the int32 tag.
  return StreamRequest{camera_number, camera_number + kCameraTagOffset, stream_index};
}

std::array<std::uint8_t, kStreamRequestSize> Encode(const StreamRequest& request) {
  std::array<std::uint8_t, kStreamRequestSize> out{};
  StoreU16(out.data() + kCameraAt, request.camera_number);
  StoreI32(out.data() + kCameraTagAt, request.camera_tag);
  out[kStreamIndexAt] = request.stream_index;
  return out;
}

std::optional<StreamRequest> DecodeStreamRequest(ByteView bytes) {
  if (bytes.size() < kStreamRequestSize) return std::nullopt;
  return StreamRequest{LoadU16(bytes.data() + kCameraAt), LoadI32(bytes.data() + kCameraTagAt),
                       bytes[kStreamIndexAt]};
}

std::array<std::uint8_t, kStreamDescriptionSize> Encode(const StreamDescription& d) {
  // The array starts zeroed, but every byte is then written from a field, the reserved ones
  // included.
  std::array<std::uint8_t, kStreamDescriptionSize> out{};
  std::uint8_t* p = out.data();
  p[0] = d.file_marker;
  p[1] = d.file_marker2;
  p[2] = d.reserved_2;
  p[kVersionAt] = d.stream_version;
  CopyOut(p + kReserved4At, d.reserved_4);
  StoreU16(p + kMainWidthAt, d.main_width);
  StoreU16(p + kSubWidthAt, d.sub_width);
  StoreU16(p + kMainHeightAt, d.main_height);
  StoreU16(p + kSubHeightAt, d.sub_height);
  CopyOut(p + kReserved16At, d.reserved_16);
  StoreI32(p + kDurationAt, d.duration_ms);
  CopyOut(p + kReserved24At, d.reserved_24);
  p[kCodecAt] = d.codec;
  p[kDeviceTypeAt] = d.device_type;
  StoreI32(p + kValueAt, d.description_value);
  return out;
}

std::optional<StreamDescription> DecodeStreamDescription(ByteView bytes) {
  if (bytes.size() < kStreamDescriptionSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  StreamDescription d;
  d.file_marker = p[0];
  d.file_marker2 = p[1];
  d.reserved_2 = p[2];
  d.stream_version = p[kVersionAt];
  CopyIn(d.reserved_4, p + kReserved4At);
  d.main_width = LoadU16(p + kMainWidthAt);
  d.sub_width = LoadU16(p + kSubWidthAt);
  d.main_height = LoadU16(p + kMainHeightAt);
  d.sub_height = LoadU16(p + kSubHeightAt);
  CopyIn(d.reserved_16, p + kReserved16At);
  d.duration_ms = LoadI32(p + kDurationAt);
  CopyIn(d.reserved_24, p + kReserved24At);
  d.codec = p[kCodecAt];
  d.device_type = p[kDeviceTypeAt];
  d.description_value = LoadI32(p + kValueAt);
  return d;
}

bool IsCameraType(int t) {
  // Example: 16, 29, 70 and 169 are camera types; 15, 30, 60, 160 and 170 are not.
  return (t >= 16 && t <= 29) || (t >= 61 && t <= 159) || (t >= 161 && t <= 169);
}

PictureSize StreamPictureSize(const StreamDescription& d, int stream_index) {
  const PictureSize main{d.main_width, d.main_height};
  // Index 0, or any type outside the camera ranges, always gets the main size.
  if (!IsCameraType(d.device_type) || stream_index == 0) return main;
  // A sub size with either dimension 0 gives way to the main size: type 70 with sub width 0 at
  // index 1 gives 1280 x 720.
  if (d.sub_width == 0 || d.sub_height == 0) return main;
  return PictureSize{d.sub_width, d.sub_height};
}

int KeptDeviceType(int device_type) {
  // Example: 16 is a camera type but is kept as 0.
  return device_type >= 61 && device_type <= 159 ? device_type : 0;
}

bool SendsG711Audio(int kept_device_type) {
  return kept_device_type == 63 || kept_device_type == 64;
}

}  // namespace engine::protocol
