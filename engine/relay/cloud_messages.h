#pragma once

// The datagrams and messages of the relay server, the cloud device's command session and its
// media control. Every builder returns the whole message; every reader checks the length first.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/protocol/byte_order.h"

namespace engine::relay {

using Message = std::vector<std::uint8_t>;
using protocol::ByteView;

inline constexpr std::size_t kParameterBlockSize = 176;
inline constexpr std::size_t kBlockMessageSize = 182;
inline constexpr std::size_t kCloudIdChars = 8;
inline constexpr std::size_t kLanIdChars = 16;
inline constexpr std::size_t kWireAddressSize = 16;  // family, port, IPv4 address, 8 zero bytes

// Message types of the command session.
inline constexpr std::uint8_t kLoginCommand = 10;
inline constexpr std::uint8_t kSessionCommand = 11;
inline constexpr std::uint8_t kSessionQuery = 14;
inline constexpr std::uint8_t kCommandRefused = 22;
inline constexpr std::uint8_t kDeviceAbsent = 0xFF;
inline constexpr std::uint8_t kUdtHello = 100;

// Relay server and hole punching.
inline constexpr std::uint8_t kRendezvous = 'p';
inline constexpr std::uint8_t kPeerAddress = 't';
inline constexpr std::uint8_t kPunch = 'g';
inline constexpr std::uint8_t kForward = 'f';
inline constexpr std::uint8_t kPunchAck = 'l';
inline constexpr std::uint8_t kQueryAnswer = 0xD4;
inline constexpr std::uint32_t kLanProbeType = 112;
inline constexpr std::uint32_t kLanAnswerType = 105;
inline constexpr std::size_t kLanProbeSize = 24;
inline constexpr std::size_t kServerRequestSize = 12;
inline constexpr std::size_t kPunchSize = 6;
inline constexpr std::size_t kRelayReceiveSize = 1280;

// Media control on the media socket.
inline constexpr std::uint8_t kMediaStart = 12;
inline constexpr std::uint8_t kMediaResend = 15;
inline constexpr std::uint8_t kMediaStreamChoice = 16;
inline constexpr std::uint8_t kKeepAlive = 20;
inline constexpr std::size_t kStreamHelloSize = 18;
inline constexpr std::size_t kKeepAliveSize = 10;

// The zeroed 176 bytes after the head of a block message, filled field by field.
class ParameterBlock {
 public:
  ParameterBlock& U32(std::size_t offset, std::uint32_t value);
  ParameterBlock& U8(std::size_t offset, std::uint8_t value);
  // At most `max_chars` bytes; the rest of the block stays zero.
  ParameterBlock& Text(std::size_t offset, std::string_view text, std::size_t max_chars);
  const std::array<std::uint8_t, kParameterBlockSize>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kParameterBlockSize> bytes_{};
};

Message BuildBlockMessage(std::uint8_t command, std::uint8_t sub, std::uint16_t code,
                          const ParameterBlock& block);

// Command session.
Message BuildShortLogin(std::string_view user, std::string_view password);
Message BuildLongLogin(std::string_view user, std::string_view password, std::string_view id);
// A null text leaves the text field zero; a text is cut to 127 characters.
Message BuildSessionCommand(std::string_view id, std::uint8_t code, std::uint32_t value,
                            std::uint32_t request_value, const char* text);
Message BuildSessionQuery(std::uint8_t code, std::string_view text);
Message BuildUdtHello(std::string_view id);

// Relay server and LAN lookup. Ids longer than the field are the caller's error.
Message BuildLanProbe(std::uint32_t tag, std::string_view id);
Message BuildRendezvousRequest(std::string_view id);
Message BuildServerQuery(std::uint16_t tag, std::string_view id);
Message BuildPunch(std::uint8_t kind);  // 'g' or 'l' and five zero bytes

// The 16-byte IPv4 socket address as the server and device write it.
sockaddr_in DecodeWireAddress(const std::uint8_t* p);
std::array<std::uint8_t, kWireAddressSize> EncodeWireAddress(const sockaddr_in& address);
// Not 0.0.0.0, not multicast or broadcast, and a non-zero port.
bool IsUnicastEndpoint(const sockaddr_in& address);

// A LAN probe answer for `tag`: at least 24 bytes, type 105, the same tag.
bool IsLanAnswer(ByteView datagram, std::uint32_t tag);

// A datagram from the relay server or a punching device, read only as far as it holds bytes.
struct RelayAnswer {
  std::uint8_t type = 0;
  std::uint8_t flag = 0;
  std::uint16_t length = 0;                // the head's length field (trace only)
  std::uint8_t byte6 = 0;                  // trace only
  std::optional<sockaddr_in> address;      // 't' (and 'p' when it holds one): offset 6
  std::optional<in_addr> query_address;    // 0xD4: offset 6
};
// Null for a datagram too short for what its type carries.
std::optional<RelayAnswer> DecodeRelayAnswer(ByteView datagram);

// Stream client over UDT.
Message BuildStreamHello(std::uint8_t stream_index, std::uint16_t camera, std::uint32_t tag,
                         std::string_view id);
Message BuildStreamStart(std::uint32_t camera, std::uint32_t stream_index, std::uint32_t tag,
                         std::string_view id);
Message BuildKeepAlive(std::uint32_t last_sequence);

// Media control of a cloud stream.
Message BuildMediaStart(std::uint32_t camera, std::uint32_t stream_index, std::uint32_t ssrc);
Message BuildMediaStreamChoice(std::uint32_t camera, std::uint32_t choice, std::uint32_t ssrc);
Message BuildMediaResend(std::uint32_t camera, std::uint32_t ssrc, std::uint32_t rtp_timestamp,
                         std::uint32_t sequence);

}  // namespace engine::relay
