#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <vector>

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
  Socket rx = OpenUdp(in_addr{INADDR_ANY}, 0);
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

// The namespace's own range of free ports narrowed to two: a socket asking for a free port,
// even one that would share a named port, gets one no other socket holds, or none.
TEST(FreePortsInNamespace, AFreePortIsNeverHandedOutTwice) {
  {
    std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range << "40000 40001";
    range.flush();
    if (!range) GTEST_SKIP() << "the namespace's port range cannot be set here";
  }
  const in_addr lo = *ParseIPv4("127.0.0.1");
  for (const bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "asked to share" : "plain");
    std::vector<Socket> sockets;
    std::set<std::uint16_t> ports;
    for (int i = 0; i < 3; ++i) {
      Socket s = OpenUdp(lo, 0, reuse);
      if (!s.valid()) continue;
      ports.insert(LocalPort(s.fd()));
      sockets.push_back(std::move(s));
    }
    EXPECT_EQ(sockets.size(), 2u);
    EXPECT_EQ(ports, (std::set<std::uint16_t>{40000, 40001}));
  }
  // A named port is still shared where asked (the discovery listeners rely on it).
  Socket a = OpenUdp(lo, 40100, true);
  Socket b = OpenUdp(lo, 40100, true);
  EXPECT_TRUE(a.valid());
  EXPECT_TRUE(b.valid());
}

}  // namespace
}  // namespace platform::net
