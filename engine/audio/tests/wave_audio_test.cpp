/*
 * Tests CWaveAudio against a memory device. Each playback type should open at 8,000 samples a
 * second, and a second open should change nothing. The eight-buffer ring should drop blocks when
 * full and reuse buffers as they come back, concurrent writers should never share a buffer, and
 * the microphone should be open only while sending.
 */
#include "engine/audio/wave_audio.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/audio/memory_device.h"

namespace {

using platform::audio::MemoryAudioDevice;

TEST(WaveAudioPlayback, OpensEachTypeAtEightThousandSamplesASecond) {
  struct Case {
    int type;
    std::uint16_t bits;
    std::uint32_t declared;
  };
  // All three types run at 8,000 samples a second. Type 1 declares 16,000 bytes a second for
  // 16-bit samples, while type 2 is also 16-bit but declares 8,000.
  for (const Case& c : {Case{0, 8, 8000}, Case{1, 16, 16000}, Case{2, 16, 8000}}) {
    auto device = std::make_shared<MemoryAudioDevice>();
    CWaveAudio player(device);
    ASSERT_TRUE(player.OpenPlayback(c.type));
    const auto& format = device->output(0)->format();
    EXPECT_EQ(format.samples_per_sec, 8000u) << c.type;
    EXPECT_EQ(format.bits_per_sample, c.bits) << c.type;
    EXPECT_EQ(format.avg_bytes_per_sec, c.declared) << c.type;
    EXPECT_EQ(format.channels, 1) << c.type;
  }
  auto device = std::make_shared<MemoryAudioDevice>();
  CWaveAudio player(device);
  // An unknown type is refused before the device is asked to open anything.
  EXPECT_FALSE(player.OpenPlayback(3));
  EXPECT_EQ(device->outputs_opened(), 0u);
}

TEST(WaveAudioPlayback, SecondOpenDoesNothing) {
  auto device = std::make_shared<MemoryAudioDevice>();
  CWaveAudio player(device);
  ASSERT_TRUE(player.OpenPlayback(1));
  ASSERT_TRUE(player.WriteBlock(std::vector<std::uint8_t>(100, 1).data(), 100));
  // The second open still reports success but keeps the first format: 16 bits, not the 8 of type
  // 0.
  EXPECT_TRUE(player.OpenPlayback(0));
  EXPECT_EQ(device->outputs_opened(), 1u);
  EXPECT_EQ(device->output(0)->format().bits_per_sample, 16);
  // The one block written is still queued, so seven of the eight buffers are free.
  EXPECT_EQ(player.FreePlaybackBuffers(), 7);
}

TEST(WaveAudioPlayback, RingDropsBlocksWhileAllEightBuffersAreQueued) {
  auto device = std::make_shared<MemoryAudioDevice>();
  CWaveAudio player(device);
  const std::vector<std::uint8_t> big(2049, 0);
  // Writing before the player is open is refused.
  EXPECT_FALSE(player.WriteBlock(big.data(), 100));  // not open yet
  ASSERT_TRUE(player.OpenPlayback(0));
  // The player is open and a buffer is free, so the only reason left for refusing 2,049 bytes is
  // that it exceeds a playback buffer; a zero size is refused too.
  EXPECT_FALSE(player.WriteBlock(big.data(), 2049));
  EXPECT_FALSE(player.WriteBlock(big.data(), 0));

  for (int i = 0; i < 8; ++i) {
    const std::vector<std::uint8_t> block(1000, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(player.WriteBlock(block.data(), block.size())) << i;
  }
  EXPECT_EQ(player.FreePlaybackBuffers(), 0);
  const std::vector<std::uint8_t> dropped(1000, 0xDD);
  // The ninth block is dropped, not queued, so 0xDD never shows up in what is played.
  EXPECT_FALSE(player.WriteBlock(dropped.data(), dropped.size()));

  auto* card = device->output(0);
  // Playing exactly one buffer's 1,000 bytes completes it, and its done callback adds one free
  // buffer.
  EXPECT_EQ(card->Play(1000), 1000u);  // the first buffer comes back
  EXPECT_EQ(player.FreePlaybackBuffers(), 1);
  const std::vector<std::uint8_t> ninth(500, 8);
  // After eight writes the round-robin index has wrapped to buffer 0, the one just freed.
  ASSERT_TRUE(player.WriteBlock(ninth.data(), ninth.size()));  // reuses buffer 0
  // Seven buffers of 1,000 bytes plus the 500-byte block gives 7,500 bytes.
  EXPECT_EQ(card->Play(8000), 7500u);

  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), 1000, static_cast<std::uint8_t>(i));
  expected.insert(expected.end(), 500, 8);
  EXPECT_EQ(card->played(), expected);
  EXPECT_EQ(player.FreePlaybackBuffers(), 8);
}

// Several play threads write while the card plays: every block must come out whole, in a buffer
// of its own, and the free count must end where it began.
TEST(WaveAudioPlayback, ConcurrentWritersNeverShareABuffer) {
  auto device = std::make_shared<MemoryAudioDevice>();
  CWaveAudio player(device);
  ASSERT_TRUE(player.OpenPlayback(0));
  auto* card = device->output(0);
  constexpr int kThreads = 4, kBlocksEach = 300, kBlock = 512;
  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kBlocksEach; ++i) {
        // Each writer uses values t*50 to t*50+49, ranges that never overlap. Every block holds a
        // single value, so a block showing two values means writers shared a buffer.
        const std::vector<std::uint8_t> block(kBlock, static_cast<std::uint8_t>(t * 50 + i % 50));
        if (player.WriteBlock(block.data(), block.size())) written.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  std::thread drain([&] {
    while (!done.load()) card->Play(kBlock * 3);
  });
  for (auto& w : writers) w.join();
  done.store(true);
  drain.join();
  // At most eight blocks can still be queued; this final play drains them all.
  card->Play(kBlock * 8);
  const auto played = card->played();
  // Every accepted block is played exactly once, and dropped blocks not at all.
  ASSERT_EQ(played.size(), static_cast<std::size_t>(written.load()) * kBlock);
  for (std::size_t at = 0; at < played.size(); at += kBlock) {
    const std::set<std::uint8_t> values(played.begin() + at, played.begin() + at + kBlock);
    ASSERT_EQ(values.size(), 1u) << "block at " << at << " mixes writers";
  }
  EXPECT_EQ(player.FreePlaybackBuffers(), 8);
}

TEST(WaveAudioCapture, MicrophoneIsOpenOnlyWhileSending) {
  auto device = std::make_shared<MemoryAudioDevice>();
  CWaveAudio capture(device);
  ASSERT_TRUE(capture.StartCapture());
  // StartCapture only starts the sender; the microphone waits until sending is turned on.
  EXPECT_EQ(device->input(0), nullptr);
  capture.SetSending(true);
  ASSERT_NE(device->input(0), nullptr);
  EXPECT_TRUE(device->input(0)->started());
  EXPECT_EQ(device->input(0)->format().samples_per_sec, 8000u);
  EXPECT_EQ(device->input(0)->format().bits_per_sample, 16);
  capture.SetSending(false);
  EXPECT_EQ(device->input(0), nullptr);
  capture.StopCapture();
}

}  // namespace
