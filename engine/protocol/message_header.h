#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/byte_order.h"

namespace engine::protocol {

// The head of every command and reply on a device's command connection and of every command on
// a stream connection. A receiver reads these 6 bytes, then exactly (length - 6) more.
struct MessageHeader {
  std::uint8_t command = 0;
  std::uint8_t sub_code = 0;   // meaning per command
  std::uint16_t argument = 0;  // channel, code or argument, meaning per command
  std::uint16_t length = 0;    // whole message, header included
};

inline constexpr std::size_t kMessageHeaderSize = 6;
using MessageHeaderBytes = std::array<std::uint8_t, kMessageHeaderSize>;

MessageHeaderBytes Encode(const MessageHeader& header);
void EncodeTo(const MessageHeader& header, std::uint8_t* out);  // out holds 6 bytes
std::optional<MessageHeader> DecodeMessageHeader(ByteView bytes);

// A length below the header's own size is a lie: the message's end cannot be found.
inline bool HasValidLength(const MessageHeader& h) { return h.length >= kMessageHeaderSize; }
inline std::size_t BodyLength(const MessageHeader& h) {
  return HasValidLength(h) ? h.length - kMessageHeaderSize : 0;
}

}  // namespace engine::protocol
