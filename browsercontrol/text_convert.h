#pragma once
// The control's two text conversions between its UTF-16 texts and the GBK bytes of its files and
// protocols. Neither writes anything when the whole text with its terminator does not fit.

#include <cstddef>

namespace vantor {

// 1 when `text` went into `buffer` (at most `size` bytes with the terminator), else 0.
int WideToNarrow(const char16_t* text, char* buffer, std::size_t size);
// 1 when `text` went into `buffer` (at most `size` characters with the terminator), else 0.
int NarrowToWide(const char* text, char16_t* buffer, std::size_t size);

}  // namespace vantor
