/*
 * Guards TinyXML input that comes from peers. Received bytes are cut at the first zero, and text
 * that is too long or nests too deep is refused. The rest is parsed from a padded copy.
 */
#include "p2p/peer_xml.h"

#include <cstring>

#include <tinyxml.h>

#include "common/xml/xml_depth.h"

namespace crnat {

bool WithinPeerXmlDepth(std::string_view text) {
  return suite::WithinXmlDepth(text, kMaxPeerXmlDepth);
}

std::optional<std::string> PeerXmlText(const void* data, std::size_t length,
                                       std::size_t max_bytes) {
  const auto* bytes = static_cast<const char*>(data);
  const void* zero = std::memchr(bytes, 0, length);
  // n counts the bytes before the first zero, or all of length when there is none: 10 bytes with a
  // zero at index 6 give 6.
  const std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes)
                                        : length;
  if (n > max_bytes) return std::nullopt;
  const std::string_view text(bytes, n);
  if (!WithinPeerXmlDepth(text)) return std::nullopt;
  return std::string(text);
}

void ParsePeerXml(const std::string& text, TiXmlDocument* doc) {
  // The longest UTF-8 character is four bytes: its lead byte, then three.
  constexpr std::size_t kLongestTail = 3;
  std::string padded = text;
  padded.append(kLongestTail, '\0');
  doc->Parse(padded.c_str());
}

}  // namespace crnat
