// The devices' command queues against the simulated camera: commands reach it in the order they
// were given, and a release goes with its press, after it or not at all.

#include "center/mainwin/device_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "center/live_view_state.h"
#include "engine/device/device.h"
#include "engine/protocol/result_codes.h"
#include "testing/sim/device/sim_device.h"

namespace center {
namespace {

namespace proto = engine::protocol;
using namespace std::chrono_literals;

constexpr std::uint8_t kPtzCommand = 111;
constexpr int kMove = 0;

// The commands that were not sent, as their queue reports them from its worker.
class Failures {
 public:
  DeviceCommands::Failed Note() {
    return [this](int result) {
      {
        std::lock_guard hold(lock_);
        results_.push_back(result);
      }
      changed_.notify_all();
    };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, 10s, [&] { return results_.size() >= count; });
  }
  std::size_t Count() {
    std::lock_guard hold(lock_);
    return results_.size();
  }

 private:
  std::mutex lock_;  // guards results_
  std::condition_variable changed_;
  std::vector<int> results_;
};

class DeviceCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::SimDeviceOptions options;
    options.password = "secret";
    camera_ = std::make_unique<sim::SimDevice>(options);
    ASSERT_TRUE(camera_->listening());
    proto::DeviceRecord record;
    record.device_type = proto::kDeviceTypeIpCam;
    proto::SetText(record.address, "127.0.0.1");
    record.port = camera_->port();
    proto::SetText(record.user, "admin");
    proto::SetText(record.password, "secret");
    session_ = std::make_shared<engine::CDevice>(record, nullptr);
    session_->SetTimeouts({2000ms, 5000ms});
    ASSERT_EQ(session_->Connect(), proto::kResultOk);
    ASSERT_EQ(session_->Login(), proto::kResultOk);
  }

  // A PTZ press (a move) or release (a stop).
  bool Ptz(int action) {
    return commands_.Queue(session_,
                           {.send = [action](engine::CDevice& d) { return d.SendPtz(action); },
                            .failed = failures_.Note(),
                            .pair = DeviceCommands::Pair::kPtz,
                            .completes = action == kPtzStop});
  }
  std::vector<int> Actions() const {
    std::vector<int> actions;
    for (const auto& m : camera_->Received()) {
      if (m.size() >= 10 && m[0] == kPtzCommand) actions.push_back(m[6] | m[7] << 8);
    }
    return actions;
  }
  std::size_t Logins() const {
    std::size_t logins = 0;
    for (const auto& m : camera_->Received()) logins += m.at(0) == 0 ? 1 : 0;
    return logins;
  }

  // The camera drops its connection and holds its replies; a press (a move) opens the connection
  // again, and `meanwhile` runs while that login waits. Once the replies go, the camera has the
  // move and then its stop, and nothing was reported failed.
  void WhileAPressReopensTheConnection(const std::function<void()>& meanwhile) {
    camera_->HoldReplies(0);
    camera_->DropConnections();
    ASSERT_TRUE(Ptz(kMove));
    ASSERT_TRUE(camera_->WaitForMessages(2, 10s)) << "the press opened no new connection";
    ASSERT_EQ(Logins(), 2u);
    meanwhile();
    camera_->ReleaseReplies();
    ASSERT_TRUE(camera_->WaitForMessages(4, 10s));
    EXPECT_EQ(Actions(), (std::vector<int>{kMove, kPtzStop}));
    EXPECT_EQ(failures_.Count(), 0u);
  }

  std::unique_ptr<sim::SimDevice> camera_;
  std::shared_ptr<engine::CDevice> session_;
  Failures failures_;
  DeviceCommands commands_;  // last: its workers end before the rest goes
};

TEST_F(DeviceCommandsTest, QuickPairsArriveInTheOrderGiven) {
  constexpr int kPairs = 100;
  std::vector<int> expected;
  for (int pair = 0; pair < kPairs; ++pair) {
    ASSERT_TRUE(Ptz(pair % 8));
    ASSERT_TRUE(Ptz(kPtzStop));
    expected.insert(expected.end(), {pair % 8, kPtzStop});
  }
  ASSERT_TRUE(camera_->WaitForMessages(1 + 2 * kPairs, 10s));
  EXPECT_EQ(Actions(), expected);
  EXPECT_EQ(failures_.Count(), 0u);
}

// While a press opens the dropped connection again: its release follows it; a new press is
// refused at once rather than wait for the login, and its release goes with it.
TEST_F(DeviceCommandsTest, WhileTheConnectionReopensAReleaseFollowsAndAPressIsRefused) {
  WhileAPressReopensTheConnection([&] {
    EXPECT_TRUE(Ptz(kPtzStop));
    EXPECT_FALSE(Ptz(kMove));
    EXPECT_FALSE(Ptz(kPtzStop));
  });
}

// A command of another kind given between a press and its release while the press opens the
// dropped connection again (the reconnection's own, which completes nothing): it is refused, and
// the release still follows its press.
TEST_F(DeviceCommandsTest, AReleaseFollowsItsPressPastACommandOfAnotherKind) {
  WhileAPressReopensTheConnection([&] {
    EXPECT_FALSE(
        commands_.Queue(session_, {.send = [](engine::CDevice&) { return proto::kResultOk; }}));
    EXPECT_TRUE(Ptz(kPtzStop));
  });
}

// A press that cannot be sent takes its release with it: nothing reaches the device, each is
// reported, and the pair after them goes out once the device is back.
TEST_F(DeviceCommandsTest, AReleaseIsDroppedWithItsPress) {
  const std::uint16_t port = camera_->port();
  camera_.reset();
  ASSERT_TRUE(Ptz(kMove));
  // Refused at once when the press has failed by now, else reported once it has.
  const std::size_t reported = Ptz(kPtzStop) ? 2 : 1;
  ASSERT_TRUE(failures_.WaitFor(reported));
  EXPECT_FALSE(Ptz(kPtzStop)) << "a release after its press failed";

  sim::SimDeviceOptions options;
  options.password = "secret";
  options.port = port;
  camera_ = std::make_unique<sim::SimDevice>(options);
  ASSERT_TRUE(camera_->listening());
  ASSERT_TRUE(Ptz(kMove));
  ASSERT_TRUE(Ptz(kPtzStop));
  ASSERT_TRUE(camera_->WaitForMessages(3, 10s));
  EXPECT_EQ(Actions(), (std::vector<int>{kMove, kPtzStop}));
  EXPECT_EQ(failures_.Count(), reported);
}

}  // namespace
}  // namespace center
