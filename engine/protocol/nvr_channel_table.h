#pragma once
// An NVR's channel table: which camera sits in which of its channel slots. The NVR sends it in
// answer to the table query, takes it back whole with the table write, and reports the same
// block to a device session's configuration query, which keeps it in its configuration block
// (kDeviceConfigSize bytes: a count, then up to 36 entries).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/protocol/byte_order.h"
#include "engine/protocol/device_record.h"
#include "engine/protocol/message_header.h"

namespace engine::protocol {

inline constexpr std::uint8_t kNvrCommand = 210;
inline constexpr std::uint8_t kNvrTableQuery = 213;
inline constexpr std::uint8_t kNvrTableWrite = 214;
// Output commands: the NVR's own monitor output.
inline constexpr std::uint8_t kNvrOutputSplit4 = 215;  // also stops rolling
inline constexpr std::uint8_t kNvrOutputSplit9 = 216;
inline constexpr std::uint8_t kNvrOutputSplit16 = 217;
inline constexpr std::uint8_t kNvrOutputRoll1 = 218;
inline constexpr std::uint8_t kNvrOutputRoll4 = 219;
inline constexpr std::uint8_t kNvrOutputSplit25 = 220;

inline constexpr std::uint8_t kNvrCameraKindOrdinary = 80;
inline constexpr std::uint8_t kNvrCameraKindDome = 100;

inline constexpr std::size_t kNvrChannelEntrySize = 340;
inline constexpr std::size_t kMaxNvrChannels = 36;
inline constexpr std::size_t kNvrTableMaxSlots = kMaxNvrChannels;
// The count and 36 slots.
inline constexpr std::size_t kNvrTableBufferSize = 4 + kNvrTableMaxSlots * kNvrChannelEntrySize;
// Header, count, 36 slots: the longest reply or write this client takes or makes.
inline constexpr std::size_t kNvrTableMessageMax = kMessageHeaderSize + kNvrTableBufferSize;
// Header and count, no slot.
inline constexpr std::size_t kNvrTableMessageMin = kMessageHeaderSize + 4;

struct NvrChannelEntry {
  std::array<std::uint8_t, 18> head{};  // kept as the NVR sent it
  FixedText<36> name{};                 // empty: a free slot
  FixedText<48> address{};              // the key for replacing and deleting
  std::int32_t port = 0;
  std::int32_t created_one = 0;   // 1 in entries this client makes
  std::int32_t created_zero = 0;  // 0 in entries this client makes
  FixedText<13> user{};
  FixedText<13> password{};
  std::array<std::uint8_t, 168> filler{};  // 'C' in entries this client makes
  std::uint8_t kind = kNvrCameraKindOrdinary;
  std::array<std::uint8_t, 31> tail{};

  friend bool operator==(const NvrChannelEntry&, const NvrChannelEntry&) = default;
};

struct NvrChannelTable {
  std::int32_t count = 0;  // slots below count are channels
  // The NVR's capacity n, at most 36 slots.
  std::vector<NvrChannelEntry> entries;
};

std::array<std::uint8_t, kNvrChannelEntrySize> Encode(const NvrChannelEntry& entry);
// One entry's 340 bytes, every byte kept as it came (texts too), so the entry goes back unchanged.
std::optional<NvrChannelEntry> DecodeNvrChannelEntry(ByteView bytes);

// The used-entry count of a table in `table` (its int32 at the start), clamped to the entries
// the bytes hold and to 36; 0 when the bytes are too short for a count.
std::size_t NvrChannelCount(ByteView table);
// Entry `index` below the count, every text terminated; nothing outside.
std::optional<NvrChannelEntry> DecodeNvrChannelEntry(ByteView table, std::size_t index);
// The camera of channel `index` as a device record of type 1 (the address cut to the record's
// 36 bytes); nothing when the channel is not below the table's count.
std::optional<DeviceRecord> NvrChannelCamera(ByteView table, std::size_t index);

// An entry as this client makes it. Texts longer than the client allows are cut: name 34,
// address 46, user and password 11 characters.
NvrChannelEntry MakeNvrChannelEntry(std::string_view name, std::string_view address,
                                    std::int32_t port, std::string_view user,
                                    std::string_view password, std::uint8_t kind);

// The number of slots a table reply of this whole length carries; none for a length outside
// 10..12,250 (a reply without its count, or with more than 36 slots).
std::optional<std::size_t> NvrSlotsForReplyLength(std::uint16_t length);
// The table in a reply's body (the bytes after the header) with `slot_count` slots; the count is
// clamped to 0..slot_count. None when the body is shorter than the count and the slots.
std::optional<NvrChannelTable> DecodeNvrChannelTable(ByteView body, std::size_t slot_count);

MessageHeaderBytes NvrTableQueryMessage();
MessageHeaderBytes NvrOutputMessage(std::uint8_t code);
// Header {210, 214, 0, n x 340 + 10}, the count and the n slots.
std::vector<std::uint8_t> NvrTableWriteMessage(const NvrChannelTable& table);

}  // namespace engine::protocol
