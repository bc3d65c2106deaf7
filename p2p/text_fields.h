#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crnat {

// A decimal integer (optional sign, surrounding blanks allowed) within [low, high]; nothing for
// anything else.
std::optional<long> ParseBoundedInt(std::string_view text, long low, long high);

// A dotted IPv4 address (inet_pton); 0.0.0.0 counts as no address.
std::optional<in_addr> ParseAddress(std::string_view text);

// The text between <tag> and </tag>, found by searching; nothing when absent or longer than
// max_length.
std::optional<std::string> TagText(std::string_view message, std::string_view tag,
                                   std::size_t max_length);

// Text made safe for an XML attribute value.
std::string XmlEscape(std::string_view text);

// The bytes received as a string: a NUL-terminated copy of exactly that many bytes.
inline std::string ReceivedText(const void* data, std::size_t length) {
  return std::string(static_cast<const char*>(data), length);
}

}  // namespace crnat
