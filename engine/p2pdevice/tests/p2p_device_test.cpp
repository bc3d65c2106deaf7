// The P2P device session through the real P2P library against the simulated camera: the
// greeting and login on "app_server", the reply through the library's data callback, and the
// outcomes a login can have.

#include "engine/p2pdevice/p2p_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/p2pdevice/tests/p2p_world.h"
#include "engine/protocol/result_codes.h"

namespace engine::p2p_test {
namespace {

using std::chrono::milliseconds;
namespace proto = protocol;

// What the login callback reported.
struct Outcomes {
  std::mutex lock;  // guards codes
  std::vector<int> codes;
  std::vector<int> Codes() {
    std::lock_guard guard(lock);
    return codes;
  }
};

class P2PDeviceTest : public P2PWorldTest {
 protected:
  std::shared_ptr<CP2PDevice> MakeDevice(const std::string& password = "secret") {
    // Out of the routes before it goes, so no delivery reaches a freed device.
    std::shared_ptr<CP2PDevice> device(new CP2PDevice(Record(password), nullptr, library_),
                                       [this](CP2PDevice* d) {
                                         routes_.Remove(d);
                                         delete d;
                                       });
    device->SetLoginOutcome([this](CP2PDevice&, int code) {
      std::lock_guard guard(outcomes_.lock);
      outcomes_.codes.push_back(code);
    });
    routes_.AddDevice(device.get());
    return device;
  }
  Outcomes outcomes_;
};

TEST_F(P2PDeviceTest, LogsInOverAppServerAndFillsTheChannelTable) {
  auto device = MakeDevice();
  ASSERT_EQ(device->Login(), proto::kResultOk);
  EXPECT_NE(device->GetP2PHandle(), nullptr);
  EXPECT_EQ(device->GetKind(), CDevice::kKindP2P);
  ASSERT_TRUE(WaitFor([&] { return !outcomes_.Codes().empty(); }));
  EXPECT_EQ(outcomes_.Codes(), std::vector<int>{proto::kResultOk});
  const auto table = device->GetChannelTable();
  ASSERT_EQ(table.count, 4);
  EXPECT_EQ(proto::TextOf(table.rows[0].name), "cam1");
  EXPECT_EQ(proto::TextOf(table.rows[3].name), "cam4");
  EXPECT_EQ(table.rows[3].online, 1);
  EXPECT_EQ(control_->Opened(), std::vector<std::string>{"app_server:6001"});
  // The greeting {240, 0, 0, 6}, then {0, 11, 7201, 30} with user and password of 12 bytes.
  const std::vector<std::string> expected = {
      "app_server:f00000000600",
      "app_server:000b211c1e00" + sim::Hex(std::string("admin") + std::string(7, '\0')) +
          sim::Hex(std::string("secret") + std::string(6, '\0'))};
  EXPECT_EQ(control_->Received(), expected);
  device->Release();
  EXPECT_EQ(device->GetP2PHandle(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return camera_->closes() == 1; }));
}

struct OutcomeCase {
  const char* name;
  sim::AppServerOptions::Answer answer;
  const char* password;
  int code;
  int rows;
};

class P2PDeviceOutcomeTest : public P2PDeviceTest,
                             public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(P2PDeviceOutcomeTest, EachLoginEndsInOneReportedOutcome) {
  const OutcomeCase& c = GetParam();
  sim::AppServerOptions login;
  login.answer = c.answer;
  login.count_a = 2;
  login.count_b = 4;
  StartCamera(login);
  auto device = MakeDevice(c.password);
  device->SetLoginWait(milliseconds(600));
  ASSERT_EQ(device->Login(), proto::kResultOk);
  ASSERT_TRUE(WaitFor([&] { return !outcomes_.Codes().empty(); }));
  // Nothing more follows: not a second report, not a late time-out.
  std::this_thread::sleep_for(milliseconds(800));
  EXPECT_EQ(outcomes_.Codes(), std::vector<int>{c.code});
  EXPECT_EQ(device->GetChannelTable().count, c.rows);
  device->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, P2PDeviceOutcomeTest,
    ::testing::Values(
        OutcomeCase{"EightChannels", sim::AppServerOptions::Answer::kAccept, "secret",
                    proto::kResultOk, 8},
        OutcomeCase{"WrongPassword", sim::AppServerOptions::Answer::kAccept, "wrong",
                    proto::kResultLoginRejected, 0},
        OutcomeCase{"Refused", sim::AppServerOptions::Answer::kRefuse, "secret",
                    proto::kResultLoginRejected, 0},
        OutcomeCase{"NoReply", sim::AppServerOptions::Answer::kSilent, "secret",
                    proto::kResultNoAnswer, 0},
        // Eight channels announced, four names sent: the table holds what arrived.
        OutcomeCase{"CountBeyondTheNames", sim::AppServerOptions::Answer::kCountBeyondLength,
                    "secret", proto::kResultOk, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies handed to the device directly while its login waits (the camera stays silent).
TEST_F(P2PDeviceTest, MalformedRepliesAreIgnored) {
  sim::AppServerOptions login;
  login.answer = sim::AppServerOptions::Answer::kSilent;
  StartCamera(login);
  auto device = MakeDevice();
  device->SetLoginWait(std::chrono::seconds(30));
  ASSERT_EQ(device->Login(), proto::kResultOk);
  auto reply = [](std::uint8_t command, std::uint16_t claimed, std::size_t sent) {
    std::vector<std::uint8_t> r(sent, 0);
    r[0] = command;
    if (sent >= 6) proto::StoreU16(&r[4], claimed);
    if (sent >= 9) {
      r[6] = 1;
      r[7] = 1;
      r[8] = 1;
    }
    return r;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } ignored[] = {
      {"shorter than the counts", reply(0, 8, 8)},
      {"length beyond the bytes", reply(0, 60, 45)},
      {"length below the counts", reply(0, 5, 45)},
      {"not a login reply", reply(7, 45, 45)},
  };
  for (const auto& i : ignored) {
    device->OnP2PData(nullptr, i.bytes.data(), static_cast<int>(i.bytes.size()));
    EXPECT_TRUE(outcomes_.Codes().empty()) << i.what;
  }
  // A well-formed one is taken: one channel, named from byte 9.
  auto good = reply(0, 45, 45);
  good[9] = 'x';
  device->OnP2PData(nullptr, good.data(), static_cast<int>(good.size()));
  EXPECT_EQ(outcomes_.Codes(), std::vector<int>{proto::kResultOk});
  EXPECT_EQ(proto::TextOf(device->GetChannelTable().rows[0].name), "x");
  device->Release();
}

TEST_F(P2PDeviceTest, WithoutLibraryOrReachableDeviceLoginFailsAtOnce) {
  {
    CP2PDevice device(Record(), nullptr, nullptr);
    EXPECT_EQ(device.Login(), proto::kResultFailed);
  }
  {
    // A library file that is not there: nothing is bound, nothing is called.
    auto missing = std::make_shared<CP2PLibrary>(folder_ / "absent" / CP2PLibrary::kFileName);
    CP2PDevice device(Record(), nullptr, missing);
    EXPECT_EQ(device.Login(), proto::kResultConnectFailed);
  }
  gateway_->SetMode(sim::GatewaySim::Mode::kSilent);
  auto device = MakeDevice();
  EXPECT_EQ(device->Login(), proto::kResultConnectFailed);
  EXPECT_EQ(device->GetP2PHandle(), nullptr);
  EXPECT_TRUE(outcomes_.Codes().empty());
  EXPECT_TRUE(control_->Received().empty());
}

}  // namespace
}  // namespace engine::p2p_test
