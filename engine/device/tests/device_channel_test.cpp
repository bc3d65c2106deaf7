// A session's stream channel against a simulated camera (command port and stream port over
// loopback), drawing into an offscreen renderer whose pixels are read back: each picture as it
// is presented, and the window as it stands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel/stream_channel.h"
#include "engine/device/device.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "testing/media/drawn_numbers.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/device/sim_device.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace protocol;
using Clock = std::chrono::steady_clock;

// The size of each picture; the window holds two panes of this size side by side, plus a small
// border.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// The clip's pictures carry the numbers 500 to 524, drawn into their pixels and read back from the
// window.
constexpr int kFirstNumber = 500;
constexpr int kClipFrames = 25;
constexpr char kPassword[] = "pw-Channel5";

// Polls every 5 ms until done() holds or the time-out has passed; returns false on time-out.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A numbered clip at 25 fps, sent again and again with growing time stamps.
sim::StreamScript LoopingClip() {
  test_media::ClipOptions clip;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frame_count = kClipFrames;
  clip.first_number = kFirstNumber;
  sim::StreamScript script;
  script.profile.main_width = kWidth;
  script.profile.main_height = kHeight;
  for (const auto& e : test_media::EncodeClip(clip)) {
    sim::SimFrame f;
    f.key = e.key;
    // 40 ms steps give 25 fps; frame 3, for example, is stamped 1120.
    f.time_stamp = 1000 + 40 * static_cast<std::uint32_t>(e.index);
    f.payload = e.bytes;
    script.frames.push_back(std::move(f));
  }
  // The simulator paces frames by their time stamps and restarts the clip when it ends.
  script.pacing = sim::Pacing::kTimeStamps;
  script.loop = true;
  return script;
}

// The password defaults to the one the simulator expects; any other makes the login fail.
DeviceRecord CameraRecord(std::uint16_t port, const char* password = kPassword) {
  DeviceRecord r;
  r.device_type = kDeviceTypeIpCam;
  SetText(r.name, "Gate");
  SetText(r.address, "127.0.0.1");
  r.port = port;
  SetText(r.user, "admin", kCredentialChars);
  SetText(r.password, password, kCredentialChars);
  return r;
}

// A message the channel posted, with its lparam, recorded for later checks.
struct Posted {
  unsigned message;
  std::intptr_t lparam;
};

class DeviceChannelTest : public testing::Test {
 protected:
  // The offscreen window holds two panes side by side, and the renderer gets surfaces for both
  // before any test opens a channel.
  DeviceChannelTest() : window_({2 * kWidth + 4, kHeight + 2}), render_(&window_, 0x0A0A0A) {
    render_.SetPaneCount(2);
    EXPECT_EQ(render_.CreateAllSurfaces(), 0);
  }

  // A camera whose stream port (command port + 1) is free as well.
  void StartCamera(sim::StreamScript script, const char* password = kPassword) {
    sim::SimDeviceOptions options;
    // The simulator always expects kPassword; the password argument only changes what the session
    // sends.
    options.password = kPassword;
    options.stream = std::move(script);
    // The session is destroyed before its simulator, and both before a new pair is made.
    device_.reset();
    sim_.reset();
    // Up to 20 tries for a simulator whose command port + 1 could be opened as its stream port as
    // well.
    for (int attempt = 0; attempt < 20 && (!sim_ || !sim_->stream_port()); ++attempt) {
      sim_ = std::make_unique<sim::SimDevice>(options);
    }
    ASSERT_TRUE(sim_ && sim_->listening() && sim_->stream_port());
    device_ = std::make_unique<CDevice>(CameraRecord(sim_->port(), password), nullptr);
    // Two-second time-outs keep a failing connect or exchange short.
    device_->SetTimeouts({2s, 2s});
  }

  // The channel's messages other than its first-picture notices.
  ChannelPoster Recorder() {
    return [this](unsigned m, std::uintptr_t, std::intptr_t l) {
      // Drawn-picture notices come often and are not checked, so only the other messages are kept;
      // the lock is needed because they are posted from the channel's threads.
      if (m == WM_CHANNEL_PICTURES) return;
      std::lock_guard lock(mutex_);
      posted_.push_back({m, l});
    };
  }
  std::vector<Posted> PostedMessages() {
    std::lock_guard lock(mutex_);
    return posted_;
  }

  std::optional<int> ShownNumber(int pane) {
    // Reads the pane's current pixels from the window and decodes the number drawn there, at 4
    // bytes per pixel.
    const QImage image = window_.Snapshot().convertToFormat(QImage::Format_RGB32);
    const auto r = render_.PaneRect(pane);
    const QImage part = image.copy(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return test_media::ReadFrameNumberRgb(part.constBits(), part.width(), part.height(),
                                          part.bytesPerLine(), 4);
  }

  // The numbers of every picture drawn into a pane, in drawing order, once `count` were drawn.
  // Bounded generously: met as soon as they are drawn, however slow the machine.
  std::vector<int> WatchNumbers(int pane, std::size_t count) {
    return window_.WatchNumbers(
        render_.PaneRect(pane),
        [count](const std::vector<int>& drawn) { return drawn.size() >= count; }, 30s);
  }

  // Returns -1 when the connect fails, else LoginAndOpenChannel's code.
  int OpenCamera(int camera = 3, int pane = 0, int stream = 0, const std::string& folder = "") {
    if (device_->Connect() != kResultOk) return -1;
    return device_->LoginAndOpenChannel(&render_, camera, pane, stream, folder);
  }

  test_media::NumberedPictureTarget window_;
  CVideoRender render_;
  std::unique_ptr<sim::SimDevice> sim_;
  std::unique_ptr<CDevice> device_;
  std::mutex mutex_;
  std::vector<Posted> posted_;
};

// Each picture drawn carries the number one more than the one before, across the clip's
// restart: every picture is drawn, once, in order.
void ExpectConsecutive(const std::vector<int>& seen) {
  // Each number must be within the clip, and each step is one forward, modulo 25. For example, the
  // wrap from 524 to 500 gives (500 - 524 + 25) % 25 = 1.
  ASSERT_GE(seen.size(), 2u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], kFirstNumber);
    EXPECT_LT(seen[i], kFirstNumber + kClipFrames);
    if (i == 0) continue;
    EXPECT_EQ((seen[i] - seen[i - 1] + kClipFrames) % kClipFrames, 1)
        << seen[i - 1] << " -> " << seen[i];
  }
}

TEST_F(DeviceChannelTest, CameraLoginOpensItsChannelAndReleaseStopsIt) {
  StartCamera(LoopingClip());
  // Camera 3 in pane 1 on stream 0; the session is not left busy afterwards.
  ASSERT_EQ(OpenCamera(3, 1, 0), kResultOk);
  EXPECT_FALSE(device_->IsBusy());
  ExpectConsecutive(WatchNumbers(1, 12));

  // The stream was asked for the session's camera and stream.
  const auto requests = sim_->stream_port()->requests();
  // Exactly one stream request was made, so the channel did not reconnect while pictures were
  // drawn.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].camera, 3);
  EXPECT_EQ(requests[0].stream_index, 0);
  EXPECT_EQ(device_->GetChannelCameraId(), 3);
  EXPECT_EQ(device_->GetChannelPane(), 1);
  EXPECT_EQ(device_->GetChannelHomePane(), 1);
  EXPECT_TRUE(device_->IsChannelRunning());
  EXPECT_FALSE(device_->IsChannelStopping());
  EXPECT_GE(device_->GetChannelSocket(), 0);
  EXPECT_EQ(device_->GetChannelRetryDelay(), 0);

  const auto channel = device_->GetChannel();
  const auto started = Clock::now();
  // Release stops the channel synchronously; the copy taken above keeps the stopped channel alive
  // for the checks after.
  EXPECT_EQ(device_->Release(), 1);
  // A channel's threads get 1.4 s to end; a hung stop would never return.
  EXPECT_LT(Clock::now() - started, 3s);
  EXPECT_EQ(device_->GetSocket(), -1);
  EXPECT_EQ(device_->GetChannel(), nullptr);
  EXPECT_TRUE(channel->IsStopping());
  EXPECT_FALSE(channel->IsRunning());
  EXPECT_EQ(channel->GetStreamSocket(), -1);
  // Nothing is drawn any more.
  const auto presents = window_.PresentCount();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(window_.PresentCount(), presents);
}

TEST_F(DeviceChannelTest, FailuresLeaveNoChannel) {
  struct Case {
    const char* what;
    bool null_renderer;
    const char* password;
    bool refuse_stream;
    int result;
    std::size_t command_messages;  // after the connect
  } cases[] = {
      {"no renderer", true, kPassword, false, kResultBadArgument, 0},
      {"login rejected", false, "wrong", false, kResultLoginRejected, 1},
      {"stream refused", false, kPassword, true, kResultFailed, 1},
  };
  // Without a renderer nothing is sent after the connect. A rejected login sends only the login
  // and never touches the stream port. A refused stream follows a good login and gives the plain
  // failure code. No case leaves a channel.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = LoopingClip();
    script.refuse_request = c.refuse_stream;
    StartCamera(script, c.password);
    ASSERT_EQ(device_->Connect(), kResultOk);
    const int result =
        device_->LoginAndOpenChannel(c.null_renderer ? nullptr : &render_, 1, 0, 0, "");
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sim_->Received().size(), c.command_messages);
    EXPECT_EQ(device_->GetChannel(), nullptr);
    EXPECT_TRUE(device_->IsChannelStopping());
    EXPECT_FALSE(device_->IsBusy());
    if (c.result == kResultLoginRejected) {
      EXPECT_EQ(sim_->stream_port()->connections(), 0);
    }
    // Release closes this case's connection before the next case restarts the simulator.
    device_->Release();
  }
}

TEST_F(DeviceChannelTest, SessionWithoutChannelAnswersAsTheWindowsExpect) {
  // A session that never opened a channel answers the no-channel defaults. Channel operations do
  // nothing and never connect to the stream port.
  StartCamera(LoopingClip());
  EXPECT_EQ(device_->GetChannelCameraId(), 0);
  EXPECT_EQ(device_->GetChannelSocket(), -1);
  EXPECT_EQ(device_->GetChannelPane(), -1);
  EXPECT_EQ(device_->GetChannelHomePane(), -1);
  EXPECT_TRUE(device_->IsChannelStopping());
  EXPECT_FALSE(device_->IsChannelRunning());
  EXPECT_FALSE(device_->IsChannelRecording());
  EXPECT_EQ(device_->GetChannelLastRetry(), 0u);
  EXPECT_EQ(device_->GetChannelRetryDelay(), 0);
  EXPECT_FALSE(device_->StartChannelRecording());
  device_->SetChannelStream(1);
  device_->ReconnectChannel();
  device_->SetChannelPane(1);
  EXPECT_EQ(sim_->stream_port()->connections(), 0);
  EXPECT_EQ(device_->Release(), 1);
}

TEST_F(DeviceChannelTest, ChannelMovesBetweenPanesAndHides) {
  StartCamera(LoopingClip());
  ASSERT_EQ(OpenCamera(1, 0), kResultOk);
  ExpectConsecutive(WatchNumbers(0, 4));
  // Moving the channel changes its current pane, but its home pane stays the one it was opened in.
  device_->SetChannelPane(1);
  EXPECT_EQ(device_->GetChannelPane(), 1);
  EXPECT_EQ(device_->GetChannelHomePane(), 0);
  ExpectConsecutive(WatchNumbers(1, 4));

  device_->HideChannel();
  std::this_thread::sleep_for(100ms);  // a picture being drawn finishes
  // The window must keep both its present count and the number shown in pane 1 while the channel
  // is hidden.
  const auto frozen = ShownNumber(1);
  const auto presents = window_.PresentCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window_.PresentCount(), presents);
  EXPECT_EQ(ShownNumber(1), frozen);

  device_->ShowChannel();
  // After ShowChannel, pictures are presented again: more than three new ones within the time-out.
  EXPECT_TRUE(WaitFor([&] { return window_.PresentCount() > presents + 3; }));
  device_->Release();
}

TEST_F(DeviceChannelTest, StreamChoiceReopensOnlyForAnotherStream) {
  StartCamera(LoopingClip());
  ASSERT_EQ(OpenCamera(2, 0, 0), kResultOk);
  auto* port = sim_->stream_port();
  // Asking for the stream the channel already plays makes no new connection.
  device_->SetChannelStream(0);
  EXPECT_EQ(port->connections(), 1);
  // Another stream restarts the channel: a second connection asks for the same camera on stream 1.
  device_->SetChannelStream(1);
  ASSERT_TRUE(port->WaitConnections(2, 5s));
  const auto requests = port->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].camera, 2);
  EXPECT_EQ(requests[1].stream_index, 1);
  EXPECT_EQ(device_->GetChannel()->GetStream(), 1);
  EXPECT_TRUE(device_->IsChannelRunning());
  device_->Release();
}

TEST_F(DeviceChannelTest, ChannelTellsTheWindowTheSessionNamedWhenTheCameraHangsUp) {
  struct Case {
    const char* what;
    bool before_open;
  } cases[] = {{"set before the channel opened", true}, {"set on the open channel", false}};
  // The notify window set before OpenChannel is kept for the channel opened later; one set after
  // reaches the open channel.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex_);
      posted_.clear();
    }
    // Three pictures, then the camera holds each connection until the test hangs it up: a
    // camera that closed by itself would end the reconnected stream too, sooner or later.
    auto script = LoopingClip();
    // Three frames without looping, after which the simulator holds the connection until the test
    // closes it.
    script.loop = false;
    script.frames.resize(3);
    StartCamera(script);
    if (c.before_open) device_->SetChannelNotifyWindow(Recorder());
    ASSERT_EQ(OpenCamera(1, 1), kResultOk);
    if (!c.before_open) device_->SetChannelNotifyWindow(Recorder());
    // The hang-up must find the stream's connection: the port accepts it on its own thread.
    ASSERT_TRUE(sim_->stream_port()->WaitFramesSent(3, std::chrono::seconds(30)));
    // Closes the stream connections with an orderly FIN.
    sim_->stream_port()->CloseConnections(sim::Ending::kFin);
    ASSERT_TRUE(WaitFor([&] { return !PostedMessages().empty(); }));
    EXPECT_FALSE(device_->IsChannelRunning());
    // The stop leaves the channel not running, with a 4000 ms retry delay.
    EXPECT_EQ(device_->GetChannelRetryDelay(), 4000);
    const auto posted = PostedMessages();
    // The first message kept is the stop notice, whose lparam is 1.
    EXPECT_EQ(posted[0].message, WM_CHANNEL_STOPPED);
    EXPECT_EQ(posted[0].lparam, 1);

    // The window's reconnect loop brings it back through the session.
    device_->ReconnectChannel();
    EXPECT_FALSE(device_->IsBusy());
    EXPECT_EQ(sim_->stream_port()->connections(), 2);
    EXPECT_TRUE(device_->IsChannelRunning());
    device_->Release();
  }
}

TEST_F(DeviceChannelTest, SecondOpenStopsTheFirstChannel) {
  StartCamera(LoopingClip());
  ASSERT_EQ(OpenCamera(1, 0), kResultOk);
  const auto first = device_->GetChannel();
  // Opening camera 4 in pane 1 replaces the first channel, which is left stopped with its socket
  // closed.
  ASSERT_TRUE(device_->OpenChannel(&render_, 4, 1, 0, ""));
  EXPECT_TRUE(first->IsStopping());
  EXPECT_EQ(first->GetStreamSocket(), -1);
  EXPECT_EQ(device_->GetChannelCameraId(), 4);
  ExpectConsecutive(WatchNumbers(1, 4));
  // Without a renderer the open fails.
  EXPECT_FALSE(device_->OpenChannel(nullptr, 4, 1, 0, ""));
  device_->Release();
}

TEST_F(DeviceChannelTest, RecordingThroughTheSessionWritesAFile) {
  // Recordings go into a fresh temporary folder, removed at the end.
  char tmpl[] = "/tmp/device-channel-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path folder = tmpl;
  StartCamera(LoopingClip());
  // Camera 5 with the folder passed through to the channel.
  ASSERT_EQ(OpenCamera(5, 0, 0, folder.string()), kResultOk);
  ASSERT_TRUE(device_->StartChannelRecording());
  EXPECT_TRUE(device_->IsChannelRecording());
  // Twelve pictures at 25 fps are about half a second.
  WatchNumbers(0, 12);  // about half a second of pictures, a key frame among them
  device_->StopChannelRecording();
  EXPECT_FALSE(device_->IsChannelRecording());
  device_->Release();
  std::vector<fs::path> files;
  // Counts every recording file anywhere under the folder.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().extension() == ".dvf") files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  // The single file lies in the folder "camera 05", named after camera 5 with two digits, and
  // holds more than 1000 bytes.
  EXPECT_EQ(files[0].parent_path().filename(), "camera 05");
  EXPECT_GT(fs::file_size(files[0]), 1000u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace engine
