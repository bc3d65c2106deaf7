#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/protocol/byte_order.h"
#include "engine/protocol/stream_records.h"

// The .dvf recording file: a 16,032-byte header (a stream description whose duration field holds
// the recorded milliseconds, then an index of 2,000 key frames) followed by the frames, each
// behind an 18-byte frame header.
namespace engine::record {

inline constexpr std::size_t kDvfIndexEntries = 2000;
inline constexpr std::size_t kDvfIndexEntrySize = 8;
inline constexpr std::size_t kDvfIndexOffset = protocol::kStreamDescriptionSize;
inline constexpr std::size_t kDvfHeaderSize = kDvfIndexOffset + kDvfIndexEntries * kDvfIndexEntrySize;
static_assert(kDvfHeaderSize == 16032);

// An audio frame is stored as exactly this many records of this many payload bytes: players
// read audio frames in that shape.
inline constexpr std::size_t kDvfAudioRecordBytes = 1024;
inline constexpr std::size_t kDvfAudioRecords = 6;
// The largest frame payload a player takes.
inline constexpr std::uint32_t kDvfMaxPayload = 0x18C000;
// Key frames closer than this (file time) to the last indexed one are not indexed.
inline constexpr std::int32_t kDvfIndexSpacingMs = 2000;

struct DvfIndexEntry {
  std::uint32_t offset = 0;  // file offset of the key frame's header
  std::int32_t time_ms = 0;  // its file time

  friend bool operator==(const DvfIndexEntry&, const DvfIndexEntry&) = default;
};

struct DvfHeader {
  protocol::StreamDescription description;  // markers 1, 0; duration in duration_ms
  std::array<DvfIndexEntry, kDvfIndexEntries> index{};
  std::size_t index_count = 0;  // entries in use; those beyond are stored as 0
};

// Marks the description as a file header (bytes 0 and 1 are 1 and 0).
void MarkAsFileHeader(DvfHeader& header);

std::array<std::uint8_t, kDvfHeaderSize> Encode(const DvfHeader& header);
// Null when fewer than 16,032 bytes are given or the file markers are wrong. The index count is
// the number of leading entries with a non-zero offset.
std::optional<DvfHeader> DecodeDvfHeader(protocol::ByteView bytes);

}  // namespace engine::record
