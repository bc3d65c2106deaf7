#pragma once
// An NVR's channel table: the cameras it records, as its configuration query returns them. The
// session keeps the table in its configuration block (kDeviceConfigSize bytes: a count, then up
// to 36 entries).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/byte_order.h"
#include "engine/protocol/device_record.h"

namespace engine::protocol {

inline constexpr std::size_t kNvrChannelEntrySize = 340;
inline constexpr std::size_t kMaxNvrChannels = 36;

// The fields of an entry the client reads; the rest are the NVR's own.
struct NvrChannelEntry {
  FixedText<36> name{};     // empty: a free slot
  FixedText<48> address{};  // IPv4 text
  std::int32_t port = 0;    // the camera's command port
  FixedText<13> user{};
  FixedText<13> password{};
};

// The used-entry count of a table in `table` (its int32 at the start), clamped to the entries
// the bytes hold and to 36; 0 when the bytes are too short for a count.
std::size_t NvrChannelCount(ByteView table);
// Entry `index` below the count, every text terminated; nothing outside.
std::optional<NvrChannelEntry> DecodeNvrChannelEntry(ByteView table, std::size_t index);

// The camera of channel `index` as a device record of type 1 (the address cut to the record's
// 36 bytes); nothing when the channel is not below the table's count.
std::optional<DeviceRecord> NvrChannelCamera(ByteView table, std::size_t index);

}  // namespace engine::protocol
