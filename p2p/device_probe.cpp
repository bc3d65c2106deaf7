/*
 * Judges the device's answer to the probe request from whatever bytes have arrived so far. It
 * finds the end of the head, sorts a non-200 status into stream-type or refused by its
 * Content-Type, and for a 200 answer reads the XML body for the stream count of the first vin0
 * element.
 */
#include "p2p/device_probe.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>

#include "p2p/peer_xml.h"
#include "p2p/text_fields.h"
#include "p2p/xml_search.h"

namespace crnat {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of a header line, its name compared without case.
std::string_view HeaderValue(std::string_view head, std::string_view name) {
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    const auto colon = line.find(':');
    // Lines without a colon, the status line among them, are skipped.
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    // Any blank after the colon stays in the value; callers only search it with find.
    if (EqualNoCase(key, name)) return line.substr(colon + 1);
  }
  return {};
}

}  // namespace

ProbeVerdict ReadProbeAnswer(std::string_view received) {
  std::size_t body_at = std::string_view::npos;
  if (const auto crlf = received.find("\r\n\r\n"); crlf != std::string_view::npos) {
    body_at = crlf + 4;
  }
  // The earlier blank line ends the head: in "a\n\nb\r\n\r\n" the bare-LF one at offset 1 wins.
  if (const auto lf = received.find("\n\n"); lf != std::string_view::npos && lf + 2 < body_at) {
    body_at = lf + 2;
  }
  // No blank line yet means the head is still arriving.
  if (body_at == std::string_view::npos) return {};
  const std::string_view head = received.substr(0, body_at);
  const std::string_view status = head.substr(0, head.find('\n'));
  if (status.find("200") == std::string_view::npos) {
    const std::string_view type = HeaderValue(head, "Content-Type");
    if (type.find("flv-application/octet-stream") != std::string_view::npos ||
        type.find("bubble") != std::string_view::npos) {
      return {ProbeVerdict::kStreamType, -1};
    }
    return {ProbeVerdict::kRefused, -1};
  }
  // A 200 answer shorter than 1024 bytes in all counts as incomplete, so the caller reads on.
  if (received.size() < kProbeMinimumOk) return {};
  const auto body = PeerXmlText(received.data() + body_at, received.size() - body_at,
                                kProbeBufferSize);
  if (!body) return {ProbeVerdict::kRefused, -1};
  TiXmlDocument doc;
  ParsePeerXml(*body, &doc);
  const TiXmlElement* root = doc.RootElement();
  // A parse error or a missing root also counts as incomplete, leaving the deadline to end the
  // wait.
  if (doc.Error() || root == nullptr) return {};
  ProbeVerdict verdict{ProbeVerdict::kOk, -1};
  auto task = StartTaskByName(root, "vin0");
  if (const TiXmlElement* vin = FindNextElement(task.get())) {
    if (const char* streams = vin->Attribute("stream")) {
      // A value that is not a number in 0..255 gives -1, as no attribute does.
      verdict.stream_count = static_cast<int>(ParseBoundedInt(streams, 0, 255).value_or(-1));
    }
  }
  return verdict;
}

}  // namespace crnat
