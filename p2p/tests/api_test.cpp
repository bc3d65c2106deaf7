/*
 * Tests the exported C interface around its callback table: the error texts cv_p2p_error delivers,
 * cv_p2p_exit waiting for a callback that is still running, the refusal of handles the library
 * never gave out, a full handle registry, concurrent calls racing two closes, and cv_p2p_exit
 * ending a connect that waits on a silent peer. The TEST_F and TEST_P cases run in P2PWorld and
 * steer its simulated gateway, cloud server and device; the plain TESTs install the callback table
 * themselves with cv_p2p_init.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "p2p/callback_gate.h"
#include "p2p/corvo_protocol.h"
#include "p2p/crnat.h"
#include "p2p/tests/p2p_fixture.h"

namespace p2p_test {
namespace {

using namespace std::chrono_literals;

TEST(CallbackGate, ErrorTextsByCode) {
  ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0);
  Recorded().Clear();
  struct Case {
    unsigned code;
    const char* text;
    int result;
    const char* delivered;  // null: nothing
  };
  // Codes 3 and 7 without a text get the library's own text, and code 0 gets its fallback text
  // even when a text is passed. A text passed with code 8 is delivered as is, and code 9 without a
  // text delivers nothing; each call returns 0.
  const Case cases[] = {
      {3, nullptr, 0, "errno = 3, illegal ID"},
      {0, "ignored", 0, "errno = 0, unkown"},
      {7, nullptr, 0, "errno = 7, device need re auth(p2p)"},
      {8, "own text", 0, "own text"},
      {9, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    Recorded().Clear();
    EXPECT_EQ(cv_p2p_error(c.code, c.text, c.text ? static_cast<unsigned>(strlen(c.text)) : 0), c.result);
    if (c.delivered == nullptr) {
      EXPECT_TRUE(Recorded().Errors().empty()) << c.code;
    } else {
      EXPECT_EQ(Recorded().Errors(), std::vector<std::string>{c.delivered}) << c.code;
    }
  }
  EXPECT_EQ(std::string("errno = 3, illegal ID").size(), 21u);
  cv_p2p_callbacks no_error = RecordingTable();
  no_error.on_error = nullptr;
  ASSERT_EQ(cv_p2p_init(&no_error), 0);
  // With no on_error in the table, and again after cv_p2p_exit, reporting fails with -1;
  // cv_p2p_init also refuses a null table.
  EXPECT_EQ(cv_p2p_error(3, nullptr, 0), -1);
  EXPECT_EQ(cv_p2p_exit(), 0);
  EXPECT_EQ(cv_p2p_error(3, nullptr, 0), -1);
  EXPECT_EQ(cv_p2p_init(nullptr), -1);
}

std::atomic<bool> g_in_callback{false};
std::atomic<bool> g_release{false};

TEST(CallbackGate, ExitWaitsForRunningCallbacks) {
  cv_p2p_callbacks table{};
  // Holds the callback open until g_release, so Exit meets it mid-call.
  table.on_error = [](int, const char*, int) {
    g_in_callback = true;
    while (!g_release.load()) std::this_thread::sleep_for(1ms);
  };
  ASSERT_EQ(cv_p2p_init(&table), 0);
  std::thread reporter([] { cv_p2p_error(8, "x", 1); });
  while (!g_in_callback.load()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(crnat::CallbackGate::Exit(50ms), -1);  // still running: callbacks stay on
  EXPECT_EQ(crnat::CallbackGate::Running(), 1);
  // Frees the callback 30 ms later, so the cv_p2p_exit below must block for it rather than fail as
  // the bounded Exit did.
  std::thread releaser([] {
    std::this_thread::sleep_for(30ms);
    g_release = true;
  });
  EXPECT_EQ(cv_p2p_exit(), 0);  // waits for the callback
  EXPECT_EQ(crnat::CallbackGate::Running(), -1);
  reporter.join();
  releaser.join();
}

TEST(ExportedInterface, RefusesWhatItCannotUse) {
  ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0);
  Recorded().Clear();
  EXPECT_EQ(cv_p2p_connect(nullptr, 1), nullptr);
  EXPECT_TRUE(Recorded().Errors().empty());
  int local = 0;
  // A pointer the library never handed out: every call refuses it with -1 or null, and the two
  // closes together yield exactly one error text.
  void* bogus = &local;
  EXPECT_EQ(cv_p2p_login(bogus, nullptr, nullptr), -1);
  EXPECT_EQ(cv_p2p_ptz_ctrl(bogus, 0, 0, 1, 0, 0), -1);
  EXPECT_EQ(cv_p2p_open_channel(bogus, 0, 0, 1), -1);
  EXPECT_EQ(cv_p2p_send(bogus, "x", 1), -1);
  EXPECT_EQ(cv_p2p_vcon_create(bogus, nullptr, 0, 0), nullptr);
  EXPECT_EQ(cv_p2p_vcon_send(nullptr, 1, "x"), -1);
  EXPECT_EQ(cv_p2p_vcon_destroy(nullptr), -1);
  cv_p2p_close(nullptr);
  cv_p2p_close(bogus);
  ASSERT_EQ(Recorded().Errors().size(), 1u);
  EXPECT_NE(Recorded().Errors()[0].find("<Already closed by you!!>"), std::string::npos);
  EXPECT_TRUE(Recorded().statuses.empty());
  EXPECT_EQ(cv_p2p_exit(), 0);
  cv_p2p_close(bogus);  // no table: no crash, nothing reported
}

TEST(ExportedInterface, UnsetGatewayFailsTheConnectWithATextAndSendsNothing) {
  // A config that sets no gateway: the connect fails with these two error texts in this order and
  // reports no status.
  ConfigFile config("# nothing set\n");
  ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0);
  Recorded().Clear();
  EXPECT_EQ(cv_p2p_connect(kDeviceId, 1), nullptr);
  EXPECT_EQ(Recorded().Errors(), (std::vector<std::string>{"gateway host not set", "GWReq failed"}));
  EXPECT_TRUE(Recorded().statuses.empty());
  cv_p2p_exit();
}

using Registry = P2PWorld;

TEST_F(Registry, FullRegistryClosesTheNewHandle) {
  std::vector<std::shared_ptr<crnat::CCorvoProtocol>> filler;
  // Fills every slot with a handle made outside any connect, so Register then answers -2.
  for (int i = 0; i < crnat::HandleRegistry::kSlots; ++i) {
    filler.push_back(crnat::MakeHandle(crnat::Settings{}));
    ASSERT_EQ(crnat::HandleRegistry::Instance().Register(filler.back()), i);
  }
  EXPECT_EQ(crnat::HandleRegistry::Instance().Register(nullptr), -2);
  EXPECT_EQ(cv_p2p_connect(kDeviceId, 1), nullptr);
  EXPECT_TRUE(Recorded().HasError("p2p handle registry full"));
  EXPECT_TRUE(Recorded().connects.empty());
  // The device saw one session opened and none left active, so the refused connect's session was
  // closed.
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->sessions_opened() == 1 &&
                                                       device_->active_sessions() == 0; }));
  // Freeing the slots lets the next connect succeed.
  for (auto& h : filler) crnat::HandleRegistry::Instance().Remove(h.get());
  void* h = cv_p2p_connect(kDeviceId, 1);
  EXPECT_NE(h, nullptr);
  cv_p2p_close(h);
}

TEST_F(Registry, ConcurrentCallsAndCloseOnOneHandle) {
  void* h = cv_p2p_connect(kDeviceId, 1);
  ASSERT_NE(h, nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    // Three threads keep calling PTZ on the handle while two threads close it at once.
    callers.emplace_back([&] {
      while (!stop.load()) cv_p2p_ptz_ctrl(h, 0, 15, 0, 0, 0);
    });
  }
  std::this_thread::sleep_for(50ms);
  std::thread closer1([h] { cv_p2p_close(h); });
  std::thread closer2([h] { cv_p2p_close(h); });
  closer1.join();
  closer2.join();
  stop = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(Recorded().statuses, std::vector<int>{4});  // closed exactly once
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 0, 15, 0, 0, 0), -1);
}

// cv_p2p_exit while a connect waits on a peer that never answers, with the protocol's own waits
// (seconds each): the connect gives up at once, and a connect after the next cv_p2p_init works.
struct SilentPeer {
  const char* name;
  bool gateway;  // else the device, to which the gateway and the cloud server lead
};
void PrintTo(const SilentPeer& p, std::ostream* os) { *os << p.name; }

class LeavingTheLibrary : public P2PWorld, public testing::WithParamInterface<SilentPeer> {
 protected:
  // The device's address as the cloud server names it: hears the hole packets, answers none.
  sim::UdpEndpoint silent_{sim::Loopback(1), 0, [](const sockaddr_in&, std::string_view) {}};
};

TEST_P(LeavingTheLibrary, EndsAConnectUnderWay) {
  // Default timings, whose waits are seconds long, so a quick return can only come from
  // cv_p2p_exit.
  timings_ = crnat::Timings{};
  if (GetParam().gateway) {
    gateway_->SetMode(sim::GatewaySim::Mode::kSilent);
  } else {
    cloud_->SetDevice(silent_.endpoint());
  }
  WriteConfig();
  std::atomic<bool> returned{false};
  // Starts non-null, so a null after the join shows that the connect returned null.
  void* handle = reinterpret_cast<void*>(1);
  std::thread connect([&] {
    handle = cv_p2p_connect(kDeviceId, 1);
    returned = true;
  });
  const auto asked = [&] {
    return GetParam().gateway ? gateway_->requests() > 0 : cloud_->hole_requests() > 0;
  };
  // Allows up to 10 s for the connect to reach the silent gateway or, through the cloud server,
  // the silent device's address.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!asked() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(asked()) << "the connect never reached the silent peer";
  const auto left = std::chrono::steady_clock::now();
  EXPECT_EQ(cv_p2p_exit(), 0);
  connect.join();
  EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
  EXPECT_EQ(handle, nullptr);

  // Back in use: the connect reaches the device again.
  timings_ = ScaledTimings();
  // Points the gateway back at the cloud server's address; with scaled timings and a fresh
  // cv_p2p_init, the next connect returns a handle.
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.2");
  UseDevice({});
  ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0);
  void* again = cv_p2p_connect(kDeviceId, 1);
  EXPECT_NE(again, nullptr);
  cv_p2p_close(again);
}

// Names each instance after its peer, so a failure shows which silent party it was.
INSTANTIATE_TEST_SUITE_P(Table, LeavingTheLibrary,
                         testing::Values(SilentPeer{"SilentGateway", true},
                                         SilentPeer{"DeviceThatNeverAnswers", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace p2p_test
