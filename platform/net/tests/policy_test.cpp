#include <gtest/gtest.h>

#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// The test main narrows the policy to loopback; addresses outside it are refused before any
// packet leaves, and each refusal is counted.
TEST(OutboundPolicy, RefusesAndCountsSendsOutsideTheAllowedNetworks) {
  OutboundPolicy::ExpectDenials(true);
  const std::uint64_t before = OutboundPolicy::DeniedCount();

  EXPECT_EQ(ConnectTcp("192.0.2.1", 5505, 1s).error, ConnectError::kDenied);
  Socket udp = OpenUdp(*ParseIPv4("127.0.0.1"), 0);
  EXPECT_FALSE(SendTo(udp.fd(), MakeAddress(*ParseIPv4("233.0.0.1"), 5250), "x", 1));
  EXPECT_FALSE(SendTo(udp.fd(), MakeAddress(*ParseIPv4("255.255.255.255"), 9013), "x", 1));
  EXPECT_EQ(OutboundPolicy::DeniedCount(), before + 3);

  EXPECT_TRUE(OutboundPolicy::Permits(MakeAddress(*ParseIPv4("127.4.5.6"), 1)));
  OutboundPolicy::AllowNetwork(*ParseIPv4("10.200.0.0"), 16);
  EXPECT_TRUE(OutboundPolicy::Permits(MakeAddress(*ParseIPv4("10.200.3.4"), 1)));
  EXPECT_FALSE(OutboundPolicy::Permits(MakeAddress(*ParseIPv4("10.201.3.4"), 1)));
  OutboundPolicy::AllowLoopbackOnly();
}

}  // namespace
}  // namespace platform::net
