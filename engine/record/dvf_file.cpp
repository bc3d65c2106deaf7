#include "engine/record/dvf_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/win/new_file.h"
#include "platform/win/planted_entry.h"

namespace engine::record {
namespace {

class PosixDvfFile final : public DvfFile {
 public:
  explicit PosixDvfFile(int fd) : fd_(fd) {}
  ~PosixDvfFile() override { close(fd_); }

  bool Append(std::span<const ConstBuffer> parts) override {
    // A video frame is two parts: keep the common case off the heap.
    std::array<iovec, 8> local;
    std::vector<iovec> heap;
    iovec* pending = local.data();
    if (parts.size() > local.size()) {
      heap.resize(parts.size());
      pending = heap.data();
    }
    std::size_t count = 0;
    for (const ConstBuffer& part : parts) {
      if (part.size > 0) pending[count++] = {const_cast<void*>(part.data), part.size};
    }
    std::size_t first = 0;
    while (first < count) {
      const int batch = static_cast<int>(std::min<std::size_t>(count - first, IOV_MAX));
      const ssize_t n = pwritev(fd_, pending + first, batch, static_cast<off_t>(end_));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      end_ += static_cast<std::uint64_t>(n);
      // Skip what was written; a short write leaves a partly written part.
      auto left = static_cast<std::size_t>(n);
      while (first < count && left >= pending[first].iov_len) {
        left -= pending[first].iov_len;
        ++first;
      }
      if (left > 0) {
        pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
        pending[first].iov_len -= left;
      }
    }
    return true;
  }

  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
      end_ = std::max(end_, offset);
    }
    return true;
  }

  bool Truncate(std::uint64_t size) override {
    while (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    end_ = size;
    return true;
  }

  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
  std::uint64_t end_ = 0;  // where Append writes: the end of everything written so far
};

class PosixFileSystem final : public DvfFileSystem {
 public:
  bool MakeDirectory(const std::string& path) override {
    // Nothing is made through a link or in a folder another user planted in the record tree.
    if (const std::string why = platform::win::FindPlantedEntry(path); !why.empty()) {
      platform::win::ReportPlantedEntry(path, why);
      return false;
    }
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st{};
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::unique_ptr<DvfFile> CreateNew(const std::string& path, int* error) override {
    // One name only: the writer picks the next one itself when this one is taken.
    const platform::win::NewFile made = platform::win::CreateNewFile(path, 0644, 0);
    if (made.fd < 0) {
      if (error != nullptr) *error = errno;
      return nullptr;
    }
    return std::make_unique<PosixDvfFile>(made.fd);
  }

  bool Remove(const std::string& path) override { return unlink(path.c_str()) == 0; }
};

}  // namespace

std::shared_ptr<DvfFileSystem> PosixDvfFileSystem() { return std::make_shared<PosixFileSystem>(); }

}  // namespace engine::record
