// Center run as the program it is, in a process of its own, against a simulated camera on
// loopback: what the program does when it is told to end.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "center/center_app.h"
#include "center/devicefile/device_file.h"
#include "center/tests/center_run_check.h"
#include "center/tests/live_view_check.h"
#include "testing/harness/child_process.h"
#include "platform/win/single_instance.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/device/sim_device.h"
#include "testing/sim/device/tcp_server.h"
#include "testing/sim/stream_port.h"

namespace center {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace proto = engine::protocol;

// The program's bound, and what a sanitizer build (several times slower) is given for it.
constexpr std::chrono::milliseconds kExitBound = 2000ms * SUITE_TIME_SCALE;

// The leak check at exit of an address-sanitizer build is the sanitizer's own work after the
// program has ended, not part of its exit; the program's windows are checked for leaks by the
// tests that run them in-process.
std::vector<std::pair<std::string, std::string>> ChildEnvironment() {
  const char* options = std::getenv("ASAN_OPTIONS");
  if (options == nullptr) return {};
  return {{"ASAN_OPTIONS", std::string(options) + ":detect_leaks=0"}};
}

// Whether a connect of this machine to 127.0.0.1:`port` waits for its handshake (SYN_SENT).
bool ConnectPendingTo(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "02") return true;
  }
  return false;
}

// How the camera's stream port fails: from the start (an opening waits on it) or once the
// camera has played and went off (a reconnection waits on it).
struct OffCase {
  const char* name;
  bool plays_first;
  bool accepts;  // accepts and never sends the stream's description; else never completes
};
void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

class CenterProgram : public testing_support::ProgramFolderTest {
 protected:
  // A camera playing a looped clip: the command port, and the stream port beside it, which the
  // test takes away when the camera goes off.
  void StartCamera() {
    for (int attempt = 0; attempt < 20 && !stream_; ++attempt) {
      sim::SimDeviceOptions options;
      options.password = "secret";
      options.channels = 1;
      camera_ = std::make_unique<sim::SimDevice>(options);
      if (!camera_->listening()) continue;
      stream_ = std::make_unique<sim::StreamPortSim>(
          pane_check::LoopedClip(100), static_cast<std::uint16_t>(camera_->port() + 1));
      if (!stream_->listening()) stream_.reset();
    }
    ASSERT_TRUE(stream_);
    DeviceFileImage image;
    image.group_count = 1;
    proto::SetText(image.groups[0].name, "yard");
    image.groups[0].count = 1;
    image.groups[0].devices[0] =
        run_check::Record("gate", camera_->port(), proto::kDeviceTypeIpCam);
    // Without CenterFile.cfg Center opens every device of the tree at start.
    ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  }

  std::unique_ptr<sim::SimDevice> camera_;
  std::unique_ptr<sim::StreamPortSim> stream_;
};

class CenterProcess : public CenterProgram, public testing::WithParamInterface<OffCase> {};

TEST_P(CenterProcess, EndsWithinTwoSecondsWhileAStreamWaitsOnItsCamera) {
  StartCamera();
  const std::uint16_t port = stream_->port();
  if (!GetParam().plays_first) stream_.reset();
  std::unique_ptr<sim::TcpServer> off;
  // The port the stream is opened or reconnected on either never completes a connect or
  // accepts and stays silent.
  auto go_off = [&] {
    off = std::make_unique<sim::TcpServer>(
        "127.0.0.1", port,
        [](int fd) {
          char bytes[64];
          while (::recv(fd, bytes, sizeof bytes, 0) > 0) {
          }
        },
        !GetParam().accepts);
    return off->listening();
  };
  if (!GetParam().plays_first) {
    ASSERT_TRUE(go_off());
  }
  testing_support::ChildProcess center(CENTER_PROGRAM, {}, ChildEnvironment());
  ASSERT_TRUE(center.started());
  if (GetParam().plays_first) {
    // Generous: a sanitizer build takes seconds to start.
    ASSERT_TRUE(stream_->WaitFramesSent(10, 60s)) << "the camera never played";
    // The camera goes off: its stream ends.
    stream_.reset();
    ASSERT_TRUE(go_off());
  }
  // A reconnection comes after the stream's first retry delay (4 s).
  const auto connecting = [&] {
    return GetParam().accepts ? off->accepted() > 0 : ConnectPendingTo(port);
  };
  ASSERT_TRUE(testing_support::WaitUntil(connecting, 60s)) << "no connect to the stream port was seen";

  const auto told = Clock::now();
  center.Signal(SIGTERM);
  const std::optional<int> status = center.WaitExit(30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - told);
  ASSERT_TRUE(status.has_value()) << "Center did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_LT(took, kExitBound);
}

// The last copy holds its mark while it closes (its window gone): a new start waits for it,
// trying again and again, instead of ending without a word, and runs once it has gone.
TEST_F(CenterProgram, ASecondStartWhileTheLastCopyClosesWaitsForItAndRuns) {
  StartCamera();
  const std::string folder_text = folder().string() + "/";
  auto closing = std::make_unique<platform::win::SingleInstanceLock>(folder_text,
                                                                     CCenterApp::kInstanceName);
  ASSERT_EQ(closing->state(), platform::win::SingleInstanceLock::State::kOwned);
  closing->MarkEnding();
  testing_support::FileOpenCount opens(
      platform::win::LockFilePath(folder_text, CCenterApp::kInstanceName).string());
  testing_support::ChildProcess center(CENTER_PROGRAM, {}, ChildEnvironment());
  ASSERT_TRUE(center.started());
  // A start that gave up at its first look (and ended) never looks a second time.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return opens.Read() >= 2; }, 60s))
      << "the new start did not wait for the closing copy";
  EXPECT_EQ(stream_->connections(), 0);
  closing.reset();
  ASSERT_TRUE(stream_->WaitFramesSent(10, 60s)) << "the new start never ran";
  const auto told = Clock::now();
  center.Signal(SIGTERM);
  const std::optional<int> status = center.WaitExit(30s);
  ASSERT_TRUE(status.has_value()) << "Center did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_LT(Clock::now() - told, kExitBound);
}

INSTANTIATE_TEST_SUITE_P(Table, CenterProcess,
                         testing::Values(OffCase{"OpeningOnAPortThatNeverCompletes", false, false},
                                         OffCase{"OpeningOnASilentPort", false, true},
                                         OffCase{"ReconnectingOnAPortThatNeverCompletes", true, false},
                                         OffCase{"ReconnectingOnASilentPort", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace center
