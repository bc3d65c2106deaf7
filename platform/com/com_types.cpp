/*
 * Helpers for COM types. GUIDs convert to and from the braced uppercase text form. BSTRs are kept
 * behind a 4-byte byte count, with the returned pointer aimed just past it. UTF-8 and UTF-16
 * convert both ways, and each malformed sequence becomes U+FFFD.
 */
#include "platform/com/com_types.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::com {

std::string GuidToString(const GUID& g) {
  char text[40];
  // 38 characters plus the terminator fit in 40. The first two Data4 bytes come before the last
  // dash.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

namespace {
// Returns -1 for anything that is not a hex digit, which makes the parse fail.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
  // Positions of the dashes in "{8-4-4-4-12}".
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::uint8_t bytes[16];
  std::size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int hi = HexDigit(text[at]);
    const int lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    at += 2;
  }
  if (at != 37) return std::nullopt;
  GUID g;
  // Data1 to Data3 are read in text order: "{01020304-..." gives Data1 0x01020304.
  g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
            static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  return g;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  // The bound keeps length * 2 and the header well inside 32 bits.
  if (length > (std::numeric_limits<std::uint32_t>::max() - 8) / 2) return nullptr;
  const std::uint32_t bytes = length * 2;
  auto* block = static_cast<std::uint8_t*>(std::malloc(4 + bytes + 2));
  if (block == nullptr) return nullptr;
  // The prefix holds bytes, not characters: "abc" stores 6.
  std::memcpy(block, &bytes, 4);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 4);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    // A null source gives a string of `length` zero characters.
    std::memset(chars, 0, bytes);
  }
  // The terminator is extra and is not counted in the prefix.
  chars[length] = 0;
  return chars;
}

void SysFreeString(BSTR text) {
  // The block starts 4 bytes before the pointer the caller holds.
  if (text != nullptr) std::free(reinterpret_cast<std::uint8_t*>(text) - 4);
}

std::uint32_t SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - 4, 4);
  return bytes / 2;
}

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
      len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
      std::uint32_t v = c & (0x7F >> len);
      bool ok = i + len <= in.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto cc = static_cast<unsigned char>(in[i + k]);
        ok = (cc & 0xC0) == 0x80;
        v = v << 6 | (cc & 0x3F);
      }
      // Overlong forms, surrogates and values above U+10FFFF are refused. Only the lead byte is
      // consumed, so each bad byte yields one U+FFFD.
      const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      if (ok && v >= min && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    // U+1F600 becomes 0xF600 after the subtraction, then D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::uint32_t cp = in[i];
    // A high surrogate followed by a low one is joined; a lone surrogate of either kind becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace platform::com
