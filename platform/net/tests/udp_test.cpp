/*
 * Checks the UDP and address helpers on loopback. Datagram boundaries and empty datagrams must
 * survive, the sender's port must be reported, and a zero wait must return at once. Buffer-limit
 * notes may appear only under SUITE_VERBOSE, and IPv4 parsing must reject partial, padded or
 * out-of-range text.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

TEST(Udp, DatagramsKeepTheirBoundariesAndZeroLengthIsADatagram) {
  const in_addr lo = *ParseIPv4("127.0.0.1");
  Socket rx = OpenUdp(lo, 0);
  Socket tx = OpenUdp(lo, 0);
  ASSERT_TRUE(rx.valid() && tx.valid());
  const sockaddr_in to = MakeAddress(lo, LocalPort(rx.fd()));
  ASSERT_TRUE(SendTo(tx.fd(), to, "abc", 3));
  // The empty datagram is queued as a datagram of its own and must come out as a count of 0,
  // between the other two.
  ASSERT_TRUE(SendTo(tx.fd(), to, "", 0));
  ASSERT_TRUE(SendTo(tx.fd(), to, "de", 2));

  char buf[16];
  sockaddr_in from{};
  EXPECT_EQ(RecvFrom(rx.fd(), buf, sizeof buf, &from, 1s), std::optional<std::size_t>(3));
  EXPECT_EQ(LocalPort(tx.fd()), ntohs(from.sin_port));
  EXPECT_EQ(RecvFrom(rx.fd(), buf, sizeof buf, &from, 1s), std::optional<std::size_t>(0));
  EXPECT_EQ(RecvFrom(rx.fd(), buf, sizeof buf, &from, 1s), std::optional<std::size_t>(2));
  // All three datagrams were read, so a 0 ms wait finds nothing and returns nullopt at once.
  EXPECT_EQ(RecvFrom(rx.fd(), buf, sizeof buf, &from, 0ms), std::nullopt);
}

TEST(Udp, TheKernelsBufferLimitIsToldOnlyWhenVerboseNotesAreAsked) {
  const in_addr lo = *ParseIPv4("127.0.0.1");
  Socket socket = OpenUdp(lo, 0);
  ASSERT_TRUE(socket.valid());
  // More than any kernel grants by default, so the limit always shows.
  constexpr int kHuge = 1 << 30;
  ::unsetenv("SUITE_VERBOSE");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(socket.SetReceiveBuffer(kHuge));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("SUITE_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  // The same oversized request, now with SUITE_VERBOSE set, must print a note that names rmem_max.
  EXPECT_TRUE(socket.SetReceiveBuffer(kHuge));
  ::unsetenv("SUITE_VERBOSE");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("rmem_max"), std::string::npos);
}

TEST(Address, ParsesStrictlyAndFormats) {
  EXPECT_FALSE(ParseIPv4("1.2.3"));
  EXPECT_FALSE(ParseIPv4("1.2.3.4 "));
  EXPECT_FALSE(ParseIPv4("256.1.1.1"));
  ASSERT_TRUE(ParseIPv4("10.1.2.3"));
  EXPECT_EQ(ToString(MakeAddress(*ParseIPv4("10.1.2.3"), 5505)), "10.1.2.3:5505");
  EXPECT_FALSE(LocalIPv4Addresses().empty());
}

}  // namespace
}  // namespace platform::net
