/*
 * Finds the device by broadcast search inside a network namespace; no lan_search_address is
 * configured.
 */
#include <gtest/gtest.h>

#include "p2p/crnat.h"
#include "p2p/tests/p2p_fixture.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"

namespace p2p_test {
namespace {

// Runs inside a private network namespace: the broadcast never leaves its loopback.
TEST(LanSearchInNamespace, BroadcastFindsTheDevice) {
  platform::net::OutboundPolicy::AllowNetwork(*platform::net::ParseIPv4("255.255.255.255"), 32);
  sim::LanResponderSim lan(in_addr{INADDR_ANY}, 0, kDeviceId, "127.0.0.9", 6001);
  ConfigFile config("lan_search_port = " + std::to_string(lan.port()) + "\n" +
                    TimingBlock(ScaledTimings()));
  char ip[16] = {};
  int port = 0;
  ASSERT_EQ(cv_p2p_scanipport(kDeviceId, ip, &port), 0);
  EXPECT_STREQ(ip, "127.0.0.9");
  EXPECT_EQ(port, 6001);
  EXPECT_EQ(lan.probes(), 1);
}

}  // namespace
}  // namespace p2p_test
