/*
 * Checks that ParseCloudRtpPacket turns sim-made RTP packets into fragments, refuses packets whose
 * type, fields or sizes fall outside its ranges, and keeps to the first source an SsrcLock sees.
 * Each packet is built by cutting a numbered frame into pieces, wrapping a piece as a sim datagram
 * and dropping the datagram's 6-byte media head, so the parser sees only the RTP packet.
 */
#include <gtest/gtest.h>

#include "engine/cloud/cloud_fragment.h"
#include "testing/sim/cloud/media_frames.h"

namespace engine::cloud {
namespace {

using sim::cloud::Bytes;

// The RTP packet of a sim datagram (its 6-byte media head taken off).
Bytes Packet(const Bytes& payload, std::uint32_t ssrc = 7, std::uint8_t type = 96) {
  // The third argument is the RTP time stamp: the first test expects 3600 back from it.
  const Bytes d = sim::cloud::RtpDatagram(payload, 1, 3600, ssrc, type);
  return Bytes(d.begin() + 6, d.end());
}

// Cuts key frame number 1 into pieces of at most `piece` bytes, numbered from sequence 50; for
// example, 2500 bytes in 1000-byte pieces gives three pieces of 1000, 1000 and 500 bytes.
std::vector<Bytes> Pieces(std::size_t size, std::size_t piece) {
  std::uint32_t sequence = 50;
  return sim::cloud::Fragment(sim::cloud::NumberedFrame(1, true, size), &sequence, piece, 40);
}

// Only the first fragment carries the count and the frame length; a following one carries its
// index, here 2 of 0..2.
TEST(CloudFragment, ReadsFirstAndFollowingFragments) {
  const auto pieces = Pieces(2500, 1000);
  SsrcLock lock;
  const auto first = ParseCloudRtpPacket(Packet(pieces[0]), &lock);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->first);
  EXPECT_EQ(first->count, 3);
  EXPECT_EQ(first->sequence, 50u);
  EXPECT_EQ(first->rtp_timestamp, 3600u);
  EXPECT_EQ(first->kind, 1);
  EXPECT_EQ(first->frame_length, 2500u);
  EXPECT_EQ(first->data.size(), 1000u);
  const auto last = ParseCloudRtpPacket(Packet(pieces[2]), &lock);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->first);
  EXPECT_EQ(last->index, 2);
  EXPECT_EQ(last->kind, 1);
  EXPECT_EQ(last->data.size(), 500u);
}

// Each case breaks one rule and must be refused on a fresh lock; the lines after the loop show the
// limits themselves pass.
TEST(CloudFragment, RefusesWhatDoesNotFit) {
  const auto pieces = Pieces(2000, 1000);
  struct Case {
    const char* name;
    Bytes payload;
    std::uint8_t type;
  };
  Bytes bad_indicator = pieces[1];
  bad_indicator[0] = 28;
  Bytes count_zero = pieces[1];
  count_zero[2] = 0;
  Bytes index_past = pieces[1];
  index_past[1] = 2;
  // 25 payload bytes after the 12-byte RTP header make 37, one under the first fragment's 38.
  const Bytes first_short(pieces[0].begin(), pieces[0].begin() + 25);   // 37-byte packet
  const Bytes other_short(pieces[1].begin(), pieces[1].begin() + 8);    // 20-byte packet
  Bytes too_long = pieces[1];
  // A 9-byte fragment head plus 1501 data bytes, one over the 1500-byte data limit.
  too_long.resize(9 + 1501, 0);
  const Case cases[] = {
      {"payload_type_97", pieces[1], 97}, {"indicator_28", bad_indicator, 96},
      {"count_0", count_zero, 96},        {"index_at_count", index_past, 96},
      {"first_under_38", first_short, 96}, {"other_under_21", other_short, 96},
      {"data_over_1500", too_long, 96},
  };
  for (const Case& c : cases) {
    SsrcLock lock;
    EXPECT_FALSE(ParseCloudRtpPacket(Packet(c.payload, 7, c.type), &lock)) << c.name;
  }
  Bytes exactly = pieces[1];
  // Exactly 1500 data bytes is still accepted.
  exactly.resize(9 + 1500, 0);
  SsrcLock lock;
  EXPECT_TRUE(ParseCloudRtpPacket(Packet(exactly), &lock));
  // A following fragment with its 9-byte head and no data is a 21-byte packet, exactly the
  // minimum.
  EXPECT_TRUE(ParseCloudRtpPacket(Packet(Bytes(pieces[1].begin(), pieces[1].begin() + 9)), &lock));
  // A bare 12-byte packet has no fragment head and is refused.
  EXPECT_FALSE(ParseCloudRtpPacket(Bytes(12, 0x80), &lock));
}

// SSRC 1 takes the lock, SSRC 2 is then refused, and SSRC 1 is still accepted.
TEST(CloudFragment, TheFirstSourceLocksOutOthers) {
  const auto pieces = Pieces(100, 1000);
  SsrcLock lock;
  EXPECT_TRUE(ParseCloudRtpPacket(Packet(pieces[0], 1), &lock));
  EXPECT_FALSE(ParseCloudRtpPacket(Packet(pieces[0], 2), &lock));
  EXPECT_TRUE(ParseCloudRtpPacket(Packet(pieces[0], 1), &lock));
}

}  // namespace
}  // namespace engine::cloud
