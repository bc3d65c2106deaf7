/*
 * Builds the byte layouts of the relay server's datagrams, the command session's messages and the
 * media control messages, and reads the relay server's and LAN probe's answers. Command and media
 * messages are a six-byte head from protocol::EncodeTo followed by fields at fixed offsets, most
 * of them through a ParameterBlock. Relay and LAN datagrams are written directly into zeroed
 * buffers. Text is cut to its field width and no terminator is written, so a text that fills its
 * field has none.
 */
#include "engine/relay/cloud_messages.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "engine/protocol/message_header.h"

namespace engine::relay {

using protocol::LoadU16;
using protocol::LoadU32;
using protocol::StoreU16;
using protocol::StoreU32;

namespace {

// Copies at most `field` bytes into the zeroed message at `offset` with no check against the
// message size, so each caller pairs offset and field with a size that holds them: offset 6 plus 8
// id bytes fills a 14-byte hello exactly.
void PutText(Message& m, std::size_t offset, std::string_view text, std::size_t field) {
  const std::size_t n = std::min(text.size(), field);
  std::copy_n(text.begin(), n, m.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Zero-filled message of `size` bytes whose head carries command, sub, code and the total size as
// its length field; callers write their fields from offset 6.
Message HeadOnly(std::uint8_t command, std::uint8_t sub, std::uint16_t code, std::size_t size) {
  Message m(size, 0);
  protocol::EncodeTo({command, sub, code, static_cast<std::uint16_t>(size)}, m.data());
  return m;
}

}  // namespace

// The offset is not range-checked, so it must leave four bytes before 176.
ParameterBlock& ParameterBlock::U32(std::size_t offset, std::uint32_t value) {
  StoreU32(bytes_.data() + offset, value);
  return *this;
}

ParameterBlock& ParameterBlock::U8(std::size_t offset, std::uint8_t value) {
  bytes_[offset] = value;
  return *this;
}

// The copied length is the smallest of the text, max_chars and the room left before byte 176; the
// id at offset 144 with 8 characters fills bytes 144 to 151.
ParameterBlock& ParameterBlock::Text(std::size_t offset, std::string_view text,
                                     std::size_t max_chars) {
  const std::size_t n = std::min({text.size(), max_chars, kParameterBlockSize - offset});
  std::copy_n(text.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return *this;
}

// 182 bytes: the head with length 182, then the block's 176 bytes from offset 6.
Message BuildBlockMessage(std::uint8_t command, std::uint8_t sub, std::uint16_t code,
                          const ParameterBlock& block) {
  Message m = HeadOnly(command, sub, code, kBlockMessageSize);
  std::copy(block.bytes().begin(), block.bytes().end(), m.begin() + 6);
  return m;
}

// 30 bytes: head, then 12 bytes each of user and password at 6 and 18.
Message BuildShortLogin(std::string_view user, std::string_view password) {
  Message m = HeadOnly(kLoginCommand, 11, 7201, 30);
  PutText(m, 6, user, 12);
  PutText(m, 18, password, 12);
  return m;
}

// Same command, sub and code as the short login but as a block message, with user at 16, password
// at 28 and the id at 144.
Message BuildLongLogin(std::string_view user, std::string_view password, std::string_view id) {
  ParameterBlock b;
  b.Text(16, user, 12).Text(28, password, 12).Text(144, id, kCloudIdChars);
  return BuildBlockMessage(kLoginCommand, 11, 7201, b);
}

// Block layout: request_value at 0, code at 4, value at 8, text at 16 up to 127 bytes (ending at
// 142, so byte 143 stays zero) and the id at 144; the head's sub and code are zero.
Message BuildSessionCommand(std::string_view id, std::uint8_t code, std::uint32_t value,
                            std::uint32_t request_value, const char* text) {
  ParameterBlock b;
  b.U32(0, request_value).U8(4, code).U32(8, value).Text(144, id, kCloudIdChars);
  if (text != nullptr) b.Text(16, text, 127);
  return BuildBlockMessage(kSessionCommand, 0, 0, b);
}

// The code goes both into the head's code field and into block offset 4; the text may use all 160
// bytes from 16 to the block's end.
Message BuildSessionQuery(std::uint8_t code, std::string_view text) {
  ParameterBlock b;
  b.U32(0, 104).U8(4, code).Text(16, text, 160);
  return BuildBlockMessage(kSessionQuery, 0, code, b);
}

Message BuildUdtHello(std::string_view id) {
  Message m = HeadOnly(kUdtHello, 0, 0, 14);
  PutText(m, 6, id, kCloudIdChars);
  return m;
}

// 24 bytes with no head: type 112 and the tag as 32-bit values, then up to 16 id bytes at 8;
// IsLanAnswer expects the same tag back.
Message BuildLanProbe(std::uint32_t tag, std::string_view id) {
  Message m(kLanProbeSize, 0);
  StoreU32(m.data(), kLanProbeType);
  StoreU32(m.data() + 4, tag);
  PutText(m, 8, id, kLanIdChars);
  return m;
}

// 12 bytes: 'p' as a 16-bit value at 0, bytes 2 and 3 zero, id at 4.
Message BuildRendezvousRequest(std::string_view id) {
  Message m(kServerRequestSize, 0);
  StoreU16(m.data(), kRendezvous);
  PutText(m, 4, id, kCloudIdChars);
  return m;
}

// The rendezvous request's 12-byte layout, with 'v' in place of 'p' and the tag in bytes 2 and 3.
Message BuildServerQuery(std::uint16_t tag, std::string_view id) {
  Message m(kServerRequestSize, 0);
  StoreU16(m.data(), 'v');
  StoreU16(m.data() + 2, tag);
  PutText(m, 4, id, kCloudIdChars);
  return m;
}

Message BuildPunch(std::uint8_t kind) {
  Message m(kPunchSize, 0);
  m[0] = kind;
  return m;
}

// Bytes 0 and 1 (the family) and 8 to 15 are not read; port and address are copied as they stand,
// already in network order.
sockaddr_in DecodeWireAddress(const std::uint8_t* p) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_port, p + 2, 2);
  std::memcpy(&a.sin_addr, p + 4, 4);
  return a;
}

// The family goes through StoreU16, while port and address are copied from the sockaddr_in in
// network order; bytes 8 to 15 stay zero.
std::array<std::uint8_t, kWireAddressSize> EncodeWireAddress(const sockaddr_in& address) {
  std::array<std::uint8_t, kWireAddressSize> out{};
  StoreU16(out.data(), AF_INET);
  std::memcpy(out.data() + 2, &address.sin_port, 2);
  std::memcpy(out.data() + 4, &address.sin_addr, 4);
  return out;
}

bool IsUnicastEndpoint(const sockaddr_in& address) {
  const std::uint32_t host = ntohl(address.sin_addr.s_addr);
  if (address.sin_port == 0 || host == 0 || host == 0xFFFFFFFF) return false;
  return (host >> 28) != 0xE;
}

bool IsLanAnswer(ByteView datagram, std::uint32_t tag) {
  return datagram.size() >= kLanProbeSize && LoadU32(datagram.data()) == kLanAnswerType &&
         LoadU32(datagram.data() + 4) == tag;
}

// Fields are filled only as far as the datagram reaches: a 1-byte datagram yields just the type,
// and types outside the switch pass with no address.
std::optional<RelayAnswer> DecodeRelayAnswer(ByteView d) {
  if (d.empty()) return std::nullopt;
  RelayAnswer a;
  a.type = d[0];
  if (d.size() >= 2) a.flag = d[1];
  if (d.size() >= 6) a.length = LoadU16(d.data() + 4);
  if (d.size() >= 7) a.byte6 = d[6];
  // 22 bytes: the six-byte head plus the 16-byte wire address. A 'p' of 2 to 21 bytes is accepted
  // without an address; a 't' below 22 is rejected.
  const bool has_address = d.size() >= 6 + kWireAddressSize;
  switch (a.type) {
    case kRendezvous:
      if (d.size() < 2) return std::nullopt;
      if (has_address) a.address = DecodeWireAddress(d.data() + 6);
      break;
    case kPeerAddress:
      if (!has_address) return std::nullopt;
      a.address = DecodeWireAddress(d.data() + 6);
      break;
    // The four IPv4 address bytes at 6 to 9 need a datagram of at least 10 bytes.
    case kQueryAnswer:
      if (d.size() < 10) return std::nullopt;
      a.query_address.emplace();
      std::memcpy(&*a.query_address, d.data() + 6, 4);
      break;
    default:
      break;
  }
  return a;
}

// 18 bytes with a hand-written head: type 100, the stream index as sub, the camera in the code
// field and 18 as length, then the tag at 6 and the id at 10.
Message BuildStreamHello(std::uint8_t stream_index, std::uint16_t camera, std::uint32_t tag,
                         std::string_view id) {
  Message m(kStreamHelloSize, 0);
  m[0] = kUdtHello;
  m[1] = stream_index;
  StoreU16(m.data() + 2, camera);
  StoreU16(m.data() + 4, kStreamHelloSize);
  StoreU32(m.data() + 6, tag);
  PutText(m, 10, id, kCloudIdChars);
  return m;
}

// Uses the media-start command but leaves offset 0 zero where BuildMediaStart writes 100, and adds
// the id at 144.
Message BuildStreamStart(std::uint32_t camera, std::uint32_t stream_index, std::uint32_t tag,
                         std::string_view id) {
  ParameterBlock b;
  b.U32(4, camera).U32(8, stream_index).U32(12, tag).Text(144, id, kCloudIdChars);
  return BuildBlockMessage(kMediaStart, 0, 0, b);
}

// 10 bytes: head, then the last sequence at 6.
Message BuildKeepAlive(std::uint32_t last_sequence) {
  Message m = HeadOnly(kKeepAlive, 0, 0, kKeepAliveSize);
  StoreU32(m.data() + 6, last_sequence);
  return m;
}

// In all three media builders the camera sits at 4 and the ssrc at 12; offset 0 holds 100 here,
// 105 in the resend and nothing in the stream choice.
Message BuildMediaStart(std::uint32_t camera, std::uint32_t stream_index, std::uint32_t ssrc) {
  ParameterBlock b;
  b.U32(0, 100).U32(4, camera).U32(8, stream_index).U32(12, ssrc);
  return BuildBlockMessage(kMediaStart, 0, 0, b);
}

Message BuildMediaStreamChoice(std::uint32_t camera, std::uint32_t choice, std::uint32_t ssrc) {
  ParameterBlock b;
  b.U32(4, camera).U32(8, choice).U32(12, ssrc);
  return BuildBlockMessage(kMediaStreamChoice, 0, 0, b);
}

// Adds the RTP timestamp at 16 and the sequence at 20; offset 8 stays zero.
Message BuildMediaResend(std::uint32_t camera, std::uint32_t ssrc, std::uint32_t rtp_timestamp,
                         std::uint32_t sequence) {
  ParameterBlock b;
  b.U32(0, 105).U32(4, camera).U32(12, ssrc).U32(16, rtp_timestamp).U32(20, sequence);
  return BuildBlockMessage(kMediaResend, 0, 0, b);
}

}  // namespace engine::relay
