#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/byte_order.h"

namespace engine::protocol {

inline constexpr std::int32_t kDeviceTypeDvr = 0;
inline constexpr std::int32_t kDeviceTypeIpCam = 1;
inline constexpr std::int32_t kDeviceTypeNvr = 2;

inline constexpr std::int32_t kProtocolPrivate = 1;
inline constexpr std::int32_t kProtocolOnvif = 4;

inline constexpr std::uint16_t kDefaultRecorderPort = 5500;
inline constexpr std::uint16_t kDefaultCameraPort = 5505;

// One device as the device file stores it. Padding and reserved bytes are kept as read so the
// file's bytes survive a read and write.
struct DeviceRecord {
  std::int32_t device_type = kDeviceTypeDvr;
  FixedText<36> name{};
  FixedText<36> address{};  // dotted IPv4 address, host name, or cloud ID
  std::int32_t port = 0;    // command port; the stream port is port + 1
  FixedText<13> user{};      // 12 characters used
  FixedText<13> password{};  // 12 characters used
  std::array<std::uint8_t, 2> padding{};
  std::int32_t protocol = kProtocolPrivate;
  std::array<std::uint8_t, 12> reserved{};
};

inline constexpr std::size_t kDeviceRecordSize = 124;
inline constexpr std::size_t kCredentialChars = 12;

std::array<std::uint8_t, kDeviceRecordSize> Encode(const DeviceRecord& record);
std::optional<DeviceRecord> DecodeDeviceRecord(ByteView bytes);

// An address with a '.' is reached over the network; any other is a cloud ID.
bool IsNetworkAddress(const DeviceRecord& record);

}  // namespace engine::protocol
