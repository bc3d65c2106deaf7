// Center run as the program it is, in a process of its own, against a simulated camera on
// loopback: what the program does when it is told to end.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "center/tests/p2p_rig.h"
#include "platform/net/address.h"
#include "platform/win/single_instance.h"
#include "testing/harness/child_process.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/unanswered_port.h"
#include "testing/sim/device/sim_device.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"
#include "testing/sim/device/tcp_server.h"
#include "testing/sim/p2p/cloud_sims.h"
#include "testing/sim/p2p/udp_endpoint.h"
#include "testing/sim/stream_port.h"

namespace center {
namespace {

using namespace std::chrono_literals;
namespace proto = engine::protocol;

// The program's bound, and what a sanitizer build (several times slower) is given for it.
constexpr std::chrono::milliseconds kExitBound = 2000ms * SUITE_TIME_SCALE;

// What Center is started with: no leak check at its exit (its windows are checked for leaks by
// the tests that run them in-process).
std::vector<std::pair<std::string, std::string>> ChildEnvironment() {
  return testing_support::NoLeakCheckAtExit();
}

// How the camera's stream port fails: from the start (an opening waits on it) or once the
// camera has played and went off (a reconnection waits on it).
struct OffCase {
  const char* name;
  bool plays_first;
  bool accepts;  // accepts and never sends the stream's description; else never completes
};
void PrintTo(const OffCase& c, std::ostream* os) { *os << c.name; }

// SIGTERM ends Center, with status 0, within its bound.
void ExpectEndsInTime(testing_support::ChildProcess& center) {
  testing_support::ExpectEndsOn(center, SIGTERM, "Center", kExitBound, 60s);
}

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
    return GetParam().accepts ? off->accepted() > 0 : testing_support::ConnectPendingTo(port);
  };
  ASSERT_TRUE(testing_support::WaitUntil(connecting, 60s)) << "no connect to the stream port was seen";

  ExpectEndsInTime(center);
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
  ExpectEndsInTime(center);
}

INSTANTIATE_TEST_SUITE_P(Table, CenterProcess,
                         testing::Values(OffCase{"OpeningOnAPortThatNeverCompletes", false, false},
                                         OffCase{"OpeningOnASilentPort", false, true},
                                         OffCase{"ReconnectingOnAPortThatNeverCompletes", true, false},
                                         OffCase{"ReconnectingOnASilentPort", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Told to end while a box of its own is open over the main window and a camera records, Center
// ends within its bound as when its window is closed: the box's loop ends too, the recording is
// closed whole, and a box about a restart does not start the program again.
class CenterWithABoxOpen : public CenterProgram, public testing::WithParamInterface<const char*> {
 protected:
  std::string ProbeLog() const {
    std::stringstream text;
    text << std::ifstream(folder() / "probe.log").rdbuf();
    return text.str();
  }
};

TEST_P(CenterWithABoxOpen, EndsWithinTwoSecondsWithItsRecordingWholeAndStartsNoCopy) {
  StartCamera();
  testing_support::ChildProcess center(CENTER_END_PROBE, {GetParam()}, ChildEnvironment());
  ASSERT_TRUE(center.started());
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return ProbeLog().find("open\n") != std::string::npos; }, 60s))
      << "the box never showed: " << ProbeLog();
  // Past the first refresh of the recording's header.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return run_check::RecordingUnderWay(folder()); },
                                         60s));

  ExpectEndsInTime(center);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ProbeLog(), "main\nopen\n") << "started again";
  run_check::ExpectOneRecordingClosedWhole(folder());
}

INSTANTIATE_TEST_SUITE_P(Table, CenterWithABoxOpen,
                         testing::Values("about", "add-group", "mode"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// A device by cloud ID whose opening waits on a peer that never answers: the device itself
// (long ID, through the P2P library, which the gateway and the cloud server lead to it), the
// P2P library's gateway, the relay server of a short ID, or a short ID's device that the relay
// server's hole punching reached and that never answers its login.
enum class Silent { kP2PDevice, kGateway, kRelayServer, kShortIdDevice };
struct CloudCase {
  const char* name;
  Silent silent;
};
void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class CenterCloudProcess : public testing_support::ProgramFolderTest,
                           public testing::WithParamInterface<CloudCase> {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    ASSERT_TRUE(silent_.valid());
    ASSERT_TRUE(cloud_.valid());
    gateway_.SetMode(GetParam().silent == Silent::kGateway ? sim::GatewaySim::Mode::kSilent
                                                           : sim::GatewaySim::Mode::kServer,
                     "127.0.0.2");
    // The cloud server knows the device and names the silent port as its address.
    cloud_.SetDevice(silent_.endpoint());
    // The library beside the program, with the protocol's own waits.
    std::filesystem::copy_file(CRNAT_LIBRARY, folder() / "libcvp2p.so");
    std::ofstream(folder() / "crnat.conf")
        << "gateway_host = 127.0.0.1\ngateway_port = " << gateway_.port()
        << "\ncloud_port = " << cloud_.port() << "\nlookup_port = " << cloud_.lookup_port()
        << "\nlan_search_address = 127.0.0.1\nlan_search_port = " << silent_.port() << "\n";
    // Opened at start; the LAN lookup of an ID and the relay server go to the silent port.
    const bool short_id = GetParam().silent == Silent::kRelayServer ||
                          GetParam().silent == Silent::kShortIdDevice;
    sockaddr_in relay = silent_.endpoint();
    if (GetParam().silent == Silent::kShortIdDevice) {
      sim::cloud::SimUdpDeviceOptions device;
      device.password = "secret";
      device.silent_login = true;
      short_id_device_ = std::make_unique<sim::cloud::SimUdpDevice>(device);
      sim::cloud::SimRelayOptions options;
      sim::cloud::SimUdpDevice& punching = *short_id_device_;
      options.devices[kShortId] = {true, punching.endpoint(), {},
                                   [&punching](const sockaddr_in& c) { punching.PunchTo(c); }};
      relay_server_ = std::make_unique<sim::cloud::SimRelayServer>(options);
      relay = relay_server_->endpoint();
    }
    std::ofstream(folder() / "CenterFile.cfg")
        << "[Model]\nbAutoPlay=1\n[endpoint]\nlookupgroup=127.0.0.1\nlookupport="
        << silent_.port() << "\nrelayserver=" << platform::net::ToString(relay.sin_addr)
        << "\nrelayport=" << ntohs(relay.sin_port) << "\n";
    DeviceFileImage image;
    image.group_count = 1;
    proto::SetText(image.groups[0].name, "cloud");
    image.groups[0].count = 1;
    proto::DeviceRecord& device = image.groups[0].devices[0];
    device = run_check::Record("sky", 6000, proto::kDeviceTypeIpCam);
    proto::SetText(device.address, short_id ? kShortId : p2p_rig::kLongId);
    ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  }

  // Whether the opening is under way on the silent peer.
  bool Waiting() const {
    switch (GetParam().silent) {
      case Silent::kP2PDevice: return cloud_.hole_requests() > 0;
      case Silent::kGateway: return gateway_.requests() > 0;
      case Silent::kRelayServer: return relay_heard_ > 0;
      case Silent::kShortIdDevice: return !short_id_device_->Log().logins.empty();
    }
    return false;
  }

  std::atomic<int> relay_heard_{0};
  // Hears everything and answers nothing; a datagram that is not the LAN lookup's 24-byte probe
  // went to the relay server.
  sim::UdpEndpoint silent_{sim::Loopback(1), 0, [this](const sockaddr_in&, std::string_view data) {
                             if (data.size() != 24) ++relay_heard_;
                           }};
  sim::GatewaySim gateway_{sim::Loopback(1)};
  sim::CloudServerSim cloud_{sim::Loopback(2), 0};
  static constexpr const char* kShortId = "CRN2601";
  std::unique_ptr<sim::cloud::SimUdpDevice> short_id_device_;
  std::unique_ptr<sim::cloud::SimRelayServer> relay_server_;
};

TEST_P(CenterCloudProcess, EndsWithinTwoSecondsWhileACloudDeviceOpens) {
  testing_support::ChildProcess center(CENTER_PROGRAM, {}, ChildEnvironment());
  ASSERT_TRUE(center.started());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return Waiting(); }, 60s))
      << "the opening never reached the silent peer";
  ExpectEndsInTime(center);
}

INSTANTIATE_TEST_SUITE_P(Table, CenterCloudProcess,
                         testing::Values(CloudCase{"P2PDeviceThatNeverAnswers", Silent::kP2PDevice},
                                         CloudCase{"SilentGateway", Silent::kGateway},
                                         CloudCase{"ShortIdWithASilentRelayServer",
                                                   Silent::kRelayServer},
                                         CloudCase{"ShortIdDeviceThatNeverAnswersItsLogin",
                                                   Silent::kShortIdDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace center
