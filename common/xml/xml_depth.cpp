#include "common/xml/xml_depth.h"

#include <cctype>

namespace suite {
namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Quoted values inside one tag (between '<' and the first '>'): every quote opens a value only
// right after '=', so the values found here are the ones the parser reads, and none of them can
// hide the '>' that ends the tag. In a declaration or other "<?"/"<!" markup, whose unknown
// attributes the parser steps over without looking at quotes, a value holding '=' could start
// another value inside this one: refused.
bool QuotesClosed(std::string_view tag, bool special) {
  char quote = 0;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (special && c == '=') {
        return false;
      }
      continue;
    }
    if (c != '"' && c != '\'') continue;
    std::size_t j = i;
    while (j > 0 && IsBlank(tag[j - 1])) --j;
    if (j == 0 || tag[j - 1] != '=') return false;
    quote = c;
  }
  return quote == 0;
}

}  // namespace

bool WithinXmlDepth(std::string_view text, int max_depth) {
  int depth = 0;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    // Comments and character data end at their own terminator, whatever they hold.
    const auto skip = [&](std::string_view open, std::string_view close) {
      const auto end = text.find(close, at + open.size());
      at = end == std::string_view::npos ? text.size() : end + close.size();
    };
    if (rest.starts_with("<!--")) {
      skip("<!--", "-->");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      skip("<![CDATA[", "]]>");
      continue;
    }
    const auto close = text.find('>', at + 1);
    if (close == std::string_view::npos) return depth + 1 <= max_depth;  // cut off
    const std::string_view tag = text.substr(at + 1, close - at - 1);
    const bool special = !tag.empty() && (tag.front() == '?' || tag.front() == '!');
    if (tag.find('<') != std::string_view::npos || !QuotesClosed(tag, special)) return false;
    if (!tag.empty() && tag.front() == '/') {
      if (--depth < 0) return false;
    } else if (!special) {
      // An empty element is one level more too, though nothing nests inside it.
      if (depth + 1 > max_depth) return false;
      if (tag.empty() || tag.back() != '/') ++depth;
    }
    at = close + 1;
  }
  return true;
}

}  // namespace suite
