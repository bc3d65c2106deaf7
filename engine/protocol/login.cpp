/*
 * Builds and parses the login exchange of the command connection: the 30-byte login request with
 * its fixed header, the 38-byte channel rows, the 2,433-byte channel table that stores them, and
 * the login reply body. A request goes through MakeLoginRequest and then Encode, and
 * DecodeLoginRequest reverses that while refusing any other header. DecodeLoginReplyBody reads
 * three leading bytes and hands the rest to MakeChannelTable with the product of the two counts.
 * MakeChannelTable reads the names and, when present, the online mask. A ChannelTable is encoded
 * and decoded as a count byte followed by all 64 rows, whether they are used or not.
 */
#include "engine/protocol/login.h"

#include <algorithm>

#include "engine/protocol/message_header.h"

namespace engine::protocol {
namespace {

// Offsets into the whole request, header included: the 6-byte header ends where the user text
// starts, and each text takes 12 bytes, so 6 + 12 = 18 and 18 + 12 = 30.
constexpr std::size_t kUserAt = 6;
constexpr std::size_t kPasswordAt = 18;
static_assert(kPasswordAt + 12 == kLoginRequestSize);

// Offsets inside one 38-byte channel row: index byte, online byte, then the 36-byte name.
constexpr std::size_t kIndexAt = 0;
constexpr std::size_t kOnlineAt = 1;
constexpr std::size_t kNameAt = 2;
static_assert(kNameAt + kChannelNameSize == kChannelEntrySize);
// 1 + 64 x 38 = 2,433, so changing the row size or the row limit breaks the build instead of
// moving the stored layout.
static_assert(kChannelTableSize == 2433);

// Offsets inside the reply body, after the header: two signed count bytes, the result byte, then
// the names at 3.
constexpr std::size_t kCountAAt = 0;
constexpr std::size_t kCountBAt = 1;
constexpr std::size_t kResultAt = 2;
static_assert(kResultAt + 1 == kLoginReplyNamesAt);
// 6 + 3 = 9, the shortest reply that still holds both counts and the result.
static_assert(kMessageHeaderSize + kLoginReplyNamesAt == kLoginReplyMinLength);

// Only this byte value right after the device's last name makes the following four bytes count as
// the online mask.
constexpr std::uint8_t kOnlineMarker = 2;
constexpr std::size_t kMaskSize = 4;

// Command 0, sub code 11, argument 7201 and length 30: the header Encode writes, and the only
// header DecodeLoginRequest accepts.
const MessageHeader kLoginHeader{0, kLoginSubCode, kLoginArgument, kLoginRequestSize};

}  // namespace

LoginRequest MakeLoginRequest(std::string_view user, std::string_view password) {
  LoginRequest request;
  // Each text is limited to 12 characters, so a 13-character user such as abcdefghijklm goes out
  // as its first 12, as the tests check.
  SetText(request.user, user, 12);
  SetText(request.password, password, 12);
  return request;
}

std::array<std::uint8_t, kLoginRequestSize> Encode(const LoginRequest& request) {
  std::array<std::uint8_t, kLoginRequestSize> out{};
  // The header fills bytes 0 to 5; the array starts zeroed, so text bytes past a short user or
  // password go out as zero padding.
  EncodeTo(kLoginHeader, out.data());
  StoreText(out.data() + kUserAt, request.user);
  StoreText(out.data() + kPasswordAt, request.password);
  return out;
}

std::optional<LoginRequest> DecodeLoginRequest(ByteView bytes) {
  // The size check comes first, so the header decode below cannot come back empty, which its
  // dereference relies on.
  if (bytes.size() < kLoginRequestSize) return std::nullopt;
  const auto header = DecodeMessageHeader(bytes);
  // All four fields must match: 30 zero bytes with length 30 still fail on sub code and argument.
  if (header->command != kLoginHeader.command || header->sub_code != kLoginHeader.sub_code ||
      header->argument != kLoginHeader.argument || header->length != kLoginHeader.length) {
    return std::nullopt;
  }
  LoginRequest request;
  LoadText(request.user, bytes.data() + kUserAt);
  LoadText(request.password, bytes.data() + kPasswordAt);
  return request;
}

std::array<std::uint8_t, kChannelEntrySize> Encode(const ChannelEntry& entry) {
  std::array<std::uint8_t, kChannelEntrySize> out{};
  out[kIndexAt] = entry.index;
  out[kOnlineAt] = entry.online;
  StoreText(out.data() + kNameAt, entry.name);
  return out;
}

std::optional<ChannelEntry> DecodeChannelEntry(ByteView bytes) {
  if (bytes.size() < kChannelEntrySize) return std::nullopt;
  ChannelEntry entry;
  entry.index = bytes[kIndexAt];
  entry.online = bytes[kOnlineAt];
  LoadText(entry.name, bytes.data() + kNameAt);
  return entry;
}

std::array<std::uint8_t, kChannelTableSize> Encode(const ChannelTable& table) {
  std::array<std::uint8_t, kChannelTableSize> out{};
  out[0] = table.count;
  for (std::size_t i = 0; i < kMaxChannels; ++i) {
    const auto row = Encode(table.rows[i]);
    // Row i starts after the count byte: row 1 at 1 + 38 = 39, row 63 at 1 + 63 x 38 = 2,395.
    std::copy(row.begin(), row.end(), out.begin() + 1 + i * kChannelEntrySize);
  }
  return out;
}

std::optional<ChannelTable> DecodeChannelTable(ByteView bytes) {
  if (bytes.size() < kChannelTableSize) return std::nullopt;
  ChannelTable table;
  // A stored count byte of 200 comes back as 64.
  table.count = static_cast<std::uint8_t>(std::min<std::size_t>(bytes[0], kMaxChannels));
  for (std::size_t i = 0; i < kMaxChannels; ++i) {
    // Every row is decoded, used or not; the length check above leaves at least 38 bytes in each
    // subspan, so the row decode never returns empty.
    table.rows[i] = *DecodeChannelEntry(bytes.subspan(1 + i * kChannelEntrySize));
  }
  return table;
}

ChannelTable MakeChannelTable(ByteView names, int count) {
  // Full names the bytes hold, at most 64: 100 bytes hold 2 names of 36 and a partial third that
  // is dropped.
  const int held = static_cast<int>(std::min(names.size() / kChannelNameSize, kMaxChannels));
  // A negative product of the signed counts gives no rows.
  const int n = std::clamp(count, 0, held);
  // The marker follows the device's own count of names, which may exceed the rows we keep.
  const std::size_t marker_at = static_cast<std::size_t>(std::max(count, 0)) * kChannelNameSize;
  // All bits set, so without a marker every row reads online.
  std::uint32_t mask = 0xFFFFFFFFu;
  if (marker_at + 1 + kMaskSize <= names.size() && names[marker_at] == kOnlineMarker) {
    mask = LoadU32(names.data() + marker_at + 1);
  }
  ChannelTable table;
  table.count = static_cast<std::uint8_t>(n);
  for (int i = 0; i < n; ++i) {
    ChannelEntry& row = table.rows[static_cast<std::size_t>(i)];
    row.index = static_cast<std::uint8_t>(i);
    LoadText(row.name, names.data() + static_cast<std::size_t>(i) * kChannelNameSize);
    // Row 33 reads bit 1 of the mask, the same bit as row 1.
    row.online = static_cast<std::uint8_t>((mask >> (i % 32)) & 1u);
  }
  return table;
}

std::optional<LoginReply> DecodeLoginReplyBody(ByteView body) {
  // Three bytes pass and leave an empty name span, which gives a table with no rows.
  if (body.size() < kLoginReplyNamesAt) return std::nullopt;
  LoginReply reply;
  reply.count_a = static_cast<std::int8_t>(body[kCountAAt]);
  reply.count_b = static_cast<std::int8_t>(body[kCountBAt]);
  reply.result = body[kResultAt];
  reply.channels = MakeChannelTable(body.subspan(kLoginReplyNamesAt),
                                    static_cast<int>(reply.count_a) * reply.count_b);
  return reply;
}

}  // namespace engine::protocol
