// Runs inside a private network namespace; the hosts live in a second one behind a veth pair.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/iphlp/neighbours.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "testing/sim/lan/arp_peers.h"

namespace platform::iphlp {
namespace {

using namespace std::chrono_literals;

class NeighboursTest : public testing::Test {
 protected:
  void SetUp() override {
    net::OutboundPolicy::AllowNetwork(*net::ParseIPv4("10.212.0.0"), 16);
  }
  void TearDown() override { EXPECT_EQ(net::OutboundPolicy::DeniedCount(), 0u); }
};

// Builds the addresses prefix.first through prefix.last inclusive; every built text must parse,
// since the optional is dereferenced.
std::vector<in_addr> Hosts(const std::string& prefix, int first, int last) {
  std::vector<in_addr> hosts;
  for (int n = first; n <= last; ++n) {
    hosts.push_back(*net::ParseIPv4(prefix + "." + std::to_string(n)));
  }
  return hosts;
}

TEST_F(NeighboursTest, TheHostsThatAnswerAreFoundWithTheirAddresses) {
  sim::ArpPeerNetwork peers("10.212.1", {{5, "02:12:00:00:00:05"},
                                         {9, "02:34:56:00:00:09"},
                                         {200, "02:12:00:AB:CD:EF"}});
  ASSERT_TRUE(peers.ready());
  ResolveOptions options;
  options.pacing = 0ms;
  options.wait = 1500ms;
  // Asks 253 hosts (.2 to .254) without pacing. Only the three peers answer, so the call returns
  // when the 1500 ms wait ends rather than on count.
  auto found = ResolveNeighbours(*net::ParseIPv4(peers.local_address()),
                                 Hosts("10.212.1", 2, 254), options);
  // Results follow the table's order; sorting on host-order values puts .9 before .200
  // numerically.
  std::sort(found.begin(), found.end(), [](const Neighbour& a, const Neighbour& b) {
    return ntohl(a.address.s_addr) < ntohl(b.address.s_addr);
  });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(net::ToString(found[0].address), "10.212.1.5");
  EXPECT_EQ(FormatMac(found[0].mac), "02:12:00:00:00:05");
  EXPECT_EQ(FormatMac(found[1].mac), "02:34:56:00:00:09");
  EXPECT_EQ(net::ToString(found[2].address), "10.212.1.200");
  EXPECT_EQ(FormatMac(found[2].mac), "02:12:00:AB:CD:EF");
  for (const Neighbour& n : found) EXPECT_EQ(n.interface_name, peers.interface_name());
}

TEST_F(NeighboursTest, OneHostAtATimeAsSendArpAsks) {
  sim::ArpPeerNetwork peers("10.212.2", {{7, "02:12:00:00:00:07"}});
  ASSERT_TRUE(peers.ready());
  const in_addr source = *net::ParseIPv4(peers.local_address());
  ResolveOptions options;
  options.wait = 800ms;
  const auto mac = SendArp(*net::ParseIPv4("10.212.2.7"), source, options);
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(FormatMac(*mac), "02:12:00:00:00:07");
  // .8 has no peer, so this call returns only when its 800 ms wait ends.
  EXPECT_FALSE(SendArp(*net::ParseIPv4("10.212.2.8"), source, options).has_value());
}

TEST_F(NeighboursTest, LoopbackIsNeverSwept) {
  sim::ArpPeerNetwork peers("10.212.3", {});
  ASSERT_TRUE(peers.ready());
  const auto interfaces = SweepableInterfaces();
  // Loopback is up but filtered out, so only the veth side remains, with address .1 and a /24
  // mask.
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].name, peers.interface_name());
  EXPECT_EQ(net::ToString(interfaces[0].address), "10.212.3.1");
  EXPECT_EQ(net::ToString(interfaces[0].netmask), "255.255.255.0");
}

}  // namespace
}  // namespace platform::iphlp
