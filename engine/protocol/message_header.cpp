/*
 * Converts the 6-byte message header to and from bytes. Command and sub code are single bytes,
 * then argument and length are 16-bit values written through the byte-order helpers, low byte
 * first as the tests' golden bytes show.
 */
#include "engine/protocol/message_header.h"

namespace engine::protocol {
namespace {

constexpr std::size_t kCommandAt = 0;
constexpr std::size_t kSubCodeAt = 1;
constexpr std::size_t kArgumentAt = 2;
constexpr std::size_t kLengthAt = 4;
static_assert(kLengthAt + 2 == kMessageHeaderSize);

}  // namespace

// Writes into the caller's buffer so a longer message can put its header in front of its body
// directly; out must hold 6 bytes.
void EncodeTo(const MessageHeader& header, std::uint8_t* out) {
  out[kCommandAt] = header.command;
  out[kSubCodeAt] = header.sub_code;
  StoreU16(out + kArgumentAt, header.argument);
  StoreU16(out + kLengthAt, header.length);
}

MessageHeaderBytes Encode(const MessageHeader& header) {
  MessageHeaderBytes out{};
  EncodeTo(header, out.data());
  return out;
}

std::optional<MessageHeader> DecodeMessageHeader(ByteView bytes) {
  // Only the size is checked here; a length below 6 is left for HasValidLength.
  if (bytes.size() < kMessageHeaderSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  return MessageHeader{p[kCommandAt], p[kSubCodeAt], LoadU16(p + kArgumentAt),
                       LoadU16(p + kLengthAt)};
}

}  // namespace engine::protocol
