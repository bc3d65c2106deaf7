/*
 * Converts the .dvf header between its struct and its 16,032 bytes: the stream description first,
 * then the key-frame index as 8-byte entries of a 32-bit file offset followed by a 32-bit time.
 */
#include "engine/record/dvf_format.h"

namespace engine::record {

void MarkAsFileHeader(DvfHeader& header) {
  header.description.file_marker = 1;
  header.description.file_marker2 = 0;
}

std::array<std::uint8_t, kDvfHeaderSize> Encode(const DvfHeader& header) {
  std::array<std::uint8_t, kDvfHeaderSize> out{};
  const auto description = protocol::Encode(header.description);
  std::copy(description.begin(), description.end(), out.begin());
  // Entries past index_count, or past 2,000, stay zero bytes; entry i starts at kDvfIndexOffset +
  // 8 × i, so entry 3 begins 24 bytes in.
  for (std::size_t i = 0; i < header.index_count && i < kDvfIndexEntries; ++i) {
    std::uint8_t* p = out.data() + kDvfIndexOffset + i * kDvfIndexEntrySize;
    protocol::StoreU32(p, header.index[i].offset);
    protocol::StoreI32(p + 4, header.index[i].time_ms);
  }
  return out;
}

std::optional<DvfHeader> DecodeDvfHeader(protocol::ByteView bytes) {
  if (bytes.size() < kDvfHeaderSize) return std::nullopt;
  const auto description = protocol::DecodeStreamDescription(bytes.first(kDvfIndexOffset));
  if (!description || description->file_marker != 1 || description->file_marker2 != 0) {
    return std::nullopt;
  }
  DvfHeader header;
  header.description = *description;
  for (std::size_t i = 0; i < kDvfIndexEntries; ++i) {
    const std::uint8_t* p = bytes.data() + kDvfIndexOffset + i * kDvfIndexEntrySize;
    DvfIndexEntry entry{protocol::LoadU32(p), protocol::LoadI32(p + 4)};
    // The first zero offset ends the index, so entries after it are ignored even if non-zero.
    if (entry.offset == 0) break;
    header.index[i] = entry;
    header.index_count = i + 1;
  }
  return header;
}

}  // namespace engine::record
