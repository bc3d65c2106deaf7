/*
 * Drives RtpSession through a memory transmitter and a virtual tick clock: each test queues raw
 * packets, calls Poll, and then inspects what was filed per source and which RTCP compounds went
 * out. The fixture builds a fresh session per test with default parameters apart from the clock,
 * which starts at tick 1000 and moves only when a test advances or sets it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/rtp/rtcp.h"
#include "platform/rtp/session.h"

namespace platform::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands the session what a test queues and keeps what the session sends.
struct MemoryWire {
  std::deque<RawPacket> incoming;
  std::vector<Bytes> rtcp_sent;
};

// Poll and AbortWait do nothing, so packets reach the session only through NextPacket, which
// drains the shared queue from the front. Each RTCP send is recorded on the wire and reports
// success.
class MemoryTransmitter : public RtpTransmitter {
 public:
  MemoryWire* wire;
  explicit MemoryTransmitter(MemoryWire* w) : wire(w) {}
  bool Poll(std::uint32_t) override { return true; }
  bool WaitForIncomingData(std::chrono::milliseconds, bool* available) override {
    *available = !wire->incoming.empty();
    return true;
  }
  void AbortWait() override {}
  std::optional<RawPacket> NextPacket() override {
    if (wire->incoming.empty()) return std::nullopt;
    RawPacket p = std::move(wire->incoming.front());
    wire->incoming.pop_front();
    return p;
  }
  bool SendRtp(std::span<const std::uint8_t>) override { return true; }
  bool SendRtcp(std::span<const std::uint8_t> p) override {
    wire->rtcp_sent.emplace_back(p.begin(), p.end());
    return true;
  }
  bool AddDestination(const sockaddr_in&, const sockaddr_in&) override { return true; }
  std::string LocalHostName() const override { return "host"; }
};

// Makes a 13-byte RTP packet: version 2, payload type 96, big-endian sequence, timestamp and SSRC,
// and one payload byte that the tests use to tell packets apart.
RawPacket Rtp(std::uint32_t ssrc, std::uint16_t seq, std::uint32_t ts, std::uint8_t payload) {
  RawPacket raw;
  raw.data = {0x80, 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
              static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
              static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts),
              static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
              static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc), payload};
  return raw;
}

std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    RtpSessionParams params;
    params.clock = &clock;
    session = std::make_unique<RtpSession>(params, std::make_unique<MemoryTransmitter>(&wire));
  }
  platform::win::VirtualTickClock clock{1000};
  MemoryWire wire;
  std::unique_ptr<RtpSession> session;
};

TEST_F(SessionTest, WalksEachSourceInArrivalOrderAndForgetsWhatWasWalked) {
  // Source 7's packets arrive as sequence 10, 12, 11 and are walked in that arrival order (a, c,
  // b), not in sequence order, and source 9's x comes after them.
  wire.incoming = {Rtp(7, 10, 0, 'a'), Rtp(9, 1, 0, 'x'), Rtp(7, 12, 0, 'c'), Rtp(7, 11, 0, 'b')};
  ASSERT_TRUE(session->Poll());
  std::string seen;
  session->WalkPackets([&](const RtpPacket& p) {
    seen += static_cast<char>(p.Payload()[0]);
    return true;
  });
  EXPECT_EQ(seen, "acbx");
  int again = 0;
  session->WalkPackets([&](const RtpPacket&) { return ++again, true; });
  EXPECT_EQ(again, 0);
}

TEST_F(SessionTest, AStoppedWalkKeepsTheRest) {
  wire.incoming = {Rtp(7, 1, 0, 'a'), Rtp(7, 2, 0, 'b'), Rtp(7, 3, 0, 'c')};
  session->Poll();
  session->WalkPackets([](const RtpPacket& p) { return p.Payload()[0] != 'a'; });
  std::string rest;
  session->WalkPackets([&](const RtpPacket& p) { return rest += static_cast<char>(p.Payload()[0]), true; });
  EXPECT_EQ(rest, "bc");
}

TEST_F(SessionTest, ReportsEveryFiveSecondsWithLossAndCname) {
  // Sequence numbers 100 to 104 mean 5 expected and 3 received, so 2 are lost. That makes the
  // fraction byte 2 * 256 / 5 = 102, and the extended highest sequence 104.
  wire.incoming = {Rtp(0xABCD, 100, 0, 0), Rtp(0xABCD, 101, 0, 0), Rtp(0xABCD, 104, 0, 0)};
  session->Poll();
  EXPECT_TRUE(wire.rtcp_sent.empty());
  // No report goes out until 5000 ms of the clock have passed; at 4999 ms none is due yet, and the
  // next Advance(1) makes one due.
  clock.Advance(4999);
  session->Poll();
  EXPECT_TRUE(wire.rtcp_sent.empty());
  clock.Advance(1);
  session->Poll();
  ASSERT_EQ(wire.rtcp_sent.size(), 1u);
  const Bytes& rr = wire.rtcp_sent[0];
  ASSERT_GE(rr.size(), 32u);
  EXPECT_EQ(rr[0], 0x81);
  EXPECT_EQ(rr[1], 201);
  EXPECT_EQ(Be32(rr, 4), session->OwnSsrc());
  EXPECT_EQ(Be32(rr, 8), 0xABCDu);
  EXPECT_EQ(rr[12], (2u << 8) / 5);        // 2 of 5 lost
  EXPECT_EQ(Be32(rr, 12) & 0xFFFFFF, 2u);  // cumulative
  EXPECT_EQ(Be32(rr, 16), 104u);
  // With one block the receiver report is 32 bytes, so the SDES packet starts at byte 32. Its
  // CNAME length byte sits at 41 and the text starts at 42, ending in the transmitter's
  // LocalHostName.
  EXPECT_EQ(rr[33], 202);  // the SDES follows in the same compound
  EXPECT_EQ(Be32(rr, 36), session->OwnSsrc());
  const std::string cname(rr.begin() + 42, rr.begin() + 42 + rr[41]);
  EXPECT_EQ(cname, "user@host");
  clock.Advance(5000);
  session->Poll();
  EXPECT_EQ(wire.rtcp_sent.size(), 2u);
}

TEST_F(SessionTest, SequenceWrapExtendsTheHighestNumber) {
  // Going from 65535 to 0 counts one cycle, so the extended highest number is 65536 + 1 = 0x10001,
  // and since all four packets arrived nothing is lost.
  wire.incoming = {Rtp(5, 65534, 0, 0), Rtp(5, 65535, 0, 0), Rtp(5, 0, 0, 0), Rtp(5, 1, 0, 0)};
  session->Poll();
  session->SendReport();
  const Bytes& rr = wire.rtcp_sent.back();
  EXPECT_EQ(Be32(rr, 16), 0x10001u);
  EXPECT_EQ(Be32(rr, 12) & 0xFFFFFF, 0u);
}

TEST_F(SessionTest, ByeGoesAtOnceAndEndsTheSession) {
  session->SendBye();
  ASSERT_EQ(wire.rtcp_sent.size(), 1u);
  const Bytes& bye = wire.rtcp_sent[0];
  EXPECT_EQ(bye[1], 201);
  ASSERT_GE(bye.size(), 8u);
  // The compound still opens with a receiver report (201), and the BYE is its last 8 bytes: the
  // BYE's type byte is 7 from the end and its SSRC is the final 4 bytes.
  EXPECT_EQ(bye[bye.size() - 7], 203);
  EXPECT_EQ(Be32(bye, bye.size() - 4), session->OwnSsrc());
  clock.Advance(10'000);
  EXPECT_FALSE(session->Poll());
  session->SendReport();
  EXPECT_EQ(wire.rtcp_sent.size(), 1u);
}

TEST_F(SessionTest, SenderReportTimeComesBackInTheNextReport) {
  wire.incoming = {Rtp(5, 1, 0, 0)};
  RawPacket sr;
  sr.is_rtp = false;
  sr.data = {0x80, 200, 0, 6, 0, 0, 0, 5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  sr.data.resize(28, 0);
  sr.received_tick = 1000;
  wire.incoming.push_back(sr);
  session->Poll();
  clock.Set(1500);
  session->SendReport();
  const Bytes& rr = wire.rtcp_sent.back();
  EXPECT_EQ(Be32(rr, 24), 0x33445566u);
  // The middle bits of the SR's NTP time come back as last SR, and the delay since it is (1500 -
  // 1000) ms expressed in 1/65536 s: 500 * 65536 / 1000 = 32768.
  EXPECT_EQ(Be32(rr, 28), 32768u);  // half a second in 1/65536 s
}

// Ten thousand one-packet sources, with source 7 sent after every tenth one, check that evicting
// the source heard from longest ago keeps the table bounded. Source 7, heard every eleven packets,
// keeps all 1000 of its packets and its report block.
TEST_F(SessionTest, NewSourceWithEveryPacketKeepsTheTableBoundedAndTheLiveSourceIn) {
  std::uint16_t live_sequence = 0;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    wire.incoming.push_back(Rtp(1000 + i, 1, 0, 'x'));
    if (i % 10 == 0) wire.incoming.push_back(Rtp(7, live_sequence++, 0, 'v'));
  }
  ASSERT_TRUE(session->Poll());
  EXPECT_LE(session->SourceCount(), RtpSession::kMaxSources);
  EXPECT_LE(session->SourceCount(), 64u);  // of the 10,001 sources heard
  int live = 0;
  session->WalkPackets([&](const RtpPacket& p) {
    if (p.ssrc == 7) ++live;
    return true;
  });
  EXPECT_EQ(live, 1000);
  session->SendReport();
  ASSERT_FALSE(wire.rtcp_sent.empty());
  const Bytes& report = wire.rtcp_sent.back();
  bool reported = false;  // the live source keeps its report block
  const std::size_t blocks = report[0] & 0x1F;
  for (std::size_t b = 0; b < blocks; ++b) reported = reported || Be32(report, 8 + 24 * b) == 7;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace platform::rtp
