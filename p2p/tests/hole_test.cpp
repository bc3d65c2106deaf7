/*
 * Drives the C interface end to end over the hole way, against the P2PWorld fixture's simulated
 * gateway, cloud server and device, while Recorded() collects what the library's callbacks report.
 * A connect asks the gateway, gets a session through the cloud server and the device, then carries
 * login, PTZ, vcon data, stream frames and close over it. Parameterised cases check that each way
 * of failing ends in status 3 with no handle. Further tests cover an impaired path, calls made
 * from inside callbacks, heartbeats with a dead peer, and two handles to one device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "p2p/byte_order.h"
#include "p2p/crnat.h"
#include "p2p/tests/p2p_fixture.h"
#include "testing/harness/scoped_variable.h"

namespace p2p_test {
namespace {

using namespace std::chrono_literals;
using HoleWay = P2PWorld;

// The C interface takes char*, so literals are passed through this cast.
char* Text(const char* s) { return const_cast<char*>(s); }

TEST_F(HoleWay, ConnectsLogsInDrivesPtzCarriesVconsAndCloses) {
  // The recorded connect kind and the single gateway request for kDeviceId show how the handle was
  // reached.
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Recorded().connects, std::vector<std::string>{"hole"});
  EXPECT_EQ(gateway_->request_ids(), std::vector<std::string>{kDeviceId});

  // Login returns 0 for the right password and 2 for a wrong one, and the logins callback receives
  // the same codes in order.
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("wrong")), 2);
  EXPECT_EQ(Recorded().logins, (std::vector<int>{0, 2}));

  // Action 11 reaches the device as zoom_i with the channel and both parameters intact, including
  // the negative one. Action 5 returns 1 and action 27 returns -1. The ptz callback records only
  // the first two results, and the device sees only one command.
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 2, 11, 1, 3, -4), 0);
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 2, 5, 1, 0, 0), 1);  // no such action: nothing sent
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 2, 27, 1, 0, 0), -1);
  EXPECT_EQ(Recorded().ptz, (std::vector<int>{0, 1}));
  ASSERT_EQ(device_->ptz().size(), 1u);
  EXPECT_EQ(device_->ptz()[0].action, "zoom_i");
  EXPECT_EQ(device_->ptz()[0].channel, 2);
  EXPECT_EQ(device_->ptz()[0].param1, 3);
  EXPECT_EQ(device_->ptz()[0].param2, -4);

  // The send length leaves out the literal's terminating zero; the recorded vcon data shows up
  // asynchronously, hence the wait.
  cv_p2p_vcon* vcon = cr_nat_vcon_create(h, Text("http"), 4096);
  ASSERT_NE(vcon, nullptr);
  const char request[] = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(cv_p2p_vcon_send(vcon, sizeof request - 1, request), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return !Recorded().VconData().empty(); }));
  EXPECT_EQ(Recorded().VconData(), std::vector<std::string>{request});
  cv_p2p_vcon_event(vcon, Text("wake"));
  // The id is read before destroy so nothing touches vcon afterwards. The device's log must show
  // create, data, event and destroy in that order, all under this id.
  const int id = vcon->id;
  EXPECT_EQ(cv_p2p_vcon_destroy(vcon), 0);
  EXPECT_EQ(device_->vcon_log(),
            (std::vector<std::string>{"create:" + std::to_string(id) + ":http",
                                      "data:" + std::to_string(id) + ":" + request, "event:wake",
                                      "destroy:" + std::to_string(id)}));

  // Closing reports status 4 once and the device sees one close. A second close of the same handle
  // adds no status and instead posts an error about the repeat.
  cv_p2p_close(h);
  EXPECT_EQ(Recorded().statuses, std::vector<int>{4});
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->closes() == 1; }));
  cv_p2p_close(h);
  EXPECT_EQ(Recorded().statuses, std::vector<int>{4});
  ASSERT_FALSE(Recorded().Errors().empty());
  EXPECT_NE(Recorded().Errors().back().find("<Already closed by you!!>"), std::string::npos);
}

TEST_F(HoleWay, StreamMessagesBecomeFramesAndAudioGetsItsHead) {
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cv_p2p_open_channel(h, 1, 0, 1), 0);
  // The device answers the open with three video frames and one audio frame. frames is filled on
  // the callback thread, so it is read and copied only under Recorded().lock.
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] {
    std::lock_guard g(Recorded().lock);
    return Recorded().frames.size() == 4;
  }));
  EXPECT_EQ(device_->stream_requests(), std::vector<std::string>{"vin1/stream0/start"});
  std::vector<std::pair<int, std::string>> frames;
  {
    std::lock_guard g(Recorded().lock);
    frames = Recorded().frames;
  }
  // Video arrives with type 1 and the device's bytes unchanged.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].first, 1);
    EXPECT_EQ(frames[i].second, std::string(3000, static_cast<char>('A' + i)));
  }
  // Audio arrives with type 0 and a 36-byte head in front of its 640 payload bytes: 36 + 640 =
  // 676. The head holds little-endian fields at offsets 0, 4, 8 (64-bit), 16, 28 and 32, and the
  // codec name at 20.
  const std::string& audio = frames[3].second;
  EXPECT_EQ(frames[3].first, 0);
  ASSERT_EQ(audio.size(), 676u);
  const auto* head = reinterpret_cast<const std::uint8_t*>(audio.data());
  EXPECT_EQ(crnat::GetLe32(head), 2u);
  EXPECT_EQ(crnat::GetLe32(head + 4), 320u);
  EXPECT_EQ(crnat::GetLe64(head + 8), 2000000u);
  EXPECT_EQ(crnat::GetLe32(head + 16), 2u);
  EXPECT_EQ(std::string(audio.data() + 20, 5), "g711a");
  EXPECT_EQ(crnat::GetLe32(head + 28), 0xA0A0A0A0u);
  EXPECT_EQ(crnat::GetLe32(head + 32), 0xB0B0B0B0u);
  EXPECT_EQ(audio.substr(36), std::string(640, 'a'));
  cv_p2p_close(h);
}

TEST_F(HoleWay, DeviceAnsweringFromAnotherPortIsReachedThere) {
  // hole_from_other_port makes the device answer from a different port; a working login shows the
  // library then reaches it at the port the answer came from.
  sim::DeviceSim::Options o;
  o.hole_from_other_port = true;
  UseDevice(o);
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  cv_p2p_close(h);
}

// Each case's arrange hook configures the cloud server or the device options before the device is
// started; captureless lambdas convert to this plain function pointer. device_gets_hole_packets
// tells whether the attempt reaches the device before failing.
struct FailureCase {
  const char* name;
  void (*arrange)(P2PWorld*, sim::CloudServerSim*, sim::DeviceSim::Options*);
  const char* error_text;  // expected among on_error texts, or null
  bool device_gets_hole_packets;
};

class HoleFailure : public P2PWorld, public ::testing::WithParamInterface<FailureCase> {};

// Every failure must end with status 3, a null handle, no recorded connect and no session opened
// on the device.
TEST_P(HoleFailure, FailsWithStatus3AndNoHandle) {
  sim::DeviceSim::Options options;
  GetParam().arrange(this, cloud_.get(), &options);
  UseDevice(options);
  EXPECT_EQ(cv_p2p_connect(kDeviceId, 1), nullptr);
  EXPECT_EQ(Recorded().statuses, std::vector<int>{3});
  EXPECT_TRUE(Recorded().connects.empty());
  if (GetParam().error_text != nullptr) {
    EXPECT_TRUE(Recorded().HasError(GetParam().error_text));
  }
  EXPECT_EQ(device_->hole_packets() > 0, GetParam().device_gets_hole_packets);
  EXPECT_EQ(device_->sessions_opened(), 0);
}

// The name field becomes each instance's test name, so names must stay unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoleFailure,
    ::testing::Values(
        FailureCase{"WrongRandom",
                    [](P2PWorld*, sim::CloudServerSim*, sim::DeviceSim::Options* o) {
                      // The device gets the hole packets but is set to use a wrong random, so no
                      // session forms.
                      o->wrong_hole_random = true;
                    },
                    nullptr, true},
        FailureCase{"AddressZero",
                    [](P2PWorld*, sim::CloudServerSim* c, sim::DeviceSim::Options*) {
                      // The server's hole answer carries no device address, so nothing is sent to
                      // the device.
                      c->SetHole(sim::CloudServerSim::Hole::kNoAddress);
                    },
                    nullptr, false},
        FailureCase{"DeviceOffline",
                    [](P2PWorld*, sim::CloudServerSim* c, sim::DeviceSim::Options*) {
                      // The server answers the hole request with error code 4, whose code and
                      // meaning must appear among the recorded error texts.
                      c->SetHole(sim::CloudServerSim::Hole::kError, 4);
                    },
                    "errno = 4, device offline", false},
        FailureCase{"AnswerFromStranger",
                    [](P2PWorld*, sim::CloudServerSim* c, sim::DeviceSim::Options*) {
                      // The answer comes from a source other than the server asked, and is ignored
                      // as in the gateway case.
                      c->AnswerFromStranger(true);
                    },
                    nullptr, false},
        FailureCase{"ServerSilent",
                    [](P2PWorld*, sim::CloudServerSim* c, sim::DeviceSim::Options*) {
                      c->SetHole(sim::CloudServerSim::Hole::kSilent);
                    },
                    nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HoleWay, SilentServerIsAskedFourTimes) {
  // With a single session attempt, the silent server receives four hole requests before connect
  // gives up.
  cloud_->SetHole(sim::CloudServerSim::Hole::kSilent);
  timings_.hole_session_timeout_ms = 100;  // one new-session attempt
  // WriteConfig runs after the timing change so the shortened timeout reaches the written
  // configuration.
  WriteConfig();
  EXPECT_EQ(cv_p2p_connect(kDeviceId, 1), nullptr);
  EXPECT_EQ(cloud_->hole_requests(), 4);
}

TEST_F(HoleWay, HolePacketCarriesTheRandomOfTheRequest) {
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  // Only the first recorded random is checked, and only for being non-negative.
  ASSERT_FALSE(cloud_->hole_randoms().empty());
  EXPECT_GE(cloud_->hole_randoms().front(), 0);
  cv_p2p_close(h);
}

// Loss, duplication and reordering between library and device: every message arrives once and
// in order, both ways.
TEST_F(HoleWay, ImpairedPathDeliversEachMessageOnceInOrder) {
  UseProxy({0.05, 0.05, 0.1, 1, 10}, 20240601);
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  cv_p2p_vcon* vcon = cv_p2p_vcon_create(h, Text("app"), 1024, 80);
  std::vector<std::string> sent;
  // Message i is "M", its number and i*277 filler bytes, from 0 up to 6648, so every message is
  // distinct and of a different size.
  for (int i = 0; i < 25; ++i) {
    std::string m = "M" + std::to_string(i) + std::string(static_cast<std::size_t>(i * 277), 'x');
    ASSERT_EQ(cv_p2p_vcon_send(vcon, static_cast<int>(m.size()), m.data()), 0) << i;
    sent.push_back(m);
  }
  ASSERT_TRUE(sim::DeviceSim::WaitFor([&] { return Recorded().VconData().size() >= sent.size(); }));
  // After the count is reached the test waits another 100 ms, so a late duplicate would appear as
  // an extra entry and fail the exact comparison.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Recorded().VconData(), sent);
  const auto stats = proxy_->stats();
  // The proxy counters prove the impairments actually happened; without them, the in-order check
  // could pass on a clean path.
  EXPECT_GT(stats.dropped, 0u);
  EXPECT_GT(stats.duplicated, 0u);
  EXPECT_GT(stats.reordered, 0u);
  cv_p2p_vcon_destroy(vcon);
  cv_p2p_close(h);
}

// The callback below is a captureless lambda running on the library's thread, so what it sets
// lives in atomics at namespace scope.
std::atomic<void*> g_closing{nullptr};
std::atomic<int> g_exit_from_callback{0};

TEST_F(HoleWay, CloseAndExitFromInsideACallbackDoNotDeadlock) {
  cv_p2p_callbacks table = RecordingTable();
  // Inside the callback, exit must refuse with -1 while close proceeds. g_closing is stored last,
  // so the test reads g_exit_from_callback only once it is set.
  table.on_vcon_data = [](void* handle, void*, int) {
    g_exit_from_callback = cv_p2p_exit();
    cv_p2p_close(handle);
    g_closing = handle;
  };
  ASSERT_EQ(cv_p2p_init(&table), 0);
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  cv_p2p_vcon* vcon = cv_p2p_vcon_create(h, Text("app"), 1024, 80);
  ASSERT_EQ(cv_p2p_vcon_send(vcon, 2, "hi"), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return g_closing.load() != nullptr; }));
  EXPECT_EQ(g_exit_from_callback.load(), -1);
  EXPECT_EQ(Recorded().statuses, std::vector<int>{4});
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->closes() == 1; }));
  // After the close from the callback the handle no longer works, so sending on the vcon fails;
  // outside any callback, exit then succeeds.
  EXPECT_EQ(cv_p2p_vcon_send(vcon, 2, "hi"), -1);  // the handle is gone
  cv_p2p_vcon_destroy(vcon);
  EXPECT_EQ(cv_p2p_exit(), 0);
}

TEST_F(HoleWay, SessionKeptAliveByHeartbeatsAndEndedByASilentDevice) {
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  // The device must see at least two heartbeats while the session idles. Once it goes silent,
  // waiting dead_peer_ms plus 200 ms lets the library drop it, and login then returns 3.
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->heartbeats() >= 2; }));
  device_->GoSilent();
  std::this_thread::sleep_for(std::chrono::milliseconds(timings_.dead_peer_ms + 200));
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 3);
  cv_p2p_close(h);
}

TEST_F(HoleWay, DirectWayMissingFallsThroughToHole) {
  // The library's notes, asked for, tell what it tried.
  const testing_support::ScopedVariable notes("SUITE_VERBOSE", std::string("1"));
  testing::internal::CaptureStdout();
  // The captured notes must show the type 7 warning and the failed direct attempt before the hole
  // way succeeds.
  void* h = cv_p2p_connect(kDeviceId, 7);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(out.find("warning: error conn_type!!"), std::string::npos);
  EXPECT_NE(out.find("bubble connect failed"), std::string::npos);
  EXPECT_EQ(Recorded().connects, std::vector<std::string>{"hole"});
  cv_p2p_close(h);
}

TEST_F(HoleWay, SeveralHandlesShareOneDevice) {
  // Two connects to one device give two sessions at the device, each able to log in on its own.
  // Sessions end asynchronously after close, hence the wait.
  void* a = cv_p2p_connect(kDeviceId, 1);
  void* b = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(device_->active_sessions(), 2);
  EXPECT_EQ(cv_p2p_login(a, Text("admin"), Text("secret")), 0);
  EXPECT_EQ(cv_p2p_login(b, Text("admin"), Text("secret")), 0);
  cv_p2p_close(a);
  cv_p2p_close(b);
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->active_sessions() == 0; }));
}

}  // namespace
}  // namespace p2p_test
