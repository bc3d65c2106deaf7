/*
 * Feeds bytes to DvfReader from a file or a memory span through ByteSource. Open reads and decodes
 * the fixed-size header, then each NextFrame call reads one frame header and its payload.
 * Remaining() drives both the end test and the length check.
 */
#include "engine/record/dvf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace engine::record {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), remaining_(size) {}
  ~FileSource() override { close(fd_); }
  std::size_t Read(void* out, std::size_t size) override {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = read(fd_, static_cast<char*>(out) + got, size - got);
      // An interrupted read is retried; end of file or an error stops early, and the short count
      // is returned.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Clamped so that reading more bytes than the size recorded at open leaves 0 rather than
    // wrapping.
    remaining_ -= std::min<std::uint64_t>(remaining_, got);
    return got;
  }
  std::uint64_t Remaining() const override { return remaining_; }

 private:
  int fd_;
  std::uint64_t remaining_;
};

class SpanSource final : public ByteSource {
 public:
  // Neither copies nor owns the bytes: the caller keeps them alive while the source is in use.
  SpanSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(void* out, std::size_t size) override {
    const std::size_t n = std::min(size, size_ - at_);
    if (n > 0) std::memcpy(out, data_ + at_, n);
    at_ += n;
    return n;
  }
  std::uint64_t Remaining() const override { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  // Only regular files are accepted, and their size is taken once here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<ByteSource> MemorySource(const std::uint8_t* data, std::size_t size) {
  return std::make_unique<SpanSource>(data, size);
}

bool DvfReader::Open(std::unique_ptr<ByteSource> source) {
  source_ = std::move(source);
  if (source_ == nullptr) return false;
  std::vector<std::uint8_t> bytes(kDvfHeaderSize);
  // The source is kept even when the header fails, and header_ is left as it was.
  if (source_->Read(bytes.data(), bytes.size()) != bytes.size()) return false;
  const auto header = DecodeDvfHeader(bytes);
  if (!header) return false;
  header_ = *header;
  return true;
}

DvfReader::Next DvfReader::NextFrame(protocol::FrameHeader* frame,
                                     std::vector<std::uint8_t>* payload) {
  if (source_ == nullptr) return Next::kBad;
  // kEnd only when no bytes are left; a partial frame header gives kBad instead.
  if (source_->Remaining() == 0) return Next::kEnd;
  std::array<std::uint8_t, protocol::kFrameHeaderSize> head{};
  if (source_->Read(head.data(), head.size()) != head.size()) return Next::kBad;
  const auto decoded = protocol::DecodeFrameHeader(head);
  // The length is checked against the bytes left before the payload is resized, so a lying length
  // cannot force a huge allocation. frame is written only on success, though payload may already
  // be resized.
  if (!decoded || decoded->payload_length > kDvfMaxPayload ||
      decoded->payload_length > source_->Remaining()) {
    return Next::kBad;
  }
  payload->resize(decoded->payload_length);
  if (source_->Read(payload->data(), payload->size()) != payload->size()) return Next::kBad;
  *frame = *decoded;
  return Next::kFrame;
}

}  // namespace engine::record
