#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TiXmlDocument;

namespace crnat {

// TinyXML recurses once per nesting level, both while parsing and while freeing a document, so
// a deeply nested message from a device or server would exhaust the stack of the thread that
// reads it (and a few thousand levels already stall it for seconds). The protocol's messages
// nest three deep; anything beyond this is refused before it is parsed.
inline constexpr int kMaxPeerXmlDepth = 16;
// A SOUP or cloud message's XML text; their datagrams and replies are far shorter.
inline constexpr std::size_t kMaxPeerXmlBytes = 4096;

// True when the elements of `text` (empty ones included) nest at most kMaxPeerXmlDepth deep,
// counted in one pass
// without recursion. Markup whose end the count cannot tell for certain the way the parser
// would (a quote that does not follow '=', a '<' or unbalanced quote inside a tag, a
// declaration with '=' inside a quoted value) is refused too; markup cut off by the end of the
// text counts as an open element.
bool WithinPeerXmlDepth(std::string_view text);

// The text the parser would read from `length` received bytes (up to the first zero byte), or
// nothing when it is longer than `max_bytes` or nests too deep.
std::optional<std::string> PeerXmlText(const void* data, std::size_t length,
                                       std::size_t max_bytes);

// Parses `text` into `doc`. TinyXML takes a UTF-8 character whole from its lead byte, so a lead
// byte among the last three of a message would carry it past the text's terminating zero: it
// reads a copy with three more.
void ParsePeerXml(const std::string& text, TiXmlDocument* doc);

}  // namespace crnat
