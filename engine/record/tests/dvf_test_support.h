/*
 * Helpers shared by the reader and writer tests. Frame with Long and Short serialises a device
 * frame header little-endian in its 18- or 16-byte form. FullDisk wraps the POSIX file system with
 * one shared byte budget so writes run out of room partway. ScratchFolder supplies a temporary
 * record folder that is deleted on destruction. ReadAll reads a whole file back through DvfReader,
 * keeping each frame, its payload and the offset of its header.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/record/dvf_file.h"
#include "engine/record/dvf_reader.h"

// Frames as a device sends them, built byte by byte here (not with the client's codec), and a
// scratch record folder.
namespace dvf_test {

// The fields of one device frame header, filled in by hand; Long or Short turns them into bytes.
struct Frame {
  std::uint8_t type = 0x10;  // video key frame
  std::uint32_t timestamp = 0;
  std::uint32_t date_time = 0;
  std::uint16_t milliseconds = 0;
  std::uint16_t stream = 0;
  std::vector<std::uint8_t> payload;
};

// Little-endian store into bytes that already exist: the vector must already reach at + 4.
inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The 18-byte form (stream version 104 on).
inline std::vector<std::uint8_t> Long(const Frame& f) {
  // Byte 1 stays zero. Layout: type 0, timestamp 2..5, 32-bit payload length 6..9, packed date
  // 10..13, milliseconds 14..15, stream 16..17, then the payload.
  std::vector<std::uint8_t> out(18);
  out[0] = f.type;
  Put32(out, 2, f.timestamp);
  Put32(out, 6, static_cast<std::uint32_t>(f.payload.size()));
  Put32(out, 10, f.date_time);
  Put16(out, 14, f.milliseconds);
  Put16(out, 16, f.stream);
  out.insert(out.end(), f.payload.begin(), f.payload.end());
  return out;
}

// The 16-byte form (stream version below 104).
inline std::vector<std::uint8_t> Short(const Frame& f) {
  // No stream field. The payload length shrinks to 16 bits at 6, which moves the date to 8 and the
  // milliseconds to 12.
  std::vector<std::uint8_t> out(16);
  out[0] = f.type;
  Put32(out, 2, f.timestamp);
  // The cast keeps only the low 16 bits, so payloads here must stay under 65,536 bytes.
  Put16(out, 6, static_cast<std::uint16_t>(f.payload.size()));
  Put32(out, 8, f.date_time);
  Put16(out, 12, f.milliseconds);
  out.insert(out.end(), f.payload.begin(), f.payload.end());
  return out;
}

// A file system whose files fail once a byte budget of new bytes is spent, as a full disk does:
// a write that does not fit writes what fits and fails. Bytes written over are not new, and a
// file cut shorter gives its bytes back.
class FullDisk final : public engine::record::DvfFileSystem {
 public:
  explicit FullDisk(std::uint64_t budget) : real_(engine::record::PosixDvfFileSystem()), budget_(budget) {}
  bool MakeDirectory(const std::string& path) override { return real_->MakeDirectory(path); }
  std::unique_ptr<engine::record::DvfFile> CreateNew(const std::string& path, int* error) override {
    auto file = real_->CreateNew(path, error);
    // Every file shares a pointer to this one budget_, so all files of a FullDisk draw on the same
    // space. The FullDisk must outlive them.
    return file ? std::make_unique<File>(std::move(file), &budget_) : nullptr;
  }
  bool Remove(const std::string& path) override { return real_->Remove(path); }
  std::uint64_t budget() const { return budget_; }

 private:
  class File final : public engine::record::DvfFile {
   public:
    File(std::unique_ptr<engine::record::DvfFile> real, std::uint64_t* budget)
        : real_(std::move(real)), budget_(budget) {}
    // Charges each part against the budget in order. A part that does not fully fit still passes
    // its fitting prefix to the real file, then the loop stops. Example: with 40 bytes left and a
    // 118-byte frame, 40 bytes land on disk, the budget reaches 0, error() becomes ENOSPC and the
    // call returns false.
    bool Append(std::span<const engine::record::ConstBuffer> parts) override {
      std::vector<engine::record::ConstBuffer> fitting;
      bool whole = true;
      for (const auto& p : parts) {
        const std::uint64_t n = std::min<std::uint64_t>(p.size, *budget_);
        // Zero-length pieces are left out of what is handed to the real file.
        if (n > 0) fitting.push_back({p.data, static_cast<std::size_t>(n)});
        *budget_ -= n;
        length_ += n;
        if (n < p.size) whole = false;
        if (!whole) break;
      }
      if (!real_->Append(fitting)) return false;
      if (!whole) error_ = ENOSPC;
      return whole;
    }
    // Only bytes past the current end cost budget. Rewriting the header at offset 0 is therefore
    // free, even on a full disk. A write that would grow the file beyond the budget writes nothing
    // at all.
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
      const std::uint64_t end = offset + size;
      const std::uint64_t grows = end > length_ ? end - length_ : 0;
      if (grows > *budget_) {
        error_ = ENOSPC;
        return false;
      }
      *budget_ -= grows;
      length_ += grows;
      return real_->WriteAt(offset, data, size);
    }
    bool Truncate(std::uint64_t size) override {
      // Cutting a torn frame off returns its bytes to the budget, as the writer tests check.
      if (size < length_) *budget_ += length_ - size;
      length_ = size;
      return real_->Truncate(size);
    }
    int error() const override { return error_; }

   private:
    std::unique_ptr<engine::record::DvfFile> real_;
    std::uint64_t* budget_;
    std::uint64_t length_ = 0;
    int error_ = 0;
  };
  std::shared_ptr<engine::record::DvfFileSystem> real_;
  std::uint64_t budget_;
};

class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp replaces the XXXXXX in place, so the pattern needs its own writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "dvf-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ReadBack {
  engine::record::DvfHeader header;
  std::vector<engine::protocol::FrameHeader> frames;
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::uint64_t> offsets;  // of each frame's header
  // True only when reading stopped at kEnd; a kBad stop leaves it false.
  bool clean_end = false;
};

inline ReadBack ReadAll(const std::string& path) {
  ReadBack back;
  engine::record::DvfReader reader;
  EXPECT_TRUE(reader.Open(engine::record::OpenFileSource(path))) << path;
  back.header = reader.header();
  // The offsets assume 18-byte frame headers throughout, which holds for files from the writer
  // because it widens short headers.
  std::uint64_t offset = engine::record::kDvfHeaderSize;
  for (;;) {
    engine::protocol::FrameHeader frame;
    std::vector<std::uint8_t> payload;
    const auto next = reader.NextFrame(&frame, &payload);
    if (next != engine::record::DvfReader::Next::kFrame) {
      back.clean_end = next == engine::record::DvfReader::Next::kEnd;
      break;
    }
    back.offsets.push_back(offset);
    offset += 18 + payload.size();
    back.frames.push_back(frame);
    back.payloads.push_back(std::move(payload));
  }
  return back;
}

}  // namespace dvf_test
