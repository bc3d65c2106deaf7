#include <gtest/gtest.h>

#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

// Runs inside a private network namespace where only 'lo' exists, so the group never leaves it.
TEST(MulticastInNamespace, JoinedSocketReceivesTheGroupDatagram) {
  OutboundPolicy::AllowNetwork(*ParseIPv4("224.0.0.0"), 4);
  const in_addr lo = *ParseIPv4("127.0.0.1");
  const in_addr group = *ParseIPv4("233.0.0.1");
  Socket rx = OpenUdp(in_addr{INADDR_ANY}, 0, true);
  ASSERT_TRUE(rx.valid());
  ASSERT_TRUE(JoinMulticast(rx.fd(), group, lo));

  Socket tx = OpenUdp(lo, 0);
  ASSERT_TRUE(SetMulticastInterface(tx.fd(), lo));
  ASSERT_TRUE(SetMulticastTtl(tx.fd(), 1));
  ASSERT_TRUE(SetMulticastLoop(tx.fd(), true));
  ASSERT_TRUE(SendTo(tx.fd(), MakeAddress(group, LocalPort(rx.fd())), "probe", 5));

  char buf[16];
  EXPECT_EQ(RecvFrom(rx.fd(), buf, sizeof buf, nullptr, 2s), std::optional<std::size_t>(5));
  EXPECT_EQ(std::string(buf, 5), "probe");
}

// A name lookup may ask a resolver: only inside the namespace, where no resolver is reachable.
TEST(MulticastInNamespace, UnknownHostNameIsAResolveError) {
  EXPECT_EQ(ConnectTcp("no-such-host.invalid", 5505, 1s).error, ConnectError::kResolve);
}

TEST(MulticastInNamespace, OnlyLoopbackExists) {
  for (const LocalAddress& a : LocalIPv4Addresses()) EXPECT_TRUE(a.loopback) << a.interface_name;
}

}  // namespace
}  // namespace platform::net
