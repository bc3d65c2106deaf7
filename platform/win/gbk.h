#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::win {

// Texts inside the programs are UTF-8; files and wire records carry GBK (the Chinese ANSI code
// page). Neither conversion fails: a byte sequence that is not valid in the source encoding, or a
// character that GBK cannot hold, becomes one '?', and the conversion goes on behind it.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// The length of the longest prefix of a GBK text that fits in `limit` bytes without splitting a
// double-byte character.
std::size_t GbkPrefixLength(std::string_view gbk, std::size_t limit);

// UTF-8 text converted to GBK and cut to at most `limit` bytes on a character boundary: the form
// in which a typed name goes into a fixed-size record field.
std::string Utf8ToGbkCut(std::string_view utf8, std::size_t limit);

}  // namespace platform::win
