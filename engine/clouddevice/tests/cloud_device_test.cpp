// A cloud device and its stream channel against the simulated relay server and devices over
// loopback: login by hole punching or through the server, frames drawn into an offscreen pane
// and their numbers read back, loss recovery, and the RTCP reports the device hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "engine/clouddevice/cloud_device.h"
#include "engine/clouddevice/tests/cloud_test_support.h"
#include "engine/protocol/result_codes.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"
#include "testing/sim/cloud/sim_udt_device.h"

namespace engine {
namespace {

using namespace cloud_test;
namespace pr = engine::protocol;
using sim::cloud::Bytes;
using sim::cloud::GetLe32;

constexpr std::size_t kTail = 90;  // small frames after the clip, so its last frames are judged

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The fragment sequences a simulated device gives each frame of `frames`.
std::vector<std::vector<std::uint32_t>> SequencesOf(const std::vector<sim::cloud::SimFrame>& frames,
                                                    std::uint32_t first, std::size_t piece) {
  std::vector<std::vector<std::uint32_t>> out;
  std::uint32_t sequence = first;
  for (const auto& f : frames) {
    std::vector<std::uint32_t> mine;
    for (const Bytes& p : sim::cloud::Fragment(f, &sequence, piece, 0)) {
      mine.push_back(GetLe32(p.data() + 4));
    }
    out.push_back(std::move(mine));
  }
  return out;
}

// A device on UDP that the relay server introduces by hole punching.
struct PunchedDevice {
  explicit PunchedDevice(sim::cloud::SimCloudStreamOptions stream, std::int8_t count_a = 1,
                         std::int8_t count_b = 1)
      : device(Options(std::move(stream), count_a, count_b)), server(Relay(device)) {}

  static sim::cloud::SimUdpDeviceOptions Options(sim::cloud::SimCloudStreamOptions stream,
                                                 std::int8_t a, std::int8_t b) {
    sim::cloud::SimUdpDeviceOptions o;
    o.stream = std::move(stream);
    o.count_a = a;
    o.count_b = b;
    return o;
  }
  static sim::cloud::SimRelayOptions Relay(sim::cloud::SimUdpDevice& d) {
    sim::cloud::SimRelayOptions o;
    o.devices[kId] = {true, d.endpoint(), {}, [&d](const sockaddr_in& c) { d.PunchTo(c); }};
    return o;
  }
  // The device answers every punch at once, but a loaded machine can hold the simulators'
  // threads past the short waits, and the client then rightly gives the punch up: these tests
  // mean the punched path, so their punches wait longer.
  CloudDeviceSettings Settings() const {
    CloudDeviceSettings s = FastSettings("127.0.0.2", server.port(), 9, device.port());
    s.relay.punch.wait = kPunchAnswerWait;
    s.relay.media_punch.wait = kPunchAnswerWait;
    return s;
  }
  static constexpr std::chrono::milliseconds kPunchAnswerWait{300};

  sim::cloud::SimUdpDevice device;
  sim::cloud::SimRelayServer server;
};

sim::cloud::SimCloudStreamOptions Stream(std::vector<sim::cloud::SimFrame> frames,
                                         std::size_t piece = 1000) {
  sim::cloud::SimCloudStreamOptions s;
  s.frames = std::move(frames);
  s.piece = piece;
  s.tail = kTail;
  return s;
}

// The numbers first, first + 1, ..., last, but those in `left_out`.
std::vector<int> Numbers(int first, int last, const std::vector<int>& left_out = {}) {
  std::vector<int> numbers;
  for (int n = first; n <= last; ++n) {
    if (std::count(left_out.begin(), left_out.end(), n) == 0) numbers.push_back(n);
  }
  return numbers;
}

// Waits until the pane has drawn `last`; false when it never does.
bool Draws(OffscreenPane& pane, int last) {
  const auto drawn = pane.WatchNumbers(last);
  return !drawn.empty() && drawn.back() == last;
}

TEST(CloudDevice, HolePunchedDevicePlaysEveryFrameInOrder) {
  PunchedDevice d(Stream(ClipFrames(15, 300)));
  OffscreenPane pane;
  CCloudDevice device(CloudRecord(), nullptr, d.Settings());
  ASSERT_EQ(device.Login(), pr::kResultOk);
  EXPECT_EQ(device.GetConnectionKind(), CCloudDevice::kConnectionUdp);
  EXPECT_EQ(device.GetKind(), CDevice::kKindCloud);
  ASSERT_TRUE(device.OpenChannel(pane.render(), 1, 0, 0, ""));
  const auto channel = std::dynamic_pointer_cast<CCloudStreamChannel>(device.GetChannel());
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetChannelKind(), CCloudStreamChannel::kKindCloud);
  EXPECT_EQ(channel->GetStream(), 1);
  EXPECT_FALSE(channel->IsViaServer());

  // Every picture is drawn, once and in order.
  EXPECT_EQ(pane.WatchNumbers(314), Numbers(300, 314));

  // The media start went out from the channel's own socket, ten times, naming the sub stream
  // and the SSRC the channel's reports carry. The repeats are spaced, and a short clip can be
  // drawn whole before the last of them has gone out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (d.device.Log().media_starts.size() < 10u && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto log = d.device.Log();
  ASSERT_EQ(log.media_starts.size(), 10u);
  const std::uint8_t* block = log.media_starts[0].data() + 6;
  EXPECT_EQ(GetLe32(block), 100u);
  EXPECT_EQ(GetLe32(block + 4), 1u);
  EXPECT_EQ(GetLe32(block + 8), 1u);
  EXPECT_EQ(GetLe32(block + 12), channel->OwnSsrc());
  device.Release();
  EXPECT_EQ(device.GetChannel(), nullptr);
  EXPECT_EQ(device.GetConnector(), nullptr);
}

TEST(CloudDevice, DeviceReachedOnlyThroughTheServerPlaysOverUdt) {
  sim::cloud::SimUdtDeviceOptions o;
  o.stream = Stream(ClipFrames(15, 700));
  sim::cloud::SimUdtDevice udt(o);
  sim::cloud::SimRelayOptions r;
  // The server announces an address where nobody punches back, and answers the query.
  const sockaddr_in nobody =
      platform::net::MakeAddress(*platform::net::ParseIPv4("127.0.0.7"), 9);
  r.devices[kId] = {true, nobody, *platform::net::ParseIPv4("127.0.0.4"), nullptr};
  sim::cloud::SimRelayServer server(r);
  CloudDeviceSettings s = FastSettings("127.0.0.2", server.port(), 9, 1);
  s.relay.udt_command_port = udt.command_port();
  s.relay.udt_stream_port = udt.stream_port();

  OffscreenPane pane;
  CCloudDevice device(CloudRecord(), nullptr, s);
  ASSERT_EQ(device.Login(), pr::kResultOk);
  EXPECT_EQ(device.GetConnectionKind(), CCloudDevice::kConnectionServer);
  ASSERT_TRUE(device.OpenChannel(pane.render(), 2, 0, 0, ""));
  const auto channel = std::dynamic_pointer_cast<CCloudStreamChannel>(device.GetChannel());
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->IsViaServer());
  // The server's path is reliable and ordered, and the device streams only once asked, when
  // the channel already takes fragments: every picture is drawn, once and in order.
  EXPECT_EQ(pane.WatchNumbers(714), Numbers(700, 714));
  EXPECT_TRUE(channel->IsRunning());
}

TEST(CloudDevice, ReceiverReportsReachTheDeviceWithTheAnnouncedSsrc) {
  PunchedDevice d(Stream(ClipFrames(5, 10)));
  OffscreenPane pane;
  CCloudDevice device(CloudRecord(), nullptr, d.Settings());
  ASSERT_EQ(device.Login(), pr::kResultOk);
  ASSERT_TRUE(device.OpenChannel(pane.render(), 1, 0, 0, ""));
  ASSERT_TRUE(d.device.WaitForRtcp(2, 5s));
  // Reports go out on their own timer: once the device's packets have been counted, a report
  // carries a block about its source (a slow machine may send one or two before that).
  Bytes rtcp;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const Bytes& report : d.device.Log().rtcp) {
          if (report.size() >= 32) {
            rtcp = report;
            return true;
          }
        }
        return false;
      },
      30s));
  const auto log = d.device.Log();
  const std::uint32_t announced = GetLe32(log.media_starts.at(0).data() + 6 + 12);
  EXPECT_EQ(rtcp[0] >> 6, 2);
  EXPECT_EQ(rtcp[1], 201);
  EXPECT_EQ(BigEndian32(rtcp.data() + 4), announced);
  ASSERT_GE(rtcp[0] & 0x1F, 1);
  EXPECT_EQ(BigEndian32(rtcp.data() + 8), 0x5151AAAAu);  // the device's own source
}

// Loss and disorder on the RTP path: what is drawn, and what the device is asked again.
TEST(CloudDevice, LossAndDisorderOnTheRtpPath) {
  const auto frames = ClipFrames(10, 50);
  constexpr std::size_t kPiece = 60;
  const auto sequences = SequencesOf(frames, 1000, kPiece);
  ASSERT_GE(sequences[0].size(), 3u);
  ASSERT_GE(sequences[2].size(), 2u);
  struct Case {
    const char* name;
    std::set<std::uint32_t> drop_once;
    bool swap_pairs;
    bool duplicate;
    std::vector<int> never_drawn;
    std::size_t resends;
  };
  const Case cases[] = {
      {"in_order", {}, false, false, {}, 0},
      {"pairs_swapped_and_doubled", {}, true, true, {}, 0},
      // A lost key-frame fragment is asked for once and the frame completes.
      {"key_fragment_lost", {sequences[0][1]}, false, false, {}, 1},
      // A P-frame with a fragment lost is dropped, and its followers up to the next key frame.
      {"p_fragment_lost", {sequences[2][1]}, false, false, {52, 53, 54}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = Stream(frames, kPiece);
    stream.drop_once = c.drop_once;
    stream.swap_pairs = c.swap_pairs;
    stream.duplicate = c.duplicate;
    PunchedDevice d(stream);
    OffscreenPane pane;
    CCloudDevice device(CloudRecord(), nullptr, d.Settings());
    ASSERT_EQ(device.Login(), pr::kResultOk);
    ASSERT_TRUE(device.OpenChannel(pane.render(), 1, 0, 0, ""));
    // Every complete picture is drawn, once and in order; the dropped ones never.
    EXPECT_EQ(pane.WatchNumbers(59), Numbers(50, 59, c.never_drawn));
    const auto log = d.device.Log();
    ASSERT_EQ(log.resends.size(), c.resends);
    if (c.resends > 0) {
      const std::uint8_t* block = log.resends[0].data() + 6;
      EXPECT_EQ(GetLe32(block), 105u);
      EXPECT_EQ(GetLe32(block + 12), GetLe32(log.media_starts.at(0).data() + 6 + 12));
      EXPECT_EQ(GetLe32(block + 16), 0u);  // the key frame's RTP time stamp
      EXPECT_EQ(GetLe32(block + 20), sequences[0][1]);
    }
  }
}

TEST(CloudDevice, PacketOfAnotherPayloadTypeEndsTheStreamForAReconnect) {
  auto stream = Stream(ClipFrames(3, 1));
  stream.payload_type = 97;
  PunchedDevice d(stream);
  OffscreenPane pane;
  CCloudDevice device(CloudRecord(), nullptr, d.Settings());
  ASSERT_EQ(device.Login(), pr::kResultOk);
  ASSERT_TRUE(device.OpenChannel(pane.render(), 1, 0, 0, ""));
  EXPECT_TRUE(WaitFor([&] { return !device.IsChannelRunning(); }, 5s));
  EXPECT_GT(device.GetChannelRetryDelay(), 0);
}

TEST(CloudDevice, ReconnectPlaysAgainOnANewMediaPath) {
  PunchedDevice d(Stream(ClipFrames(5, 20)));
  OffscreenPane pane;
  CCloudDevice device(CloudRecord(), nullptr, d.Settings());
  ASSERT_EQ(device.Login(), pr::kResultOk);
  ASSERT_TRUE(device.OpenChannel(pane.render(), 1, 0, 0, ""));
  ASSERT_TRUE(Draws(pane, 24));
  device.ReconnectChannel();
  EXPECT_TRUE(device.IsChannelRunning());
  // The simulated device streams once per client; the second start came from the new socket.
  EXPECT_TRUE(WaitFor([&] { return d.device.Log().media_starts.size() == 20; }));
}

// A window keeps a channel of its own on the login's connector: the device's release or next
// login drops the device's share of that connector, not the channel's.
TEST(CloudDevice, AWindowsChannelOutlivesTheLoginItWasMadeOn) {
  for (const bool second_login : {false, true}) {
    SCOPED_TRACE(second_login ? "second login" : "release");
    PunchedDevice d(Stream(ClipFrames(5, 20)));
    OffscreenPane pane;
    CCloudDevice device(CloudRecord(), nullptr, d.Settings());
    ASSERT_EQ(device.Login(), pr::kResultOk);
    const auto channel = device.CreateChannel(pane.render(), 1, 0, 0);
    ASSERT_TRUE(channel);
    ASSERT_EQ(channel->Open(kId, d.device.port(), "Roof", "", pr::kDeviceTypeIpCam),
              pr::kResultOk);
    ASSERT_TRUE(Draws(pane, 24));
    if (second_login) {
      ASSERT_EQ(device.Login(), pr::kResultOk);
    } else {
      device.Release();
    }
    // The stream is asked for again over the first login's session.
    const std::size_t commands = d.device.Log().commands.size();
    EXPECT_TRUE(channel->Reconnect());
    EXPECT_TRUE(channel->IsRunning());
    EXPECT_GT(d.device.Log().commands.size(), commands);
    EXPECT_TRUE(WaitFor([&] { return d.device.Log().media_starts.size() == 20; }));
    channel->Stop();
  }
}

TEST(CloudDevice, ChannelTableIsHeldToSixtyFourRows) {
  struct Case {
    std::int8_t a, b;
    int rows;
  };
  for (const Case& c : {Case{4, 1, 4}, Case{10, 10, 64}, Case{-2, 3, 0}, Case{8, 8, 64}}) {
    SCOPED_TRACE(c.a * c.b);
    PunchedDevice d({}, c.a, c.b);
    CCloudDevice device(CloudRecord(), nullptr, d.Settings());
    ASSERT_EQ(device.Login(), pr::kResultOk);
    const pr::ChannelTable table = device.GetChannelTable();
    EXPECT_EQ(table.count, c.rows);
    for (int i = 0; i < c.rows; ++i) EXPECT_EQ(table.rows[static_cast<std::size_t>(i)].index, i);
  }
}

TEST(CloudDevice, LoginPortMovesOnOnlyAfterASuccessfulLogin) {
  PunchedDevice d({});
  CloudDeviceSettings s = d.Settings();
  s.first_login_port = 8820;
  CCloudDevice device(CloudRecord(), nullptr, s);
  EXPECT_EQ(device.NextLoginPort(), 8820);
  std::vector<int> ports;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(device.Login(), pr::kResultOk);
    ports.push_back(device.NextLoginPort());
  }
  EXPECT_EQ(ports, (std::vector<int>{8822, 8824, 8826, 8828, 8830, 8832, 8834, 8836, 8838, 8820}));

  // A failed login (an ID the server does not know) leaves the port where it was.
  CCloudDevice unknown(CloudRecord("ZZ99"), nullptr, s);
  EXPECT_EQ(unknown.Login(), pr::kResultDeviceUnknown);
  EXPECT_EQ(unknown.NextLoginPort(), 8820);
  EXPECT_EQ(unknown.GetConnectionKind(), CCloudDevice::kConnectionUdp);
}

TEST(CloudDevice, AChannelThatCannotOpenIsNotKept) {
  struct Case {
    const char* name;
    std::uint16_t sub_width;
    bool log_in;
    bool render;
  };
  const Case cases[] = {
      {"odd_width", 353, true, true},
      {"huge_width", 9000, true, true},
      {"not_logged_in", 352, false, true},
      {"no_renderer", 352, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = Stream(ClipFrames(1, 1));
    stream.sub_width = c.sub_width;
    PunchedDevice d(stream);
    OffscreenPane pane;
    CCloudDevice device(CloudRecord(), nullptr, d.Settings());
    if (c.log_in) {
      ASSERT_EQ(device.Login(), pr::kResultOk);
    }
    EXPECT_FALSE(device.OpenChannel(c.render ? pane.render() : nullptr, 1, 0, 0, ""));
    EXPECT_EQ(device.GetChannel(), nullptr);
    EXPECT_TRUE(d.device.Log().media_starts.empty());
  }
}

TEST(CloudDevice, SecondCameraOfTheSameRecordGetsAMediaPortOfItsOwn) {
  PunchedDevice d(Stream(ClipFrames(2, 1)));
  OffscreenPane pane;
  CCloudDevice device(CloudRecord(), nullptr, d.Settings());
  ASSERT_EQ(device.Login(), pr::kResultOk);
  // The record's port is taken by someone else.
  platform::net::Socket taken = platform::net::OpenUdp(in_addr{INADDR_ANY}, 0);
  const std::uint16_t port = platform::net::LocalPort(taken.fd());
  CCloudStreamChannel channel(pane.render(), 1, 0, 0, device.GetConnector(), nullptr);
  ASSERT_EQ(channel.Open(kId, port, "Roof", "", pr::kDeviceTypeIpCam), pr::kResultOk);
  EXPECT_NE(channel.MediaPort(), 0);
  EXPECT_NE(channel.MediaPort(), port);
  channel.Stop();
}

}  // namespace
}  // namespace engine
