// The play thread's own receive, over a real socket pair: what the socket holds is taken in up
// to the ring's room, the rest is taken once frames were played, in order and whole, and the
// stream's end or a frame no slot holds ends it.

#include "engine/framing/ring_intake.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace engine::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kVersion = 104;
constexpr std::size_t kHeader = 18;

// A frame of the long header form: video type, stamp, 4-byte length, payload of `fill`.
Bytes Frame(std::uint32_t length, std::uint8_t fill, std::size_t payload) {
  Bytes b(kHeader, 0);
  b[0] = 0x10;
  for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  b.insert(b.end(), payload, fill);
  return b;
}

struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Send(const Bytes& b) { ASSERT_EQ(::send(fds[1], b.data(), b.size(), 0), ssize_t(b.size())); }
  void CloseSender() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

struct Hooks {
  CutHooks hooks;
  std::vector<std::uint8_t> recorded;  // each frame's fill, as the cut saw it
  Hooks() {
    hooks.receiving = [] { return true; };
    hooks.on_frame = [this](const std::uint8_t* f, std::size_t, const protocol::FrameHeader&) {
      recorded.push_back(f[kHeader]);
    };
  }
};

TEST(RingIntake, TakesWhatFitsAndTheRestAfterFramesWerePlayed) {
  constexpr int kSlots = 3;
  constexpr int kFrames = 7;
  Pair pair;
  Bytes all;
  for (int i = 0; i < kFrames; ++i) {
    const Bytes f = Frame(100 + i, static_cast<std::uint8_t>(i + 1), 100 + i);
    all.insert(all.end(), f.begin(), f.end());
  }
  // Sent in two pieces, the second cutting a header in half.
  const std::size_t cut_at = all.size() - 130;
  pair.Send(Bytes(all.begin(), all.begin() + cut_at));
  FrameRing ring(kSlots);
  RingIntake intake(ring, kFrameSlotBytes);
  Hooks h;

  auto taken = intake.TakeIn(pair.fds[0], kVersion, h.hooks);
  EXPECT_EQ(taken.status, RingIntake::Status::kOpen);
  EXPECT_TRUE(taken.bytes);
  EXPECT_TRUE(taken.full);
  EXPECT_EQ(ring.Waiting(), kSlots - 1);
  pair.Send(Bytes(all.begin() + cut_at, all.end()));

  std::vector<std::uint8_t> played;
  for (int step = 0; step < 20 && played.size() < kFrames; ++step) {
    taken = intake.TakeIn(pair.fds[0], kVersion, h.hooks);
    ASSERT_EQ(taken.status, RingIntake::Status::kOpen);
    ASSERT_GT(ring.Waiting(), 0);
    const std::uint8_t* slot = ring.Slot(ring.read_index);
    // Whole: the payload's last byte is there and the padding behind it is clear.
    const std::size_t length = slot[6] | (slot[7] << 8);
    EXPECT_EQ(slot[kHeader + length - 1], slot[kHeader]);
    EXPECT_EQ(slot[kHeader + length], 0);
    played.push_back(slot[kHeader]);
    ring.Release();
  }
  const std::vector<std::uint8_t> expected{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(played, expected);
  EXPECT_EQ(h.recorded, expected);

  // Nothing more: an empty socket is no end.
  taken = intake.TakeIn(pair.fds[0], kVersion, h.hooks);
  EXPECT_EQ(taken.status, RingIntake::Status::kOpen);
  EXPECT_FALSE(taken.bytes);
  pair.CloseSender();
  EXPECT_EQ(intake.TakeIn(pair.fds[0], kVersion, h.hooks).status, RingIntake::Status::kClosed);
}

TEST(RingIntake, AFrameNoSlotHoldsEndsTheStream) {
  // Announced longer than the intake's slot (smaller than the ring's): out of step.
  constexpr std::size_t kSlotBytes = 0x1000;
  Pair pair;
  pair.Send(Frame(kSlotBytes, 7, 16));
  FrameRing ring(4);
  RingIntake intake(ring, kSlotBytes);
  Hooks h;
  h.hooks.max_payload = kSlotBytes - kHeader;
  const auto taken = intake.TakeIn(pair.fds[0], kVersion, h.hooks);
  EXPECT_EQ(taken.status, RingIntake::Status::kCutEnded);
  EXPECT_EQ(taken.cut, CutResult::kOversized);
  EXPECT_EQ(ring.Waiting(), 0);
  EXPECT_TRUE(h.recorded.empty());
}

}  // namespace
}  // namespace engine::channel
