#pragma once

// The commands of a device session and a stream channel, and readers for their reply bodies.
// Every builder returns the whole message, MessageHeader included.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/byte_order.h"

namespace engine::protocol {

inline constexpr std::uint8_t kCmdLogin = 0;
inline constexpr std::uint8_t kCmdChannelPtz = 1;
inline constexpr std::uint8_t kCmdListQuery = 2;
inline constexpr std::uint8_t kCmdStreamChoice = 11;
inline constexpr std::uint8_t kCmdTalkBack = 101;
inline constexpr std::uint8_t kCmdVersion = 103;
inline constexpr std::uint8_t kCmdCameraPtz = 111;
inline constexpr std::uint8_t kCmdSdCard = 127;
inline constexpr std::uint8_t kCmdConfig = 210;

inline constexpr std::uint8_t kListQuerySubCode = 11;
inline constexpr std::uint8_t kConfigQuerySubCode = 213;
inline constexpr std::uint8_t kOutputEnlarge = 211;  // command 210: follow the enlarged pane
inline constexpr std::uint8_t kOutputRestore = 212;

inline constexpr std::size_t kCameraPtzSize = 26;
inline constexpr std::size_t kDeviceConfigSize = 12'244;
inline constexpr std::size_t kMaxTalkBackBytes = 320;

using Message = std::vector<std::uint8_t>;

// {1, action, camera number, 6}; the camera number is the channel index + 1.
Message BuildChannelPtz(std::uint8_t action, std::uint16_t camera_number);
// {111, 0, 0, 26}, the action as int32, then 16 zero bytes.
Message BuildCameraPtz(std::int32_t action);
// {command, 0, 0, 6}: the version (103) and memory-card (127) queries.
Message BuildQuery(std::uint8_t command);
// {210, 213, 0, 6}.
Message BuildConfigQuery();
// {210, argument 1, argument 2, 6}.
Message BuildCommand210(std::uint8_t argument1, std::uint16_t argument2);
// {2, 11, list number + 1, 6 + n} and the text without terminator; null when it cannot fit.
std::optional<Message> BuildListQuery(int list_number, std::string_view text);
// On the command connection: {11, stream index, camera number, 6 + n} and the description value
// as decimal text, without terminator.
Message BuildStreamChoice(std::uint8_t stream_index, std::uint16_t camera_number,
                          std::int32_t description_value);
// On the stream connection: {11, 0, stream index, 6}.
Message BuildStreamChoiceOnStream(std::uint16_t stream_index);
// On the stream connection: {101, 0, camera number, 6 + n} and n A-law bytes; null above 320.
std::optional<Message> BuildTalkBack(std::uint16_t camera_number, ByteView alaw);

// The version reply's text: the body's bytes up to the first zero or the body's end.
std::string VersionText(ByteView body);
// The version proper: 11 characters from the text's second one (fewer when the text is short).
std::string_view VersionNumber(std::string_view version_text);
// Firmware that can answer the memory-card query ("00.00.02.25" or above, compared as text).
bool SupportsSdCardQuery(std::string_view version_text);
// The memory-card reply: a body that begins with a non-zero int32.
bool SdCardPresent(ByteView body);

// One usable text of a list reply.
struct ListItem {
  int list_number = 0;
  char kind = 0;      // the text's first character
  std::string value;  // at most the next 24 characters
};

// The list reply's body: zero-terminated texts, walked while more than 10 bytes remain; texts
// longer than 20 characters are kept, shorter ones skipped. Nothing is read past the body.
std::vector<ListItem> ParseStringList(int list_number, ByteView body);

}  // namespace engine::protocol
