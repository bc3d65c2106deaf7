/*
 * Exercises CPrivateRtpTransmitter over loopback UDP sockets. The fixture builds a transmitter on
 * the media socket with the device as its one destination, and each test then sends or receives
 * raw datagrams and checks what crosses the wire. Outgoing RTP and RTCP get a six-byte head whose
 * bytes 4 and 5 hold the whole datagram's length. Incoming datagrams are filtered by sender and
 * head, then read back through Poll and NextPacket. Control datagrams of 22 bytes make the
 * transmitter punch toward a target and answer the relay, and AbortWait cuts a wait short.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/relay/private_rtp_transmitter.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace engine::relay {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using platform::net::ParseIPv4;

// Binds to port 0 so the system picks a free port; ParseIPv4 must succeed, because its result is
// dereferenced unchecked.
platform::net::Socket Udp(const char* ip) { return platform::net::OpenUdp(*ParseIPv4(ip), 0); }
// Pairs the given address with the port the socket was actually given, for use as a send target.
sockaddr_in EndpointOf(const platform::net::Socket& s, const char* ip) {
  return platform::net::MakeAddress(*ParseIPv4(ip), platform::net::LocalPort(s.fd()));
}
// Returns nullopt when nothing arrives within `wait`; otherwise returns the datagram trimmed to
// its length, read into a 2048-byte buffer that holds any datagram these tests send.
std::optional<Bytes> Receive(const platform::net::Socket& s, sockaddr_in* from = nullptr,
                             std::chrono::milliseconds wait = 1s) {
  Bytes b(2048);
  const auto n = platform::net::RecvFrom(s.fd(), b.data(), b.size(), from, wait);
  if (!n) return std::nullopt;
  b.resize(*n);
  return b;
}
void Send(const platform::net::Socket& from, const sockaddr_in& to, const Bytes& d) {
  ASSERT_TRUE(platform::net::SendTo(from.fd(), to, d.data(), d.size()));
}
// Builds a 22-byte control datagram: the kind at byte 0, byte 6 set to 2, the target's port at
// bytes 8 and 9, and its address at bytes 10 to 13, both copied in network order as sockaddr_in
// holds them; the rest stays zero.
Bytes Control(std::uint8_t kind, const sockaddr_in& target) {
  Bytes d(22, 0);
  d[0] = kind;
  d[6] = 2;
  std::memcpy(d.data() + 8, &target.sin_port, 2);
  std::memcpy(d.data() + 10, &target.sin_addr, 4);
  return d;
}

// The transmitter on 127.0.0.1 with the device on 127.0.0.3 as its destination and the relay
// server on 127.0.0.2; a stranger sits on 127.0.0.9.
class TransmitterTest : public testing::Test {
 protected:
  void SetUp() override {
    PrivateRtpParams p;
    // One socket serves both RTP and RTCP, so every datagram sent to the transmitter lands on
    // `media`.
    p.rtp_socket = p.rtcp_socket = media.fd();
    p.port_base = platform::net::LocalPort(media.fd());
    p.relay_server = *ParseIPv4("127.0.0.2");
    // 1490 is the largest payload SendRtp accepts, as the 1491-byte send in the first test shows.
    tx = CPrivateRtpTransmitter::Create(1490, p);
    ASSERT_TRUE(tx);
    // The same endpoint is given for RTP and for RTCP, which the RTCP test relies on.
    ASSERT_TRUE(tx->AddDestination(device_at, device_at));
  }
  std::vector<platform::rtp::RawPacket> Drain() {
    tx->Poll(0);
    std::vector<platform::rtp::RawPacket> out;
    while (auto p = tx->NextPacket()) out.push_back(std::move(*p));
    return out;
  }
  // Waits up to 500 ms for the first datagram, then 20 ms more, so that later datagrams sent
  // together also arrive before one Poll drains them all.
  void SettleThenDrain(std::vector<platform::rtp::RawPacket>* out) {
    bool available = false;
    tx->WaitForIncomingData(500ms, &available);
    std::this_thread::sleep_for(20ms);
    *out = Drain();
  }

  platform::net::Socket media = Udp("127.0.0.1");
  platform::net::Socket device = Udp("127.0.0.3");
  platform::net::Socket relay = Udp("127.0.0.2");
  platform::net::Socket stranger = Udp("127.0.0.9");
  platform::net::Socket target = Udp("127.0.0.5");
  // Member initializers run in declaration order, so each socket exists before its endpoint is
  // taken.
  sockaddr_in media_at = EndpointOf(media, "127.0.0.1");
  sockaddr_in device_at = EndpointOf(device, "127.0.0.3");
  std::unique_ptr<CPrivateRtpTransmitter> tx;
};

TEST_F(TransmitterTest, RtpGoesOutBehindTheSixByteHead) {
  Bytes rtp(100, 0x80);
  ASSERT_TRUE(tx->SendRtp(rtp));
  const auto got = Receive(device);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 106u);
  // 100 payload bytes plus the head give 106, which appears as 0x6A in the little-endian length at
  // bytes 4 and 5; byte 0 is 1 for RTP.
  EXPECT_EQ(Bytes(got->begin(), got->begin() + 6), (Bytes{1, 0, 0, 0, 0x6A, 0}));
  // One byte over the limit given to Create is refused rather than sent.
  EXPECT_FALSE(tx->SendRtp(Bytes(1491, 0)));
}

TEST_F(TransmitterTest, RtcpGoesToTheRtpPortWhenBothAddressesAreTheSame) {
  ASSERT_TRUE(tx->SendRtcp(Bytes(8, 0x80)));
  const auto got = Receive(device);
  ASSERT_TRUE(got);
  // Byte 0 is 0 for RTCP and the length is 8 + 6 = 14; the datagram reached the device's single
  // port.
  EXPECT_EQ(Bytes(got->begin(), got->begin() + 6), (Bytes{0, 0, 0, 0, 14, 0}));
  // Adding the same destination a second time fails.
  EXPECT_FALSE(tx->AddDestination(device_at, device_at));
}

// Every report sent leaves a trace line, but only among the notes asked for with SUITE_VERBOSE:
// a program's output stays quiet while its streams play.
TEST_F(TransmitterTest, TheRtcpTraceLineIsANoteKeptBack) {
  struct Case {
    const char* verbose;  // null: unset
    bool traced;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
  // Each case sets or clears the variable only around the SendRtcp call and clears it again
  // afterwards, so no case leaks into the next one or into later tests.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbose != nullptr ? c.verbose : "unset");
    if (c.verbose != nullptr) {
      ::setenv("SUITE_VERBOSE", c.verbose, 1);
    } else {
      ::unsetenv("SUITE_VERBOSE");
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool sent = tx->SendRtcp(Bytes(8, 0x80));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv("SUITE_VERBOSE");
    ASSERT_TRUE(sent);
    // Reads the report off the device socket so that it does not linger into the next case.
    ASSERT_TRUE(Receive(device));
    EXPECT_EQ(out, "");
    if (c.traced) {
      EXPECT_NE(err.find("RTCP :send to ip is:127.0.0.3:"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

// Only datagrams from the destination whose length field matches their size are queued, as RTCP
// (kind 0) or RTP (kind 1). The stranger's copy, the lying length and the four-byte stub are
// dropped, and the empty datagram must not block the ones behind it.
TEST_F(TransmitterTest, MediaIsQueuedByTheHeadsKindFromTheDestinationOnly) {
  Send(device, media_at, {0, 0, 0, 0, 10, 0, 0x80, 201, 0, 0});
  Send(device, media_at, {1, 0, 0, 0, 8, 0, 0x80, 96});
  Send(stranger, media_at, {1, 0, 0, 0, 8, 0, 0x80, 96});
  Send(device, media_at, {1, 0, 0, 0, 9, 0, 0x80, 96});  // length field lies
  Send(device, media_at, {1, 0, 0, 0});                  // shorter than the head
  Send(device, media_at, {});                            // empty datagram: drained, not stalled
  Send(device, media_at, {1, 0, 0, 0, 7, 0, 0x42});
  std::vector<platform::rtp::RawPacket> got;
  SettleThenDrain(&got);
  // Three datagrams survive, each with its head removed: the 10-byte RTCP, the 8-byte RTP and the
  // 7-byte RTP.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].is_rtp);
  EXPECT_EQ(got[0].data, (Bytes{0x80, 201, 0, 0}));
  EXPECT_TRUE(got[1].is_rtp);
  EXPECT_EQ(got[2].data, (Bytes{0x42}));
}

// A forward from the relay server queues nothing. It sends a six-byte datagram to the target and
// answers the relay with 12 bytes: a four-byte head, then bytes 6 to 13 of the forward, which
// cover bytes 6 and 7 plus the target's port and address.
TEST_F(TransmitterTest, ForwardFromTheRelayPunchesAndAnswers) {
  const sockaddr_in to = EndpointOf(target, "127.0.0.5");
  Send(relay, media_at, Control('f', to));
  std::vector<platform::rtp::RawPacket> got;
  SettleThenDrain(&got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Receive(target), (Bytes{'g', 0, 0, 0, 0, 0}));
  const auto answer = Receive(relay);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 12u);
  EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), (Bytes{0x69, 0, 0, 0}));
  const Bytes forward = Control('f', to);
  EXPECT_EQ(Bytes(answer->begin() + 4, answer->end()),
            Bytes(forward.begin() + 6, forward.begin() + 14));
}

// A control datagram from the destination itself is answered toward the target named inside it.
TEST_F(TransmitterTest, PunchFromThePeerIsAcknowledged) {
  Send(device, media_at, Control('g', EndpointOf(target, "127.0.0.5")));
  std::vector<platform::rtp::RawPacket> got;
  SettleThenDrain(&got);
  EXPECT_EQ(Receive(target), (Bytes{'l', 0, 0, 0, 0, 0}));
}

// Each case must queue nothing, send nothing to the target within 50 ms and send nothing back to
// its sender. The cases are control from a stranger, a multicast target, a port-0 target, a
// 21-byte datagram and an unhandled kind.
TEST_F(TransmitterTest, ControlDatagramsThatMustNotBeActedOn) {
  const sockaddr_in to = EndpointOf(target, "127.0.0.5");
  sockaddr_in group = to;
  group.sin_addr = *ParseIPv4("239.1.2.3");
  sockaddr_in no_port = to;
  no_port.sin_port = 0;
  struct Case {
    const char* name;
    platform::net::Socket* from;
    Bytes datagram;
  };
  Bytes short_f = Control('f', to);
  short_f.pop_back();
  const Case cases[] = {
      {"stranger_f", &stranger, Control('f', to)},
      {"stranger_g", &stranger, Control('g', to)},
      {"towards_group", &relay, Control('f', group)},
      {"towards_port_0", &device, Control('g', no_port)},
      {"under_22_bytes", &relay, short_f},
      {"p_is_ignored", &relay, Control('p', to)},
  };
  for (const Case& c : cases) {
    Send(*c.from, media_at, c.datagram);
    std::vector<platform::rtp::RawPacket> got;
    SettleThenDrain(&got);
    EXPECT_TRUE(got.empty()) << c.name;
    EXPECT_FALSE(Receive(target, nullptr, 50ms)) << c.name;
    // A zero wait is enough here, because any reply would already have been sent during
    // SettleThenDrain.
    EXPECT_FALSE(Receive(*c.from, nullptr, 0ms)) << c.name;
  }
}

// AbortWait, called from another thread after 50 ms, must make a 10-second WaitForIncomingData
// return true with `available` false, well before 5 s pass.
TEST_F(TransmitterTest, AbortEndsAWaitEarly) {
  std::thread aborter([&] {
    std::this_thread::sleep_for(50ms);
    tx->AbortWait();
  });
  const auto start = std::chrono::steady_clock::now();
  bool available = true;
  EXPECT_TRUE(tx->WaitForIncomingData(10s, &available));
  EXPECT_FALSE(available);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  aborter.join();
}

}  // namespace
}  // namespace engine::relay
