/*
 * Small parsers and a formatter for text fields: each parser returns an empty optional instead of
 * failing, and XmlEscape makes text fit inside an XML attribute value.
 */
#include "p2p/text_fields.h"

#include <arpa/inet.h>

#include <charconv>

namespace crnat {

std::optional<long> ParseBoundedInt(std::string_view text, long low, long high) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  // from_chars accepts a leading minus but not a plus, so the plus is dropped here; " +42\r\n"
  // with bounds [0, 100] becomes "42" and yields 42, while "12abc" fails because end stops short
  // of the text's end.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  if (v < low || v > high) return std::nullopt;
  return v;
}

std::optional<in_addr> ParseAddress(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  const std::string copy(text);
  in_addr a{};
  if (inet_pton(AF_INET, copy.c_str(), &a) != 1 || a.s_addr == 0) return std::nullopt;
  return a;
}

std::optional<std::string> TagText(std::string_view message, std::string_view tag,
                                   std::size_t max_length) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = message.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = message.find(close, from);
  // The close tag is searched only after the open tag; "<a>xy</a>" with tag a gives from 3 and end
  // 5, so max_length must be at least 2.
  if (end == std::string_view::npos || end - from > max_length) return std::nullopt;
  return std::string(message.substr(from, end - from));
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace crnat
