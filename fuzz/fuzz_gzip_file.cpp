// The .gz of a .tar.gz, any content, inflated within a small cap: whatever the members and their
// trailers say, nothing is read or written past a buffer and no more than the cap comes out.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "clientsdk/gzip_file.h"

namespace {

constexpr std::uintmax_t kCap = 1u << 20;

std::string PathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int in = ::memfd_create("gz-in", 0);
  const int out = ::memfd_create("gz-out", 0);
  if (in >= 0 && out >= 0 && ::write(in, data, size) == static_cast<ssize_t>(size)) {
    std::FILE* written = ::fdopen(::dup(out), "wb");
    if (written != nullptr) {
      clientsdk::InflateGz(PathOf(in), kCap, nullptr);
      clientsdk::InflateGz(PathOf(in), kCap, written);
      std::fclose(written);
      struct stat st {};
      if (::fstat(out, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kCap) {
        __builtin_trap();
      }
    }
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return 0;
}
