/*
 * Builds the world each P2P test runs in: a simulated gateway, cloud server and camera on loopback
 * addresses, a config file that points the library at them with shortened waits, and a private
 * copy of the library, loaded and initialised. The library reports bytes through a plain function
 * pointer, so OnVconData reaches the running test's Routes through a global that SetUp sets and
 * TearDown clears. Routes hands the bytes to the registered receiver whose handle matches.
 * StartCamera swaps the camera but keeps one control object, so tests hold the same control across
 * swaps.
 */
#include "engine/p2pdevice/tests/p2p_world.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/protocol/byte_order.h"
#include "testing/media/video_clip.h"

namespace engine::p2p_test {
namespace {

// Set only after the library is initialised's table is filled in SetUp and cleared in TearDown
// after cv_p2p_exit, so a callback with no test running does nothing.
Routes* g_routes = nullptr;  // the running test's routes, for the plain callback

void OnVconData(void* handle, void* data, int length) {
  if (g_routes != nullptr) g_routes->Deliver(handle, data, length);
}

// The library's waits cut down so that a connect takes milliseconds.
const char kTimings[] =
    "[timing]\n"
    "session_timeout_ms = 1500\nreply_wait_ms = 150\nheartbeat_ms = 100\ndead_peer_ms = 2000\n"
    "send_timeout_ms = 1000\nack_interval_ms = 25\nretransmit_ms = 25\n"
    "close_ack_wait_ms = 150\npeer_close_ack_ms = 25\nhole_session_timeout_ms = 1500\n"
    "cloud_wait_ms = 150\nready_wait_ms = 300\nlogin_wait_ms = 1400\ngateway_wait_ms = 150\n"
    "lan_wait_ms = 150\nbind_wait_ms = 150\nvcon_round_ms = 5\n";

}  // namespace

// Encodes an MPEG-4 clip with gop 5 whose pictures carry the numbers first_number to first_number
// + count - 1. Each encoded frame is copied with its key flag.
std::vector<sim::SpookFrame> NumberedClip(int first_number, int count) {
  test_media::ClipOptions clip;
  clip.codec = test_media::VideoCodec::kMpeg4;
  clip.frame_count = count;
  clip.gop = 5;
  clip.first_number = first_number;
  std::vector<sim::SpookFrame> frames;
  for (const auto& e : test_media::EncodeClip(clip)) {
    frames.push_back({std::string(e.bytes.begin(), e.bytes.end()), e.key});
  }
  return frames;
}

// Polls every 5 ms and returns false only when the deadline has passed and done still fails.
// Because done is tried before the deadline check, a condition that is already true returns at
// once, even with a zero timeout.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Routes::Add(P2PReceiver* receiver) {
  std::lock_guard guard(lock_);
  receivers_.emplace_back(receiver, false);
}

// Marked true, so Deliver cuts the device head off its bytes and passes a null handle.
void Routes::AddDevice(P2PReceiver* receiver) {
  std::lock_guard guard(lock_);
  receivers_.emplace_back(receiver, true);
}

// Removes every entry for the receiver, duplicates included.
void Routes::Remove(P2PReceiver* receiver) {
  std::lock_guard guard(lock_);
  std::erase_if(receivers_, [receiver](const auto& r) { return r.first == receiver; });
}

void Routes::SetHook(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  hook_ = std::move(hook);
}

int Routes::delivered() const {
  std::lock_guard guard(lock_);
  return delivered_;
}

// A null handle matches nothing. If several entries match, the last one wins. Unmatched bytes are
// dropped uncounted.
void Routes::Deliver(void* handle, const void* data, int length) {
  P2PReceiver* target = nullptr;
  bool head = false;
  std::function<void()> hook;
  {
    std::lock_guard guard(lock_);
    for (const auto& [r, strip] : receivers_) {
      if (handle != nullptr && r->GetP2PHandle() == handle) {
        target = r;
        head = strip;
      }
    }
    if (target == nullptr) return;
    ++delivered_;
    hook = hook_;
  }
  // The hook and the receiver run outside the lock, so a hook that blocks, as the stop test's
  // does, leaves Add, Remove and delivered() free.
  if (hook) hook();
  if (!head) {
    target->OnP2PData(handle, data, length);
  } else if (length > static_cast<int>(sim::kDeviceHeadBytes)) {
    target->OnP2PData(nullptr, static_cast<const std::uint8_t*>(data) + sim::kDeviceHeadBytes,
                      length - static_cast<int>(sim::kDeviceHeadBytes));
  }
}

void P2PWorldTest::SetUp() {
  char pattern[] = "/tmp/p2pdev-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder_ = pattern;
  unsetenv("CRNAT_CONFIG");
  gateway_ = std::make_unique<sim::GatewaySim>(sim::Loopback(1));
  cloud_ = std::make_unique<sim::CloudServerSim>(sim::Loopback(2), 0);
  ASSERT_TRUE(cloud_->valid());
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.2");
  StartCamera();
  std::ofstream(folder_ / "crnat.conf")
      << "gateway_host = 127.0.0.1\n"
      << "gateway_port = " << gateway_->port() << "\n"
      << "cloud_port = " << cloud_->port() << "\n"
      << "lookup_port = " << cloud_->lookup_port() << "\n"
      << "lan_search_address = 0.0.0.0\n"
      << kTimings;
  // Each test loads its own copy, so no state of the library passes from one test to the next.
  std::filesystem::copy_file(CRNAT_LIBRARY, folder_ / CP2PLibrary::kFileName);
  library_ = std::make_shared<CP2PLibrary>(folder_ / CP2PLibrary::kFileName);
  ASSERT_TRUE(library_->loaded());
  // Set before cv_p2p_init, so the routes are in place for any callback from then on.
  g_routes = &routes_;
  table_.on_vcon_data = OnVconData;
  ASSERT_EQ(library_->cv_p2p_init(&table_), 0);
}

void P2PWorldTest::TearDown() {
  // The library is exited before the global is cleared and before the simulators it talks to are
  // freed.
  if (library_ && library_->cv_p2p_exit != nullptr) library_->cv_p2p_exit();
  g_routes = nullptr;
  library_.reset();
  camera_.reset();
  cloud_.reset();
  gateway_.reset();
  std::filesystem::remove_all(folder_);
}

void P2PWorldTest::StartCamera(sim::AppServerOptions login, sim::SpookOptions stream) {
  if (!control_) control_ = std::make_shared<sim::DeviceAppsControl>();
  sim::DeviceSim::Options options;
  options.apps = sim::MakeDeviceApps(std::move(login), std::move(stream), control_);
  // The old camera is freed before the new one is built, so two never run at once.
  camera_.reset();
  camera_ = std::make_unique<sim::DeviceSim>(std::move(options));
  cloud_->SetDevice(camera_->endpoint());
}

protocol::DeviceRecord P2PWorldTest::Record(const std::string& password) const {
  protocol::DeviceRecord record;
  record.device_type = 1;
  protocol::SetText(record.name, "gate camera");
  protocol::SetText(record.address, kCloudId);
  // Port 6001 is the command port. The login goes to "app_server:6001" and the stream to port
  // 6002.
  record.port = 6001;
  protocol::SetText(record.user, "admin");
  protocol::SetText(record.password, password);
  return record;
}

}  // namespace engine::p2p_test
