#include "clientsdk/gzip_file.h"

#include <zlib.h>

#include <array>
#include <memory>

namespace clientsdk {
namespace {

// 16 + window bits: a gzip header and trailer around the deflate data, both checked by zlib.
constexpr int kGzipWindow = 16 + MAX_WBITS;
constexpr std::size_t kPiece = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class Inflater {
 public:
  Inflater() { ready_ = ::inflateInit2(&stream_, kGzipWindow) == Z_OK; }
  ~Inflater() {
    if (ready_) ::inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

}  // namespace

GzOutcome InflateGz(const std::filesystem::path& gz, std::uintmax_t cap, std::FILE* out) {
  const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(gz.c_str(), "rb"));
  Inflater inflater;
  if (!in || !inflater.ready()) return GzOutcome::kBroken;
  z_stream& z = inflater.stream();
  std::array<unsigned char, kPiece> input{};
  std::array<unsigned char, kPiece> output{};
  std::uintmax_t total = 0;
  bool member_open = false;  // a member has begun and not yet reached its trailer
  bool any_member = false;
  for (;;) {
    const std::size_t got = std::fread(input.data(), 1, input.size(), in.get());
    if (got == 0) break;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(got);
    // A full output buffer may leave output pending after the last input was taken in.
    for (bool more = true; more;) {
      // Whatever follows a member's trailer must be the next member.
      if (!member_open && any_member && ::inflateReset(&z) != Z_OK) return GzOutcome::kBroken;
      member_open = true;
      any_member = true;
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = output.size() - z.avail_out;
      if (produced > cap - total) return GzOutcome::kTooLarge;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return GzOutcome::kBroken;
      total += produced;
      if (out != nullptr && produced > 0 &&
          std::fwrite(output.data(), 1, produced, out) != produced) {
        return GzOutcome::kBroken;
      }
      if (rc == Z_STREAM_END) member_open = false;
      // Neither input taken nor output given: zlib reports it as a buffer error.
      if (rc == Z_BUF_ERROR && produced == 0 && z.avail_in > 0) return GzOutcome::kBroken;
      more = z.avail_in > 0 || (member_open && z.avail_out == 0);
    }
  }
  if (std::ferror(in.get()) != 0 || member_open || !any_member) return GzOutcome::kBroken;
  return GzOutcome::kDone;
}

}  // namespace clientsdk
