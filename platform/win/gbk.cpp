/*
 * Converts between GBK and UTF-8 with iconv, turning each piece that cannot be converted into one
 * '?' instead of failing. Converter owns one iconv descriptor, and Run asks a skip function how
 * many bytes a bad piece spans: one byte of GBK, or a whole UTF-8 character. Utf8ToGbkCut converts
 * first and then cuts on GBK lead bytes.
 */
#include "platform/win/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace platform::win {
namespace {

// GBK lead bytes; everything below 0x81 is a single-byte character.
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Bytes one unreadable UTF-8 character takes, so the whole of it becomes a single '?'.
std::size_t Utf8SkipLength(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  // The length comes from the lead byte and is shortened to the continuation bytes actually
  // present: a lead 0xE4 followed by two continuation bytes gives 3, and a stray continuation byte
  // used as a lead gives 1.
  std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t n = 1;
  while (n < want && n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
  return n;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  template <typename SkipFn>
  std::string Run(std::string_view in, SkipFn skip) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return out;
    out.reserve(in.size() * 3 / 2 + 8);
    char buffer[1024];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      std::size_t src_left = in.size();
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
      // iconv may write output before it stops, so that output is kept even on error. E2BIG only
      // means the buffer filled, and the loop goes on with the rest.
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      in.remove_prefix(in.size() - src_left);
      if (error == EILSEQ || error == EINVAL) {
        out.push_back('?');
        // EINVAL is an incomplete sequence at the end of the input, so everything left becomes the
        // one '?'. The reset then clears any half-read state before conversion goes on.
        in.remove_prefix(error == EINVAL ? in.size() : skip(in));
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      } else if (error != 0 && error != E2BIG) {
        break;
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  return Converter("UTF-8", "GBK").Run(gbk, [](std::string_view) -> std::size_t { return 1; });
}

std::string Utf8ToGbk(std::string_view utf8) {
  return Converter("GBK", "UTF-8").Run(utf8, Utf8SkipLength);
}

std::size_t GbkPrefixLength(std::string_view gbk, std::size_t limit) {
  std::size_t at = 0;
  while (at < gbk.size()) {
    const std::size_t width = IsGbkLead(static_cast<unsigned char>(gbk[at])) ? 2 : 1;
    // A lead byte whose second byte is missing is half a character too.
    if (at + width > limit || at + width > gbk.size()) break;
    at += width;
  }
  return at;
}

std::string Utf8ToGbkCut(std::string_view utf8, std::size_t limit) {
  std::string gbk = Utf8ToGbk(utf8);
  gbk.resize(GbkPrefixLength(gbk, limit));
  return gbk;
}

}  // namespace platform::win
