/*
 * Drives CP2PConnector end to end against a simulated relay server, LAN responder and devices on
 * loopback addresses, checking which path a connect takes. The order is LAN first, then hole
 * punching, then the server query followed by a UDT device. Other cases feed unknown, silent,
 * malformed or foreign answers to show the result code of each failure and that forged answers
 * never count.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <thread>

#include "engine/protocol/result_codes.h"
#include "engine/relay/p2p_connector.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"
#include "testing/sim/cloud/sim_udt_device.h"

namespace engine::relay {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIPv4;
namespace pr = engine::protocol;
using sim::cloud::Bytes;

constexpr const char* kId = "AB12CD34";

// Settings pointing every way at the simulators, with short waits.
RelaySettings TestSettings(const sim::cloud::SimRelayServer* server, std::uint16_t lan_port,
                           std::uint16_t device_port) {
  RelaySettings s;
  s.server = server != nullptr ? "127.0.0.2" : "";
  s.server_port = server != nullptr ? server->port() : 10086;
  s.lan_group = "127.0.0.3";
  s.lan_port = lan_port;
  s.device_lan_port = device_port;
  s.lan_wait = 150ms;
  s.punch.wait = 100ms;
  s.punch.step = 10ms;
  s.query.wait = 50ms;
  s.session.login_wait = 100ms;
  s.session.command_wait = 50ms;
  s.session.udt_timeout_ms = 1000;
  return s;
}

// Matches TestSettings: with no server, the host is empty and the port is 0.
int Connect(CP2PConnector& c, const sim::cloud::SimRelayServer* server, const char* id = kId) {
  return c.Connect(server != nullptr ? "127.0.0.2" : "", server != nullptr ? server->port() : 0,
                   id, 0, "admin", "1234");
}

TEST(P2PConnector, DeviceOnTheLanIsReachedDirectlyWithoutTheServer) {
  sim::cloud::SimUdpDevice device({});
  sim::cloud::SimLanResponder lan({});
  sim::cloud::SimRelayServer server({});
  CP2PConnector c(TestSettings(&server, lan.port(), device.port()));
  ASSERT_EQ(Connect(c, &server), pr::kResultOk);
  EXPECT_TRUE(c.IsOnLan());
  EXPECT_FALSE(c.IsViaServer());
  EXPECT_TRUE(platform::net::SameEndpoint(c.GetPeer(), device.endpoint()));
  // Once the LAN answers, the server receives no request at all.
  EXPECT_TRUE(server.Requests().empty());
  ASSERT_EQ(lan.Probes().size(), 1u);
  pr::ChannelTable table;
  ASSERT_EQ(c.GetChannelList(&table), pr::kResultOk);
  EXPECT_EQ(table.count, 4);
}

TEST(P2PConnector, LanAnswersWithAnotherTagOrTooShortAreIgnored) {
  // A pointer to member selects each fault flag in turn on a fresh responder.
  for (auto fault : {&sim::cloud::SimLanOptions::wrong_tag, &sim::cloud::SimLanOptions::short_answer}) {
    sim::cloud::SimLanOptions o;
    o.*fault = true;
    sim::cloud::SimLanResponder lan(o);
    // There is no server and device port 1, so only the LAN step runs, and it must fail.
    CP2PConnector c(TestSettings(nullptr, lan.port(), 1));
    sockaddr_in peer{};
    EXPECT_EQ(c.ProbeLan(0, kId, &peer), pr::kResultFailed);
    EXPECT_FALSE(c.IsOnLan());
  }
}

TEST(P2PConnector, HolePunchingReachesTheDeviceByItsOwnDatagram) {
  sim::cloud::SimUdpDevice device({});
  sim::cloud::SimRelayOptions o;
  // The callback makes the device send its own punch to the client when the server is asked about
  // it.
  o.devices[kId] = {true, device.endpoint(), {}, [&](const sockaddr_in& c) { device.PunchTo(c); }};
  sim::cloud::SimRelayServer server(o);
  // No LAN responder exists here, so the LAN step finds nothing and hole punching decides.
  CP2PConnector c(TestSettings(&server, 9, device.port()));
  ASSERT_EQ(Connect(c, &server), pr::kResultOk);
  EXPECT_FALSE(c.IsOnLan());
  EXPECT_FALSE(c.IsViaServer());
  EXPECT_TRUE(platform::net::SameEndpoint(c.GetPeer(), device.endpoint()));
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // The first request is the 12-byte rendezvous 'p' carrying the id.
  EXPECT_EQ(requests[0], (Bytes{'p', 0, 0, 0, 'A', 'B', '1', '2', 'C', 'D', '3', '4'}));
  EXPECT_FALSE(device.Log().punches.empty());  // our 'g' towards the announced address
  EXPECT_EQ(device.Log().logins.size(), 1u);
}

TEST(P2PConnector, WithoutTheDevicesPunchOnlyTheServerQueryIsLeft) {
  sim::cloud::SimUdtDevice udt({});
  sim::cloud::SimRelayOptions o;
  // 't' announces an address, but the device never punches back.
  sockaddr_in nobody = platform::net::MakeAddress(*ParseIPv4("127.0.0.7"), 9);
  o.devices[kId] = {true, nobody, *ParseIPv4("127.0.0.4"), nullptr};
  sim::cloud::SimRelayServer server(o);
  RelaySettings s = TestSettings(&server, 9, 1);
  s.udt_command_port = udt.command_port();
  CP2PConnector c(s);
  ASSERT_EQ(Connect(c, &server), pr::kResultOk);
  EXPECT_TRUE(c.IsViaServer());
  // Only the address comes from the query answer; the port is not compared.
  EXPECT_EQ(c.GetPeer().sin_addr.s_addr, ParseIPv4("127.0.0.4")->s_addr);
  std::uint8_t result[14] = {};
  // The command goes through the UDT device reached at udt_command_port.
  EXPECT_EQ(c.SendCommand(1, 1, result, 102, nullptr), pr::kResultOk);
  EXPECT_EQ(result[3], 104);
  bool queried = false;
  // A 12-byte 'v' is the server query, as laid out in the cloud message test.
  for (const Bytes& r : server.Requests()) queried |= r[0] == 'v' && r.size() == 12;
  EXPECT_TRUE(queried);
}

TEST(P2PConnector, ServerAnswersDecideTheResult) {
  struct Case {
    const char* name;
    bool known;
    bool silent;
    const char* id;
    int result;
  };
  // Unknown id → device unknown; a silent server → no answer; a nine-character id → bad argument
  // before anything is sent.
  const Case cases[] = {
      {"unknown", false, false, kId, pr::kResultDeviceUnknown},
      {"silent", true, true, kId, pr::kResultNoAnswer},
      {"nine_characters", true, false, "AB12CD345", pr::kResultBadArgument},
  };
  for (const Case& c : cases) {
    sim::cloud::SimRelayOptions o;
    o.silent = c.silent;
    if (c.known) o.devices[kId] = {false, {}, {}, nullptr};
    sim::cloud::SimRelayServer server(o);
    CP2PConnector connector(TestSettings(&server, 9, 1));
    EXPECT_EQ(Connect(connector, &server, c.id), c.result) << c.name;
  }
}

// A third party that learns the client's port answers every request first: 'p' known, 't'
// towards itself, its own 'g', and a found 0xD4. None of it may count.
TEST(P2PConnector, AnswersFromAnyoneButTheServerAreIgnored) {
  // The stranger writes its own bound endpoint into the forged 't', so a punch from it would match
  // the announced address if the 't' were accepted.
  platform::net::Socket stranger = platform::net::OpenUdp(*ParseIPv4("127.0.0.9"), 0);
  const sockaddr_in stranger_at =
      platform::net::MakeAddress(*ParseIPv4("127.0.0.9"), platform::net::LocalPort(stranger.fd()));
  sim::cloud::SimRelayOptions o;
  o.silent = true;
  o.observer = [&](const Bytes&, const sockaddr_in& client) {
    Bytes t(22, 0);
    t[0] = 't';
    t[6] = 2;
    std::memcpy(t.data() + 8, &stranger_at.sin_port, 2);
    std::memcpy(t.data() + 10, &stranger_at.sin_addr, 4);
    // Forged answers: a 'p' saying the device is known, a 't' pointing at the stranger, a 'g', and
    // a 0xD4 that claims the device was found. The real server stays silent, so the only
    // acceptable result is no answer.
    const Bytes fakes[] = {{'p', 1, 0, 0, 6, 0}, t, {'g', 0, 0, 0, 0, 0},
                           {0xD4, 1, 0, 0, 10, 0, 127, 0, 0, 4}};
    for (const Bytes& f : fakes) platform::net::SendTo(stranger.fd(), client, f.data(), f.size());
  };
  sim::cloud::SimRelayServer server(o);
  CP2PConnector c(TestSettings(&server, 9, 1));
  EXPECT_EQ(Connect(c, &server), pr::kResultNoAnswer);
  EXPECT_FALSE(c.IsViaServer());
}

TEST(P2PConnector, WithoutASessionTheForwardsFail) {
  CP2PConnector c(RelaySettings{});
  pr::ChannelTable table;
  std::uint8_t result[14];
  // Without a connected session every forward fails. A null host is rejected as a bad argument.
  EXPECT_EQ(c.GetChannelList(&table), pr::kResultFailed);
  EXPECT_EQ(c.SendCommand(1, 0, result, 0, nullptr), pr::kResultFailed);
  EXPECT_EQ(c.Notify(0, 0, 0), pr::kResultRecvFailed);
  EXPECT_EQ(c.Connect(nullptr, 1, kId, 0, "u", "p"), pr::kResultBadArgument);
}

}  // namespace
}  // namespace engine::relay
