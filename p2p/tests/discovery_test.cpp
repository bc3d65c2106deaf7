#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "p2p/crnat.h"
#include "p2p/discovery.h"
#include "p2p/tests/p2p_fixture.h"
#include "platform/net/address.h"
#include "testing/harness/scoped_variable.h"

namespace p2p_test {
namespace {

using Mode = sim::GatewaySim::Mode;

// Reinterprets the int the library returns as in_addr bits with no byte swap, so the expected
// texts below hold only if util_GWReq and util_GWReq_GetPlat return the address in in_addr order;
// failures are compared as the raw -1 instead.
std::string Dotted(int address) {
  return platform::net::ToString(in_addr{static_cast<in_addr_t>(address)});
}

class Discovery : public P2PWorld {
 protected:
  // GTEST_SKIP inside SetUp stops the test before its body, so every test body can rely on other_
  // being valid; one port setting then serves both server addresses.
  void SetUp() override {
    P2PWorld::SetUp();
    // A second cloud server that does not know the device, on the first one's port.
    other_ = std::make_unique<sim::CloudServerSim>(sim::Loopback(3), cloud_->port());
    if (!other_->valid()) GTEST_SKIP() << "port taken on 127.0.0.3";
    other_->SetQuery(sim::CloudServerSim::Query::kUnknown, 5);
  }
  std::unique_ptr<sim::CloudServerSim> other_;
};

// The gateway never answers, so util_GWReq sends its request three times before giving up with -1
// and the timeout error text.
TEST_F(Discovery, SilentGatewayIsAskedThreeTimes) {
  gateway_->SetMode(Mode::kSilent);
  EXPECT_EQ(util_GWReq(kDeviceId), -1);
  EXPECT_EQ(gateway_->requests(), 3);
  EXPECT_TRUE(Recorded().HasError("GW server timeout"));
}

// A gateway answer that names a server directly ends discovery: no cloud server is queried,
// nothing is reported back to the gateway, and util_GWReq_GetPlat then returns the same server.
TEST_F(Discovery, GatewayNamingAServerEndsDiscovery) {
  EXPECT_EQ(Dotted(util_GWReq(kDeviceId)), "127.0.0.2");
  EXPECT_EQ(Dotted(util_GWReq_GetPlat()), "127.0.0.2");
  EXPECT_EQ(cloud_->queries(), 0);
  EXPECT_TRUE(gateway_->reports().empty());
}

// The library's notes on its way ("gw svraddr…") stay off standard output unless the suite's
// notes are asked for.
TEST_F(Discovery, NotesReachStandardOutputOnlyWhenAskedFor) {
  // Only the value "1" counts as asking; the same discovery runs under each value and the captured
  // output is checked against it.
  for (const char* verbose : {"", "0", "1"}) {
    SCOPED_TRACE(std::string("SUITE_VERBOSE=") + verbose);
    const bool asked = std::string(verbose) == "1";
    testing_support::ScopedVariable notes("SUITE_VERBOSE", std::string(verbose));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Dotted(util_GWReq(kDeviceId)), "127.0.0.2");
    // fflush moves anything still held in the C stdio buffer to the captured descriptor before
    // capture ends; without it, buffered notes could be missed and the empty-output check would
    // pass wrongly.
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    if (asked) {
      EXPECT_NE(out.find("gw svraddr:127.0.0.1"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(Discovery, ServerListFromTheWebIsAskedInOrder) {
  sim::ServerListSim web(" 127.0.0.3 \r\nnot an address\n0.0.0.0\n127.0.0.2\r\n127.0.0.4");
  gateway_->SetMode(Mode::kListUrl, "http://127.0.0.1:" + std::to_string(web.port()) + "/elist.txt");
  EXPECT_EQ(Dotted(util_GWReq(kDeviceId)), "127.0.0.2");
  // The fetch is one bare request line followed by the blank line, with no version and no headers.
  EXPECT_EQ(web.requests(), std::vector<std::string>{"GET /elist.txt\r\n\r\n"});
  EXPECT_EQ(other_->queries(), 1);  // answered "unknown": skipped at once
  EXPECT_EQ(cloud_->queries(), 1);
  // The report of the chosen server reaches the gateway asynchronously, possibly after util_GWReq
  // has returned, so the test waits for it before comparing.
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return !gateway_->reports().empty(); }));
  EXPECT_EQ(gateway_->reports(), std::vector<std::string>{"127.0.0.2"});
}

TEST_F(Discovery, MarkerSelectsTheBuiltInServers) {
  // The gateway answers with the text configured as server_list_marker, so the library takes
  // builtin_servers in their written order instead of fetching a list.
  WriteConfig("builtin_servers = 127.0.0.3, 127.0.0.2\nserver_list_marker = elist://builtin\n");
  gateway_->SetMode(Mode::kMarker, "elist://builtin");
  EXPECT_EQ(Dotted(util_GWReq(kDeviceId)), "127.0.0.2");
  EXPECT_EQ(other_->queries(), 1);
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return !gateway_->reports().empty(); }));
  EXPECT_EQ(gateway_->reports(), std::vector<std::string>{"127.0.0.2"});
}

// With the marker matched but no builtin_servers line, discovery fails with -1 and a text error.
TEST_F(Discovery, MarkerWithoutBuiltInServersFailsWithAText) {
  WriteConfig("server_list_marker = elist://builtin\n");
  gateway_->SetMode(Mode::kMarker, "elist://builtin");
  EXPECT_EQ(util_GWReq(kDeviceId), -1);
  EXPECT_TRUE(Recorded().HasError("no built-in cloud servers configured"));
}

// A silent server gets three queries, like the silent gateway, before the next server in the list
// is tried.
TEST_F(Discovery, SilentServerGetsThreeQueriesThenTheNextIsAsked) {
  WriteConfig("builtin_servers = 127.0.0.3, 127.0.0.2\nserver_list_marker = M\n");
  other_->SetQuery(sim::CloudServerSim::Query::kSilent);
  gateway_->SetMode(Mode::kMarker, "M");
  EXPECT_EQ(Dotted(util_GWReq(kDeviceId)), "127.0.0.2");
  EXPECT_EQ(other_->queries(), 3);
}

// The error reply's cloud code appears in the first error text. Because the only listed server
// failed, the second text reports that no server had a record, and nothing else is posted.
TEST_F(Discovery, ServerErrorReplyReportsTheCloudCode) {
  WriteConfig("builtin_servers = 127.0.0.3\nserver_list_marker = M\n");
  other_->SetQuery(sim::CloudServerSim::Query::kErrorReply, 3);
  gateway_->SetMode(Mode::kMarker, "M");
  EXPECT_EQ(util_GWReq(kDeviceId), -1);
  EXPECT_EQ(Recorded().Errors(),
            (std::vector<std::string>{"errno = 3, illegal ID", "GW no record on all lumo"}));
}

TEST_F(Discovery, UnsetGatewaySendsNothing) {
  // reset() ends the old ConfigFile before the new one is built; plain assignment would construct
  // the new one while the old one still exists. The new file sets only the port, so the library
  // has no gateway host and sends nothing.
  config_.reset();
  config_ = std::make_unique<ConfigFile>("gateway_port = " + std::to_string(gateway_->port()) + "\n");
  EXPECT_EQ(util_GWReq(kDeviceId), -1);
  EXPECT_EQ(gateway_->requests(), 0);
  EXPECT_TRUE(Recorded().HasError("gateway host not set"));
}

TEST_F(Discovery, GatewayAnswerFromAnotherSourceIsIgnored) {
  // A stand-in gateway that answers from a socket of its own, not the one asked.
  sim::UdpEndpoint liar(sim::Loopback(1), 0, [](const sockaddr_in&, std::string_view) {});
  // The endpoint the library asks replies through liar, so the answer comes from a different
  // source port than the one asked. The library drops it, times out and returns -1, even though
  // the answer names a valid server.
  sim::UdpEndpoint gateway(sim::Loopback(1), 0, [&liar](const sockaddr_in& from, std::string_view) {
    liar.Send(from, "<lumo><head><cmd>81001</cmd></head><ip>127.0.0.2</ip></lumo>");
  });
  config_.reset();
  // TimingBlock(timings_) carries the fixture's timing settings into this replacement
  // configuration.
  config_ = std::make_unique<ConfigFile>("gateway_host = 127.0.0.1\ngateway_port = " +
                                         std::to_string(gateway.port()) + "\n" + TimingBlock(timings_));
  EXPECT_EQ(util_GWReq(kDeviceId), -1);
  EXPECT_TRUE(Recorded().HasError("GW server timeout"));
}

TEST_F(Discovery, LanAnswerNamingTheDeviceIsFound) {
  sim::LanResponderSim lan(sim::Loopback(1), 0, kDeviceId, "127.0.0.9", 6001);
  WriteConfig("lan_search_address = 127.0.0.1\nlan_search_port = " + std::to_string(lan.port()) + "\n");
  // Sixteen bytes hold the longest dotted IPv4 text, fifteen characters, plus its terminator.
  char ip[16] = {};
  int port = 0;
  EXPECT_EQ(cv_p2p_scanipport(kDeviceId, ip, &port), 0);
  EXPECT_STREQ(ip, "127.0.0.9");
  EXPECT_EQ(port, 6001);
}

TEST_F(Discovery, LanAnswerWithoutPortFallsBackToTheRelayLookup) {
  // Each mode makes the LAN answer unusable, either by leaving out the port or by naming another
  // ID, so util_ScanIpPort has to fall back to a relay lookup on the cloud server.
  for (auto mode : {sim::LanResponderSim::Mode::kNoPort, sim::LanResponderSim::Mode::kWrongId}) {
    sim::LanResponderSim lan(sim::Loopback(1), 0, kDeviceId, "127.0.0.9", 6001);
    lan.SetMode(mode);
    WriteConfig("lan_search_address = 127.0.0.1\nlan_search_port = " + std::to_string(lan.port()) + "\n");
    ASSERT_NE(util_GWReq(kDeviceId), -1);  // the lookup goes to the server found last
    // The count is read after util_GWReq, so exactly one further lookup is attributed to
    // util_ScanIpPort. The result must be the device simulator's own endpoint, with the port
    // converted from network order.
    const int lookups = cloud_->lookups();
    char ip[16] = {};
    int port = 0;
    EXPECT_EQ(util_ScanIpPort(kDeviceId, ip, &port), 0);
    EXPECT_EQ(cloud_->lookups(), lookups + 1);
    EXPECT_EQ(ip, platform::net::ToString(device_->endpoint().sin_addr));
    EXPECT_EQ(port, ntohs(device_->endpoint().sin_port));
  }
}

TEST(DiscoveryParsing, ServerListLines) {
  using crnat::ParseServerList;
  // value() throws when the parser refuses the list, which fails the test instead of reading an
  // empty result.
  auto texts = [](const std::optional<std::vector<in_addr>>& list) {
    std::vector<std::string> out;
    for (in_addr a : list.value()) out.push_back(platform::net::ToString(a));
    return out;
  };
  // Only newline-terminated lines count, so the second call drops the unterminated 5.6.7.8. The
  // third shows spaces, tabs and CR trimmed, blank lines skipped, and five-part, out-of-range and
  // all-zero addresses dropped. The last shows that three entries over a limit of 2 refuse the
  // whole list rather than truncating it.
  EXPECT_EQ(texts(ParseServerList("1.2.3.4\n5.6.7.8\n", 100)),
            (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_EQ(texts(ParseServerList("1.2.3.4\n5.6.7.8", 100)), std::vector<std::string>{"1.2.3.4"});
  EXPECT_EQ(texts(ParseServerList(" 1.2.3.4\t\r\n\n1.2.3.4.5\n300.1.1.1\n0.0.0.0\n", 100)),
            std::vector<std::string>{"1.2.3.4"});
  EXPECT_FALSE(ParseServerList("1.1.1.1\n2.2.2.2\n3.3.3.3\n", 2).has_value());
}

TEST(DiscoveryParsing, Urls) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  };
  // Only http is accepted. The port defaults to 80, and the path is returned without its leading
  // slash; it may be empty, but the slash is required. A port of 0 or above 65535, spaces, an
  // empty host label and CR/LF, which would add a header line to the request, are all refused.
  const Case cases[] = {
      {"http://example.test/list.txt", true, "example.test", 80, "list.txt"},
      {"http://127.0.0.1:8080/a/b", true, "127.0.0.1", 8080, "a/b"},
      {"http://h/", true, "h", 80, ""},
      {"https://h/x", false, "", 0, ""},
      {"http://h", false, "", 0, ""},
      {"http://h:0/x", false, "", 0, ""},
      {"http://h:99999/x", false, "", 0, ""},
      {"http://h/x y", false, "", 0, ""},
      {"http://a..b/x", false, "", 0, ""},
      {"http://a/b\r\nHost: c", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    const auto u = crnat::ParseServerListUrl(c.url);
    // ASSERT_EQ stops the test at the first case whose acceptance differs, so the field checks
    // never read an empty optional.
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    if (!u) continue;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(DiscoveryParsing, LanAndRelayAnswers) {
  // A LAN answer is accepted only when its ID matches the one searched for and a port follows;
  // addresses with too many parts or made of 500 digits are refused.
  EXPECT_EQ(crnat::ParseLanAnswer("CVIP10.0.0.5&ID77PORT6001", "77")->address, "10.0.0.5");
  EXPECT_FALSE(crnat::ParseLanAnswer("CVIP10.0.0.5&ID78PORT6001", "77"));
  EXPECT_FALSE(crnat::ParseLanAnswer("CVIP10.0.0.5&ID77PORT", "77"));
  EXPECT_FALSE(crnat::ParseLanAnswer("CVIP10.0.0.5.1.2.3.4.5.6&ID77PORT1", "77"));
  EXPECT_FALSE(crnat::ParseLanAnswer(std::string("CVIP") + std::string(500, '1') + "&ID77PORT1", "77"));
  // The relay answer's address follows ip up to ###, and its port follows upnp; port 0 and a
  // 300-digit address are refused.
  const auto relay = crnat::ParseRelayLookupAnswer("myserver&&&ip10.1.2.3###upnp6001");
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->address, "10.1.2.3");
  EXPECT_EQ(relay->port, 6001);
  EXPECT_FALSE(crnat::ParseRelayLookupAnswer("myserver&&&ip10.1.2.3###upnp0"));
  EXPECT_FALSE(crnat::ParseRelayLookupAnswer("myserver&&&ip" + std::string(300, '9') + "###upnp1"));
  // Both request texts are pinned byte for byte, including their separators and trailing
  // characters.
  EXPECT_EQ(crnat::RelayLookupText("1234567"), "zhuanfa10001&&&1234567---123+++***1###");
  EXPECT_EQ(crnat::LanSearchText("77"), "SEARCHCV77&");
}

}  // namespace
}  // namespace p2p_test
