// The device test against the simulated device: each login result gives its message.

#include "center/mainwin/device_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/protocol/commands.h"
#include "engine/protocol/result_codes.h"
#include "testing/sim/device/sim_device.h"

namespace center {
namespace {

namespace proto = engine::protocol;
using namespace std::chrono_literals;

proto::DeviceRecord Record(const std::string& address, std::uint16_t port, const std::string& password) {
  proto::DeviceRecord r;
  r.device_type = proto::kDeviceTypeIpCam;
  proto::SetText(r.name, "cam");
  proto::SetText(r.address, address);
  r.port = port;
  proto::SetText(r.user, "admin");
  proto::SetText(r.password, password);
  return r;
}

// A cloud session whose login answers a fixed code.
class FixedLogin : public engine::CDevice {
 public:
  FixedLogin(const proto::DeviceRecord& r, int result) : CDevice(r, nullptr), result_(result) {}
  int Login() override { return result_; }

 private:
  int result_;
};

TEST(DeviceTest, LoginResultsGiveTheirMessages) {
  sim::SimDeviceOptions options;
  options.password = "right";
  sim::SimDevice device(options);
  ASSERT_TRUE(device.listening());
  const engine::DeviceTimeouts quick{2000ms, 2000ms};

  DeviceTestOutcome out = RunDeviceTest(Record("127.0.0.1", device.port(), "right"), nullptr, quick);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.message, "");
  out = RunDeviceTest(Record("127.0.0.1", device.port(), "wrong"), nullptr, quick);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "用户名密码错误!");
  const std::uint16_t port = device.port();
  device.Stop();
  out = RunDeviceTest(Record("127.0.0.1", port, "right"), nullptr, quick);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.message, "无法连接到设备！");
}

// A closing window cancels the tests under way: a login the device never answers ends at once,
// and a test that starts after gives up without waiting either.
TEST(DeviceTest, CancelledTestsWaitForNoDevice) {
  sim::SimDeviceOptions options;
  options.password = "right";
  sim::SimDevice device(options);
  ASSERT_TRUE(device.listening());
  device.SetFault(proto::kCmdLogin, sim::ReplyFault::kNeverAnswer);
  const engine::DeviceTimeouts long_waits{60s, 60s};
  const auto record = Record("127.0.0.1", device.port(), "right");
  DeviceTestSessions sessions;
  DeviceTestOutcome out;
  std::thread test([&] { out = RunDeviceTest(record, nullptr, long_waits, &sessions); });
  ASSERT_TRUE(device.WaitForMessages(1, 10s));
  const auto cancelled = std::chrono::steady_clock::now();
  sessions.CancelAll();
  test.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);  // far below the 60 s waits
  EXPECT_FALSE(out.ok);
  const auto later = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunDeviceTest(record, nullptr, long_waits, &sessions).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - later, 5s);
  EXPECT_EQ(device.connections(), 1) << "a test started after the cancel connected";
}

TEST(DeviceTest, AddressesWithoutADotGoByTheirLength) {
  struct Case {
    const char* address;
    int login;  // the cloud session's answer
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"", 0, false, ""},
      {"A1B", 0, false, ""},
      {".12", 0, false, ""},  // a dot first is no network address
      {"ABCD", proto::kResultOk, true, ""},
      {"ABCDEFGH", proto::kResultLoginRejected, false, "用户名密码错误!"},
      {"ABCDEFGH", proto::kResultConnectFailed, false, "无法连接到设备!"},
      {"ABCDEFGH", proto::kResultSendFailed, false, "发送验证消息失败!"},
      {"ABCDEFGH", proto::kResultRecvFailed, false, "接受息失败!"},
      {"ABCDEFGH", proto::kResultNetworkSetupFailed, false, "网络初始化失败!"},
      {"ABCDEFGH", proto::kResultUnexpectedReply, false, "未知消息!"},
      {"ABCDEFGH", 10507, false, "其他错误!"},
      {"ABCDEFGHJ", 0, true, ""},
  };
  for (const Case& c : cases) {
    int made = 0;
    const TestSessionFactory make = [&](const proto::DeviceRecord& r) {
      ++made;
      return std::make_unique<FixedLogin>(r, c.login);
    };
    const DeviceTestOutcome out = RunDeviceTest(Record(c.address, 5500, ""), make);
    EXPECT_EQ(out.ok, c.ok) << c.address << " " << c.login;
    EXPECT_EQ(out.message, c.message) << c.address << " " << c.login;
    const std::size_t length = std::string(c.address).size();
    EXPECT_EQ(made, length >= 4 && length <= 8 ? 1 : 0) << c.address;
  }
  // Without a way to make the session, a cloud ID cannot be tested.
  EXPECT_EQ(RunDeviceTest(Record("ABCDE", 5500, ""), nullptr).message, "网络初始化失败!");
}

}  // namespace
}  // namespace center
