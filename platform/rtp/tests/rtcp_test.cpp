/*
 * Byte-exact checks of the RTCP builders (receiver report, BYE, SDES CNAME) and of
 * ParseRtcpCompound, including what the parser does with a length word that points past the
 * buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/rtp/rtcp.h"

namespace platform::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Rtcp, ReceiverReportBytes) {
  // Fraction lost 0x40 and cumulative lost -2 share one 32-bit word: the -2 appears in the
  // expected bytes as the 24-bit two's complement FF FF FE, right after the fraction byte.
  const ReportBlock block{0x01020304, 0x40, -2, 0x00010005, 7, 0xAABBCCDD, 0x10000};
  const Bytes got = BuildReceiverReport(0x11223344, std::span(&block, 1));
  const Bytes want = {0x81, 201, 0, 7,    0x11, 0x22, 0x33, 0x44, 1,    2,    3,    4,
                      0x40, 0xFF, 0xFF, 0xFE, 0,  1,    0,    5,    0,    0,    0,    7,
                      0xAA, 0xBB, 0xCC, 0xDD, 0,  1,    0,    0};
  EXPECT_EQ(got, want);
}

TEST(Rtcp, EmptyReceiverReportAndBye) {
  EXPECT_EQ(BuildReceiverReport(0x01020304, {}), (Bytes{0x80, 201, 0, 1, 1, 2, 3, 4}));
  EXPECT_EQ(BuildBye(0x01020304), (Bytes{0x81, 203, 0, 1, 1, 2, 3, 4}));
}

TEST(Rtcp, SdesCnameIsPaddedToWholeWords) {
  struct Case {
    const char* cname;
    std::size_t size;
  };
  // 4 header + 4 SSRC + 2 item head + text + at least one zero, to a multiple of 4.
  for (const Case c : {Case{"ab", 16}, Case{"abc", 16}, Case{"abcd", 16}, Case{"abcdef", 20}, Case{"", 12}}) {
    const Bytes got = BuildSdesCname(0x01020304, c.cname);
    ASSERT_EQ(got.size(), c.size) << c.cname;
    EXPECT_EQ(got[0], 0x81);
    EXPECT_EQ(got[1], 202);
    EXPECT_EQ(got[3], c.size / 4 - 1);
    EXPECT_EQ(got[8], 1);
    EXPECT_EQ(got[9], std::string(c.cname).size());
    EXPECT_EQ(got.back(), 0);
  }
}

TEST(Rtcp, ParsesSenderReportAndByeOfACompound) {
  Bytes sr = {0x80, 200, 0, 6, 0xCA, 0xFE, 0, 1, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  sr.resize(28, 0);
  const Bytes bye = {0x81, 203, 0, 1, 0xCA, 0xFE, 0, 1};
  Bytes compound = sr;
  compound.insert(compound.end(), bye.begin(), bye.end());
  const auto events = ParseRtcpCompound(compound);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].type, kRtcpSenderReport);
  EXPECT_EQ((*events)[0].ssrc, 0xCAFE0001u);
  EXPECT_EQ((*events)[0].ntp_middle, 0x33445566u);
  EXPECT_EQ((*events)[1].type, kRtcpBye);
}

// A length of 9 words claims (9 + 1) * 4 = 40 bytes where only 8 exist, so a lone packet like that
// fails the whole parse, and so does a version-1 header. After one good packet, the parse keeps
// the good event and drops the rest.
TEST(Rtcp, ALengthPastTheEndStopsTheWalk) {
  const Bytes lying = {0x81, 203, 0, 9, 0xCA, 0xFE, 0, 1};
  EXPECT_FALSE(ParseRtcpCompound(lying));
  EXPECT_FALSE(ParseRtcpCompound(Bytes{0x40, 200, 0, 0}));
  Bytes good_then_lying = {0x81, 203, 0, 1, 0, 0, 0, 5};
  good_then_lying.insert(good_then_lying.end(), lying.begin(), lying.end());
  const auto events = ParseRtcpCompound(good_then_lying);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->size(), 1u);
}

}  // namespace
}  // namespace platform::rtp
