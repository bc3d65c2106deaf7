#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol/frame_header.h"
#include "engine/record/dvf_format.h"

// Reads a .dvf file: its header, then frame after frame. Every length is checked against the
// bytes that are left and against the largest payload a player takes; nothing is read past.
namespace engine::record {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes; returns the count (0 at the end, or on an error).
  virtual std::size_t Read(void* out, std::size_t size) = 0;
  virtual std::uint64_t Remaining() const = 0;
};

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);  // null when unreadable
std::unique_ptr<ByteSource> MemorySource(const std::uint8_t* data, std::size_t size);

class DvfReader {
 public:
  enum class Next {
    kFrame,
    kEnd,  // no bytes left
    kBad,  // a short header, a lying length, or a payload too large
  };

  // Reads and checks the header; false when the source is null or the header is short or wrong.
  bool Open(std::unique_ptr<ByteSource> source);
  const DvfHeader& header() const { return header_; }
  Next NextFrame(protocol::FrameHeader* frame, std::vector<std::uint8_t>* payload);

 private:
  std::unique_ptr<ByteSource> source_;
  DvfHeader header_;
};

}  // namespace engine::record
