#pragma once

// What the cloud device tests share: settings that point every way at the simulators, numbered
// H.264 frames for a simulated device, and an offscreen pane whose pictures' numbers are read
// back as they are drawn.

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "engine/clouddevice/cloud_device.h"
#include "engine/render/video_render.h"
#include "testing/media/drawn_numbers.h"
#include "testing/sim/cloud/media_frames.h"

namespace engine::cloud_test {

using namespace std::chrono_literals;

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;
inline constexpr const char* kId = "AB12CD34";

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A key frame every `gop` frames; picture i carries first_number + i.
std::vector<sim::cloud::SimFrame> ClipFrames(int count, int first_number, int gop = 5);

// Every wait short; the relay server and LAN lookup wherever the test says.
CloudDeviceSettings FastSettings(const std::string& server, std::uint16_t server_port,
                                 std::uint16_t lan_port, std::uint16_t device_port);

protocol::DeviceRecord CloudRecord(const char* id = kId);

// One pane of an offscreen window that reads the number off every picture drawn into it.
class OffscreenPane {
 public:
  OffscreenPane();
  CVideoRender* render() { return &render_; }
  // The numbers of every picture drawn, in drawing order, until `last` is drawn or the wait
  // ends (bounded generously: met as soon as it is drawn, however slow the machine).
  std::vector<int> WatchNumbers(int last, std::chrono::milliseconds timeout = 30s);

 private:
  test_media::NumberedPictureTarget window_;
  CVideoRender render_;
};

}  // namespace engine::cloud_test
