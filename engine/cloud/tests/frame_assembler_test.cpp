/*
 * Drives both assemblers with streams of numbered frames and checks which frame numbers reach a
 * recording sink: whole, reordered or duplicated streams, lost fragments, a full ring, a restarted
 * sequence and a bad header length. The RTP fixture parses every packet with one SsrcLock, hands
 * it to OnFragment and then calls AssembleStep until it returns false; the UDT tests skip the
 * 12-byte RTP header and use ParseCloudFragment. With a look-ahead of 4, the last frames of each
 * stream are never judged.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/cloud/frame_assembler.h"
#include "testing/sim/cloud/media_frames.h"

namespace engine::cloud {
namespace {

using sim::cloud::Bytes;

// Keeps the numbers of the frames filed; refuses frames while "full".
struct RecordingSink : CloudFrameSink {
  // While `full` it returns false and records nothing, which is what makes an assembler report
  // kRefused.
  bool PutFrame(std::span<const std::uint8_t> frame) override {
    if (full) return false;
    numbers.push_back(sim::cloud::FrameNumberOf(frame.data() + kCloudFrameHeaderSize,
                                                frame.size() - kCloudFrameHeaderSize));
    return true;
  }
  bool full = false;
  std::vector<long> numbers;
};

// A stream of numbered frames ('K' key, 'P' predicted) cut into fragments, as packets.
struct Stream {
  struct Packet {
    std::uint32_t sequence;
    std::uint32_t frame;
    Bytes rtp;
  };
  // Sequences run on across frames: with 2500-byte frames cut into 1000-byte pieces each frame
  // takes three, so from 1000 frame 0 is 1000..1002 and frame 2 is 1006..1008. Frame n gets RTP
  // time stamp n*3600 + 3600, so frame 1 has 7200.
  Stream(const std::string& kinds, std::size_t size, std::uint32_t first_sequence = 1000,
         std::uint32_t first_frame = 0) {
    std::uint32_t sequence = first_sequence;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const std::uint32_t number = first_frame + static_cast<std::uint32_t>(i);
      const auto frame = sim::cloud::NumberedFrame(number, kinds[i] == 'K', size);
      for (const Bytes& piece : sim::cloud::Fragment(frame, &sequence, 1000, number * 40)) {
        const Bytes d = sim::cloud::RtpDatagram(piece, 0, number * 3600 + 3600, 9);
        // The sequence is read from the piece's own head, bytes 4..7 little-endian, so lost sets
        // can name it.
        packets.push_back({sim::cloud::GetLe32(piece.data() + 4), number, Bytes(d.begin() + 6, d.end())});
      }
    }
  }
  std::vector<Packet> packets;
};

class RtpAssembly : public testing::Test {
 protected:
  // Timing {4, 3600}: a frame is judged once 4 fragments beyond it have arrived.
  RtpAssembly()
      : assembler(&sink, [this](std::uint32_t ts, std::uint32_t seq) {
          resends.push_back({ts, seq});
        }, {4, 3600}) {}

  void Feed(const Stream::Packet& p) {
    auto f = ParseCloudRtpPacket(p.rtp, &lock);
    ASSERT_TRUE(f);
    assembler.OnFragment(std::move(*f), now);
    // Drains every frame that has become ready before the next packet comes.
    while (assembler.AssembleStep(now)) {
    }
  }
  void FeedAll(const Stream& s, const std::set<std::uint32_t>& lost = {}) {
    for (const auto& p : s.packets) {
      if (lost.count(p.sequence) == 0) Feed(p);
    }
  }

  RecordingSink sink;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resends;
  SsrcLock lock;
  std::uint32_t now = 0;
  RtpFrameAssembler assembler;
};

std::vector<long> Range(long from, long to) {
  std::vector<long> v;
  for (long i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Frames are judged once 4 fragments beyond them have arrived, so the tail of a stream stays.
TEST_F(RtpAssembly, WholeStreamInOrder) {
  // Frames 8 and 9 end at 1026 and 1029, with no 4 fragments after them, so only 0..7 are filed.
  FeedAll(Stream("KPPPPPPPPP", 2500));
  EXPECT_EQ(sink.numbers, Range(0, 7));
  EXPECT_TRUE(resends.empty());
}

TEST_F(RtpAssembly, ReorderedAndDuplicatedPacketsGiveTheSameFrames) {
  Stream s("KPPPPPPPPP", 2500);
  // Each pair is fed swapped and its second packet twice.
  for (std::size_t i = 0; i + 1 < s.packets.size(); i += 2) {
    Feed(s.packets[i + 1]);
    Feed(s.packets[i]);
    Feed(s.packets[i + 1]);
  }
  EXPECT_EQ(sink.numbers, Range(0, 7));
}

TEST_F(RtpAssembly, LostMiddleFragmentOfAPFrameDropsUntilTheNextKeyFrame) {
  Stream s("KPPPKPPPPP", 2500);  // three fragments a frame; frame 2 is 1006..1008
  // Frame 2 is a predicted frame, so nothing is asked for again; frames 2 and 3 go, and filing
  // resumes at key frame 4.
  FeedAll(s, {1007});
  EXPECT_EQ(sink.numbers, (std::vector<long>{0, 1, 4, 5, 6, 7}));
  EXPECT_TRUE(resends.empty());
}

TEST_F(RtpAssembly, LostKeyFragmentIsAskedForAgainAndCompletesTheFrame) {
  // The first packet is given without draining.
  Stream s("PKPPPPPPPP", 2500);  // key frame 1 is 1003..1005
  assembler.OnFragment(*ParseCloudRtpPacket(s.packets[0].rtp, &lock), now);
  for (std::size_t i = 1; i < s.packets.size(); ++i) {
    if (s.packets[i].sequence != 1004) Feed(s.packets[i]);
  }
  ASSERT_EQ(resends.size(), 1u);
  // Frame 1's time stamp is 1*3600 + 3600 = 7200.
  EXPECT_EQ(resends[0], std::make_pair(std::uint32_t{2 * 3600}, std::uint32_t{1004}));
  EXPECT_TRUE(assembler.InResendMode());
  // packets[4] is sequence 1004, the one held back.
  Feed(s.packets[4]);  // the resent fragment
  EXPECT_FALSE(assembler.InResendMode());
  EXPECT_TRUE(assembler.KeyFlag());
  EXPECT_EQ(sink.numbers.front(), 1);
}

TEST_F(RtpAssembly, AKeyFrameThatNeverCompletesIsGivenUpAfterTheSecondRequest) {
  // Sequence 1001, the middle of key frame 0, never arrives; `now` moves 100 ms a packet so the
  // resend clock advances between requests.
  Stream s("KPPPPPPPPPPPPKPPPPPP", 2500);
  for (const auto& p : s.packets) {
    if (p.sequence == 1001) continue;
    now += 100;
    Feed(p);
  }
  ASSERT_EQ(resends.size(), 2u);
  EXPECT_EQ(resends[0].second, 1001u);
  EXPECT_EQ(resends[1].second, 1001u);
  EXPECT_FALSE(assembler.InResendMode());
  ASSERT_FALSE(sink.numbers.empty());
  // Key frame 13 is the next whole one; every frame before it was dropped.
  EXPECT_EQ(sink.numbers.front(), 13);  // nothing before the next whole key frame
}

// A frame the full ring refused is the reference of the frames after it: they are dropped too,
// up to the next key frame.
TEST_F(RtpAssembly, AFullRingDropsFramesInsteadOfOverwritingUntilTheNextKeyFrame) {
  Stream s("KPPPKPPPPP", 2500);
  sink.full = true;
  // The first 12 packets are frames 0..3, sequences 1000..1011.
  for (std::size_t i = 0; i < 12; ++i) Feed(s.packets[i]);
  EXPECT_TRUE(sink.numbers.empty());
  EXPECT_FALSE(assembler.KeyFlag());
  sink.full = false;
  // Frames 1..3 are not filed even with room again, since they would lack the refused key frame.
  for (std::size_t i = 12; i < s.packets.size(); ++i) Feed(s.packets[i]);
  EXPECT_EQ(sink.numbers, Range(4, 7));
}

TEST(UdtAssemblyFullRing, DropsUntilTheNextKeyFrame) {
  RecordingSink sink;
  UdtFrameAssembler assembler(&sink, 4);
  Stream s("KPPPKPPPPP", 2500);
  sink.full = true;
  for (const auto& p : s.packets) {
    // Room again once frame 0 was refused.
    if (p.sequence == 1009) sink.full = false;
    // Skips the 12-byte RTP header: the UDT path carries bare fragments.
    auto f = ParseCloudFragment(std::span<const std::uint8_t>(p.rtp).subspan(12));
    ASSERT_TRUE(f);
    assembler.OnFragment(std::move(*f));
    while (assembler.AssembleStep()) {
    }
  }
  EXPECT_EQ(sink.numbers, Range(4, 7));
}

TEST_F(RtpAssembly, ASequenceFarBelowTheLastStartsOver) {
  // The second stream starts at 10, more than 10'000 below the last 50'000-range sequence, and its
  // frames are numbered from 20; all 8 reach the sink after the first 8.
  FeedAll(Stream("KPPPPPPPPP", 2500, 50'000));
  ASSERT_EQ(sink.numbers, Range(0, 7));
  // The device restarted: sequences from 10 and time stamps from the start.
  FeedAll(Stream("KPPPPPPPPP", 2500, 10, 20));
  EXPECT_EQ(sink.numbers.size(), 16u);
  EXPECT_EQ(sink.numbers[8], 20);
}

TEST_F(RtpAssembly, AFrameWhoseLengthDoesNotAddUpIsNotFiled) {
  Stream s("KPPPPPPPPP", 2500);
  // Flips the low bit of a byte of frame 0's header length so its bytes no longer add up; frames
  // 1..7 are still filed, so a frame that is not built does not drop the ones after it.
  s.packets[0].rtp[12 + 8 + 6] ^= 0x01;  // frame 0's header length, one byte off
  FeedAll(s);
  EXPECT_EQ(sink.numbers, Range(1, 7));
}

struct UdtCase {
  const char* name;
  std::set<std::uint32_t> lost;
  std::vector<long> frames;
};

class UdtAssembly : public testing::TestWithParam<UdtCase> {};

TEST_P(UdtAssembly, ContinuityDecidesWhatIsBuilt) {
  RecordingSink sink;
  UdtFrameAssembler assembler(&sink, 4);
  Stream s("KPPPKPPPPP", 2500);
  for (const auto& p : s.packets) {
    if (GetParam().lost.count(p.sequence) != 0) continue;
    auto f = ParseCloudFragment(std::span<const std::uint8_t>(p.rtp).subspan(12));
    ASSERT_TRUE(f);
    assembler.OnFragment(std::move(*f));
    while (assembler.AssembleStep()) {
    }
  }
  EXPECT_EQ(sink.numbers, GetParam().frames);
}

// Losing all of frame 2 (1006..1008) or only 1007 both break continuity, so frames 2 and 3 are
// dropped until key frame 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdtAssembly,
    testing::Values(UdtCase{"whole", {}, {0, 1, 2, 3, 4, 5, 6, 7}},
                    UdtCase{"p_frame_lost", {1006, 1007, 1008}, {0, 1, 4, 5, 6, 7}},
                    UdtCase{"middle_lost", {1007}, {0, 1, 4, 5, 6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::cloud
