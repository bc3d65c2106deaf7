#include <gtest/gtest.h>

#include "engine/protocol/result_codes.h"
#include "engine/relay/p2p_connector.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"

namespace engine::relay {
namespace {

using namespace std::chrono_literals;

// Inside a private network namespace: the real multicast probe to 225.0.0.10:10010 on 'lo'.
TEST(LanProbeInNamespace, MulticastProbeFindsTheDeviceAndItsLanAddress) {
  platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
  sim::cloud::SimUdpDeviceOptions device_options;
  device_options.address = "127.0.0.1";
  sim::cloud::SimUdpDevice device(device_options);
  sim::cloud::SimLanOptions lan_options;
  // Binding to any address lets the responder receive datagrams sent to the group.
  lan_options.address = "0.0.0.0";
  lan_options.port = 10010;
  lan_options.group = "225.0.0.10";
  sim::cloud::SimLanResponder lan(lan_options);

  RelaySettings s;  // default group and port; no relay server at all
  s.lan_interface = "127.0.0.1";
  s.device_lan_port = device.port();
  s.session.login_wait = 200ms;
  CP2PConnector c(s);
  // With an empty server host, only the LAN path can succeed.
  ASSERT_EQ(c.Connect("", 10086, "AB12CD34", 0, "admin", "1234"), protocol::kResultOk);
  EXPECT_TRUE(c.IsOnLan());
  EXPECT_TRUE(platform::net::SameEndpoint(c.GetPeer(), device.endpoint()));
  ASSERT_EQ(lan.Probes().size(), 1u);
  // 112 is the type byte that BuildLanProbe writes.
  EXPECT_EQ(lan.Probes()[0][0], 112);
}

TEST(LanProbeInNamespace, AnotherIdGetsNoAnswer) {
  platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("224.0.0.0"), 4);
  sim::cloud::SimLanOptions lan_options;
  lan_options.address = "0.0.0.0";
  lan_options.port = 10010;
  lan_options.group = "225.0.0.10";
  sim::cloud::SimLanResponder lan(lan_options);
  RelaySettings s;
  s.lan_interface = "127.0.0.1";
  // lan_wait bounds how long the unanswered probe waits.
  s.lan_wait = 200ms;
  CP2PConnector c(s);
  sockaddr_in peer{};
  // No device answers for this id, yet exactly one probe still goes out.
  EXPECT_EQ(c.ProbeLan(0, "ZZ99", &peer), protocol::kResultFailed);
  EXPECT_EQ(lan.Probes().size(), 1u);
}

}  // namespace
}  // namespace engine::relay
