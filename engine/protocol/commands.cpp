/*
 * Builds the byte messages of a device session and a stream channel, and reads their reply bodies.
 * Every builder goes through WithHeader, which sizes the message to header plus body, zero-fills
 * it and encodes a MessageHeader whose length field is the whole message size. The builder then
 * writes its body after the header. The readers take a reply body without its header and never
 * read past its end.
 */
#include "engine/protocol/commands.h"

#include <algorithm>
#include <cstdio>

#include "engine/protocol/message_header.h"

namespace engine::protocol {
namespace {

// The header's length field is 16 bits, so no message may exceed 65535 bytes.
constexpr std::size_t kMaxMessageSize = 0xFFFF;
constexpr std::size_t kPtzActionAt = kMessageHeaderSize;
// The camera PTZ message is the header, then the int32 action, then 16 bytes left zero by
// WithHeader, 26 in all.
static_assert(kPtzActionAt + 4 + 16 == kCameraPtzSize);

// The version text begins with one byte that is skipped before the 11-character version number.
constexpr std::size_t kVersionSkip = 1;
constexpr std::size_t kVersionChars = 11;
constexpr std::string_view kSdCardFirmware = "00.00.02.25";
static_assert(kSdCardFirmware.size() == kVersionChars);

constexpr std::size_t kListWalkReserve = 10;   // the walk stops when this few bytes remain
constexpr std::size_t kListMinTextChars = 21;  // shorter texts are not list entries
constexpr std::size_t kListValueChars = 24;

Message WithHeader(std::uint8_t command, std::uint8_t sub_code, std::uint16_t argument,
                   std::size_t body_size) {
  // Zero-filled, so any body bytes a builder doesn't write stay zero.
  Message out(kMessageHeaderSize + body_size, 0);
  // The length is the whole message: for example, a 6-byte header plus a 20-byte body gives 26.
  // Callers keep the total within 16 bits.
  EncodeTo(MessageHeader{command, sub_code, argument, static_cast<std::uint16_t>(out.size())},
           out.data());
  return out;
}

}  // namespace

Message BuildChannelPtz(std::uint8_t action, std::uint16_t camera_number) {
  return WithHeader(kCmdChannelPtz, action, camera_number, 0);
}

Message BuildCameraPtz(std::int32_t action) {
  Message out = WithHeader(kCmdCameraPtz, 0, 0, kCameraPtzSize - kMessageHeaderSize);
  StoreI32(out.data() + kPtzActionAt, action);
  return out;
}

Message BuildQuery(std::uint8_t command) { return WithHeader(command, 0, 0, 0); }

Message BuildConfigQuery() { return WithHeader(kCmdConfig, kConfigQuerySubCode, 0, 0); }

Message BuildCommand210(std::uint8_t argument1, std::uint16_t argument2) {
  return WithHeader(kCmdConfig, argument1, argument2, 0);
}

std::optional<Message> BuildListQuery(int list_number, std::string_view text) {
  // Rejects text that would push the message past 65535 bytes, and list numbers whose +1 would not
  // fit in 16 bits. List 0xFFFE becomes argument 0xFFFF, while 0xFFFF is refused.
  if (text.size() > kMaxMessageSize - kMessageHeaderSize || list_number < 0 ||
      list_number >= 0xFFFF) {
    return std::nullopt;
  }
  Message out = WithHeader(kCmdListQuery, kListQuerySubCode,
                           static_cast<std::uint16_t>(list_number + 1), text.size());
  std::copy(text.begin(), text.end(), out.begin() + kMessageHeaderSize);
  return out;
}

Message BuildStreamChoice(std::uint8_t stream_index, std::uint16_t camera_number,
                          std::int32_t description_value) {
  char digits[16];
  // An int32 never needs more than 11 characters, so 16 is enough. For example, -42 gives "-42", n
  // = 3 and a 9-byte message; the terminator is not copied.
  const int n = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(description_value));
  Message out = WithHeader(kCmdStreamChoice, stream_index, camera_number,
                           static_cast<std::size_t>(n));
  std::copy(digits, digits + n, out.begin() + kMessageHeaderSize);
  return out;
}

Message BuildStreamChoiceOnStream(std::uint16_t stream_index) {
  return WithHeader(kCmdStreamChoice, 0, stream_index, 0);
}

std::optional<Message> BuildTalkBack(std::uint16_t camera_number, ByteView alaw) {
  if (alaw.size() > kMaxTalkBackBytes) return std::nullopt;
  Message out = WithHeader(kCmdTalkBack, 0, camera_number, alaw.size());
  std::copy(alaw.begin(), alaw.end(), out.begin() + kMessageHeaderSize);
  return out;
}

std::string VersionText(ByteView body) {
  const auto end = std::find(body.begin(), body.end(), std::uint8_t{0});
  return std::string(body.begin(), end);
}

std::string_view VersionNumber(std::string_view version_text) {
  if (version_text.size() <= kVersionSkip) return {};
  return version_text.substr(kVersionSkip, kVersionChars);
}

bool SupportsSdCardQuery(std::string_view version_text) {
  return VersionNumber(version_text) >= kSdCardFirmware;
}

bool SdCardPresent(ByteView body) { return body.size() >= 4 && LoadI32(body.data()) != 0; }

std::vector<ListItem> ParseStringList(int list_number, ByteView body) {
  std::vector<ListItem> items;
  std::size_t at = 0;
  // Runs while more than 10 bytes remain. The subtraction cannot underflow, because the check
  // below stops the walk once at reaches the size. An empty body yields no items.
  while (body.size() - at > kListWalkReserve) {
    const auto begin = body.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = std::find(begin, body.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(end - begin);
    if (length >= kListMinTextChars) {
      ListItem item;
      item.list_number = list_number;
      item.kind = static_cast<char>(*begin);
      // The value is at most 24 characters after the kind character. A 30-character text gives its
      // first character as the kind, the next 24 as the value, and drops the last 5.
      item.value.assign(begin + 1, begin + 1 + static_cast<std::ptrdiff_t>(
                                                   std::min(length - 1, kListValueChars)));
      items.push_back(std::move(item));
    }
    // Skips the text and its zero. A text without a zero ends at body.end(), so at reaches the
    // size and the walk stops.
    at += length + 1;
    if (at >= body.size()) break;
  }
  return items;
}

}  // namespace engine::protocol
