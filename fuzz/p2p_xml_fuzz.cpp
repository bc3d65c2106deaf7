// The text messages the P2P library reads: device and cloud XML, discovery answers, server lists.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/config.h"
#include "p2p/discovery.h"
#include "p2p/lumo_xml.h"
#include "p2p/soup_xml.h"
#include "platform/net/address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace crnat;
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
