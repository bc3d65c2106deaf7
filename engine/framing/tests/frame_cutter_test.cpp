// The cutting of received bytes into ring slots, fed directly (no socket). Frames are built
// byte by byte here, independent of the protocol library's encoder.

#include "engine/framing/frame_cutter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace engine::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One frame as a device sends it: type, reserved, stamp (4), length (2 below version 104, else
// 4), then the date fields; the 18-byte form ends with the stream bits.
Bytes DeviceFrame(std::uint8_t version, std::uint32_t stamp, std::size_t payload_bytes,
                  std::uint8_t fill, std::uint32_t declared = 0xFFFFFFFF) {
  const std::uint32_t length = declared != 0xFFFFFFFF ? declared
                                                      : static_cast<std::uint32_t>(payload_bytes);
  Bytes b;
  b.push_back(0x10);
  b.push_back(0);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(stamp >> (8 * i)));
  const int length_bytes = version < 104 ? 2 : 4;
  for (int i = 0; i < length_bytes; ++i) b.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  b.resize(version < 104 ? 16 : 18, 0);
  b.insert(b.end(), payload_bytes, fill);
  return b;
}

struct Cut {
  std::vector<Bytes> frames;  // what on_frame saw
  int waits = 0;
  bool receiving = true;
  bool room = true;           // wait_for_room frees a slot (the play side took one)
  CutHooks hooks;
  FrameRing ring;

  explicit Cut(int slots = kFrameSlotCount) : ring(slots) {
    hooks.receiving = [this] { return receiving; };
    hooks.on_frame = [this](const std::uint8_t* f, std::size_t n, const protocol::FrameHeader&) {
      frames.emplace_back(f, f + n);
    };
    hooks.wait_for_room = [this] {
      ++waits;
      if (!room) return false;
      ring.Release();
      return true;
    };
  }

  // Writes the bytes into the write slot the way a receive does, and cuts.
  CutResult Receive(const Bytes& bytes, std::uint8_t version) {
    std::memcpy(ring.Slot(ring.write_index) + ring.bytes_in_write_slot, bytes.data(),
                bytes.size());
    return CutFrames(ring, bytes.size(), version, hooks);
  }
};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FrameCutter, TwoAndAHalfFramesFillTwoSlotsAndKeepTheHalf) {
  for (std::uint8_t version : {103, 104}) {
    SCOPED_TRACE(int(version));
    const Bytes a = DeviceFrame(version, 0, 100, 0xA1);
    const Bytes b = DeviceFrame(version, 40, 0, 0);  // an empty payload is a frame too
    const Bytes c = DeviceFrame(version, 80, 300, 0xC3);
    const Bytes half(c.begin(), c.begin() + 150);
    Cut cut;
    EXPECT_EQ(cut.Receive(Join({a, b, half}), version), CutResult::kNeedMore);
    ASSERT_EQ(cut.frames.size(), 2u);
    EXPECT_EQ(cut.frames[0], a);
    EXPECT_EQ(cut.frames[1], b);
    EXPECT_EQ(cut.ring.Waiting(), 2);
    EXPECT_EQ(cut.ring.write_index, 2);
    EXPECT_EQ(cut.ring.bytes_in_write_slot, half.size());
    EXPECT_EQ(Bytes(cut.ring.Slot(2), cut.ring.Slot(2) + half.size()), half);
    // The slot after a frame is zeroed for the decoder's over-read.
    EXPECT_EQ(cut.ring.Slot(0)[a.size()], 0);

    EXPECT_EQ(cut.Receive(Bytes(c.begin() + 150, c.end()), version), CutResult::kNeedMore);
    ASSERT_EQ(cut.frames.size(), 3u);
    EXPECT_EQ(cut.frames[2], c);
    EXPECT_EQ(cut.ring.bytes_in_write_slot, 0u);
    EXPECT_EQ(cut.ring.Waiting(), 3);
  }
}

TEST(FrameCutter, HeaderCutInsideItsLengthWaitsForTheRest) {
  const Bytes a = DeviceFrame(104, 0, 70000, 0x5A);  // a length above 16 bits
  Cut cut;
  EXPECT_EQ(cut.Receive(Bytes(a.begin(), a.begin() + 7), 104), CutResult::kNeedMore);
  EXPECT_EQ(cut.Receive(Bytes(a.begin() + 7, a.begin() + 18), 104), CutResult::kNeedMore);
  EXPECT_TRUE(cut.frames.empty());
  EXPECT_EQ(cut.Receive(Bytes(a.begin() + 18, a.end()), 104), CutResult::kNeedMore);
  ASSERT_EQ(cut.frames.size(), 1u);
  EXPECT_EQ(cut.frames[0], a);
}

TEST(FrameCutter, LengthsNoSlotHoldsAreRefusedAtTheEdge) {
  struct Case {
    std::uint8_t version;
    std::uint32_t declared;
    CutResult result;
    std::size_t limit = kFrameSlotBytes;
  } cases[] = {
      {104, static_cast<std::uint32_t>(MaxPayloadBytes(18)), CutResult::kNeedMore},
      {104, static_cast<std::uint32_t>(MaxPayloadBytes(18)) + 1, CutResult::kOversized},
      {104, 0xFFFFFFFE, CutResult::kOversized},
      {103, 0xFFFF, CutResult::kNeedMore},  // a short header cannot announce too much
      // A receiver with a lower limit of its own.
      {104, 0x40000, CutResult::kNeedMore, 0x40000},
      {104, 0x40001, CutResult::kOversized, 0x40000},
      {103, 0xFFFF, CutResult::kOversized, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    Cut cut;
    cut.hooks.max_payload = c.limit;
    EXPECT_EQ(cut.Receive(DeviceFrame(c.version, 0, 10, 1, c.declared), c.version), c.result);
    EXPECT_TRUE(cut.frames.empty());
  }
}

TEST(FrameCutter, FullRingWaitsForRoomOrStops) {
  // The live channel's ring and a ring of another slot count (the browser control's 30) are the
  // same class: each fills to its own count.
  for (const int slots : {kFrameSlotCount, 30}) {
    SCOPED_TRACE(slots);
    const std::size_t total = static_cast<std::size_t>(slots) + 3;
    Bytes stream;
    for (std::size_t i = 0; i < total; ++i) {
      const Bytes f = DeviceFrame(104, 40 * static_cast<std::uint32_t>(i), 10 + i,
                                  static_cast<std::uint8_t>(i));
      stream.insert(stream.end(), f.begin(), f.end());
    }
    struct Case {
      bool room;
      CutResult result;
      std::size_t frames;
    } cases[] = {{true, CutResult::kNeedMore, total},
                 {false, CutResult::kStopped, static_cast<std::size_t>(slots) - 1}};
    for (const auto& c : cases) {
      Cut cut(slots);
      cut.room = c.room;
      EXPECT_EQ(cut.Receive(stream, 104), c.result);
      EXPECT_EQ(cut.frames.size(), c.frames);
      EXPECT_GT(cut.waits, 0);
      // Every frame seen was handed over, and never more than the ring holds.
      EXPECT_LE(cut.ring.Waiting(), slots);
      EXPECT_EQ(cut.ring.Waiting() + (c.room ? cut.waits : 0), static_cast<int>(c.frames));
    }
  }
}

// A receiver that is also the play side cannot wait for a slot: the cut ends where the ring is
// full, keeps the rest in the write slot, and goes on from there once a frame was taken, so no
// byte is lost or seen twice.
TEST(FrameCutter, FullRingWithoutAWaitKeepsTheRestForLater) {
  constexpr int kSlots = 4;
  constexpr int kTotal = 9;
  Bytes stream;
  for (int i = 0; i < kTotal; ++i) {
    const Bytes f = DeviceFrame(104, 40 * static_cast<std::uint32_t>(i), 10 + i,
                                static_cast<std::uint8_t>(i));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Cut cut(kSlots);
  cut.hooks.wait_for_room = nullptr;
  // The first half arrives, then the rest while the ring is still full.
  const std::size_t half = stream.size() / 2;
  EXPECT_EQ(cut.Receive(Bytes(stream.begin(), stream.begin() + half), 104), CutResult::kNoRoom);
  EXPECT_EQ(cut.ring.Waiting(), kSlots - 1);
  EXPECT_EQ(cut.Receive(Bytes(stream.begin() + half, stream.end()), 104), CutResult::kNoRoom);
  EXPECT_EQ(cut.frames.size(), static_cast<std::size_t>(kSlots - 1));
  std::vector<std::uint8_t> played;
  while (cut.frames.size() < static_cast<std::size_t>(kTotal) || cut.ring.Waiting() > 0) {
    ASSERT_GT(cut.ring.Waiting(), 0);
    played.push_back(cut.ring.Slot(cut.ring.read_index)[18]);
    cut.ring.Release();
    const CutResult r = CutFrames(cut.ring, 0, 104, cut.hooks);
    ASSERT_TRUE(r == CutResult::kNoRoom || r == CutResult::kNeedMore);
  }
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < kTotal; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(played, expected);
  ASSERT_EQ(cut.frames.size(), static_cast<std::size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) {
    EXPECT_EQ(cut.frames[i].size(), 18u + 10u + static_cast<std::size_t>(i));
  }
  EXPECT_EQ(cut.ring.bytes_in_write_slot, 0u);
}

TEST(FrameCutter, StoppedReceiverCutsNothingMore) {
  Cut cut;
  cut.receiving = false;
  EXPECT_EQ(cut.Receive(DeviceFrame(104, 0, 10, 1), 104), CutResult::kStopped);
  EXPECT_TRUE(cut.frames.empty());
  EXPECT_EQ(cut.ring.Waiting(), 0);
}

}  // namespace
}  // namespace engine::channel
