/*
 * Converts between UTF-16 and GBK by going through UTF-8 in both directions. The result and its
 * terminator are copied into the caller's buffer only when both fit, and the functions return 1 or
 * 0.
 */
#include "browsercontrol/text_convert.h"

#include <algorithm>
#include <string>

#include "platform/com/com_types.h"
#include "platform/win/gbk.h"

namespace vantor {

int WideToNarrow(const char16_t* text, char* buffer, std::size_t size) {
  if (text == nullptr || buffer == nullptr) return 0;
  const std::string narrow = platform::win::Utf8ToGbk(platform::com::Utf16ToUtf8(text));
  // For example, a 4-byte result needs size 5; size 4 returns 0 before any byte is written.
  if (narrow.size() + 1 > size) return 0;
  std::copy(narrow.begin(), narrow.end(), buffer);
  buffer[narrow.size()] = '\0';
  return 1;
}

int NarrowToWide(const char* text, char16_t* buffer, std::size_t size) {
  if (text == nullptr || buffer == nullptr) return 0;
  const std::u16string wide = platform::com::Utf8ToUtf16(platform::win::GbkToUtf8(text));
  if (wide.size() + 1 > size) return 0;
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = u'\0';
  return 1;
}

}  // namespace vantor
