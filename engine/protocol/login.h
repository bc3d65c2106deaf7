#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/protocol/byte_order.h"

namespace engine::protocol {

// The first message on a command connection: {0, 11, 7201, 30}, user and password as 12 bytes
// each, zero-padded; a text of 12 bytes goes without terminator.
struct LoginRequest {
  FixedText<12> user{};
  FixedText<12> password{};
};

inline constexpr std::size_t kLoginRequestSize = 30;
inline constexpr std::uint8_t kLoginSubCode = 11;
inline constexpr std::uint16_t kLoginArgument = 7201;

LoginRequest MakeLoginRequest(std::string_view user, std::string_view password);
std::array<std::uint8_t, kLoginRequestSize> Encode(const LoginRequest& request);
// Checks the header too: anything but {0, 11, 7201, 30} is not a login request.
std::optional<LoginRequest> DecodeLoginRequest(ByteView bytes);

// One row of a session's channel table.
struct ChannelEntry {
  std::uint8_t index = 0;   // 0-based
  std::uint8_t online = 0;  // 1 online, 0 offline
  FixedText<36> name{};     // as the device sent it
};

inline constexpr std::size_t kChannelEntrySize = 38;
inline constexpr std::size_t kMaxChannels = 64;
inline constexpr std::size_t kChannelNameSize = 36;

struct ChannelTable {
  std::uint8_t count = 0;
  std::array<ChannelEntry, kMaxChannels> rows{};  // rows beyond the count are zero
};

inline constexpr std::size_t kChannelTableSize = 1 + kMaxChannels * kChannelEntrySize;

std::array<std::uint8_t, kChannelEntrySize> Encode(const ChannelEntry& entry);
std::optional<ChannelEntry> DecodeChannelEntry(ByteView bytes);
std::array<std::uint8_t, kChannelTableSize> Encode(const ChannelTable& table);
// The count is clamped to 64 so a stored table never claims rows it cannot hold.
std::optional<ChannelTable> DecodeChannelTable(ByteView bytes);

// Builds the table from the names that start at `names` (through the end of the received body).
// `count` is the device's A x B (signed bytes); the table keeps 0..64 rows and no more than the
// 36-byte names the bytes hold. After the device's last name, a marker byte 2
// and a 32-bit mask give the online bits (bit n mod 32 for channel n); they are read only when
// the bytes hold them, and without them every channel is online.
ChannelTable MakeChannelTable(ByteView names, int count);

// Login reply body: the bytes after the 6-byte header.
struct LoginReply {
  std::int8_t count_a = 0;
  std::int8_t count_b = 0;
  std::uint8_t result = 0;  // 0: user name or password rejected
  ChannelTable channels;
};

inline constexpr std::size_t kLoginReplyMinLength = 9;       // header and the three count bytes
inline constexpr std::size_t kLoginReplyMaxLength = 10'000;  // whole message
inline constexpr std::size_t kLoginReplyNamesAt = 3;         // offset in the body

// Null when the body is too short for the counts and the result byte.
std::optional<LoginReply> DecodeLoginReplyBody(ByteView body);

}  // namespace engine::protocol
