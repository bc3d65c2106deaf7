/*
 * Checks the wave-device contract against the memory device, the null device, the process default
 * device and the sound-card list parser. The memory device lets a test play the card's part: it
 * queues buffers, then calls Play or Capture and sees exactly which buffers came back, in what
 * order and with how many bytes. Returns collects callback deliveries under a mutex, so tests can
 * wait for buffers handed back on the notifier thread. Buffer pairs a byte vector with a header
 * that points into it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/audio/memory_device.h"
#include "platform/audio/wave_device.h"

namespace {

using namespace platform::audio;

// Records which buffers came back, in order, and on which thread.
struct Returns {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WaveHeader*> headers;
  std::vector<std::uint32_t> recorded;
  std::thread::id thread;

  // bytes_recorded is copied at delivery time, because the header may be queued and refilled
  // before the test looks.
  WaveCallback Callback() {
    return [this](WaveMessage, WaveHeader* h) {
      std::lock_guard lock(mutex);
      headers.push_back(h);
      recorded.push_back(h->bytes_recorded);
      thread = std::this_thread::get_id();
      changed.notify_all();
    };
  }
  // Returns false if fewer than `count` buffers came back within the time limit.
  bool WaitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return headers.size() >= count; });
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return headers.size();
  }
};

struct Buffer {
  // The bytes count up from `first` and wrap at 256, so played output can be matched byte for
  // byte.
  explicit Buffer(std::size_t n, std::uint8_t first = 0) : bytes(n) {
    std::iota(bytes.begin(), bytes.end(), first);
    header.data = bytes.data();
    header.buffer_length = static_cast<std::uint32_t>(n);
  }
  std::vector<std::uint8_t> bytes;
  WaveHeader header;
};

// Mono at 8000 Hz by default: 16 bits gives 2-byte frames, which is 16000 bytes per second.
WaveFormat Pcm(std::uint16_t bits) {
  WaveFormat f;
  f.bits_per_sample = bits;
  f.block_align = bits / 8;
  f.avg_bytes_per_sec = 8000u * f.block_align;
  return f;
}

TEST(MemoryWaveOut, PlaysBuffersInOrderAndGivesEachBackWhenDone) {
  auto device = std::make_shared<MemoryAudioDevice>();
  Returns returns;
  auto out = device->OpenWaveOut(Pcm(16), returns.Callback());
  ASSERT_NE(out, nullptr);
  Buffer a(100, 0), b(50, 100);
  ASSERT_TRUE(out->Write(&a.header));
  ASSERT_TRUE(out->Write(&b.header));
  // The header still carries kWaveHeaderInQueue from the first write, so it is refused.
  EXPECT_FALSE(out->Write(&a.header));  // already queued

  MemoryWaveOut* card = device->output(0);
  // 120 bytes take all 100 of a, which is handed back, then the first 20 of b.
  EXPECT_EQ(card->Play(120), 120u);
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns.headers[0], &a.header);
  EXPECT_TRUE(a.header.flags & kWaveHeaderDone);
  EXPECT_EQ(card->Play(100), 30u);  // the rest of b, then silence
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns.headers[1], &b.header);

  std::vector<std::uint8_t> expected(150);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(card->played(), expected);
  // Buffer-done work runs on the notifier thread, not on the thread that plays.
  EXPECT_NE(returns.thread, std::this_thread::get_id());
}

TEST(MemoryWaveOut, CardPlayingAsWrittenHandsEachBufferBackBeforeWriteReturns) {
  auto device = std::make_shared<MemoryAudioDevice>();
  Returns returns;
  auto out = device->OpenWaveOut(Pcm(16), returns.Callback());
  ASSERT_NE(out, nullptr);
  MemoryWaveOut* card = device->output(0);
  card->PlayAsWritten();
  Buffer a(100, 0), b(50, 100);
  ASSERT_TRUE(out->Write(&a.header));
  EXPECT_EQ(returns.size(), 1u);
  EXPECT_TRUE(a.header.flags & kWaveHeaderDone);
  // The same buffer again at once: it is no longer queued.
  ASSERT_TRUE(out->Write(&a.header));
  ASSERT_TRUE(out->Write(&b.header));
  ASSERT_EQ(returns.size(), 3u);
  EXPECT_EQ(returns.headers[2], &b.header);
  std::vector<std::uint8_t> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  // a played twice, 0 to 99 each time, followed by b's 100 to 149.
  expected.insert(expected.end(), expected.begin(), expected.end());
  for (std::uint8_t v = 100; v < 150; ++v) expected.push_back(v);
  EXPECT_EQ(card->played(), expected);
}

TEST(MemoryWaveOut, ResetGivesQueuedBuffersBackUnplayed) {
  auto device = std::make_shared<MemoryAudioDevice>();
  Returns returns;
  auto out = device->OpenWaveOut(Pcm(8), returns.Callback());
  Buffer a(64), b(64);
  ASSERT_TRUE(out->Write(&a.header));
  ASSERT_TRUE(out->Write(&b.header));
  out->Reset();
  ASSERT_EQ(returns.size(), 2u);
  // Reset emptied the queue, so nothing is left to play.
  EXPECT_EQ(device->output(0)->Play(64), 0u);
  EXPECT_TRUE(out->Write(&a.header));  // usable again after coming back
}

TEST(WaveDevices, RefuseFormatsTheyCannotPlay) {
  struct Case {
    std::uint16_t bits, channels;
    std::uint32_t rate;
    bool ok;
  };
  // 24 bits, zero channels and a rate of zero (below the 1000 Hz minimum) fail Valid(). The first
  // three cases pass.
  const Case cases[] = {{8, 1, 8000, true},   {16, 1, 8000, true}, {16, 2, 44100, true},
                        {24, 1, 8000, false}, {16, 0, 8000, false}, {16, 1, 0, false}};
  std::shared_ptr<AudioDevice> devices[] = {std::make_shared<MemoryAudioDevice>(),
                                            MakeNullAudioDevice()};
  for (auto& device : devices) {
    for (const Case& c : cases) {
      WaveFormat f = Pcm(c.bits);
      f.channels = c.channels;
      f.samples_per_sec = c.rate;
      EXPECT_EQ(device->OpenWaveOut(f, [](WaveMessage, WaveHeader*) {}) != nullptr, c.ok)
          << c.bits << " bits " << c.channels << " ch " << c.rate;
    }
  }
  Buffer empty(0);
  auto out = MakeNullAudioDevice()->OpenWaveOut(Pcm(16), [](WaveMessage, WaveHeader*) {});
  // A zero-length header is refused, as is a null one.
  EXPECT_FALSE(out->Write(&empty.header));
  EXPECT_FALSE(out->Write(nullptr));
}

TEST(MemoryWaveIn, FillsQueuedBuffersOnlyWhileStarted) {
  auto device = std::make_shared<MemoryAudioDevice>();
  Returns returns;
  auto in = device->OpenWaveIn(Pcm(16), returns.Callback());
  ASSERT_NE(in, nullptr);
  Buffer a(40), b(40);
  ASSERT_TRUE(in->AddBuffer(&a.header));
  ASSERT_TRUE(in->AddBuffer(&b.header));
  MemoryWaveIn* mic = device->input(0);
  std::vector<std::uint8_t> sound(60, 0x11);
  // The microphone is not started, so nothing is stored and no buffer comes back.
  EXPECT_EQ(mic->Capture(sound.data(), sound.size()), 0u);  // not started
  ASSERT_TRUE(in->Start());
  // 40 bytes fill a, which comes back. The other 20 go into b, which is not full and so stays
  // queued.
  EXPECT_EQ(mic->Capture(sound.data(), sound.size()), 60u);
  ASSERT_EQ(returns.size(), 1u);
  EXPECT_EQ(returns.recorded[0], 40u);
  EXPECT_EQ(a.bytes, std::vector<std::uint8_t>(40, 0x11));
  in->Reset();  // b comes back with the 20 bytes it holds
  ASSERT_EQ(returns.size(), 2u);
  EXPECT_EQ(returns.headers[1], &b.header);
  EXPECT_EQ(returns.recorded[1], 20u);
}

TEST(NullAudioDevice, PlaysAtItsOwnPaceAndNeverCaptures) {
  auto device = MakeNullAudioDevice();
  Returns played, captured;
  auto out = device->OpenWaveOut(Pcm(16), played.Callback());
  auto in = device->OpenWaveIn(Pcm(16), captured.Callback());
  Buffer a(320), b(320), c(640);  // 20 + 20 + 40 ms
  ASSERT_TRUE(out->Write(&a.header));
  ASSERT_TRUE(out->Write(&b.header));
  ASSERT_TRUE(in->AddBuffer(&c.header));
  ASSERT_TRUE(in->Start());
  // 640 bytes take about 40 ms at 16000 bytes per second, so the 10 s limit is far away.
  ASSERT_TRUE(played.WaitFor(2));
  EXPECT_EQ(played.headers[0], &a.header);
  EXPECT_EQ(captured.size(), 0u);
  in->Reset();
  ASSERT_TRUE(captured.WaitFor(1));
  // The null device never records, so Reset hands c back with nothing in it.
  EXPECT_EQ(captured.recorded[0], 0u);
  // A card that ran dry sleeps until something is queued; what comes then is still played.
  Buffer d(160);
  ASSERT_TRUE(out->Write(&d.header));
  ASSERT_TRUE(played.WaitFor(3));
  EXPECT_EQ(played.headers[2], &d.header);
}

TEST(DefaultAudioDevice, PlaysOrDropsButAlwaysGivesTheBufferBack) {
  Returns returns;
  // The result is either the PortAudio device or the null device, depending on the machine and
  // SUITE_AUDIO. Both must give the buffer back.
  auto out = DefaultAudioDevice()->OpenWaveOut(Pcm(16), returns.Callback());
  ASSERT_NE(out, nullptr);
  Buffer silence(320);
  // Zero is silence for signed 16-bit samples. Without this fill, the counting bytes Buffer writes
  // would be audible.
  std::fill(silence.bytes.begin(), silence.bytes.end(), 0);
  ASSERT_TRUE(out->Write(&silence.header));
  EXPECT_TRUE(returns.WaitFor(1));
}

}  // namespace

// The kernel's card list decides between PortAudio and the null device; only a line that
// starts with a card number names a card.
TEST(HasSoundCard, FindsACardOnlyWhereTheListNamesOne) {
  const struct {
    const char* contents;
    bool card;
  } cases[] = {
      {"--- no soundcards ---\n", false},
      {"", false},
      {" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
       "                      HDA Intel PCH at 0xf7f10000 irq 32\n",
       true},
      {" 1 [Device         ]: USB-Audio - USB Audio Device\n", true},
      {"                      a continuation line only\n", false},
  };
  // A single file is rewritten for each case.
  const std::string path = ::testing::TempDir() + "asound_cards";
  for (const auto& c : cases) {
    {
      std::ofstream out(path, std::ios::trunc);
      out << c.contents;
    }
    EXPECT_EQ(platform::audio::HasSoundCard(path), c.card) << c.contents;
  }
  // A file that does not exist counts as having no card.
  EXPECT_FALSE(platform::audio::HasSoundCard(path + ".missing"));
}
