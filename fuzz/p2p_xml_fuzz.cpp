// The text messages the P2P library reads: device and cloud XML, discovery answers, server lists.
// The nesting check that guards the XML parser is held against the parser itself: no text it
// lets through may come out of the parser nested deeper than it allows.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/config.h"
#include "p2p/discovery.h"
#include "p2p/lumo_xml.h"
#include "p2p/peer_xml.h"
#include "p2p/soup_xml.h"
#include "platform/net/address.h"

namespace {

// The deepest element nesting of a parsed (or partly parsed) document, walked without recursion.
int ParsedDepth(const TiXmlDocument& doc) {
  int deepest = 0;
  int depth = 0;
  const TiXmlNode* node = doc.FirstChild();
  while (node != nullptr) {
    if (node->ToElement() != nullptr) deepest = std::max(deepest, depth + 1);
    if (node->FirstChild() != nullptr && node->ToElement() != nullptr) {
      node = node->FirstChild();
      ++depth;
      continue;
    }
    while (node != nullptr && node->NextSibling() == nullptr) {
      node = node->Parent();
      if (node == &doc) node = nullptr;
      else --depth;
    }
    if (node != nullptr) node = node->NextSibling();
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crnat;
  if (const auto text = PeerXmlText(data, size, size)) {
    TiXmlDocument doc;
    ParsePeerXml(*text, &doc);
    if (ParsedDepth(doc) > kMaxPeerXmlDepth) __builtin_trap();
  }

  CSoupXml soup;
  soup.DataProc(data, size);

  static Timings timings;
  static CRudpSession session(timings);
  CLumoXml lumo(&session, timings);
  const sockaddr_in server = platform::net::MakeAddress(in_addr{0x0100007F}, 60101);
  lumo.SetServer(server);
  std::vector<std::uint8_t> copy(data, data + size);
  CRudpSession::ReceiveInfo info{copy.data(), static_cast<int>(copy.size()), &server,
                                 sizeof server, static_cast<int>(copy.size()), copy.data(), 0};
  lumo.DataProc(&info);

  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseLanAnswer(text, "1234567");
  ParseRelayLookupAnswer(text);
  ParseServerList(text, 100);
  ParseServerListUrl(text);
  ParseSettings(text);
  return 0;
}
