/*
 * Table-driven checks of ParseRtpPacket: each case gives raw bytes and either the payload offset
 * and size the parser must find or a refusal, and a separate test reads back the decoded header
 * fields.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/rtp/packet.h"

namespace platform::rtp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a 12-byte fixed RTP header where only the first two bytes vary by case; the other ten
// stay fixed so DecodesTheHeaderFields can check sequence, timestamp and SSRC against known
// values.
Bytes Header(std::uint8_t b0, std::uint8_t b1) {
  return {b0, b1, 0x12, 0x34, 0x00, 0x01, 0x5F, 0x90, 0xDE, 0xAD, 0xBE, 0xEF};
}
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  bool ok;
  std::size_t payload_offset;
  std::size_t payload_size;
};

class RtpParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RtpParse, FindsThePayloadOrRefuses) {
  const ParseCase& c = GetParam();
  const auto packet = ParseRtpPacket(c.bytes);
  ASSERT_EQ(packet.has_value(), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(packet->payload_offset, c.payload_offset);
  EXPECT_EQ(packet->payload_size, c.payload_size);
}

// Worked examples: in two_csrc, 0x82 declares two CSRCs, so the header is 12 + 2*4 = 20 bytes and
// the 2 bytes left are payload. In padding, 0xA0 sets the padding bit and the last byte, 2, strips
// 2 bytes, which leaves payload {1, 2} at offset 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtpParse,
    testing::Values(
        ParseCase{"plain", Join(Header(0x80, 0x60), {1, 2, 3}), true, 12, 3},
        ParseCase{"header_only", Header(0x80, 0x60), true, 12, 0},
        ParseCase{"short", Bytes(11, 0x80), false, 0, 0},
        ParseCase{"version_1", Join(Header(0x40, 0x60), {1}), false, 0, 0},
        ParseCase{"two_csrc", Join(Header(0x82, 0x60), Bytes(8 + 2, 7)), true, 20, 2},
        ParseCase{"csrc_past_end", Join(Header(0x83, 0x60), Bytes(8, 7)), false, 0, 0},
        ParseCase{"extension", Join(Header(0x90, 0x60), {0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 5}),
                  true, 20, 1},
        ParseCase{"extension_lies", Join(Header(0x90, 0x60), {0xBE, 0xDE, 0, 9, 9}), false, 0,
                  0},
        ParseCase{"padding", Join(Header(0xA0, 0x60), {1, 2, 0, 2}), true, 12, 2},
        ParseCase{"padding_zero", Join(Header(0xA0, 0x60), {1, 0}), false, 0, 0},
        ParseCase{"padding_past_start", Join(Header(0xA0, 0x60), {1, 9}), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtpParse, DecodesTheHeaderFields) {
  const auto packet = ParseRtpPacket(Join(Header(0x80, 0xE0), {1}));
  ASSERT_TRUE(packet);
  EXPECT_TRUE(packet->marker);
  EXPECT_EQ(packet->payload_type, 96);
  EXPECT_EQ(packet->sequence, 0x1234);
  EXPECT_EQ(packet->timestamp, 0x15F90u);
  EXPECT_EQ(packet->ssrc, 0xDEADBEEFu);
}

}  // namespace
}  // namespace platform::rtp
