#pragma once

// The applications a camera serves on the P2P library's virtual connections, as Center uses
// them: "app_server" takes the greeting and the login and answers with the channel table;
// "spook" takes the stream request and answers with the stream's description and then the
// frames. Every answer starts with the device's own 36-byte head. The bytes are this
// simulator's own encoding of the device protocol.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/sim/p2p/device_sim.h"

namespace sim {

inline constexpr std::size_t kDeviceHeadBytes = 36;

struct AppServerOptions {
  enum class Answer { kAccept, kRefuse, kSilent, kCountBeyondLength };
  std::string user = "admin";
  std::string password = "secret";
  int count_a = 1;  // the channel count is count_a x count_b
  int count_b = 4;
  std::uint32_t online_mask = 0xFFFFFFFFu;
  Answer answer = Answer::kAccept;
};

struct SpookFrame {
  std::string bytes;
  bool key = false;
};

struct SpookOptions {
  std::uint8_t stream_version = 104;  // 104 and up: 18-byte frame headers
  std::uint8_t codec = 0;             // 0 MPEG-4, else H.264
  std::uint8_t device_type = 61;
  int width = 352;
  int height = 288;
  std::vector<SpookFrame> frames;  // played in a loop
  int frame_interval_ms = 40;
  std::uint32_t packed_date_time = 0;
  // Each frame goes as two messages, cut this many bytes in, so a frame header arrives in parts.
  std::size_t split_at = 5;
  std::size_t first_packet_bytes = kDeviceHeadBytes + 32;  // shorter: a cut description
  std::uint32_t oversized_payload = 0;  // non-zero: every frame header announces this length
};

// What the test steers and reads while the device runs; shared with every application made.
struct DeviceAppsControl {
  std::atomic<bool> describe{true};  // false: the stream request is taken but never answered
  std::atomic<bool> paused{false};   // true: no frames go out
  std::atomic<int> logins{0};
  std::atomic<int> stream_requests{0};
  std::atomic<int> frames_sent{0};
  std::mutex lock;  // guards received
  std::vector<std::string> received;  // "<app>:<hex bytes>" per vcon message, in order
  std::vector<std::string> opened;    // "<app>:<port>" per vcon made

  void Record(const std::string& app, const std::string& data);
  std::vector<std::string> Received();
  std::vector<std::string> Opened();
};

// The factory for DeviceSim::Options::apps.
DeviceSim::VconAppFactory MakeDeviceApps(AppServerOptions login, SpookOptions stream,
                                         std::shared_ptr<DeviceAppsControl> control);

std::string Hex(const std::string& bytes);

}  // namespace sim
