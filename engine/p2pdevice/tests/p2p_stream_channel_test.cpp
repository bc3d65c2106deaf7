// The P2P stream channel through the real P2P library against the simulated camera's "spook"
// application: pictures read back from an offscreen pane, the time stamp in the picture, the
// watchdog on an injected clock, reconnection, stops racing the library, and cut packets.

#include "engine/p2pdevice/p2p_stream_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "engine/media/osd_text.h"
#include "engine/p2pdevice/tests/p2p_world.h"
#include "engine/protocol/protocol.h"
#include "engine/render/video_render.h"
#include "platform/win/tick_count.h"
#include "testing/media/drawn_numbers.h"
#include "testing/media/frame_pattern.h"

namespace engine::p2p_test {
namespace {

using std::chrono::milliseconds;
namespace proto = protocol;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFirst = 100;
constexpr int kFrames = 25;
constexpr int kCamera = 3;
const proto::DateTime kStamp{2026, 1, 17, 8, 30, 45};
constexpr const char* kStampText = "26/01/17 08:30:45";

sim::SpookOptions NumberedStream() {
  sim::SpookOptions stream;
  stream.frames = NumberedClip(kFirst, kFrames);
  stream.packed_date_time = proto::PackDateTime(kStamp);
  return stream;
}

// The share of the overlay's ink pixels for `text`, on a picture of that size, for which
// `carries(pixel, ink value over grey, ink value over white)` holds.
template <class Carries>
double OverlayShare(int width, int height, const char* text, Carries carries) {
  COsdText osd;
  std::vector<std::uint8_t> on_grey(static_cast<std::size_t>(width) * height * 2, 0x80);
  std::vector<std::uint8_t> on_white(on_grey.size(), 0xF0);
  osd.DrawText(text, on_grey.data(), width - 200, 10, width, height);
  osd.DrawText(text, on_white.data(), width - 200, 10, width, height);
  int ink = 0;
  int matched = 0;
  for (std::size_t i = 0; i < on_grey.size(); i += 2) {
    if (on_grey[i] == 0x80) continue;
    ++ink;
    if (carries(static_cast<int>(i / 2), on_grey[i], on_white[i])) ++matched;
  }
  return ink == 0 ? 0.0 : static_cast<double>(matched) / ink;
}

// The share the YUY2 picture carries.
double OverlayMatch(const std::vector<std::uint8_t>& picture, int width, int height,
                    const char* text) {
  return OverlayShare(width, height, text, [&](int pixel, int grey, int white) {
    const int luma = picture[static_cast<std::size_t>(pixel) * 2];
    return luma == grey || luma == white;
  });
}

// The same read from a pane's pixels in the window: luma back from the colour, within a few
// steps of the overlay's.
double ShownOverlayMatch(const QImage& pane, const char* text) {
  return OverlayShare(pane.width(), pane.height(), text, [&](int pixel, int grey, int white) {
    const QRgb c = pane.pixel(pixel % pane.width(), pixel / pane.width());
    const int luma = 16 + (66 * qRed(c) + 129 * qGreen(c) + 25 * qBlue(c) + 128) / 256;
    // Shown colours stop at the studio range's ends.
    const auto near = [&](int want) { return std::abs(luma - std::clamp(want, 16, 235)) <= 6; };
    return near(grey) || near(white);
  });
}

class P2PChannelTest : public P2PWorldTest {
 protected:
  P2PChannelTest() : window_({kWidth + 2, kHeight + 2}), render_(&window_, 0x0A0A0A) {
    render_.SetPaneCount(1);
    EXPECT_EQ(render_.CreateAllSurfaces(), 0);
  }

  void SetUp() override {
    P2PWorldTest::SetUp();
    StartCamera({}, NumberedStream());
  }

  std::shared_ptr<CP2PStreamChannel> MakeChannel(bool virtual_clock = true) {
    std::shared_ptr<CP2PStreamChannel> channel(
        new CP2PStreamChannel(&render_, kCamera, 0, 0, nullptr, library_),
        [this](CP2PStreamChannel* c) {
          c->Stop();
          routes_.Remove(c);
          delete c;
        });
    if (virtual_clock) channel->SetClock(&ticks_, nullptr);
    routes_.Add(channel.get());
    return channel;
  }

  int Open(CP2PStreamChannel& channel) {
    return channel.Open(kCloudId, 6001, "gate", "", proto::kDeviceTypeIpCam);
  }

  // True once `count` pictures of the clip are drawn into the pane from now on, in the clip's
  // order (every picture drawn is seen, however slow the machine).
  bool ShowsClip(int count = 5) {
    const auto pane = render_.PaneRect(0);
    const std::size_t from = window_.Numbers(pane).size();
    std::vector<int> seen;
    window_.WatchNumbers(
        pane,
        [&](const std::vector<int>& drawn) {
          seen.clear();
          for (std::size_t i = from; i < drawn.size(); ++i) {
            if (drawn[i] >= kFirst && drawn[i] < kFirst + kFrames) seen.push_back(drawn[i]);
          }
          return static_cast<int>(seen.size()) >= count;
        },
        milliseconds(30000));
    for (std::size_t i = 1; i < seen.size(); ++i) {
      // The clip loops: a step back is a new round.
      if (seen[i] <= seen[i - 1] && seen[i] > kFirst + 4) return false;
    }
    return static_cast<int>(seen.size()) >= count;
  }

  // Pauses the camera's frames and waits until the last of them has arrived, so the clock
  // moves only over a quiet stream.
  void PauseStream() {
    control_->paused = true;
    int before = -1;
    WaitFor([&] {
      const int now = routes_.delivered();
      if (now == before) return true;
      before = now;
      std::this_thread::sleep_for(milliseconds(300));
      return false;
    });
  }

  platform::win::VirtualTickClock ticks_{1000};
  test_media::NumberedPictureTarget window_;
  CVideoRender render_;
};

TEST_F(P2PChannelTest, PlaysTheSpookStreamWithTheTimeStampInThePicture) {
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  EXPECT_EQ(channel->GetChannelKind(), CP2PStreamChannel::kKindP2P);
  EXPECT_NE(channel->GetP2PHandle(), nullptr);
  EXPECT_TRUE(ShowsClip());
  // The stream port is the command port + 1; the request always asks for the sub stream.
  EXPECT_EQ(control_->Opened(), std::vector<std::string>{"spook:6002"});
  EXPECT_EQ(control_->Received(), std::vector<std::string>{"spook:0000030067000000" "01f00000"});

  std::vector<std::uint8_t> picture;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(channel->CopyLastPicture(&picture, &width, &height));
  ASSERT_EQ(width, kWidth);
  const auto number = test_media::ReadFrameNumberYuy2(picture.data(), width, height);
  ASSERT_TRUE(number.has_value());
  EXPECT_GE(*number, kFirst);
  EXPECT_GT(OverlayMatch(picture, width, height, kStampText), 0.95);
  // The pane shows the picture written on, not the codec's own planes of it.
  EXPECT_GT(ShownOverlayMatch(window_.Snapshot(render_.PaneRect(0)), kStampText), 0.9);

  channel->Stop();
  EXPECT_EQ(channel->GetP2PHandle(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return camera_->closes() == 1; }));
  EXPECT_FALSE(channel->IsRunning());
}

TEST(P2PStreamRequest, CarriesTheCameraTheSubStreamAndTheMark) {
  const auto bytes = CP2PStreamChannel::EncodeP2PStreamRequest(16);
  const std::array<std::uint8_t, 12> expected = {0, 0, 16, 0, 116, 0, 0, 0, 1, 240, 0, 0};
  EXPECT_EQ(bytes, expected);
}

TEST_F(P2PChannelTest, WatchdogReconnectsAStreamThatWentQuiet) {
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  ASSERT_TRUE(ShowsClip());
  PauseStream();
  // 20 s without data is still within the watchdog's patience.
  ticks_.Advance(20000);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(control_->stream_requests.load(), 1);
  ticks_.Advance(1001);
  ASSERT_TRUE(WaitFor([&] { return control_->stream_requests.load() == 2; }));
  EXPECT_EQ(camera_->sessions_opened(), 2);
  control_->paused = false;
  EXPECT_TRUE(ShowsClip());
  EXPECT_TRUE(channel->IsRunning());
  EXPECT_EQ(control_->stream_requests.load(), 2);
}

TEST_F(P2PChannelTest, WatchdogAlsoCoversAStreamThatIsNeverDescribed) {
  control_->describe = false;
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  ASSERT_TRUE(WaitFor([&] { return control_->stream_requests.load() == 1; }));
  EXPECT_EQ(channel->GetState(), CStreamChannel::kStateIdle);
  control_->describe = true;
  ticks_.Advance(21000);
  ASSERT_TRUE(WaitFor([&] { return control_->stream_requests.load() == 2; }));
  EXPECT_TRUE(ShowsClip());
}

TEST_F(P2PChannelTest, FailedWatchdogReconnectLetsTheOwnerRestartThePlayThread) {
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  ASSERT_TRUE(ShowsClip());
  PauseStream();
  gateway_->SetMode(sim::GatewaySim::Mode::kSilent);
  ticks_.Advance(21000);
  // The reconnect finds no device: the channel reports itself failed for the owner's retry.
  ASSERT_TRUE(WaitFor([&] { return channel->RetryDelayMs() > 0; }));
  EXPECT_FALSE(channel->IsRunning());
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.2");
  control_->paused = false;
  EXPECT_TRUE(channel->Reconnect());
  EXPECT_TRUE(channel->IsRunning());
  EXPECT_TRUE(ShowsClip());
  EXPECT_EQ(channel->RetryDelayMs(), 0);
}

TEST_F(P2PChannelTest, StopDuringADeliveryDropsItAndDoesNotWaitForTheLibrary) {
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  ASSERT_TRUE(ShowsClip(2));
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  routes_.SetHook([&] {
    if (inside.exchange(true)) return;
    while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
  });
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  std::thread stopper([&] { channel->Stop(); });
  std::this_thread::sleep_for(milliseconds(100));
  release = true;
  stopper.join();
  routes_.SetHook(nullptr);
  EXPECT_EQ(channel->GetP2PHandle(), nullptr);
  const int requests = control_->stream_requests.load();
  // No reconnection follows the stop, whatever the clock says.
  ticks_.Advance(60000);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(control_->stream_requests.load(), requests);
  EXPECT_FALSE(channel->Reconnect() && channel->IsRunning());
}

TEST_F(P2PChannelTest, StopDuringAWatchdogConnectReturnsAndNothingFollows) {
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  ASSERT_TRUE(ShowsClip(2));
  PauseStream();
  gateway_->SetMode(sim::GatewaySim::Mode::kSilent);
  const int asked = gateway_->requests();
  ticks_.Advance(21000);
  // The play thread is inside the library's connect now.
  ASSERT_TRUE(WaitFor([&] { return gateway_->requests() > asked; }));
  const auto start = std::chrono::steady_clock::now();
  channel.reset();  // Stop and free while the connect runs
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.2");
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(control_->stream_requests.load(), 1);
}

// Stopping many channels at once (at exit, or when a window closes) stops a P2P channel as it
// stops any other: its connection closes and its play thread ends before the decoder goes.
TEST_F(P2PChannelTest, StopStreamChannelsStopsItLikeAnyOtherChannel) {
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  ASSERT_TRUE(ShowsClip(3));
  CStreamChannel* const channels[] = {channel.get()};
  StopStreamChannels(channels);
  EXPECT_EQ(channel->GetP2PHandle(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return camera_->closes() == 1; }));
  EXPECT_FALSE(channel->IsRunning());
  EXPECT_TRUE(channel->IsStopping());
  std::vector<std::uint8_t> picture;
  int width = 0;
  int height = 0;
  EXPECT_FALSE(channel->CopyLastPicture(&picture, &width, &height));
  // No reconnection follows, whatever the clock says.
  const int requests = control_->stream_requests.load();
  ticks_.Advance(60000);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(control_->stream_requests.load(), requests);
}

// What the ring holds, for a test that must see it fill, and a way to hold the play thread
// inside a frame (its decode takes the picture lock).
class RingWatcher : public CP2PStreamChannel {
 public:
  using CP2PStreamChannel::CP2PStreamChannel;
  int Waiting() const { return ring_.Waiting(); }
  std::uint32_t StampInSlot(int slot) { return proto::LoadU32(ring_.Slot(slot) + 2); }
  std::unique_lock<std::mutex> HoldPlayThread() { return std::unique_lock(picture_mutex_); }
};

class P2PRingTest : public P2PChannelTest {
 protected:
  using Watcher = std::unique_ptr<RingWatcher, std::function<void(RingWatcher*)>>;

  // A channel that was described by hand (the camera stays silent) with this picture width.
  Watcher Described(int width) {
    control_->describe = false;
    Watcher watcher(new RingWatcher(&render_, kCamera, 0, 0, nullptr, library_),
                    [this](RingWatcher* c) {
                      c->Stop();
                      routes_.Remove(c);
                      delete c;
                    });
    watcher->SetClock(&ticks_, nullptr);
    routes_.Add(watcher.get());
    EXPECT_EQ(Open(*watcher), proto::kResultOk);
    std::vector<std::uint8_t> first(CP2PStreamChannel::kFirstPacketBytes, 0);
    proto::StreamDescription d;
    d.stream_version = 104;
    d.main_width = d.sub_width = static_cast<std::uint16_t>(width);
    d.main_height = d.sub_height = kHeight;
    d.device_type = proto::kDeviceTypeIpCam;
    const auto description = proto::Encode(d);
    std::copy(description.begin(), description.end(), first.begin() + 36);
    watcher->OnP2PData(watcher->GetP2PHandle(), first.data(), static_cast<int>(first.size()));
    return watcher;
  }

  // Hands `count` frames of 100 bytes to the channel from a library thread of its own.
  std::thread Deliver(RingWatcher* watcher, int count, std::atomic<int>* delivered) {
    return std::thread([=] {
      for (int i = 0; i < count; ++i) {
        proto::FrameHeader h;
        h.timestamp_ms = 1000 + static_cast<std::uint32_t>(i);
        h.payload_length = 100;
        std::vector<std::uint8_t> frame(proto::kFrameHeaderSize + 100, 0x11);
        const auto head = proto::Encode(h);
        std::copy(head.begin(), head.end(), frame.begin());
        watcher->OnP2PData(watcher->GetP2PHandle(), frame.data(), static_cast<int>(frame.size()));
        ++*delivered;
      }
    });
  }
};

// The library hands frames faster than they are played: with every slot filled the next frame
// waits for room (as the base channel's receiver does) and never lands in the slot being read.
TEST_F(P2PRingTest, AFullRingMakesTheNextFrameWaitInsteadOfOverwriting) {
  auto watcher = Described(kWidth);
  ASSERT_TRUE(WaitFor([&] { return watcher->GetState() == CStreamChannel::kStatePlaying; }));
  auto hold = watcher->HoldPlayThread();
  constexpr int kSlots = channel::kFrameSlotCount;
  std::atomic<int> delivered{0};
  std::thread library = Deliver(watcher.get(), kSlots + 2, &delivered);
  EXPECT_TRUE(WaitFor([&] { return delivered.load() >= kSlots; }));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(delivered.load(), kSlots);
  EXPECT_EQ(watcher->Waiting(), kSlots);
  EXPECT_EQ(watcher->StampInSlot(0), 1000u);
  // Once the play thread moves on, the waiting frames follow.
  hold.unlock();
  EXPECT_TRUE(WaitFor([&] { return delivered.load() == kSlots + 2; }));
  library.join();
}

// A channel whose play thread has failed does not hold the library's thread (which may deliver
// for other channels too): what finds no room is dropped, and the reconnect empties the ring.
TEST_F(P2PRingTest, AFailedChannelDropsWhatFindsNoRoomWithoutHoldingTheLibrary) {
  auto watcher = Described(353);  // refused by the play thread, which ends
  ASSERT_TRUE(WaitFor([&] { return !watcher->IsRunning(); }));
  constexpr int kSlots = channel::kFrameSlotCount;
  std::atomic<int> delivered{0};
  std::thread library = Deliver(watcher.get(), kSlots + 2, &delivered);
  EXPECT_TRUE(WaitFor([&] { return delivered.load() == kSlots + 2; }));
  library.join();
  EXPECT_EQ(watcher->Waiting(), kSlots);
  EXPECT_EQ(watcher->StampInSlot(0), 1000u);
}

struct ShortPacket {
  const char* what;
  std::size_t size;
};

TEST_F(P2PChannelTest, FirstPacketsTooShortForHeadAndDescriptionAreDropped) {
  control_->describe = false;
  auto channel = MakeChannel();
  ASSERT_EQ(Open(*channel), proto::kResultOk);
  void* handle = channel->GetP2PHandle();
  // The camera's own description of the stream, behind a head of 36 bytes.
  std::vector<std::uint8_t> packet(CP2PStreamChannel::kFirstPacketBytes, 0xC5);
  proto::StreamDescription d;
  d.stream_version = 104;
  d.main_width = d.sub_width = kWidth;
  d.main_height = d.sub_height = kHeight;
  d.codec = 0;
  d.device_type = proto::kDeviceTypeIpCam;
  const auto description = proto::Encode(d);
  std::copy(description.begin(), description.end(), packet.begin() + 36);
  for (const ShortPacket& p : {ShortPacket{"a head only", 36}, ShortPacket{"no head", 20},
                               ShortPacket{"a cut description", 67}}) {
    channel->OnP2PData(handle, packet.data(), static_cast<int>(p.size));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(channel->GetState(), CStreamChannel::kStateIdle) << p.what;
  }
  // Another handle's bytes are not this channel's.
  int other = 0;
  channel->OnP2PData(&other, packet.data(), static_cast<int>(packet.size()));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(channel->GetState(), CStreamChannel::kStateIdle);
  channel->OnP2PData(handle, packet.data(), static_cast<int>(packet.size()));
  EXPECT_TRUE(WaitFor([&] { return channel->GetState() == CStreamChannel::kStatePlaying; }));
}

TEST_F(P2PChannelTest, FrameLongerThanTheLimitReconnects) {
  const struct {
    std::uint32_t announced;
    bool reconnects;
  } cases[] = {{0x40000, false}, {0x40001, true}};
  for (const auto& c : cases) {
    auto stream = NumberedStream();
    stream.oversized_payload = c.announced;
    StartCamera({}, stream);
    control_->stream_requests = 0;
    control_->frames_sent = 0;
    auto channel = MakeChannel();
    ASSERT_EQ(Open(*channel), proto::kResultOk);
    ASSERT_TRUE(WaitFor([&] { return control_->frames_sent.load() >= 10; }));
    EXPECT_EQ(WaitFor([&] { return control_->stream_requests.load() >= 2; }, milliseconds(1500)),
              c.reconnects)
        << c.announced;
    channel.reset();
  }
}

}  // namespace
}  // namespace engine::p2p_test
