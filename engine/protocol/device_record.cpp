/*
 * Converts a DeviceRecord to and from its packed 124-byte little-endian form at fixed offsets.
 * Padding and reserved bytes are copied verbatim, so decoding and then encoding reproduces the
 * input. Text fields are copied whole, including any bytes after their first zero.
 */
#include "engine/protocol/device_record.h"

#include <algorithm>

namespace engine::protocol {
namespace {

constexpr std::size_t kTypeAt = 0;
constexpr std::size_t kNameAt = 4;
constexpr std::size_t kAddressAt = 40;
constexpr std::size_t kPortAt = 76;
constexpr std::size_t kUserAt = 80;
constexpr std::size_t kPasswordAt = 93;
constexpr std::size_t kPaddingAt = 106;
constexpr std::size_t kProtocolAt = 108;
constexpr std::size_t kReservedAt = 112;
// These checks tie the offsets to the field widths: 36-byte name and address, 13-byte user and
// password, and 12 reserved bytes ending at 124.
static_assert(kNameAt + 36 == kAddressAt && kAddressAt + 36 == kPortAt);
static_assert(kUserAt + 13 == kPasswordAt && kPasswordAt + 13 == kPaddingAt);
static_assert(kReservedAt + 12 == kDeviceRecordSize);

}  // namespace

std::array<std::uint8_t, kDeviceRecordSize> Encode(const DeviceRecord& r) {
  std::array<std::uint8_t, kDeviceRecordSize> out{};
  std::uint8_t* p = out.data();
  StoreI32(p + kTypeAt, r.device_type);
  StoreText(p + kNameAt, r.name);
  StoreText(p + kAddressAt, r.address);
  StoreI32(p + kPortAt, r.port);
  StoreText(p + kUserAt, r.user);
  StoreText(p + kPasswordAt, r.password);
  std::copy(r.padding.begin(), r.padding.end(), p + kPaddingAt);
  StoreI32(p + kProtocolAt, r.protocol);
  std::copy(r.reserved.begin(), r.reserved.end(), p + kReservedAt);
  return out;
}

std::optional<DeviceRecord> DecodeDeviceRecord(ByteView bytes) {
  // Only a short buffer fails. Bytes past 124 are ignored, and no field value is checked.
  if (bytes.size() < kDeviceRecordSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  DeviceRecord r;
  r.device_type = LoadI32(p + kTypeAt);
  LoadText(r.name, p + kNameAt);
  LoadText(r.address, p + kAddressAt);
  r.port = LoadI32(p + kPortAt);
  LoadText(r.user, p + kUserAt);
  LoadText(r.password, p + kPasswordAt);
  std::copy(p + kPaddingAt, p + kPaddingAt + 2, r.padding.begin());
  r.protocol = LoadI32(p + kProtocolAt);
  std::copy(p + kReservedAt, p + kReservedAt + 12, r.reserved.begin());
  return r;
}

bool IsNetworkAddress(const DeviceRecord& record) {
  // Looks only up to the address's first zero, so bytes after it never count.
  return TextOf(record.address).find('.') != std::string_view::npos;
}

}  // namespace engine::protocol
