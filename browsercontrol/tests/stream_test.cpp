// The control's stream clients and local player against the simulated recorder over loopback,
// drawing into an offscreen window whose presented pictures are read back by their numbers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "browsercontrol/config_file.h"
#include "browsercontrol/dvf_file_player.h"
#include "browsercontrol/record_storage.h"
#include "browsercontrol/relay_connector.h"
#include "browsercontrol/remote_file_client.h"
#include "browsercontrol/stream_client.h"
#include "browsercontrol/vantor_globals.h"
#include "engine/audio/hi_voice_decoder.h"
#include "engine/decode/video_decoder.h"
#include "engine/audio/wave_audio.h"
#include "engine/protocol/byte_order.h"
#include "engine/protocol/stream_records.h"
#include "engine/record/dvf_format.h"
#include "engine/record/dvf_reader.h"
#include "engine/record/dvf_writer.h"
#include "engine/record/tests/dvf_test_support.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "engine/render/video_render.h"
#include "platform/audio/memory_device.h"
#include "platform/net/socket.h"
#include "platform/win/tick_count.h"
#include "testing/media/drawn_numbers.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "engine/clouddevice/tests/cloud_test_support.h"
#include "engine/protocol/result_codes.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"
#include "testing/sim/recorder/sim_recorder.h"
#include "testing/sim/stream_port.h"

namespace vantor {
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

std::vector<sim::SimFrame> ClipFrames(test_media::VideoCodec codec, int count, int first_number) {
  test_media::ClipOptions options;
  options.codec = codec;
  options.width = kWidth;
  options.height = kHeight;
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
  script.profile.device_type = 0;  // a recorder
  script.cameras = 4;               // numbered from 1
  script.frames = std::move(frames);
  return script;
}

std::vector<int> Numbers(int first, int last) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

struct Message {
  unsigned message;
  std::intptr_t lparam;
};

class StreamClientTest : public ::testing::Test {
 protected:
  StreamClientTest() : window_({2 * kWidth + 4, kHeight + 2}), render_(&window_, 0x0A0A0A) {
    render_.SetPaneCount(2);
    EXPECT_EQ(render_.CreateAllSurfaces(), 0);
  }

  // `client`'s stream ends lost: the client stops, and its one message is the loss (lParam 1).
  void ExpectLostOnce(CStreamClient& client) {
    ASSERT_TRUE(WaitFor([&] { return CountOf(WM_STREAM_LOST) > 0; }));
    EXPECT_TRUE(client.IsLost());
    EXPECT_EQ(client.state.load(), CStreamClient::kStateStopped);
    client.Stop();
    const auto seen = Messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_STREAM_LOST);
    EXPECT_EQ(seen[0].lparam, 1);
  }

  // Every client times a silence by the test's clock, which moves only when a test says so.
  template <typename Client = CStreamClient, typename... Args>
  std::unique_ptr<Client> Make(int screen, Args&&... args) {
    auto client = std::make_unique<Client>(&render_, std::forward<Args>(args)..., screen, false);
    client->SetClock(&clock_);
    client->SetNotify([this](unsigned m, std::uintptr_t, std::intptr_t l) {
      std::lock_guard lock(mutex_);
      messages_.push_back({m, l});
    });
    client->SetMessageBox([this](const std::string& text, const std::string&) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(text);
    });
    return client;
  }

  std::vector<Message> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  void ClearMessages() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  std::size_t CountOf(unsigned message) {
    std::size_t n = 0;
    for (const auto& m : Messages()) n += m.message == message;
    return n;
  }

  std::vector<int> WatchNumbers(int last, int screen = 0, milliseconds timeout = milliseconds(30000)) {
    return window_.WatchNumbers(
        render_.PaneRect(screen),
        [last](const std::vector<int>& drawn) { return !drawn.empty() && drawn.back() == last; },
        timeout);
  }

  platform::win::VirtualTickClock clock_;
  test_media::NumberedPictureTarget window_;
  engine::CVideoRender render_;
  std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<std::string> boxes_;
};

// ---- Live over TCP -------------------------------------------------------------------------

TEST_F(StreamClientTest, LiveOverTcpDrawsEveryFrameInOrder) {
  struct Case {
    test_media::VideoCodec codec;
    std::uint8_t codec_byte;
    std::uint8_t version;  // 103: 16-byte frame headers
    sim::Chunking chunking;
    int first;
  } cases[] = {
      {test_media::VideoCodec::kH264, 1, 104, sim::Chunking::kHalfFrames, 100},
      {test_media::VideoCodec::kMpeg4, 0, 103, sim::Chunking::kSplitHeaders, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.version));
    auto script = Script(ClipFrames(c.codec, 40, c.first), c.version, c.codec_byte);
    script.chunking = c.chunking;
    sim::StreamPortSim device(script);
    window_.Clear();
    auto client = Make(0);
    ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 2, 0), 1);
    // Burst sending fills the ring: the receiver waits for room rather than losing frames.
    EXPECT_EQ(WatchNumbers(c.first + 39), Numbers(c.first, c.first + 39));
    const auto requests = device.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].camera, 3);  // channel 2 is the third camera
    EXPECT_EQ(requests[0].stream_index, 0);
    client->Stop();
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(client->IsLost());
  }
}

// The description is read by its own size: frame bytes that arrive in the same segment stay for
// the cutter (a larger read would swallow them and put the stream out of step).
TEST_F(StreamClientTest, FramesRightBehindTheDescriptionAreKept) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 10, 50));
  script.chunking = sim::Chunking::kWholeFrames;
  sim::StreamPortSim device(script);
  auto client = Make(0);
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
  EXPECT_EQ(WatchNumbers(59), Numbers(50, 59));
  client->Stop();
}

TEST_F(StreamClientTest, ClosedOrBrokenStreamPostsLostOnce) {
  struct Case {
    const char* what;
    sim::Ending ending;
    std::int64_t lying_length;  // -1: honest
  } cases[] = {
      {"closed", sim::Ending::kFin, -1},
      {"reset", sim::Ending::kReset, -1},
      {"frame larger than a slot", sim::Ending::kHold, 0x60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    auto frames = ClipFrames(test_media::VideoCodec::kH264, 5, 0);
    if (c.lying_length >= 0) frames.back().declared_length = c.lying_length;
    auto script = Script(frames);
    script.ending = c.ending;
    sim::StreamPortSim device(script);
    auto client = Make(1);
    ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
    ExpectLostOnce(*client);
  }
}

TEST_F(StreamClientTest, RefusedConnectionOrDescriptionFailsTheOpen) {
  auto client = Make(0);
  {
    // A port nobody listens on.
    platform::net::Socket probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    ::getsockname(probe.fd(), reinterpret_cast<sockaddr*>(&any), &len);
    EXPECT_EQ(client->OpenTcpStream("127.0.0.1", ntohs(any.sin_port), 0, 0), 0);
  }
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "连接服务器失败！");
  }
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 2, 0));
  script.refuse_request = true;
  sim::StreamPortSim device(script);
  EXPECT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 0);
  EXPECT_FALSE(client->IsRunning());
}

TEST_F(StreamClientTest, PauseAndOneFrameHoldThePicture) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 30, 0));
  script.pacing = sim::Pacing::kTimeStamps;
  sim::StreamPortSim device(script);
  auto client = Make(0);
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return client->FramesDrawn() >= 3; }));
  client->state = CStreamClient::kStatePaused;
  // The player may be inside one pass; after it nothing more is drawn while paused.
  ASSERT_TRUE(device.WaitFramesSent(12, milliseconds(10000)));
  const auto held = client->FramesDrawn();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LE(client->FramesDrawn(), held + 1);
  const auto before = client->FramesDrawn();
  client->state = CStreamClient::kStateOneFrame;
  ASSERT_TRUE(WaitFor([&] { return client->state.load() == CStreamClient::kStatePaused; }));
  EXPECT_EQ(client->FramesDrawn(), before + 1);
  client->state = CStreamClient::kStatePlaying;
  EXPECT_FALSE(WatchNumbers(29).empty());
  client->Stop();
}

// A snapshot copies the last picture under the player's lock while the player goes on: every
// copy is one whole picture of the stream, read back by its number, and numbers never go back.
TEST_F(StreamClientTest, CopiedPicturesAreWholeWhileThePlayerRuns) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 60, 500));
  script.pacing = sim::Pacing::kTimeStamps;
  sim::StreamPortSim device(script);
  auto client = Make(0);
  EXPECT_FALSE(client->CopyPicture());
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
  int last = 0;
  int copies = 0;
  ASSERT_TRUE(WaitFor([&] {
    const auto copy = client->CopyPicture();
    if (!copy) return false;
    EXPECT_EQ(copy->width, kWidth);
    EXPECT_EQ(copy->height, kHeight);
    const auto number = test_media::ReadFrameNumberYuy2(copy->yuy2.data(), copy->width, copy->height);
    EXPECT_TRUE(number.has_value());
    if (!number) return true;
    EXPECT_GE(*number, last);
    last = *number;
    ++copies;
    return last == 559;
  }));
  EXPECT_GT(copies, 1);
  client->Stop();
  EXPECT_FALSE(client->CopyPicture());
}

// The time stamp shows on the screen and on a snapshot, and never gets into the decoder's own
// pictures (the next ones are predicted from them): the snapshot differs from the same frame
// decoded apart only inside the stamp's cells, and the screen shows the stamp's ink there.
TEST_F(StreamClientTest, TheTimeStampShowsOnScreenAndSnapshotAndStaysOffTheDecodersPictures) {
  const auto frames = ClipFrames(test_media::VideoCodec::kH264, 20, 700);
  auto script = Script(frames);
  script.pacing = sim::Pacing::kTimeStamps;
  sim::StreamPortSim device(script);
  auto client = Make(0);
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
  ASSERT_FALSE(WatchNumbers(719).empty());
  const auto copy = client->CopyPicture();
  const QImage shown = window_.Snapshot(render_.PaneRect(0));
  client->Stop();
  ASSERT_TRUE(copy);
  ASSERT_EQ(test_media::ReadFrameNumberYuy2(copy->yuy2.data(), kWidth, kHeight), 719);

  auto decoder = engine::CreateVideoDecoder(1);
  ASSERT_TRUE(decoder->InitDecode(kWidth, kHeight));
  std::uint8_t* apart = nullptr;
  for (const auto& f : frames) {
    decoder->DecodeFrame(f.payload.data(), static_cast<int>(f.payload.size()), &apart);
  }
  ASSERT_NE(apart, nullptr);
  // Cells of the stamp: 12 rows from row 10, from 200 pixels left of the right edge on.
  auto in_stamp = [](int x, int y) { return y >= 10 && y < 22 && x >= kWidth - 200; };
  int changed = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 2;
      if (copy->yuy2[at] == apart[at]) continue;
      ASSERT_TRUE(in_stamp(x, y)) << "luma changed at " << x << "," << y;
      ++changed;
    }
  }
  EXPECT_GT(changed, 100);
  // The pane shrinks the picture: each of its pixels over the stamp is held against the mean
  // grey of the picture beneath it, with the stamp and without; where the two differ, the
  // screen must mostly be nearer the stamped one (the pane's filter reaches past the mean).
  auto mean_grey = [](const std::uint8_t* yuy2, int x0, int x1, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) sum += yuy2[(static_cast<std::size_t>(y) * kWidth + x) * 2];
    }
    return (sum / ((x1 - x0) * (y1 - y0)) - 16) * 255.0 / 219;
  };
  int telling = 0;
  int stamped_shown = 0;
  for (int sy = 0; sy < shown.height(); ++sy) {
    for (int sx = 0; sx < shown.width(); ++sx) {
      const int x0 = sx * kWidth / shown.width(), x1 = std::max(x0 + 1, (sx + 1) * kWidth / shown.width());
      const int y0 = sy * kHeight / shown.height(), y1 = std::max(y0 + 1, (sy + 1) * kHeight / shown.height());
      if (!in_stamp(x0, y0) || !in_stamp(x1 - 1, y1 - 1)) continue;
      const double stamped = mean_grey(copy->yuy2.data(), x0, x1, y0, y1);
      const double plain = mean_grey(apart, x0, x1, y0, y1);
      if (std::abs(stamped - plain) < 60) continue;
      ++telling;
      const int grey = qGray(shown.pixel(sx, sy));
      stamped_shown += std::abs(grey - stamped) < std::abs(grey - plain);
    }
  }
  EXPECT_GT(telling, 20);
  EXPECT_GE(stamped_shown, telling * 3 / 4);
}

// Only the listened screen plays sound, each coding read by the payload's length.
TEST_F(StreamClientTest, OnlyTheListenedScreenPlaysItsSound) {
  auto sound = std::make_shared<platform::audio::MemoryAudioDevice>();
  CWaveAudio voice_player(sound);
  ASSERT_TRUE(voice_player.OpenPlayback(CWaveAudio::kPcm16));
  CWaveAudio g711_player(sound);
  ASSERT_TRUE(g711_player.OpenPlayback(CWaveAudio::kPcm16Declared8000));
  platform::audio::MemoryWaveOut* g711_card = sound->output(1);
  g711_card->PlayAsWritten();
  sound->output(0)->PlayAsWritten();
  CHiVoiceDecoder voice_decoder;
  ControlAudio audio;
  audio.voice_player = &voice_player;
  audio.alaw_player = &g711_player;
  audio.voice_decoder = &voice_decoder;
  g_ListenScreen = 1;
  struct Unlisten {
    ~Unlisten() { g_ListenScreen = -1; }
  } unlisten;

  // A-law frames of 2,500 bytes: neither six nor seven whole 1,024-byte blocks.
  auto script = Script(sim::InterleaveAudio(ClipFrames(test_media::VideoCodec::kH264, 11, 0), 2,
                                            sim::AlawAudioFrame(0, 2500)));
  script.profile.device_type = 63;
  sim::StreamPortSim device(script);
  auto other = Make(0);
  other->SetAudio(&audio);
  ASSERT_EQ(other->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
  ASSERT_EQ(WatchNumbers(10, 0).back(), 10);
  other->Stop();
  EXPECT_TRUE(g711_card->played().empty());

  auto listened = Make(1);
  listened->SetAudio(&audio);
  ASSERT_EQ(listened->OpenTcpStream("127.0.0.1", device.port(), 0, 0), 1);
  ASSERT_EQ(WatchNumbers(10, 1).back(), 10);
  listened->Stop();
  EXPECT_EQ(g711_card->played().size(), 5u * 2 * 2500);
}

// A peer that goes quiet in the middle of a frame holds the receiver in recv: Stop wakes it by
// shutting the socket down and joins both threads within 2 s.
TEST_F(StreamClientTest, StopEndsWithinTwoSecondsAgainstAPeerQuietMidFrame) {
  const auto frames = ClipFrames(test_media::VideoCodec::kH264, 2, 0);
  platform::net::Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  socklen_t len = sizeof at;
  ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&at), &len);
  std::thread peer([&] {
    platform::net::Socket link(::accept(listener.fd(), nullptr, nullptr));
    std::uint8_t request[engine::protocol::kStreamRequestSize];
    if (platform::net::RecvAll(link.fd(), request, sizeof request, milliseconds(5000)) !=
        platform::net::IoStatus::kOk) {
      return;
    }
    engine::protocol::StreamDescription d;
    d.stream_version = 104;
    d.main_width = kWidth;
    d.main_height = kHeight;
    d.codec = 1;
    const auto description = engine::protocol::Encode(d);
    std::vector<std::uint8_t> bytes(description.begin(), description.end());
    for (int i = 0; i < 2; ++i) {
      engine::protocol::FrameHeader h;
      h.frame_type = frames[i].key ? 0x10 : 0;
      h.timestamp_ms = frames[i].time_stamp;
      h.payload_length = static_cast<std::uint32_t>(frames[i].payload.size());
      const auto head = engine::protocol::Encode(h);
      bytes.insert(bytes.end(), head.begin(), head.end());
      // The second frame stops halfway.
      const std::size_t part = i == 0 ? frames[i].payload.size() : frames[i].payload.size() / 2;
      bytes.insert(bytes.end(), frames[i].payload.begin(), frames[i].payload.begin() + part);
    }
    platform::net::SendAll(link.fd(), bytes.data(), bytes.size());
    // Quiet until the client goes.
    std::uint8_t sink;
    while (::recv(link.fd(), &sink, 1, 0) > 0) {
    }
  });
  auto client = Make(0);
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", ntohs(at.sin_port), 0, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return client->FramesDrawn() >= 1; }));
  const auto start = Clock::now();
  client->Stop();
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_FALSE(client->IsRunning());
  EXPECT_TRUE(Messages().empty());
  peer.join();
}

// ---- Through the relay ----------------------------------------------------------------------

constexpr const char* kDeviceId = "AB12CD34";

engine::relay::RelaySettings QuietLan() {
  // The LAN probe goes to a loopback port where nobody answers, and gives up soon.
  engine::relay::RelaySettings settings;
  settings.lan_group = "127.0.0.1";
  settings.lan_port = 9;
  settings.lan_wait = milliseconds(50);
  return settings;
}

struct RelayedRecorder {
  explicit RelayedRecorder(sim::cloud::SimUdpDeviceOptions options)
      : device(std::move(options)), server(Relay(device)) {}
  static sim::cloud::SimRelayOptions Relay(sim::cloud::SimUdpDevice& d) {
    sim::cloud::SimRelayOptions o;
    o.devices[kDeviceId] = {true, d.endpoint(), {}, {}};
    return o;
  }
  sim::cloud::SimUdpDevice device;
  sim::cloud::SimRelayServer server;
};

sim::cloud::SimUdpDeviceOptions RelayedStream(int count, int first, std::size_t foreign_every = 0) {
  sim::cloud::SimUdpDeviceOptions o;
  o.stream.frames = engine::cloud_test::ClipFrames(count, first);
  o.stream.tail = 90;  // small frames after the clip, so its last frames are judged
  o.stream.foreign_every = foreign_every;
  o.numbered_cameras = true;
  return o;
}

TEST_F(StreamClientTest, LiveThroughTheRelayDrawsEveryFrame) {
  struct Case {
    const char* what;
    std::size_t foreign_every;
  } cases[] = {
      {"clean", 0},
      // Packets of another payload type among the media are dropped; the pictures go on.
      {"foreign packets", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Clear();
    RelayedRecorder recorder(RelayedStream(15, 300, c.foreign_every));
    CRelayConnector connector(QuietLan());
    ASSERT_EQ(connector.Connect("127.0.0.2", recorder.server.port(), kDeviceId, 0, "admin", "1234"),
              engine::protocol::kResultOk);
    EXPECT_FALSE(connector.IsOnLan());
    auto client = Make(1);
    ASSERT_EQ(client->StartRelayStream(&connector, "127.0.0.2", recorder.server.port(), kDeviceId,
                                       0, 1, 1),
              1);
    EXPECT_EQ(WatchNumbers(314, 1), Numbers(300, 314));
    if (c.foreign_every > 0) {
      EXPECT_GT(client->RejectedPackets(), 0u);
    } else {
      EXPECT_EQ(client->RejectedPackets(), 0u);
    }
    EXPECT_TRUE(WaitFor([&] { return recorder.device.Log().media_starts.size() >= 10; }));
    const auto log = recorder.device.Log();
    // The stream request (kind 102, camera number, stream index) and ten start packets.
    ASSERT_EQ(log.commands.size(), 1u);
    EXPECT_EQ(sim::cloud::GetLe32(log.commands[0].data() + 6), kLiveStreamKind);
    EXPECT_EQ(log.commands[0][6 + 4], 2);
    EXPECT_EQ(sim::cloud::GetLe32(log.commands[0].data() + 6 + 8), 1u);
    ASSERT_EQ(log.media_starts.size(), 10u);
    EXPECT_EQ(sim::cloud::GetLe32(log.media_starts[0].data() + 6), 100u);
    EXPECT_EQ(log.media_starts[0][6 + 4], 2);
    EXPECT_EQ(sim::cloud::GetLe32(log.media_starts[0].data() + 6 + 12), client->OwnSsrc());
    const auto start = Clock::now();
    client->Stop();
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_TRUE(Messages().empty());
  }
}

// The local port asked for is held by another socket (another control, another program): the
// connector and the stream take another free one rather than fail or share it, and nothing of
// theirs reaches the other socket.
TEST_F(StreamClientTest, ARelayedStreamWhosePortIsTakenUsesAnother) {
  const platform::net::Socket holder = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
  const std::uint16_t port = platform::net::LocalPort(holder.fd());
  ASSERT_NE(port, 0);
  RelayedRecorder recorder(RelayedStream(15, 300));
  CRelayConnector connector(QuietLan());
  ASSERT_EQ(connector.Connect("127.0.0.2", recorder.server.port(), kDeviceId, port, "admin", "1234"),
            engine::protocol::kResultOk);
  auto client = Make(0);
  ASSERT_EQ(client->StartRelayStream(&connector, "127.0.0.2", recorder.server.port(), kDeviceId, port, 1, 1), 1);
  EXPECT_EQ(WatchNumbers(314, 0), Numbers(300, 314));
  client->Stop();
  EXPECT_TRUE(Messages().empty());
  std::uint8_t byte = 0;
  EXPECT_EQ(platform::net::RecvFrom(holder.fd(), &byte, 1, nullptr, milliseconds(0)), std::nullopt);
}

TEST(RelayConnector, ConnectFindsTheDeviceLogsInAndKeepsTheChannels) {
  struct Case {
    const char* what;
    const char* id;
    std::int8_t count_a;
    int result;
    int rows;
  } cases[] = {
      {"four cameras", kDeviceId, 4, engine::protocol::kResultOk, 4},
      {"forty cameras keep 36 rows", kDeviceId, 40, engine::protocol::kResultOk, 36},
      {"unknown to the server", "ZZ99ZZ99", 4, engine::protocol::kResultConnectFailed, 0},
      {"an ID longer than 16", "AB12CD34AB12CD34X", 4, engine::protocol::kResultConnectFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::cloud::SimUdpDeviceOptions options;
    options.count_a = c.count_a;
    RelayedRecorder recorder(options);
    CRelayConnector connector(QuietLan());
    EXPECT_EQ(connector.Connect("127.0.0.2", recorder.server.port(), c.id, 0, "admin", "1234"),
              c.result);
    engine::protocol::ChannelTable table;
    connector.GetChannelList(&table);
    EXPECT_EQ(table.count, c.rows);
    if (c.rows > 0) {
      ASSERT_EQ(recorder.device.Log().logins.size(), 1u);
      EXPECT_EQ(recorder.device.Log().logins[0].size(), 30u);
      // The lookup is the 20-byte request with the ID at 4.
      const auto requests = recorder.server.Requests();
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests[0].size(), kLookupSize);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests[0].data() + 4)), kDeviceId);
    }
  }
  CRelayConnector connector(QuietLan());
  EXPECT_EQ(connector.Connect(nullptr, 10086, kDeviceId, 0, "admin", "1234"),
            engine::protocol::kResultBadArgument);
}

// A third party that answers the lookup first, with another address, is not listened to; nor is
// a stream answer from anywhere but the device.
TEST(RelayConnector, AnswersCountOnlyFromThePeerAsked) {
  platform::net::Socket third(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(0x7F000004);  // 127.0.0.4
  ASSERT_EQ(::bind(third.fd(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  sockaddr_in decoy{};
  decoy.sin_family = AF_INET;
  decoy.sin_addr.s_addr = htonl(0x7F000005);
  decoy.sin_port = htons(4000);
  auto spoof = [&](const sockaddr_in& to, sim::cloud::Bytes datagram) {
    ::sendto(third.fd(), datagram.data(), datagram.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  };
  sim::cloud::SimUdpDevice device(sim::cloud::SimUdpDeviceOptions{});
  sim::cloud::SimRelayOptions relay = RelayedRecorder::Relay(device);
  relay.observer = [&](const sim::cloud::Bytes& request, const sockaddr_in& from) {
    if (request.size() != kLookupSize) return;
    sim::cloud::Bytes p(22, 0);
    p[0] = 'p';
    p[1] = 1;
    sim::cloud::WireAddress(p, 6, decoy);
    spoof(from, p);
    spoof(from, sim::cloud::Bytes{'g', 0, 0, 0, 6, 0});
  };
  sim::cloud::SimRelayServer server(relay);
  CRelayConnector connector(QuietLan());
  ASSERT_EQ(connector.Connect("127.0.0.2", server.port(), kDeviceId, 0, "admin", "1234"),
            engine::protocol::kResultOk);
  EXPECT_EQ(connector.Peer().sin_addr.s_addr, device.endpoint().sin_addr.s_addr);
  EXPECT_EQ(connector.Peer().sin_port, device.endpoint().sin_port);
  std::uint8_t answer[kStreamAnswerSize] = {};
  EXPECT_TRUE(connector.RequestStream(0, 1, answer, kLiveStreamKind, nullptr));
  EXPECT_EQ(answer[2], 1);  // the device's codec
}

// ---- Recorder files over TCP ---------------------------------------------------------------

class RemoteFileTest : public StreamClientTest {
 protected:
  static constexpr const char* kDay = "20261213";

  sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions options;
    options.password = "pw";
    options.files[path_] = sim::SimClipRecording(kDay, 8, 0, 0, 30, 200, 0, kWidth, kHeight);
    return options;
  }

  std::unique_ptr<CRemoteFileStreamClient> MakeFileClient(int screen = 0) {
    return Make<CRemoteFileStreamClient>(screen, path_);
  }

  const std::string path_ = sim::SimDvfPath('C', kDay, 1, 8, 0, 0);
};

TEST_F(RemoteFileTest, FilePlaysToItsEndWithOneEndMessage) {
  struct Case {
    const char* what;
    sim::SimFileMode mode;
    int last;  // the last picture drawn
  } cases[] = {
      {"whole file", sim::SimFileMode::kNormal, 229},
      // The recorder closes in the middle of frame 20: what came whole is played.
      {"closed mid-frame", sim::SimFileMode::kCloseMidFrame, 219},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    window_.Clear();
    auto options = Options();
    options.mode = c.mode;
    options.mode_frames = 20;
    sim::SimRecorder recorder(options);
    ASSERT_TRUE(recorder.listening());
    auto client = MakeFileClient(1);
    client->speed_divisor = 8;
    ASSERT_EQ(client->OpenFileStream("127.0.0.1", recorder.port() + 2, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return CountOf(WM_REMOTE_FILE_END) > 0; }, milliseconds(20000)));
    EXPECT_EQ(window_.Numbers(render_.PaneRect(1)), Numbers(200, c.last));
    EXPECT_EQ(client->state.load(), CStreamClient::kStateStopped);
    // Nothing more comes after the end.
    std::this_thread::sleep_for(milliseconds(100));
    client->Stop();
    const auto seen = Messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_REMOTE_FILE_END);
    EXPECT_EQ(seen[0].lparam, 1);
    const auto requests = recorder.FileRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, path_);
    EXPECT_EQ(requests[0].channel, 2);  // the number of the path's "camera 02" folder
    EXPECT_EQ(requests[0].offset_ms, 0);
  }
}

TEST_F(RemoteFileTest, PathsLongerThanTheRequestAreCutAndUnknownFilesFail) {
  sim::SimRecorder recorder(Options());
  const std::string long_path = "C:\\DVRfiles\\" + std::string(80, 'x') + ".dvf";
  auto client = Make<CRemoteFileStreamClient>(0, long_path);
  // The recorder has no such file and closes before the description.
  EXPECT_EQ(client->OpenFileStream("127.0.0.1", recorder.port() + 2, 0), 0);
  ASSERT_TRUE(recorder.WaitRequests(1, milliseconds(5000)));
  const auto requests = recorder.FileRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, long_path.substr(0, 64));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RemoteFileTest, PauseOneFrameAndStopAgainstAStalledRecorder) {
  auto options = Options();
  options.mode = sim::SimFileMode::kStall;
  options.mode_frames = 10;
  sim::SimRecorder recorder(options);
  auto client = MakeFileClient();
  ASSERT_EQ(client->OpenFileStream("127.0.0.1", recorder.port() + 2, 1), 1);
  ASSERT_TRUE(WaitFor([&] { return client->FramesDrawn() >= 2; }));
  client->state = CStreamClient::kStatePaused;
  std::this_thread::sleep_for(milliseconds(100));  // a pass under way ends
  const auto held = client->FramesDrawn();
  client->state = CStreamClient::kStateOneFrame;
  ASSERT_TRUE(WaitFor([&] { return client->state.load() == CStreamClient::kStatePaused; }));
  EXPECT_EQ(client->FramesDrawn(), held + 1);
  client->state = CStreamClient::kStatePlaying;
  EXPECT_EQ(WatchNumbers(209).back(), 209);
  // Then the recorder goes quiet: Stop still ends everything at once.
  const auto start = Clock::now();
  client->Stop();
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_TRUE(Messages().empty());
}

// A recorder that stops sending without closing (stalled, or the network between gone) loses
// the stream once nothing arrived for 10 s, live or a recorder file alike: told once (1724), and
// never as the end of a file.
TEST_F(RemoteFileTest, ATcpStreamSilentForTenSecondsIsLost) {
  auto live_script = Script(ClipFrames(test_media::VideoCodec::kH264, 20, 100));
  live_script.stall_after = 10;
  sim::StreamPortSim camera(live_script);
  auto options = Options();
  options.mode = sim::SimFileMode::kStall;
  options.mode_frames = 10;
  sim::SimRecorder recorder(options);
  struct Case {
    const char* what;
    bool file;
    int last;  // the last picture before the stall
  } cases[] = {{"live", false, 109}, {"recorder file", true, 209}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    window_.Clear();
    std::unique_ptr<CStreamClient> client;
    if (c.file) {
      auto file = MakeFileClient(1);
      ASSERT_EQ(file->OpenFileStream("127.0.0.1", recorder.port() + 2, 1), 1);
      client = std::move(file);
    } else {
      client = Make(1);
      ASSERT_EQ(client->OpenTcpStream("127.0.0.1", camera.port(), 0, 0), 1);
    }
    // Every byte before the stall is in once its last picture shows.
    ASSERT_EQ(WatchNumbers(c.last, 1).back(), c.last);
    clock_.Advance(9999);
    // A receiver looks at the clock every 200 ms: one whole look finds no silence yet.
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_FALSE(client->IsLost());
    EXPECT_EQ(CountOf(WM_STREAM_LOST), 0u);
    clock_.Advance(1);
    ExpectLostOnce(*client);
  }
}

// ---- Recording -----------------------------------------------------------------------------

std::filesystem::path TestFolder(const char* what) {
  auto folder = std::filesystem::temp_directory_path() /
                ("vantor-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

struct ReadBack {
  int video = 0;
  int audio = 0;
  bool first_is_key = false;
  bool clean_end = false;
};

// Every frame of a recording through the project's .dvf reader.
ReadBack ReadRecording(const std::filesystem::path& path) {
  ReadBack back;
  engine::record::DvfReader reader;
  if (!reader.Open(engine::record::OpenFileSource(path.string()))) return back;
  engine::protocol::FrameHeader h;
  std::vector<std::uint8_t> payload;
  for (;;) {
    const auto next = reader.NextFrame(&h, &payload);
    if (next != engine::record::DvfReader::Next::kFrame) {
      back.clean_end = next == engine::record::DvfReader::Next::kEnd;
      return back;
    }
    if (engine::protocol::IsVideoFrame(h)) {
      if (back.video++ == 0) back.first_is_key = engine::protocol::IsKeyFrame(h);
    } else {
      ++back.audio;
    }
  }
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

class RecordingTest : public StreamClientTest {
 protected:
  RecordingTest()
      : root_(TestFolder("rec")), config_(root_ / "config") {
    std::filesystem::create_directories(root_ / "config");
    config_.WriteStringAnsi("drives", "c", (root_ / "c").string());
    drives_ = std::make_shared<CRecordDrives>(&config_);
  }
  ~RecordingTest() override { std::filesystem::remove_all(root_); }

  std::unique_ptr<CStreamClient> MakeRecordingClient(std::atomic<int>* minute) {
    auto client = Make(0);
    auto second = std::make_shared<std::atomic<int>>(0);
    client->SetRecordFactory(ControlRecordFiles(drives_, [second] {
      return engine::protocol::DateTime{2026, 12, 13, 8, 31, second->fetch_add(1) % 60};
    }));
    client->SetLocalMinute([minute] { return minute->load(); });
    client->SetServerName("dvr1");
    client->SetConfig(&config_);
    EXPECT_TRUE(client->SetRecordFolder("c:\\DVF Media"));
    return client;
  }

  // The folder of a camera's live recordings, by its number from 1 (as the request carries it).
  std::filesystem::path CameraFolder(int number) {
    char camera[16];
    std::snprintf(camera, sizeof camera, "camera %02d", number);
    return root_ / "c" / "DVF Media" / "dvr1" / "20261213" / camera / "Realtime file";
  }

  std::filesystem::path root_;
  CConfigFile config_;
  std::shared_ptr<CRecordDrives> drives_;
};

TEST_F(RecordingTest, LiveRecordingGoesIntoTheDriveMapAndChangesFilesAtTheHour) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 40, 0));
  script.pacing = sim::Pacing::kTimeStamps;
  script.stall_after = 0;  // nothing before the recording is on
  sim::StreamPortSim device(script);
  std::atomic<int> minute{30};
  auto client = MakeRecordingClient(&minute);
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 2, 0), 1);
  ASSERT_TRUE(client->StartRecord());
  device.Resume();
  EXPECT_TRUE(client->IsRecording());
  // The recording is named by the camera number the request carried, as the tree shows it.
  ASSERT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(device.requests()[0].camera, 3);
  EXPECT_EQ(client->GetRecordFolder(), CameraFolder(3).string());
  ASSERT_TRUE(WaitFor([&] { return client->FramesDrawn() >= 12; }));
  minute = 0;  // the next key frame starts a new file, once
  EXPECT_EQ(WatchNumbers(39).back(), 39);
  client->Stop();
  EXPECT_FALSE(client->IsRecording());
  const auto files = FilesIn(CameraFolder(3));
  ASSERT_EQ(files.size(), 2u);
  int video = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    EXPECT_TRUE(IsRecordingFileName(f.filename().string()));
    EXPECT_EQ(f.filename().string().substr(15, 3), "-03");
    const auto back = ReadRecording(f);
    EXPECT_TRUE(back.clean_end);
    EXPECT_TRUE(back.first_is_key);
    EXPECT_GT(back.video, 0);
    video += back.video;
  }
  // From the first key frame on, every picture is in one of the two files.
  EXPECT_EQ(video, 40);
  std::string listed;
  EXPECT_TRUE(config_.ReadString("recordserver", "dvr1", &listed));
  EXPECT_EQ(listed, "Cam 03;");
}

// A stop before the first key frame still stops: no frame goes into the file afterwards.
TEST_F(RecordingTest, StopBeforeTheFirstKeyFrameEndsTheRecording) {
  auto frames = ClipFrames(test_media::VideoCodec::kH264, 20, 0);
  // The stream joins between key frames: three pictures before the next key frame.
  frames.erase(frames.begin(), frames.begin() + 2);
  auto script = Script(frames);
  script.stall_after = 3;
  sim::StreamPortSim device(script);
  std::atomic<int> minute{30};
  auto client = MakeRecordingClient(&minute);
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 1, 0), 1);
  ASSERT_TRUE(client->StartRecord());
  ASSERT_TRUE(device.WaitFramesSent(3, milliseconds(10000)));
  client->StopRecord();
  EXPECT_FALSE(client->IsRecording());
  EXPECT_TRUE(client->GetRecordFolder().empty());
  device.Resume();
  EXPECT_EQ(WatchNumbers(19).back(), 19);
  client->Stop();
  const auto files = FilesIn(CameraFolder(2));
  ASSERT_EQ(files.size(), 1u);
  const auto back = ReadRecording(files[0]);
  EXPECT_TRUE(back.clean_end);
  EXPECT_EQ(back.video, 0);
}

// A second start while frames go into the first file closes that file whole and records on in
// a new one; a long record folder is kept whole, never cut.
TEST_F(RecordingTest, RestartedRecordingLeavesTwoWholeFilesUnderALongFolder) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 40, 0));
  script.pacing = sim::Pacing::kTimeStamps;
  script.stall_after = 0;
  sim::StreamPortSim device(script);
  std::atomic<int> minute{30};
  auto client = MakeRecordingClient(&minute);
  const std::string deep(120, 'd');
  ASSERT_TRUE(client->SetRecordFolder("c:\\" + deep + "\\DVF Media"));
  ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 3, 0), 1);
  ASSERT_TRUE(client->StartRecord());
  device.Resume();
  ASSERT_TRUE(WaitFor([&] { return client->FramesDrawn() >= 12; }));
  ASSERT_TRUE(client->StartRecord());
  EXPECT_EQ(WatchNumbers(39).back(), 39);
  client->Stop();
  const auto folder = root_ / "c" / deep / "DVF Media" / "dvr1" / "20261213" / "camera 04" /
                      "Realtime file";
  const auto files = FilesIn(folder);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    const auto back = ReadRecording(f);
    EXPECT_TRUE(back.clean_end);
    EXPECT_TRUE(back.first_is_key);
    EXPECT_GT(back.video, 0);
  }
}

TEST_F(RecordingTest, RecordFoldersOutsideTheDriveMapAreRefused) {
  auto script = Script(ClipFrames(test_media::VideoCodec::kH264, 5, 0));
  sim::StreamPortSim device(script);
  std::atomic<int> minute{30};
  for (const char* folder : {"q:\\DVF Media", "c:\\..\\escape", "DVF Media"}) {
    SCOPED_TRACE(folder);
    auto client = MakeRecordingClient(&minute);
    ASSERT_TRUE(client->SetRecordFolder(folder));
    ASSERT_EQ(client->OpenTcpStream("127.0.0.1", device.port(), 1, 0), 1);
    EXPECT_FALSE(client->StartRecord());
    EXPECT_FALSE(client->IsRecording());
    client->Stop();
  }
  std::lock_guard lock(mutex_);
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0], "创建录像文件失败！");
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
}

TEST(RecordingNames, OnlyTheWritersNamesAreRecordings) {
  struct Case {
    const char* name;
    bool recording;
  } cases[] = {
      {"20261213-083137-03.dvf", true},   {"20261213-083137-03_1.dvf", true},
      {"20261213-083137-03_12.dvf", true}, {"20261213-083137-3.dvf", false},
      {"20261213-083137-03_.dvf", false},  {"20261213-083137-03.avi", false},
      {"notes.txt", false},                {"19991213-083137-03.dvf", false},
      {"20261213-083137-03_x.dvf", false}, {"20261213_083137-03.dvf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRecordingFileName(c.name), c.recording) << c.name;
}

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() : root_(TestFolder("store")), config_(root_ / "config") {
    std::filesystem::create_directories(root_ / "config");
    config_.WriteStringAnsi("drives", "c", (root_ / "c").string());
    config_.WriteStringAnsi("drives", "d", (root_ / "d").string());
    config_.WriteStringAnsi("record", "reservespace", "c:\\500M;d:\\1G;");
    config_.WriteStringAnsi("record", "recorddrive", "c:\\;d:\\;");
    config_.WriteStringAnsi("setting", "freespace", "1");
    drives_ = std::make_shared<CRecordDrives>(&config_);
    manager_ = std::make_unique<CStorageManager>(&config_, drives_);
    manager_->SetMessageBox([this](const std::string& text, const std::string&) {
      boxes_.push_back(text);
    });
    manager_->SetFreeSpaceProbe([this](char drive) -> std::optional<std::uint64_t> {
      if (drive == 'c') return free_c_(); 
      if (drive == 'd') return free_d_;
      return std::nullopt;
    });
    manager_->SetRecordingFiles(recordings_);
    manager_->LoadDrives();
  }
  ~StorageTest() override { std::filesystem::remove_all(root_); }

  std::filesystem::path Touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }
  // A recording of the control's writer on drive c, begun at `when` and being written.
  std::unique_ptr<CDvfWriter> Writing(int camera, int kind, engine::protocol::DateTime when,
                                      std::shared_ptr<engine::record::DvfFileSystem> files = {}) {
    auto writer = std::make_unique<CDvfWriter>(0, camera, "dvr1", (root_ / "c" / "DVF Media").string(),
                                               kind, [when] { return when; }, room_, recordings_,
                                               std::move(files));
    EXPECT_TRUE(writer->Create());
    return writer;
  }

  std::filesystem::path root_;
  CConfigFile config_;
  std::shared_ptr<CRecordDrives> drives_;
  std::unique_ptr<CStorageManager> manager_;
  std::function<std::uint64_t()> free_c_ = [] { return 0; };
  std::uint64_t free_d_ = 0;
  std::vector<std::string> boxes_;
  std::shared_ptr<CRecordRoom> room_ = std::make_shared<CRecordRoom>();
  std::shared_ptr<CRecordingFiles> recordings_ = std::make_shared<CRecordingFiles>();
};

TEST_F(StorageTest, RoomIsMoreThanTheReservePlusTen) {
  int reserve = 0;
  ASSERT_TRUE(manager_->GetReserve('c', &reserve));
  EXPECT_EQ(reserve, 500);
  for (auto [free, room] : {std::pair{510, false}, std::pair{511, true}}) {
    free_c_ = [free = free] { return free; };
    EXPECT_EQ(manager_->HasRoom('c', 500), room) << free;
  }
}

TEST_F(StorageTest, RecordingMovesToAChosenDriveWithRoom) {
  free_d_ = 2000;
  std::string folder;
  EXPECT_TRUE(manager_->ChooseRecordFolder('c', &folder));
  EXPECT_EQ(folder, "d:\\DVF Media");
  std::string saved;
  EXPECT_TRUE(config_.ReadString("record", "reocrdsavedir", &saved));
  EXPECT_EQ(saved, folder);
  free_c_ = [] { return 600; };
  EXPECT_FALSE(manager_->ChooseRecordFolder('c', &folder));  // c has room again
}

// Only recordings go, oldest camera folder first, and only what may go: foreign files, a link to
// a folder outside, the file being written and folders that are not the recorder tree's stay.
TEST_F(StorageTest, FreeSpaceDeletesOnlyTheOldestRecordings) {
  const auto media = root_ / "c" / "DVF Media";
  const auto day1 = media / "dvr1" / "20250101";
  const auto oldest_a = Touch(day1 / "camera 01" / "Realtime file" / "20250101-080000-01.dvf");
  const auto oldest_b = Touch(day1 / "camera 01" / "Realtime file" / "20250101-080000-01_1.dvf");
  const auto foreign = Touch(day1 / "camera 01" / "Realtime file" / "notes.txt");
  // Camera 02's only file is being written: its folder is the oldest, and passed over.
  const auto writer = Writing(2, kRecordRemoteFile, {2025, 1, 1, 7, 0, 0});
  const std::filesystem::path writing = writer->Path();
  ASSERT_EQ(writing, day1 / "camera 02" / "Remote file" / "20250101-070000-02.dvf");
  const auto not_camera = Touch(day1 / "others" / "20250101-060000-01.dvf");
  const auto second = Touch(media / "dvr2" / "20250102" / "camera 01" / "20250102-080000-01.dvf");
  const auto newest = Touch(media / "dvr2" / "20250103" / "camera 01" / "20250103-080000-01.dvf");
  const auto outside = Touch(root_ / "outside" / "20241231-000000-03.dvf");
  std::filesystem::create_directories(media / "dvr1" / "20241231");
  std::filesystem::create_directory_symlink(root_ / "outside", media / "dvr1" / "20241231" / "camera 03");
  const auto loose = Touch(media / "foreign.txt");
  // c has room once the second-oldest camera folder is gone.
  free_c_ = [&] { return std::filesystem::exists(second) ? 0 : 1000; };

  char drive = 0;
  ASSERT_TRUE(manager_->FreeSpace(&drive));
  EXPECT_EQ(drive, 'c');
  EXPECT_FALSE(std::filesystem::exists(oldest_a));
  EXPECT_FALSE(std::filesystem::exists(oldest_b));
  EXPECT_FALSE(std::filesystem::exists(second));
  // Emptied folders went; the ones still holding something stayed.
  EXPECT_FALSE(std::filesystem::exists(media / "dvr2" / "20250102"));
  EXPECT_TRUE(std::filesystem::exists(media / "dvr2"));
  for (const auto& kept : {foreign, writing, not_camera, newest, outside, loose}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(media / "dvr1" / "20241231" / "camera 03"));
  EXPECT_TRUE(boxes_.empty());
}

// The check asks for the files being written when it deletes, not before it runs: a file that
// a recording begins meanwhile (here at the hour, while the first folder is deleted) stays, and
// the older recordings beside it go.
TEST_F(StorageTest, AFileBegunDuringTheCheckIsNeverDeleted) {
  const auto media = root_ / "c" / "DVF Media" / "dvr1";
  const auto oldest = Touch(media / "20250101" / "camera 01" / "Realtime file" / "20250101-080000-01.dvf");
  const auto older = Touch(media / "20250102" / "camera 01" / "Realtime file" / "20250102-080000-01.dvf");
  std::unique_ptr<CDvfWriter> writer;
  free_c_ = [&]() -> std::uint64_t {
    if (std::filesystem::exists(oldest)) return 0;
    if (!writer) writer = Writing(1, kRecordLive, {2025, 1, 2, 9, 0, 0});
    return std::filesystem::exists(older) ? 0 : 1000;
  };
  const StorageVerdict verdict = manager_->Check('c');
  EXPECT_EQ(verdict.kind, StorageVerdict::Kind::kRoom);
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_FALSE(std::filesystem::exists(older));
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Path(),
            (media / "20250102" / "camera 01" / "Realtime file" / "20250102-090000-01.dvf").string());
  EXPECT_TRUE(std::filesystem::exists(writer->Path()));
}

// After a full disk closed a recording's file, a new file that cannot be begun either (room was
// reported, but the disk filled again) leaves the recording on the closed file: the check keeps
// it, and no other.
TEST_F(StorageTest, AFileClosedByAFullDiskStaysTheRecordingsOwn) {
  const auto stale =
      Touch(root_ / "c" / "DVF Media" / "dvr1" / "20250101" / "camera 02" / "20250101-080000-02.dvf");
  auto disk = std::make_shared<dvf_test::FullDisk>(engine::record::kDvfHeaderSize + 2 * 118 + 40);
  const auto writer = Writing(1, kRecordLive, {2025, 1, 1, 9, 0, 0}, disk);
  const std::string first = writer->Path();
  auto frame = [](std::uint32_t timestamp, bool key) {
    dvf_test::Frame f;
    f.type = key ? 0x10 : 0x20;
    f.timestamp = timestamp;
    f.payload.assign(100, 1);
    return dvf_test::Long(f);
  };
  writer->UpdateHeader();
  for (std::uint32_t i = 0; i < 10 && !writer->Waiting(); ++i) {
    const auto bytes = frame(i * 40, i == 0);
    ASSERT_TRUE(writer->WriteFrame(bytes.data(), bytes.size(), 104));
  }
  ASSERT_TRUE(writer->Waiting());
  room_->Announce();
  const auto key = frame(400, true);
  ASSERT_TRUE(writer->WriteFrame(key.data(), key.size(), 104));
  ASSERT_TRUE(writer->Waiting()) << "the new file could not be begun";
  EXPECT_EQ(writer->Path(), first);
  char drive = 0;
  EXPECT_FALSE(manager_->FreeSpace(&drive));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(first));
}

TEST_F(StorageTest, WithoutRoomAnywhereRecordingStays) {
  const auto writer = Writing(1, 0, {2025, 1, 1, 8, 0, 0});
  const std::filesystem::path writing = writer->Path();
  ASSERT_EQ(writing,
            root_ / "c" / "DVF Media" / "dvr1" / "20250101" / "camera 01" / "20250101-080000-01.dvf");
  const auto foreign = Touch(root_ / "d" / "DVF Media" / "keep.txt");
  std::string folder = "unchanged";
  EXPECT_FALSE(manager_->ChooseRecordFolder('c', &folder));
  EXPECT_EQ(folder, "unchanged");
  EXPECT_TRUE(std::filesystem::exists(writing));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("没有多余的空间可以释放"), std::string::npos);
  // Asked to free space by hand instead: the other message, nothing deleted.
  config_.WriteStringAnsi("setting", "freespace", "0");
  EXPECT_FALSE(manager_->ChooseRecordFolder('c', &folder));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_NE(boxes_[1].find("磁盘空间不足"), std::string::npos);
}

// A recorder file through the relay: kind 103 with the path, then command 13 with it, twice;
// a key frame lost once is asked for again with the file's own resend (106, the sender's SSRC).
TEST_F(RemoteFileTest, FileThroughTheRelayPlaysEveryFrame) {
  auto options = RelayedStream(15, 500);
  options.stream.piece = 60;  // frames of many fragments
  std::uint32_t sequence = options.stream.first_sequence;
  for (int f = 0; f < 5; ++f) {
    sim::cloud::Fragment(options.stream.frames[f], &sequence, options.stream.piece, 0);
  }
  options.stream.drop_once = {sequence + 1};  // the second fragment of the second key frame
  RelayedRecorder recorder(options);
  CRelayConnector connector(QuietLan());
  ASSERT_EQ(connector.Connect("127.0.0.2", recorder.server.port(), kDeviceId, 0, "admin", "1234"),
            engine::protocol::kResultOk);
  auto client = MakeFileClient(1);
  ASSERT_EQ(client->StartRelayStream(&connector, "127.0.0.2", recorder.server.port(), kDeviceId,
                                     0, 1, 0),
            1);
  EXPECT_EQ(WatchNumbers(514, 1), Numbers(500, 514));
  ASSERT_TRUE(recorder.device.WaitForResends(1, milliseconds(5000)));
  EXPECT_TRUE(WaitFor([&] { return recorder.device.Log().file_starts.size() >= 2; }));
  const auto log = recorder.device.Log();
  ASSERT_EQ(log.commands.size(), 1u);
  EXPECT_EQ(sim::cloud::GetLe32(log.commands[0].data() + 6), kFileStreamKind);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.commands[0].data() + 6 + 16)), path_);
  EXPECT_TRUE(log.media_starts.empty());
  ASSERT_EQ(log.file_starts.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.file_starts[0].data() + 6 + 16)), path_);
  EXPECT_EQ(log.commands[0][6 + 4], 2);  // "camera 02"
  EXPECT_EQ(log.file_starts[0][6 + 4], 2);
  EXPECT_EQ(log.resends[0][6 + 4], 2);
  EXPECT_EQ(sim::cloud::GetLe32(log.file_starts[0].data() + 6 + 12), client->OwnSsrc());
  EXPECT_EQ(sim::cloud::GetLe32(log.resends[0].data() + 6), 106u);
  EXPECT_EQ(sim::cloud::GetLe32(log.resends[0].data() + 6 + 12), options.stream.ssrc);
  client->Stop();
}

// A relayed stream has no connection to close. A recorder file's sender leaves with a BYE after
// its last packet: that ends the file, told once (1725) after its pictures, as the recorder's
// close does over TCP. Media that stop arriving for 10 s are a lost link (1724), for a live
// camera and a file alike.
TEST_F(RemoteFileTest, ARelayedStreamThatStopsSaysHow) {
  {
    SCOPED_TRACE("a file played to its end");
    auto options = RelayedStream(15, 600);
    options.bye_after_file = true;
    RelayedRecorder recorder(options);
    CRelayConnector connector(QuietLan());
    ASSERT_EQ(connector.Connect("127.0.0.2", recorder.server.port(), kDeviceId, 0, "admin", "1234"),
              engine::protocol::kResultOk);
    auto client = MakeFileClient(0);
    ASSERT_EQ(client->StartRelayStream(&connector, "127.0.0.2", recorder.server.port(), kDeviceId, 0, 1, 0), 1);
    EXPECT_EQ(WatchNumbers(614, 0), Numbers(600, 614));
    ASSERT_TRUE(WaitFor([&] { return CountOf(WM_REMOTE_FILE_END) > 0; }, milliseconds(8000)));
    std::this_thread::sleep_for(milliseconds(100));
    client->Stop();
    EXPECT_EQ(CountOf(WM_REMOTE_FILE_END), 1u);
    EXPECT_EQ(CountOf(WM_STREAM_LOST), 0u);
    EXPECT_FALSE(client->IsLost());
  }
  {
    SCOPED_TRACE("a live camera and a file gone silent");
    ClearMessages();
    RelayedRecorder live_device(RelayedStream(15, 700));
    RelayedRecorder file_device(RelayedStream(15, 800));
    CRelayConnector live_connector(QuietLan());
    CRelayConnector file_connector(QuietLan());
    ASSERT_EQ(live_connector.Connect("127.0.0.2", live_device.server.port(), kDeviceId, 0, "admin", "1234"),
              engine::protocol::kResultOk);
    ASSERT_EQ(file_connector.Connect("127.0.0.2", file_device.server.port(), kDeviceId, 0, "admin", "1234"),
              engine::protocol::kResultOk);
    auto live = Make(0);
    auto file = MakeFileClient(1);
    file->speed_divisor = 8;
    ASSERT_EQ(live->StartRelayStream(&live_connector, "127.0.0.2", live_device.server.port(), kDeviceId, 0, 1, 1), 1);
    ASSERT_EQ(file->StartRelayStream(&file_connector, "127.0.0.2", file_device.server.port(), kDeviceId, 0, 1, 0), 1);
    EXPECT_EQ(WatchNumbers(714, 0).back(), 714);
    EXPECT_EQ(WatchNumbers(814, 1).back(), 814);
    // The silence has to last: not yet at 10 s less a millisecond since the media came.
    clock_.Advance(9999);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(CountOf(WM_STREAM_LOST), 0u);
    // Then the clock goes on (a second at a look) until both streams are lost.
    ASSERT_TRUE(WaitFor([&] {
      clock_.Advance(1000);
      return CountOf(WM_STREAM_LOST) >= 2;
    }));
    EXPECT_TRUE(live->IsLost());
    EXPECT_TRUE(file->IsLost());
    std::set<std::intptr_t> screens;
    for (const auto& m : Messages()) screens.insert(m.lparam);
    EXPECT_EQ(screens, (std::set<std::intptr_t>{0, 1}));
    EXPECT_EQ(CountOf(WM_STREAM_LOST), 2u);
    EXPECT_EQ(CountOf(WM_REMOTE_FILE_END), 0u);
    live->Stop();
    file->Stop();
  }
}

// ---- Local .dvf files ----------------------------------------------------------------------

// A recording of numbered pictures written by the project's .dvf writer; returns its path.
std::string WriteDvf(const std::filesystem::path& folder, int count, int first_number,
                     int audio_every = 0) {
  CDvfFileWriter writer(0, 1, "local", folder.string());
  EXPECT_TRUE(writer.Create());
  writer.SetPictureSize(kWidth, kHeight);
  writer.SetCodec(1);
  writer.UpdateHeader();
  int n = 0;
  for (const auto& f : ClipFrames(test_media::VideoCodec::kH264, count, first_number)) {
    engine::protocol::FrameHeader h;
    h.frame_type = f.key ? 0x10 : 0;
    h.timestamp_ms = f.time_stamp;
    h.payload_length = static_cast<std::uint32_t>(f.payload.size());
    const auto head = engine::protocol::Encode(h);
    std::vector<std::uint8_t> frame(head.begin(), head.end());
    frame.insert(frame.end(), f.payload.begin(), f.payload.end());
    EXPECT_EQ(writer.WriteFrame(frame.data(), frame.size(), 104),
              CDvfFileWriter::WriteResult::kWritten);
    if (audio_every > 0 && ++n % audio_every == 0) {
      const auto sound = sim::AlawAudioFrame(f.time_stamp, 1024);
      engine::protocol::FrameHeader a;
      a.frame_type = engine::protocol::kAudioFrameType;
      a.timestamp_ms = f.time_stamp;
      a.payload_length = static_cast<std::uint32_t>(sound.payload.size());
      const auto ahead = engine::protocol::Encode(a);
      std::vector<std::uint8_t> audio(ahead.begin(), ahead.end());
      audio.insert(audio.end(), sound.payload.begin(), sound.payload.end());
      writer.WriteFrame(audio.data(), audio.size(), 104);
    }
  }
  const std::string path = writer.path();
  writer.Close();
  return path;
}

class LocalPlayerTest : public StreamClientTest {
 protected:
  LocalPlayerTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("vantor-player-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~LocalPlayerTest() override { std::filesystem::remove_all(folder_); }

  std::unique_ptr<CDvfFilePlayer> MakePlayer(const std::string& path, int screen = 0) {
    auto player = std::make_unique<CDvfFilePlayer>(&render_, path, screen);
    player->SetNotify([this](unsigned m, std::uintptr_t, std::intptr_t l) {
      std::lock_guard lock(mutex_);
      messages_.push_back({m, l});
    });
    return player;
  }

  std::filesystem::path folder_;
};

TEST_F(LocalPlayerTest, PlaysEveryFrameThenEndsOnce) {
  struct Case {
    const char* what;
    std::size_t cut;  // bytes taken off the end
    int last;         // the last picture drawn
  } cases[] = {
      {"whole", 0, 724},
      // The last frame misses its last bytes: playback ends once, before it.
      {"truncated last frame", 5, 723},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMessages();
    window_.Clear();
    const std::string path = WriteDvf(folder_ / c.what, 25, 700);
    if (c.cut > 0) {
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - c.cut);
    }
    auto player = MakePlayer(path, 1);
    player->speed_divisor = 8;
    ASSERT_EQ(player->Open(), 1);
    EXPECT_GT(player->Duration(), 0u);
    ASSERT_TRUE(WaitFor([&] { return CountOf(WM_LOCAL_FILE_END) > 0; }, milliseconds(20000)));
    EXPECT_EQ(window_.Numbers(render_.PaneRect(1)), Numbers(700, c.last));
    EXPECT_EQ(player->state.load(), CDvfFilePlayer::kStateStopped);
    EXPECT_EQ(player->Duration(), 0u);
    player->Stop();
    const auto seen = Messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_LOCAL_FILE_END);
    EXPECT_EQ(seen[0].lparam, 1);
  }
}

TEST_F(LocalPlayerTest, FilesThatAreNoRecordingAreRefused) {
  const std::string whole = WriteDvf(folder_, 3, 0);
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(whole));
  std::ifstream(whole, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  struct Case {
    const char* what;
    std::size_t keep;    // bytes of the good file kept
    int marker;          // byte 0 replaced when >= 0
  } cases[] = {
      {"empty", 0, -1},
      {"shorter than its header", engine::record::kDvfHeaderSize - 1, -1},
      {"not a recording's header", bytes.size(), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = folder_ / (std::string(c.what) + ".dvf");
    std::vector<std::uint8_t> content(bytes.begin(), bytes.begin() + static_cast<long>(c.keep));
    if (c.marker >= 0) content[0] = static_cast<std::uint8_t>(c.marker);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    auto player = MakePlayer(path.string());
    EXPECT_EQ(player->Open(), 0);
  }
  auto missing = MakePlayer((folder_ / "missing.dvf").string());
  EXPECT_EQ(missing->Open(), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LocalPlayerTest, PauseOneFrameAndStop) {
  auto player = MakePlayer(WriteDvf(folder_, 50, 0));
  ASSERT_EQ(player->Open(), 1);
  ASSERT_TRUE(WaitFor([&] { return player->FramesDrawn() >= 2; }));
  player->state = CDvfFilePlayer::kStatePaused;
  std::this_thread::sleep_for(milliseconds(100));  // a pass under way ends
  const auto held = player->FramesDrawn();
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(player->FramesDrawn(), held);
  player->state = CDvfFilePlayer::kStateOneFrame;
  ASSERT_TRUE(WaitFor([&] { return player->state.load() == CDvfFilePlayer::kStatePaused; }));
  EXPECT_EQ(player->FramesDrawn(), held + 1);
  const auto start = Clock::now();
  player->Stop();
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_TRUE(Messages().empty());
}

TEST(FilePause, TimeStampStepsOverTheSpeedDivisor) {
  struct Case {
    std::uint32_t previous, stamp;
    int divisor;
    bool audio;
    int queued;
    int pause;
  } cases[] = {
      {1000, 1200, 8, false, -1, 25},  // 200 ms at 8x
      {1000, 1160, 4, false, -1, 40},
      {1000, 1040, 1, false, -1, 40},
      {1000, 1500, 1, false, -1, 40},  // a jump
      {1000, 900, 1, false, -1, 40},   // a step back
      {1000, 1000, 1, false, -1, 0},
      {1000, 1040, 1, true, 3, 20},    // the card runs short: hurry
      {1000, 1015, 1, true, 3, 20},    // shorter than 20: a third longer
      {1000, 1040, 1, true, 6, 40},    // enough queued
      {1000, 1040, 2, true, 3, 20},    // not at speed 1: no correction
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CDvfFilePlayer::FilePauseMs(c.previous, c.stamp, c.divisor, c.audio, c.queued),
              c.pause)
        << c.stamp - c.previous << " / " << c.divisor;
  }
}

}  // namespace
}  // namespace vantor
