// The stream channel against the simulated device's stream port over loopback, drawing into an
// offscreen renderer whose pixels are read back: each picture as it is presented, and the
// window as it stands.

#include "engine/channel/stream_channel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/hi_voice_decoder.h"
#include "engine/audio/wave_audio.h"
#include "engine/protocol/device_record.h"
#include "engine/protocol/message_header.h"
#include "engine/protocol/result_codes.h"
#include "engine/record/dvf_reader.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/audio/memory_device.h"
#include "platform/net/tcp.h"
#include "testing/media/drawn_numbers.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/device/tcp_server.h"
#include "testing/sim/stream_port.h"

namespace engine {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 352;
constexpr int kHeight = 288;

template <typename Predicate>
bool WaitFor(Predicate done, milliseconds timeout = milliseconds(10000)) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::vector<sim::SimFrame> ClipFrames(test_media::VideoCodec codec, int count, int first_number,
                                      int width = kWidth, int height = kHeight) {
  test_media::ClipOptions options;
  options.codec = codec;
  options.width = width;
  options.height = height;
  options.frame_count = count;
  options.first_number = first_number;
  return sim::ClipFrames(test_media::EncodeClip(options), 5000);
}

sim::StreamScript Script(std::vector<sim::SimFrame> frames, std::uint8_t version = 104,
                         std::uint8_t codec = 1) {
  sim::StreamScript script;
  script.profile.stream_version = version;
  script.profile.codec = codec;
  script.profile.main_width = kWidth;
  script.profile.main_height = kHeight;
  script.frames = std::move(frames);
  return script;
}

struct Message {
  unsigned message;
  std::intptr_t lparam;
};

// One offscreen window with panes, and what the channels told their owner.
class ChannelTest : public ::testing::Test {
 protected:
  explicit ChannelTest(int panes = 1, platform::gfx::Size client = {kWidth + 2, kHeight + 2})
      : window_(client), render_(&window_, 0x0A0A0A) {
    render_.SetPaneCount(panes);
    EXPECT_EQ(render_.CreateAllSurfaces(), 0);
  }

  std::unique_ptr<CStreamChannel> MakeChannel(int pane = 0, int stream = 0, int camera = 1) {
    auto channel = std::make_unique<CStreamChannel>(&render_, camera, pane, stream, nullptr);
    channel->SetNotifyWindow([this](unsigned m, std::uintptr_t, std::intptr_t l) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({m, l});
    });
    return channel;
  }

  int Open(CStreamChannel& channel, const sim::StreamPortSim& device, int device_type = 1) {
    return channel.Open("127.0.0.1", device.command_port(), "", "", device_type);
  }

  // The messages to the owner other than the first-picture notices, which Pictures() counts.
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Message> out;
    for (const Message& m : messages_) {
      if (m.message != WM_CHANNEL_PICTURES) out.push_back(m);
    }
    return out;
  }
  std::size_t Pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [](const Message& m) {
      return m.message == WM_CHANNEL_PICTURES;
    }));
  }

  // The frame number the window shows in a pane now.
  std::optional<int> ShownNumber(int pane = 0) {
    const QImage image = window_.Snapshot().convertToFormat(QImage::Format_RGB32);
    const auto r = render_.PaneRect(pane);
    const QImage part = image.copy(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return test_media::ReadFrameNumberRgb(part.constBits(), part.width(), part.height(),
                                          part.bytesPerLine(), 4);
  }

  // The numbers of every picture drawn into a pane, in drawing order, until `last` is drawn.
  // Bounded generously: met as soon as the picture is drawn, however slow the machine.
  std::vector<int> WatchNumbers(int last, int pane = 0) {
    return window_.WatchNumbers(
        render_.PaneRect(pane),
        [last](const std::vector<int>& drawn) { return !drawn.empty() && drawn.back() == last; },
        milliseconds(30000));
  }

  test_media::NumberedPictureTarget window_;
  CVideoRender render_;
  std::mutex mutex_;
  std::vector<Message> messages_;
};

// The numbers first, first + 1, ..., last.
std::vector<int> Numbers(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST_F(ChannelTest, PanesShowTheDevicesFramesInOrder) {
  struct Case {
    test_media::VideoCodec codec;
    std::uint8_t codec_byte;
    std::uint8_t version;
    int first;
  } cases[] = {
      {test_media::VideoCodec::kH264, 1, 104, 100},
      {test_media::VideoCodec::kMpeg4, 0, 103, 300},
  };
  for (const auto& c : cases) {
    auto script = Script(ClipFrames(c.codec, 20, c.first), c.version, c.codec_byte);
    script.pacing = sim::Pacing::kTimeStamps;
    sim::StreamPortSim device(script);
    window_.Clear();
    const std::size_t before = Pictures();
    auto channel = MakeChannel();
    ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
    // Every picture is drawn, once and in order: a full ring holds the device back rather
    // than losing frames, so no speed of the machine excuses a gap.
    EXPECT_EQ(WatchNumbers(c.first + 19), Numbers(c.first, c.first + 19));
    EXPECT_TRUE(channel->IsRunning());
    EXPECT_EQ(channel->RetryDelayMs(), 0);
    channel->Stop();
    // The first picture is told once; nothing else happened to tell.
    EXPECT_EQ(Pictures(), before + 1);
    EXPECT_TRUE(Messages().empty());
  }
}

// Takes the frames out of the ring as they are, so every payload byte can be compared.
class CapturingChannel : public CStreamChannel {
 public:
  using CStreamChannel::CStreamChannel;
  // The play thread calls PlayOneFrame and fills the members below: it must have ended before
  // they go, which the base destructor is too late for (a failed assertion leaves early).
  ~CapturingChannel() override { Stop(); }

  int PlayOneFrame() override {
    if (ring_.Waiting() == 0) return 1;
    const std::uint8_t* slot = ring_.Slot(ring_.read_index);
    const auto header = protocol::DecodeFrameHeader(protocol::ByteView(slot, header_bytes_),
                                                    stream_version_);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (header) {
        payloads.emplace_back(slot + header_bytes_, slot + header_bytes_ + header->payload_length);
        // The padding after a payload is zero, whatever the slot held before.
        for (std::size_t i = 0; i < channel::kDecoderPadding; ++i) {
          if (slot[header_bytes_ + header->payload_length + i] != 0) dirty_padding = true;
        }
      }
    }
    ring_.Release();
    return 1;
  }

  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return payloads.size();
  }

  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> payloads;
  bool dirty_padding = false;
};

TEST_F(ChannelTest, FramesSurviveEveryWayOfCuttingTheStream) {
  struct Case {
    sim::Chunking chunking;
    std::uint8_t version;
  } cases[] = {
      {sim::Chunking::kWholeFrames, 104}, {sim::Chunking::kSplitHeaders, 104},
      {sim::Chunking::kHalfFrames, 104},  {sim::Chunking::kOneByte, 104},
      {sim::Chunking::kWholeFrames, 103}, {sim::Chunking::kSplitHeaders, 103},
      {sim::Chunking::kHalfFrames, 103},  {sim::Chunking::kOneByte, 103},
  };
  std::vector<sim::SimFrame> frames;
  for (int i = 0; i < 40; ++i) {
    sim::SimFrame f;
    f.key = i % 10 == 0;
    f.time_stamp = 40 * i;
    // Sizes from tiny to large, with content that tells frames apart; one is empty.
    f.payload.resize(i == 7 ? 0 : static_cast<std::size_t>((i * 7919) % 30000 + 1));
    for (std::size_t k = 0; k < f.payload.size(); ++k) f.payload[k] = static_cast<std::uint8_t>(i + k);
    frames.push_back(std::move(f));
  }
  frames = sim::InterleaveAudio(frames, 5, sim::AlawAudioFrame(0, 800));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chunking " << static_cast<int>(c.chunking)
                                      << " version " << int(c.version));
    auto script = Script(frames, c.version);
    script.chunking = c.chunking;
    script.halves_per_write = 5;  // two and a half frames per write
    sim::StreamPortSim device(script);
    CapturingChannel channel(&render_, 1, 0, 0, nullptr);
    ASSERT_EQ(Open(channel, device), protocol::kResultOk);
    // One byte per receive is slow under the sanitizers: a generous bound, met at once when fast.
    ASSERT_TRUE(WaitFor([&] { return channel.count() == frames.size(); }, milliseconds(60000)));
    channel.Stop();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(channel.payloads[i], frames[i].payload) << "frame " << i;
    }
    EXPECT_FALSE(channel.dirty_padding);
  }
}

TEST_F(ChannelTest, DeviceClosingTellsTheOwnerOnceWithThePane) {
  struct Case {
    sim::Ending ending;
    std::size_t stopped_messages;
  } cases[] = {{sim::Ending::kFin, 1}, {sim::Ending::kReset, 0}};
  for (const auto& c : cases) {
    messages_.clear();
    auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 5, 0));
    script.ending = c.ending;
    sim::StreamPortSim device(script);
    auto channel = MakeChannel(0);
    ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
    ASSERT_TRUE(WaitFor([&] { return !channel->IsRunning(); }));
    // A channel seen stopped already carries the delay its owner waits before reconnecting.
    EXPECT_EQ(channel->RetryDelayMs(), 4000);
    EXPECT_EQ(channel->GetState(), 0);
    if (c.stopped_messages > 0) {
      ASSERT_TRUE(WaitFor([&] { return Messages().size() >= c.stopped_messages; }));
    }
    // Both threads end and report; once they are joined nothing more can arrive, and the owner
    // has heard about the closed connection once.
    channel->Stop();
    std::size_t stopped = 0;
    for (const auto& m : Messages()) {
      EXPECT_EQ(m.message, WM_CHANNEL_STOPPED);
      EXPECT_EQ(m.lparam, 0);
      ++stopped;
    }
    EXPECT_EQ(stopped, c.stopped_messages);
    EXPECT_EQ(channel->RetryDelayMs(), 4000);
  }
}

TEST_F(ChannelTest, ReconnectKeepsTheNotifyWindow) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 5, 0));
  script.ending = sim::Ending::kFin;
  sim::StreamPortSim device(script);
  auto channel = MakeChannel(0);
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  ASSERT_TRUE(WaitFor([&] { return Messages().size() == 1; }));
  channel->Reconnect();
  EXPECT_TRUE(channel->IsRunning() || Messages().size() == 2);
  EXPECT_TRUE(WaitFor([&] { return Messages().size() == 2; }));
  channel->Stop();
}

TEST_F(ChannelTest, CancelEndsAnOpeningWaitingForTheDescriptionAndEveryOneAfter) {
  // A device that takes the stream request and never answers it.
  sim::TcpServer silent("127.0.0.1", 0, [](int fd) {
    char bytes[64];
    while (::recv(fd, bytes, sizeof bytes, 0) > 0) {
    }
  });
  ASSERT_TRUE(silent.listening());
  auto channel = MakeChannel();
  std::atomic<int> opened{-1};
  std::thread opening([&] { opened = channel->Open("127.0.0.1", silent.port() - 1, "", "", 1); });
  ASSERT_TRUE(WaitFor([&] { return silent.accepted() == 1; }));
  const auto cancelled = Clock::now();
  channel->Cancel();
  // Not the description's 15 s time-out.
  EXPECT_TRUE(WaitFor([&] { return opened.load() >= 0; }, milliseconds(2000)));
  opening.join();
  EXPECT_LT(Clock::now() - cancelled, milliseconds(2000));
  EXPECT_EQ(opened.load(), protocol::kResultFailed);
  // Nothing connects once it is cancelled.
  EXPECT_TRUE(channel->Reconnect());
  EXPECT_FALSE(channel->IsRunning());
  EXPECT_EQ(silent.accepted(), 1);
  channel->Stop();
}

TEST_F(ChannelTest, RetryDelayGrowsOncePerFailedAttemptAndClearsOnSuccess) {
  sim::StreamPortSim device(Script(ClipFrames(test_media::VideoCodec::kH264, 5, 0)));
  // A port with nobody listening: bind one and close it again.
  std::uint16_t dead_port = 0;
  {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    platform::net::ListenTcp(loopback, 0, &dead_port);
  }
  auto channel = MakeChannel();
  ASSERT_EQ(channel->Open("127.0.0.1", dead_port - 1, "", "", 1), protocol::kResultFailed);
  std::vector<int> delays{channel->RetryDelayMs()};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(channel->Reconnect());
    delays.push_back(channel->RetryDelayMs());
  }
  EXPECT_EQ(delays, (std::vector<int>{4000, 8000, 12000, 16000, 20000, 24000, 0}));
  EXPECT_FALSE(channel->IsRunning());
  EXPECT_NE(channel->LastFailureTick(), 0u);
  channel->Stop();

  auto good = MakeChannel();
  ASSERT_EQ(Open(*good, device), protocol::kResultOk);
  EXPECT_EQ(good->RetryDelayMs(), 0);
  good->Stop();
}

TEST_F(ChannelTest, OversizedFrameMarksForReconnectWithoutClaimingTheDeviceClosed) {
  auto frames = ClipFrames(test_media::VideoCodec::kH264, 3, 0);
  sim::SimFrame liar;
  liar.time_stamp = 99999;
  liar.payload.assign(100, 0);
  liar.declared_length = 0xC0000;  // no slot holds this with its header
  frames.push_back(liar);
  sim::StreamPortSim device(Script(frames));
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  ASSERT_TRUE(WaitFor([&] { return !channel->IsRunning(); }));
  EXPECT_EQ(channel->RetryDelayMs(), 4000);
  // Once both threads are joined, nothing they could still post is missed.
  channel->Stop();
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ChannelTest, PictureSizesFromTheDeviceAreCheckedBeforeUse) {
  struct Case {
    int width, height;
    int result;
  } cases[] = {
      {352, 288, protocol::kResultOk}, {16, 16, protocol::kResultOk},
      {14, 288, protocol::kResultFailed}, {352, 0, protocol::kResultFailed},
      {353, 288, protocol::kResultFailed}, {352, 289, protocol::kResultFailed},
      {8194, 288, protocol::kResultFailed}, {65535, 65535, protocol::kResultFailed},
  };
  for (const auto& c : cases) {
    auto script = Script({});
    script.profile.main_width = static_cast<std::uint16_t>(c.width);
    script.profile.main_height = static_cast<std::uint16_t>(c.height);
    sim::StreamPortSim device(script);
    render_.SetPaneSize(10, 10, 0);
    auto channel = MakeChannel();
    EXPECT_EQ(Open(*channel, device), c.result) << c.width << "x" << c.height;
    if (c.result != protocol::kResultOk) {
      // Nothing was sized by the refused description.
      EXPECT_EQ(render_.PaneSize(0).width, 10);
    }
    channel->Stop();
  }
}

TEST_F(ChannelTest, GarbageStreamStopsDrawingAndAsksForReconnect) {
  std::vector<sim::SimFrame> frames;
  for (int i = 0; i < 40; ++i) {
    sim::SimFrame f;
    f.key = true;
    f.time_stamp = 40 * i;
    f.payload.assign(2000, 0);
    for (std::size_t k = 0; k < f.payload.size(); ++k) f.payload[k] = static_cast<std::uint8_t>(k * 31 + i);
    frames.push_back(std::move(f));
  }
  sim::StreamPortSim device(Script(frames));
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  ASSERT_TRUE(WaitFor([&] { return !channel->IsRunning(); }));
  EXPECT_FALSE(channel->IsDrawing());
  EXPECT_EQ(channel->RetryDelayMs(), 4000);
  channel->Stop();
}

// Frames of a clip with two B-frames between reference frames, in the order the device sends
// them (decoding order), stamped either in that order or with their own picture times.
std::vector<sim::SimFrame> BFrameClip(int count, int first_number, bool picture_stamps) {
  test_media::ClipOptions options;
  options.frame_count = count;
  options.first_number = first_number;
  options.gop = 10;
  options.b_frames = 2;
  std::vector<sim::SimFrame> frames;
  for (const auto& e : test_media::EncodeClip(options)) {
    sim::SimFrame f;
    f.key = e.key;
    const int slot = picture_stamps ? e.number - first_number : e.index;
    f.time_stamp = 5000 + 40 * static_cast<std::uint32_t>(slot);
    f.payload = e.bytes;
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST_F(ChannelTest, StreamWithBFramesPlaysInPictureOrderWithoutGivingUp) {
  struct Case {
    const char* what;
    bool picture_stamps;
    int first;  // each case shows its own numbers, told apart from the pane's last picture
  } cases[] = {{"stamped in stream order", false, 700}, {"stamped with picture times", true, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto frames = BFrameClip(30, c.first, c.picture_stamps);
    auto script = Script(frames);
    script.pacing = sim::Pacing::kTimeStamps;
    sim::StreamPortSim device(script);
    window_.Clear();
    auto channel = MakeChannel();
    ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
    // The decoder holds the newest picture back until the next frame arrives: the second to
    // last picture is the last one drawn while the device holds the connection. Its first
    // empty answers are its reordering delay, not a failure: every picture is drawn in picture
    // order from the first one, none skipped until the next key frame.
    EXPECT_EQ(WatchNumbers(c.first + 28), Numbers(c.first, c.first + 28));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(channel->IsRunning());
    EXPECT_TRUE(channel->IsDrawing());
    EXPECT_EQ(channel->RetryDelayMs(), 0);
    channel->Stop();
  }
}

TEST_F(ChannelTest, BrokenStreamWithBFramesStillGivesUp) {
  // The first key frame decodes; everything after it is noise of the same sizes.
  auto frames = BFrameClip(40, 0, false);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    frames[i].key = false;
    for (std::size_t k = 0; k < frames[i].payload.size(); ++k) {
      frames[i].payload[k] = static_cast<std::uint8_t>(k * 131 + i * 7);
    }
  }
  sim::StreamPortSim device(Script(frames));
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  ASSERT_TRUE(WaitFor([&] { return !channel->IsRunning(); }));
  EXPECT_FALSE(channel->IsDrawing());
  EXPECT_EQ(channel->RetryDelayMs(), 4000);
  channel->Stop();
}

// A clock driven by the test that also counts how often it was read: the play thread reads it
// each time it finds the ring empty, so the count shows when it has looked at the time.
class CountingTickClock final : public platform::win::TickClock {
 public:
  explicit CountingTickClock(std::uint32_t start) : now_(start) {}
  std::uint32_t Now() const override {
    const std::uint32_t now = now_.load();
    ++reads_;  // counted after the load: a reading seen counted holds the time from before
    return now;
  }
  void Advance(std::uint32_t ms) { now_.fetch_add(ms); }
  // Waits until the clock has been read `more` times after this call.
  bool WaitReads(std::uint64_t more) const {
    const std::uint64_t target = reads_.load() + more;
    return WaitFor([&] { return reads_.load() >= target; });
  }

 private:
  std::atomic<std::uint32_t> now_;
  mutable std::atomic<std::uint64_t> reads_{0};
};

TEST_F(ChannelTest, NoDataForFifteenSecondsCountsAsAFailure) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 3, 0));
  script.stall_after = 3;
  sim::StreamPortSim device(script);
  CountingTickClock ticks(1000);
  auto channel = MakeChannel();
  channel->SetClock(&ticks, [] { return 30; });
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  ASSERT_TRUE(device.WaitFramesSent(3, milliseconds(5000)));
  // The last frame on screen, then a reading of the clock: the play thread found the ring empty
  // after the last frame at tick 1000.
  ASSERT_TRUE(WaitFor([&] { return ShownNumber() == 2; }));
  ASSERT_TRUE(ticks.WaitReads(1));
  EXPECT_TRUE(channel->IsRunning());
  ticks.Advance(14000);
  // Two more readings: the first of them at tick 15000 has been weighed in full.
  ASSERT_TRUE(ticks.WaitReads(2));
  EXPECT_TRUE(channel->IsRunning());
  ticks.Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return !channel->IsRunning(); }));
  EXPECT_EQ(channel->LastFailureTick(), 16000u);
  EXPECT_EQ(channel->RetryDelayMs(), 4000);
  channel->Stop();
}

TEST_F(ChannelTest, StopReturnsWhileTheRingIsFullOrTheReceiverWaits) {
  // Frames 400 ms apart arriving in a burst fill the ring while the play thread paces.
  auto slow = ClipFrames(test_media::VideoCodec::kH264, 40, 0);
  for (std::size_t i = 0; i < slow.size(); ++i) slow[i].time_stamp = 400 * static_cast<std::uint32_t>(i);
  auto stalled = Script(ClipFrames(test_media::VideoCodec::kH264, 2, 0));
  stalled.stall_after = 2;
  struct Case {
    const char* what;
    sim::StreamScript script;
    std::uint64_t frames_before_stop;
  } cases[] = {{"ring full", Script(slow), 16}, {"receiver blocked", stalled, 2}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::StreamPortSim device(c.script);
    auto channel = MakeChannel();
    ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
    ASSERT_TRUE(device.WaitFramesSent(c.frames_before_stop, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(100));
    const auto started = Clock::now();
    channel->Stop();
    // Bounded: the original gives a stream thread 1.4 s; a hung stop would never return.
    EXPECT_LT(Clock::now() - started, milliseconds(3000));
    EXPECT_TRUE(channel->IsStopping());
    EXPECT_EQ(channel->GetStreamSocket(), -1);
  }
}

class TwoPanesTest : public ChannelTest {
 protected:
  TwoPanesTest() : ChannelTest(2, {2 * kWidth + 4, kHeight + 2}) {}
};

TEST_F(TwoPanesTest, OnlyTheListenedPanePlaysAudio) {
  struct Case {
    std::uint8_t device_type;
    sim::SimFrame audio;
    std::size_t alaw_bytes, voice_bytes;  // per audio frame
  } cases[] = {
      {63, sim::AlawAudioFrame(0, 2500), 2 * 2500, 0},  // 1024 + 1024 + 452 samples
      {20, sim::VoiceKitAudioFrame(0), 0, 6 * 160 * 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.device_type));
    // An audio frame after every second picture, five in all, and one picture after the last
    // of them: once that picture is drawn, the play thread has passed every audio frame.
    auto script = Script(sim::InterleaveAudio(ClipFrames(test_media::VideoCodec::kH264, 11, 0), 2,
                                              c.audio));
    script.profile.device_type = c.device_type;
    sim::StreamPortSim device(script);

    auto sound = std::make_shared<platform::audio::MemoryAudioDevice>();
    CWaveAudio voice_player(sound);
    ASSERT_TRUE(voice_player.OpenPlayback(CWaveAudio::kPcm16));
    CWaveAudio alaw_player(sound);
    ASSERT_TRUE(alaw_player.OpenPlayback(CWaveAudio::kPcm16Declared8000));
    // The card keeps up with any play thread, so no block finds the players' buffers queued:
    // everything played is heard, however the threads are scheduled.
    platform::audio::MemoryWaveOut* voice_card = sound->output(0);
    platform::audio::MemoryWaveOut* alaw_card = sound->output(1);
    voice_card->PlayAsWritten();
    alaw_card->PlayAsWritten();
    CHiVoiceDecoder voice_decoder;
    SharedAudioOutputs outputs;
    outputs.voice_player = &voice_player;
    outputs.alaw_player = &alaw_player;
    outputs.voice_decoder = &voice_decoder;
    outputs.listened_pane = 1;

    window_.Clear();
    auto listened = MakeChannel(1);
    listened->SetAudioOutputs(&outputs);
    auto other = MakeChannel(0);
    other->SetAudioOutputs(&outputs);
    ASSERT_EQ(Open(*other, device), protocol::kResultOk);
    // The other pane's play thread passes every audio frame without playing one.
    const auto other_drawn = WatchNumbers(10, 0);
    ASSERT_FALSE(other_drawn.empty());
    ASSERT_EQ(other_drawn.back(), 10);
    other->Stop();
    EXPECT_TRUE(other->HasAudio());
    EXPECT_TRUE(voice_card->played().empty());
    EXPECT_TRUE(alaw_card->played().empty());

    // The listened pane plays every audio frame, each through the player of its kind.
    ASSERT_EQ(Open(*listened, device), protocol::kResultOk);
    const auto listened_drawn = WatchNumbers(10, 1);
    ASSERT_FALSE(listened_drawn.empty());
    ASSERT_EQ(listened_drawn.back(), 10);
    listened->Stop();
    EXPECT_EQ(voice_card->played().size(), 5 * c.voice_bytes);
    EXPECT_EQ(alaw_card->played().size(), 5 * c.alaw_bytes);
    EXPECT_TRUE(listened->HasAudio());
  }
}

TEST_F(ChannelTest, StreamChoiceGoesToCamerasOnly) {
  struct Case {
    std::uint8_t device_type;
    std::size_t messages;
  } cases[] = {{20, 1}, {70, 1}, {165, 1}, {0, 0}, {30, 0}};
  for (const auto& c : cases) {
    auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 2, 0));
    script.profile.device_type = c.device_type;
    sim::StreamPortSim device(script);
    auto channel = MakeChannel();
    ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
    channel->SendStreamChoice(1);
    device.WaitMessages(1, milliseconds(c.messages ? 2000 : 200));
    const auto seen = device.messages();
    ASSERT_EQ(seen.size(), c.messages) << int(c.device_type);
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].command, 11);
      EXPECT_EQ(seen[0].sub, 0);
      EXPECT_EQ(seen[0].argument, 1);
    }
    channel->Stop();
  }
}

// A change of stream that fails after its connection was made closes that connection and
// counts as a failure for the owner's retry delay; so does one that cannot connect.
TEST_F(ChannelTest, FailedStreamChangeClosesItsConnectionAndIsBooked) {
  struct Case {
    const char* what;
    bool device_gone;
    bool message_box;
  };
  for (const Case& c : {Case{"refused description", false, false},
                        Case{"stream port gone", true, true}}) {
    SCOPED_TRACE(c.what);
    auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 3, 0));
    auto device = std::make_unique<sim::StreamPortSim>(script);
    const std::uint16_t command_port = device->command_port();
    auto channel = MakeChannel();
    std::atomic<int> boxes{0};
    channel->SetMessageBox([&](const std::string&, const std::string&) { ++boxes; });
    ASSERT_EQ(Open(*channel, *device), protocol::kResultOk);
    ASSERT_EQ(channel->RetryDelayMs(), 0);
    if (c.device_gone) {
      device.reset();
      // The dropped stream is a failure of its own.
      ASSERT_TRUE(WaitFor([&] { return !channel->IsRunning(); }));
    } else {
      script.profile.sub_width = 353;  // an odd width is refused once the stream is described
      device->SetScript(script);
    }
    const int delay = channel->RetryDelayMs();
    EXPECT_EQ(channel->ChangeStream(1), protocol::kResultFailed);
    EXPECT_EQ(channel->GetStreamSocket(), -1);
    EXPECT_FALSE(channel->IsRunning());
    EXPECT_EQ(channel->RetryDelayMs(), delay + 4000);
    EXPECT_NE(channel->LastFailureTick(), 0u);
    EXPECT_EQ(boxes.load(), c.message_box ? 1 : 0);
    if (device) {
      // The device sees its second connection closed rather than held.
      EXPECT_EQ(device->connections(), 2);
      EXPECT_EQ(command_port, device->command_port());
    }
    channel->Stop();
  }
}

// The talk-back target is the connection it was chosen on, counted per channel: Linux hands a
// reconnection the same descriptor number, which must not let old talk-back onto it.
TEST_F(ChannelTest, TalkBackOfAnEarlierConnectionNeverReachesTheNextOne) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 2, 0));
  sim::StreamPortSim device(script);
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  const std::uint64_t first = channel->GetConnectionGeneration();
  const auto talk = protocol::Encode(protocol::MessageHeader{
      11, 0, 1, protocol::kMessageHeaderSize});

  std::atomic<bool> reconnected{false};
  std::atomic<bool> done{false};
  std::atomic<int> late_sends{0};
  std::thread sender([&] {
    while (!done.load()) {
      const bool after = reconnected.load();
      if (channel->SendTalkBack(first, talk) && after) ++late_sends;
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(channel->Reconnect());
    reconnected = true;
  }
  done = true;
  sender.join();
  EXPECT_EQ(late_sends.load(), 0);
  const std::uint64_t now = channel->GetConnectionGeneration();
  EXPECT_EQ(now, first + 20);
  EXPECT_FALSE(channel->SendTalkBack(first, talk));
  const std::size_t before = device.messages().size();
  EXPECT_TRUE(channel->SendTalkBack(now, talk));
  EXPECT_TRUE(device.WaitMessages(before + 1, milliseconds(2000)));
  channel->Stop();
  EXPECT_FALSE(channel->SendTalkBack(now, talk));
}

// A recording file that remembers what the channel did with it.
struct FileLog {
  std::mutex mutex;
  int creates = 0;
  int reopens = 0;
  int closes = 0;
  std::vector<std::uint32_t> written_stamps;
  std::vector<std::pair<int, int>> sizes;  // each SetStream's picture size
};

class LoggingRecordFile : public RecordFile {
 public:
  explicit LoggingRecordFile(FileLog* log) : log_(log) {}
  bool Create() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->creates;
    return true;
  }
  void SetStream(int width, int height, std::uint8_t, std::uint8_t) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->sizes.emplace_back(width, height);
  }
  void UpdateHeader() override {}
  bool WriteFrame(const std::uint8_t* frame, std::size_t, std::uint8_t) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->written_stamps.push_back(protocol::LoadU32(frame + 2));
    return true;
  }
  void Close() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->closes;
  }
  bool Reopen() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->reopens;
    return true;
  }
  std::string Path() const override { return {}; }

 private:
  FileLog* log_;
};

TEST_F(ChannelTest, RecordingStartsAtAKeyFrameAndChangesFilesAtTheHour) {
  struct Case {
    int start_minute, later_minute;
    int reopens;
  } cases[] = {{30, 30, 0}, {0, 0, 0}, {0, 1, 0}, {30, 0, 1}, {59, 1, 1}, {1, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start_minute << " -> " << c.later_minute);
    auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 10, 0));  // keys at 0 and 5
    script.stall_after = 2;
    sim::StreamPortSim device(script);
    FileLog files;
    std::atomic<int> minute{c.start_minute};
    auto channel = MakeChannel();
    channel->SetClock(nullptr, [&] { return minute.load(); });
    channel->SetRecordFileFactory([&](int, int, const std::string&, const std::string&) {
      return std::make_unique<LoggingRecordFile>(&files);
    });
    ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
    ASSERT_TRUE(device.WaitFramesSent(2, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(100));
    // Recording begins mid-stream: predicted frames wait for the next key frame.
    ASSERT_TRUE(channel->StartRecord());
    minute = c.later_minute;
    device.Resume();
    ASSERT_TRUE(device.WaitFramesSent(10, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(200));
    channel->StopRecord();
    channel->Stop();
    std::lock_guard<std::mutex> lock(files.mutex);
    EXPECT_EQ(files.creates, 1);
    EXPECT_EQ(files.reopens, c.reopens);
    EXPECT_EQ(files.closes, 1);
    EXPECT_EQ(files.written_stamps,
              (std::vector<std::uint32_t>{5200, 5240, 5280, 5320, 5360}));
  }
}

TEST_F(ChannelTest, SecondStartRecordClosesTheFirstFile) {
  sim::StreamPortSim device(Script(ClipFrames(test_media::VideoCodec::kH264, 2, 0)));
  FileLog files;
  auto channel = MakeChannel();
  channel->SetRecordFileFactory([&](int, int, const std::string&, const std::string&) {
    return std::make_unique<LoggingRecordFile>(&files);
  });
  ASSERT_EQ(Open(*channel, device), protocol::kResultOk);
  ASSERT_TRUE(channel->StartRecord());
  ASSERT_TRUE(channel->StartRecord());
  channel->StopRecord();
  channel->StopRecord();
  channel->Stop();
  EXPECT_EQ(files.creates, 2);
  EXPECT_EQ(files.closes, 2);
}

// Frames with the 16-byte header carry no stream index: they count as the current stream, for
// the picture size and for the recording alike. A recorder's pane enlarged from the sub stream
// to the main one while recording plays on at the new size, and its recording changes files
// once, at the change, never at each key frame.
TEST_F(ChannelTest, ShortHeaderStreamThroughAnEnlargementWhileRecording) {
  auto clip = [](int width, int height, int first) {
    auto script = Script(ClipFrames(test_media::VideoCodec::kMpeg4, 10, first, width, height),
                         103, 0);
    script.profile.device_type = 0;  // a recorder: each connection describes its own stream
    script.profile.main_width = static_cast<std::uint16_t>(width);
    script.profile.main_height = static_cast<std::uint16_t>(height);
    script.pacing = sim::Pacing::kTimeStamps;
    script.loop = true;
    return script;
  };
  sim::StreamPortSim device(clip(176, 144, 100));
  FileLog files;
  auto channel = MakeChannel(0, 1);
  channel->SetRecordFileFactory([&](int, int, const std::string&, const std::string&) {
    return std::make_unique<LoggingRecordFile>(&files);
  });
  ASSERT_EQ(Open(*channel, device, protocol::kDeviceTypeDvr), protocol::kResultOk);
  ASSERT_TRUE(channel->StartRecord());
  auto written = [&] {
    std::lock_guard<std::mutex> lock(files.mutex);
    return files.written_stamps.size();
  };
  // Two rounds of the clip: four key frames on the sub stream.
  ASSERT_TRUE(WaitFor([&] { return written() >= 20; }));
  EXPECT_EQ(render_.PaneSize(0).width, 176);

  device.SetScript(clip(352, 288, 300));
  ASSERT_EQ(channel->ChangeStream(0), protocol::kResultOk);
  const std::size_t at_change = written();
  ASSERT_TRUE(WaitFor([&] { return written() >= at_change + 20; }));
  const auto seen = WatchNumbers(309);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 309);
  EXPECT_EQ(render_.PaneSize(0).width, 352);
  EXPECT_EQ(render_.PaneSize(0).height, 288);
  EXPECT_EQ(channel->GetStream(), 0);
  EXPECT_TRUE(channel->IsRunning());
  channel->StopRecord();
  channel->Stop();

  std::lock_guard<std::mutex> lock(files.mutex);
  EXPECT_EQ(files.creates, 2);
  EXPECT_EQ(files.reopens, 0);
  EXPECT_EQ(files.closes, 2);
  ASSERT_EQ(files.sizes.size(), 2u);
  EXPECT_EQ(files.sizes[0], std::make_pair(176, 144));
  EXPECT_EQ(files.sizes[1], std::make_pair(352, 288));
}

TEST_F(ChannelTest, RecordingWritesADvfFileThatReadsBack) {
  const auto frames = ClipFrames(test_media::VideoCodec::kH264, 12, 0);  // keys at 0, 5, 10
  auto script = Script(frames);
  script.stall_after = 2;
  sim::StreamPortSim device(script);
  const auto folder = std::filesystem::temp_directory_path() /
                      ("channel-record-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  auto channel = std::make_unique<CStreamChannel>(&render_, 3, 0, 0, nullptr);
  ASSERT_EQ(channel->Open("127.0.0.1", device.command_port(), "", folder.string(), 1),
            protocol::kResultOk);
  // A frame is recorded as it is cut from the stream, before its picture is drawn: once a
  // picture is drawn, its frame has passed the recorder. Recording starts after the first key
  // frame has passed and stops once the last frame has.
  ASSERT_EQ(WatchNumbers(1), Numbers(0, 1));
  ASSERT_TRUE(channel->StartRecord());
  EXPECT_TRUE(channel->IsRecording());
  device.Resume();
  ASSERT_EQ(WatchNumbers(11).back(), 11);
  channel->StopRecord();
  channel->Stop();

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.path().extension() == ".dvf") files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path().filename(), "camera 03");
  record::DvfReader reader;
  ASSERT_TRUE(reader.Open(record::OpenFileSource(files[0].string())));
  EXPECT_EQ(reader.header().description.main_width, kWidth);
  EXPECT_EQ(reader.header().description.main_height, kHeight);
  EXPECT_EQ(reader.header().description.codec, 1);
  // The file starts at the first key frame after recording began.
  ASSERT_EQ(reader.header().index_count, 1u);
  EXPECT_EQ(reader.header().index[0].offset, record::kDvfHeaderSize);
  EXPECT_EQ(reader.header().index[0].time_ms, 0);
  EXPECT_EQ(reader.header().description.duration_ms, 240);
  protocol::FrameHeader header;
  std::vector<std::uint8_t> payload;
  for (std::size_t i = 5; i < frames.size(); ++i) {
    ASSERT_EQ(reader.NextFrame(&header, &payload), record::DvfReader::Next::kFrame) << i;
    EXPECT_EQ(payload, frames[i].payload) << i;
    EXPECT_EQ(header.timestamp_ms, 40 * (i - 5)) << i;
    EXPECT_EQ(protocol::IsKeyFrame(header), frames[i].key) << i;
  }
  EXPECT_EQ(reader.NextFrame(&header, &payload), record::DvfReader::Next::kEnd);
  std::filesystem::remove_all(folder);
}

// A window that notes when each numbered picture was presented.
class TimedNumbers : public platform::gfx::ImagePresentTarget {
 public:
  using ImagePresentTarget::ImagePresentTarget;

  struct Shown {
    int number;
    Clock::time_point at;
  };

  // Waits until `last` was shown (bounded generously) and returns everything shown until then.
  std::vector<Shown> WatchUntil(int last, milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return !shown_.empty() && shown_.back().number == last; });
    return shown_;
  }

 protected:
  void Changed(const platform::gfx::Rect& area) override {
    const auto at = Clock::now();
    const QImage part = Snapshot(area).convertToFormat(QImage::Format_RGB32);
    const auto number = test_media::ReadFrameNumberRgb(part.constBits(), part.width(),
                                                       part.height(), part.bytesPerLine(), 4);
    if (!number) return;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back({*number, at});
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards shown_
  std::condition_variable changed_;
  std::vector<Shown> shown_;
};

// Frames that arrive all at once (a slow moment of the machine, a burst from the network) are
// all drawn, in order, in much less time than their time stamps span; once the ring is down to
// the frame ahead, frames keep their time stamps' pause again.
TEST(LivePacing, ABurstIsWorkedOffInOrderAndThePaceResumes) {
  constexpr int kFrames = 24;
  constexpr int kFirst = 500;
  // The longest pause a stamp may ask: the margin below it covers a draw slowed by a busy
  // machine.
  constexpr std::uint32_t kStepMs = 400;
  auto frames = ClipFrames(test_media::VideoCodec::kH264, kFrames, kFirst);
  for (int i = 0; i < kFrames; ++i) frames[i].time_stamp = 5000 + kStepMs * i;
  auto script = Script(std::move(frames));
  script.pacing = sim::Pacing::kBurst;
  sim::StreamPortSim device(script);
  TimedNumbers window({kWidth + 2, kHeight + 2});
  CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(1);
  ASSERT_EQ(render.CreateAllSurfaces(), 0);
  CStreamChannel channel(&render, 1, 0, 0, nullptr);
  ASSERT_EQ(channel.Open("127.0.0.1", device.command_port(), "", "", 1), protocol::kResultOk);
  const auto shown = window.WatchUntil(kFirst + kFrames - 1, milliseconds(60000));
  channel.Stop();

  std::vector<int> numbers;
  for (const auto& s : shown) numbers.push_back(s.number);
  ASSERT_EQ(numbers, Numbers(kFirst, kFirst + kFrames - 1));
  const auto span = [&](int from, int to) {
    return std::chrono::duration_cast<milliseconds>(shown[to].at - shown[from].at).count();
  };
  // Paced by their stamps the frames would take 9.2 s; worked off, well under half of it.
  EXPECT_LT(span(0, kFrames - 1), kStepMs * (kFrames - 1) / 2);
  // The last frame waited behind one frame only: it kept its pause (less what drawing the
  // frame before it took beyond drawing this one), where a backlog's pause would be half of it
  // at most. The bar sits a quarter of the way between the two, so a draw held up to 150 ms on
  // a busy machine still passes while a backlog's pace cannot.
  EXPECT_GE(span(kFrames - 2, kFrames - 1), kStepMs * 5 / 8);
}

class ManyPanesTest : public ChannelTest {
 protected:
  ManyPanesTest() : ChannelTest(16, {704 * 2, 576 * 2}) {}
};

TEST_F(ManyPanesTest, SixteenChannelsPlayAtOnce) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 15, 200));
  script.pacing = sim::Pacing::kTimeStamps;
  sim::StreamPortSim device(script);
  std::vector<std::unique_ptr<CStreamChannel>> channels;
  std::vector<CStreamChannel*> raw;
  for (int pane = 0; pane < 16; ++pane) {
    channels.push_back(MakeChannel(pane, 0, pane + 1));
    ASSERT_EQ(Open(*channels.back(), device), protocol::kResultOk);
    raw.push_back(channels.back().get());
  }
  for (int pane = 0; pane < 16; ++pane) {
    EXPECT_TRUE(WaitFor([&] { return ShownNumber(pane) == 214; })) << "pane " << pane;
  }
  const auto requests = device.requests();
  ASSERT_EQ(requests.size(), 16u);
  StopStreamChannels(raw);
  for (auto* c : raw) EXPECT_EQ(c->GetStreamSocket(), -1);
}

}  // namespace
}  // namespace engine
