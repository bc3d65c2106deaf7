#pragma once
// The private multicast probe of the LAN search and its answer, shared by every page that
// searches (devices, NVR channels, TV wall).

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace center::lansearch {

inline constexpr const char* kProbeGroup = "233.0.0.1";
inline constexpr std::uint16_t kProbePort = 5250;
// A message header: command 10, sub 0, code 0, length 6.
inline constexpr std::array<std::uint8_t, 6> kProbe = {0x0A, 0x00, 0x00, 0x00, 0x06, 0x00};
inline constexpr std::size_t kAnswerSize = 80;
inline constexpr std::size_t kAnswerNameOffset = 6;
inline constexpr std::size_t kAnswerNameSize = 74;

inline constexpr int kProtocolPrivate = 1;
inline constexpr int kProtocolOnvif = 4;

struct LanProbeAnswer {
  std::uint16_t type_code = 0;
  std::string name;  // UTF-8
};

// A device's answer, as received on the interface with address `receiving`: at least 6 bytes,
// byte 0 'd', byte 1 zero or the third or fourth number of `receiving`, a type code of 80-160,
// 180-199 or 31. The name ends at its NUL, at the end of what was received, or after 74 bytes,
// whichever comes first.
std::optional<LanProbeAnswer> ParseLanProbeAnswer(std::span<const std::uint8_t> datagram,
                                                  in_addr receiving);

struct DeviceType {
  const char* name;
  std::uint16_t port;
};
// The list's type name and command port for a type code.
DeviceType DeviceTypeOf(int type_code);

}  // namespace center::lansearch
