/*
 * Checks the pure parsers without any network. A table of XAddrs strings goes through ParseXAddrs.
 * ProbeMatches envelopes built from one template go through ReadProbeMatches with varied probe
 * IDs, senders and local networks. HTTP replies wrapped around a GetDeviceInformation body go
 * through ReadDeviceInformationReply. Each template has one "%s" slot that a helper replaces with
 * the text under test.
 */
#include <gtest/gtest.h>

#include "engine/onvif/onvif_client.h"
#include "engine/onvif/service_address.h"
#include "platform/net/address.h"

namespace engine::onvif {
namespace {

// One row: the XAddrs text, whether it is accepted, and the host text and port expected when it
// is.
struct XAddrsCase {
  const char* xaddrs;
  bool accepted;
  const char* host;
  int port;
};

// Makes gtest print a failing row as its XAddrs text instead of raw struct bytes.
void PrintTo(const XAddrsCase& c, std::ostream* os) { *os << '"' << c.xaddrs << '"'; }

class XAddrsTable : public testing::TestWithParam<XAddrsCase> {};

TEST_P(XAddrsTable, FirstUriGivesHostAndPort) {
  const XAddrsCase& c = GetParam();
  const auto address = ParseXAddrs(c.xaddrs);
  ASSERT_EQ(address.has_value(), c.accepted);
  // Rejected rows carry no host or port to compare.
  if (!c.accepted) return;
  EXPECT_EQ(platform::net::ToString(address->host), c.host);
  EXPECT_EQ(address->port, c.port);
}

// The 200-letter host exceeds both the 16-byte host limit and the 128-byte URL limit.
const std::string kLongHost = "http://" + std::string(200, 'a') + "/onvif/device_service";
// The host is valid, but the 20-character prefix plus 120 characters of path make 140, over the
// 128-byte field, so the URL is refused rather than cut.
const std::string kLongPath = "http://192.168.1.64/" + std::string(120, 'p');

// Rows cover ports 65535 and 65536, zero, empty and non-numeric ports, host names, IPv6, missing
// or empty schemes, blank text, and a two-URI list whose first URI wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, XAddrsTable,
    testing::Values(
        XAddrsCase{"http://192.168.1.64/onvif/device_service", true, "192.168.1.64", 80},
        XAddrsCase{"http://10.1.2.3:8080/onvif/device_service", true, "10.1.2.3", 8080},
        XAddrsCase{"  http://10.1.2.3:8000/a http://10.9.9.9/b", true, "10.1.2.3", 8000},
        XAddrsCase{"http://10.1.2.3", true, "10.1.2.3", 80},
        XAddrsCase{"http://10.1.2.3:65535/", true, "10.1.2.3", 65535},
        XAddrsCase{"http://10.1.2.3:65536/", false, "", 0},
        XAddrsCase{"http://10.1.2.3:0/", false, "", 0},
        XAddrsCase{"http://10.1.2.3:/", false, "", 0},
        XAddrsCase{"http://10.1.2.3:80x/", false, "", 0},
        XAddrsCase{"http://camera.local/onvif", false, "", 0},
        XAddrsCase{"http://[fe80::1]/onvif", false, "", 0},
        XAddrsCase{"10.1.2.3/onvif", false, "", 0},
        XAddrsCase{"://10.1.2.3/onvif", false, "", 0},
        XAddrsCase{"", false, "", 0},
        XAddrsCase{"   ", false, "", 0},
        XAddrsCase{kLongHost.c_str(), false, "", 0},
        XAddrsCase{kLongPath.c_str(), false, "", 0}));

// A single ProbeMatch relating to probe "urn:uuid:1", with its XAddrs left as the %s slot.
const char* kEnvelope =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<s:Header><a:RelatesTo>urn:uuid:1</a:RelatesTo></s:Header><s:Body><d:ProbeMatches>"
    "<d:ProbeMatch><a:EndpointReference><a:Address>urn:x</a:Address></a:EndpointReference>"
    "<d:Types>dn:NetworkVideoTransmitter</d:Types><d:XAddrs>%s</d:XAddrs>"
    "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></s:Body>"
    "</s:Envelope>";

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string Envelope(const std::string& xaddrs) {
  std::string text(kEnvelope);
  text.replace(text.find("%s"), 2, xaddrs);
  return text;
}

// The sender of every envelope unless a case gives another.
const in_addr kSender = *platform::net::ParseIPv4("192.168.1.64");
// The MessageIDs of the probes sent: the envelope relates to the first.
const std::string kProbe[] = {"urn:uuid:1"};
// A probe the envelope does not relate to.
const std::string kOtherProbe[] = {"urn:uuid:2"};

TEST(ProbeMatches, AnAnswerToOurProbeFromItsOwnHostIsRead) {
  const auto address = ReadProbeMatches(
      Bytes(Envelope("http://192.168.1.64/onvif/device_service")), kProbe, kSender);
  ASSERT_TRUE(address.has_value());
  // The url is kept whole, and with no port given the port is 80.
  EXPECT_EQ(address->url, "http://192.168.1.64/onvif/device_service");
  EXPECT_EQ(address->port, 80);
}

// A search probes more than once; a late answer to its first probe still counts.
TEST(ProbeMatches, AnAnswerToAnEarlierProbeOfTheSearchIsRead) {
  const std::string probes[] = {"urn:uuid:1", "urn:uuid:2"};
  EXPECT_TRUE(ReadProbeMatches(Bytes(Envelope("http://192.168.1.64/onvif/device_service")),
                               probes, kSender));
}

TEST(ProbeMatches, AnswersToOtherProbesOrPointingElsewhereAreDropped) {
  const auto bytes = Bytes(Envelope("http://192.168.1.64/onvif/device_service"));
  // First, RelatesTo matches no probe sent. Second, with no local networks given, a sender other
  // than the named host is refused.
  EXPECT_FALSE(ReadProbeMatches(bytes, kOtherProbe, kSender).has_value());
  EXPECT_FALSE(
      ReadProbeMatches(bytes, kProbe, *platform::net::ParseIPv4("192.168.1.65")));
}

// With the local networks known, an answer naming another host of the sender's own network is
// taken (its own address first wherever it stands in the list); hosts elsewhere are not.
TEST(ProbeMatches, AHostOfTheSendersNetworkIsTakenAndNoOtherHost) {
  platform::net::LocalAddress lan;
  lan.address = *platform::net::ParseIPv4("192.168.1.10");
  lan.netmask = *platform::net::ParseIPv4("255.255.255.0");
  const std::vector<platform::net::LocalAddress> networks = {lan};
  const struct {
    const char* xaddrs;
    const char* sender;
    const char* taken;  // null: refused
  } cases[] = {
      {"http://192.168.1.65/onvif/device_service", "192.168.1.64", "192.168.1.65"},
      {"http://10.0.0.5/a http://192.168.1.64:8080/b", "192.168.1.64", "192.168.1.64"},
      {"http://192.168.1.65/a http://192.168.1.64/b", "192.168.1.64", "192.168.1.64"},
      {"http://192.168.2.65/onvif/device_service", "192.168.1.64", nullptr},
      {"http://10.0.0.5/a http://172.16.0.1/b", "192.168.1.64", nullptr},
      // A sender outside every local network vouches only for itself.
      {"http://10.0.0.6/onvif/device_service", "10.0.0.5", nullptr},
      {"http://10.0.0.5/onvif/device_service", "10.0.0.5", "10.0.0.5"},
  };
  for (const auto& c : cases) {
    const auto address = ReadProbeMatches(Bytes(Envelope(c.xaddrs)), kProbe,
                                          *platform::net::ParseIPv4(c.sender), networks);
    if (c.taken == nullptr) {
      EXPECT_FALSE(address.has_value()) << c.xaddrs;
      continue;
    }
    ASSERT_TRUE(address.has_value()) << c.xaddrs;
    EXPECT_EQ(platform::net::ToString(address->host), c.taken) << c.xaddrs;
  }
}

TEST(ProbeMatches, MalformedDeepOrHugeMessagesAreRefused) {
  const std::string good = Envelope("http://192.168.1.64/onvif/device_service");
  // Half the envelope, cut off mid-element.
  EXPECT_FALSE(ReadProbeMatches(Bytes(good.substr(0, good.size() / 2)), kProbe, kSender));
  std::string deep = good;
  std::string open, close;
  // Forty nested elements inserted before Types make the document deeper than the reader accepts.
  for (int i = 0; i < 40; ++i) {
    open += "<d:Extra>";
    close += "</d:Extra>";
  }
  deep.insert(deep.find("<d:Types>"), open + close);
  EXPECT_FALSE(ReadProbeMatches(Bytes(deep), kProbe, kSender));
  // A 70000-character path makes the datagram oversized.
  std::string huge = Envelope("http://192.168.1.64/" + std::string(70000, 'p'));
  EXPECT_FALSE(ReadProbeMatches(Bytes(huge), kProbe, kSender));
  // An empty datagram.
  EXPECT_FALSE(ReadProbeMatches({}, kProbe, kSender));
}

// Wraps a body in a status line and headers whose Content-Length is exactly the body size.
std::string HttpReply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A response carrying all five fields; the model is the %s slot, so its length can vary.
const char* kInformation =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>"
    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Maker</tds:Manufacturer>"
    "<tds:Model>%s</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion>"
    "<tds:SerialNumber>SN1</tds:SerialNumber><tds:HardwareId>HW1</tds:HardwareId>"
    "</tds:GetDeviceInformationResponse></s:Body></s:Envelope>";

std::string Information(const std::string& model) {
  std::string text(kInformation);
  text.replace(text.find("%s"), 2, model);
  return text;
}

TEST(DeviceInformationReply, FieldsAreCopiedAndCutToTheirSize) {
  OnvifDeviceRecord record{};
  ASSERT_TRUE(ReadDeviceInformationReply(Bytes(HttpReply("200 OK", Information("M-1"))), record));
  EXPECT_STREQ(record.model, "M-1");
  EXPECT_STREQ(record.manufacturer, "Maker");
  EXPECT_STREQ(record.firmware_version, "1.0");
  EXPECT_STREQ(record.serial_number, "SN1");
  EXPECT_STREQ(record.hardware_id, "HW1");

  ASSERT_TRUE(ReadDeviceInformationReply(
      Bytes(HttpReply("200 OK", Information(std::string(300, 'm')))), record));
  EXPECT_EQ(std::string(record.model), std::string(63, 'm'));
}

TEST(DeviceInformationReply, FaultsAndBrokenRepliesFail) {
  OnvifDeviceRecord record{};
  const std::string fault =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<s:Body><s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code><s:Reason><s:Text>no"
      "</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>";
  // A 400 status carrying a SOAP Fault.
  EXPECT_FALSE(ReadDeviceInformationReply(Bytes(HttpReply("400 Bad Request", fault)), record));
  const std::string cut = HttpReply("200 OK", Information("M-1"));
  // The reply ends 40 bytes short of the stated length.
  EXPECT_FALSE(ReadDeviceInformationReply(Bytes(cut.substr(0, cut.size() - 40)), record));
  std::string lying = HttpReply("200 OK", Information("M-1"));
  // Overwrites the first three digits of the length with "100", a length different from the
  // body's.
  lying.replace(lying.find("Content-Length: ") + 16, 3, "100");
  EXPECT_FALSE(ReadDeviceInformationReply(Bytes(lying), record));
  std::string lower = HttpReply("200 OK", Information("M-1"));
  // The header name is lowercased with extra blanks, and its value gains a leading 1, so the
  // stated length exceeds the body.
  lower.replace(lower.find("Content-Length: "), 16, "content-length:   1");
  EXPECT_FALSE(ReadDeviceInformationReply(Bytes(lower), record));
  std::string garbage = HttpReply("200 OK", Information("M-1"));
  // The first digit of the length is replaced by 'x'.
  garbage.replace(garbage.find("Content-Length: ") + 16, 1, "x");
  EXPECT_FALSE(ReadDeviceInformationReply(Bytes(garbage), record));
}

}  // namespace
}  // namespace engine::onvif
