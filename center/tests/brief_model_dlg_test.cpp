// The live view against simulated cameras and recorders on loopback: pictures read back from the
// window, the pane menu through the menu hook, enlargement, full screen, remote-session failures,
// messages from other threads and the teardown.

#include "center/brief_model_dlg.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "center/resources/container_resources.h"
#include "center/tests/live_view_check.h"
#include "center/tests/p2p_rig.h"
#include "engine/channel/stream_channel.h"
#include "engine/clouddevice/tests/cloud_test_support.h"
#include "engine/log/log_file.h"
#include "engine/media/bmp_writer.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/tcp.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/p2p_stub/p2p_stub_control.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"
#include "testing/sim/device/sim_device.h"
#include "testing/sim/p2p/cloud_sims.h"
#include "testing/sim/p2p/device_apps.h"
#include "testing/sim/p2p/device_sim.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;
using std::chrono::milliseconds;

using pane_check::kClipHeight;
using pane_check::kClipWidth;

std::unique_ptr<sim::SimDevice> StartDevice(int channels, int first_number) {
  return pane_check::StartStreamingDevice(channels, first_number, "secret");
}

proto::DeviceRecord Record(const std::string& address, int port, int type) {
  proto::DeviceRecord record;
  record.device_type = type;
  proto::SetText(record.name, "dev-" + address);
  proto::SetText(record.address, address);
  record.port = port;
  proto::SetText(record.user, "admin");
  proto::SetText(record.password, "secret");
  return record;
}

// A remote session whose login ends with a chosen code.
class ScriptedRemoteDevice : public engine::CDevice {
 public:
  ScriptedRemoteDevice(const proto::DeviceRecord& record, int code, int kind)
      : engine::CDevice(record, nullptr), code_(code) {
    kind_ = kind;
  }
  int Login() override { return code_; }
  int Release() override { return 1; }

 private:
  int code_;
};

class LiveViewTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    settings_.photo_folder = (folder() / "photo").string();
    settings_.record_folder = (folder() / "record").string();
    std::filesystem::create_directories(settings_.photo_folder);
    std::filesystem::create_directories(settings_.record_folder);
    settings_.split = 2;
    settings_.listened_pane = -1;
    parent_.CreateEx(0, "host", WS_OVERLAPPED | WS_VISIBLE, CRect(0, 0, 720, 600), nullptr);
  }

  void TearDown() override {
    view_.reset();
    parent_.DestroyWindow();
    ProgramFolderTest::TearDown();
  }

  CBriefModelDlg& MakeView(LiveViewContext context = {}) {
    context.settings = &settings_;
    context.audio = &audio_;
    context.device_timeouts.connect = milliseconds(2000);
    context.device_timeouts.io = milliseconds(3000);
    view_ = std::make_unique<CBriefModelDlg>(&parent_, std::move(context));
    EXPECT_TRUE(view_->Create());
    view_->SetPosition(CRect(0, 0, 704, 576), false, nullptr);
    view_->ShowWindow(SW_SHOW);
    test::ProcessEventsUntilIdle();
    return *view_;
  }

  bool PaneShowsClip(int pane, int first) { return pane_check::PaneShowsClip(*view_, pane, first); }

  // The camera, whose clip starts at 100, opened into the view's first pane and playing there.
  void PlayInTheFirstPane(CBriefModelDlg& view, const sim::SimDevice& camera) {
    proto::ChannelTable table;
    int pane = -1;
    ASSERT_EQ(view.ConnectDevice(Record("127.0.0.1", camera.port(), proto::kDeviceTypeIpCam), 1,
                                 &table, true, &pane),
              1);
    ASSERT_TRUE(PaneShowsClip(0, 100));
  }

  // A right click in the pane's cell, answered with `command`.
  void PaneMenu(int pane, UINT command) { pane_check::PaneMenu(*view_, pane, command); }

  void DoubleClickPane(int pane) { pane_check::DoubleClickPane(*view_, pane); }

  test::UiTestScope ui_;
  test::VirtualClock clock_;
  platform::win::VirtualTickClock ticks_{1000};
  AppSettings settings_;
  engine::SharedAudioOutputs audio_;
  CWnd parent_;
  std::unique_ptr<CBriefModelDlg> view_;
};

using pane_check::FilesIn;

// The lines between the panes reach from edge to edge, and the selection's inverting frame
// covers each of its pixels exactly once (twice would undo it), however the paint is split.
TEST_F(LiveViewTest, GridLinesAndTheSelectionFrameAreWholeAndInvertOnce) {
  settings_.split = 4;
  CBriefModelDlg& view = MakeView();
  CRect client;
  view.VideoArea().GetClientRect(&client);
  const int w = client.Width();
  const int h = client.Height();
  const int cw = w / 4;
  const int ch = h / 4;
  // The pane in the second column of the second row.
  test::Click(view.VideoArea().m_hWnd, cw + cw / 2, ch + ch / 2);
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(view.VideoArea().m_hWnd);
  ASSERT_EQ(pixels.Width(), w);
  ASSERT_EQ(pixels.Height(), h);
  const COLORREF grid = CBriefModelDlg::kGridColour;
  // The line right of the last column and below the last row lie outside the selection.
  for (int y = 0; y < h; ++y) ASSERT_EQ(pixels.At(3 * w / 4, y), grid) << "row " << y;
  for (int x = 0; x < w; ++x) ASSERT_EQ(pixels.At(x, 3 * h / 4), grid) << "column " << x;
  for (int y = 0; y < h; ++y) ASSERT_EQ(pixels.At(w - 1, y), grid) << "row " << y;
  // Inside the selected pane, away from its frame: the picture's background.
  const COLORREF background = pixels.At(cw + cw / 2, ch + ch / 2);
  const COLORREF inverted = ~(CBriefModelDlg::kSelectionColour ^ background) & 0xFFFFFF;
  ASSERT_NE(inverted, background);
  // The inner ring of the frame, corners included, lies over the background everywhere.
  const int left = cw + 1, top = ch + 1, right = 2 * cw - 2, bottom = 2 * ch - 2;
  for (int y = top; y <= bottom; ++y) {
    ASSERT_EQ(pixels.At(left, y), inverted) << "row " << y;
    ASSERT_EQ(pixels.At(right, y), inverted) << "row " << y;
  }
  for (int x = left; x <= right; ++x) {
    ASSERT_EQ(pixels.At(x, top), inverted) << "column " << x;
    ASSERT_EQ(pixels.At(x, bottom), inverted) << "column " << x;
  }
  EXPECT_EQ(pixels.At(left + 1, top + 1), background);
}

// A left or right click moves the selection frame on the screen at once: the old pane loses
// its frame and the clicked one shows it, without any other repaint.
TEST_F(LiveViewTest, AClickMovesTheSelectionFrameOnTheScreenAtOnce) {
  CBriefModelDlg& view = MakeView();
  CRect client;
  view.VideoArea().GetClientRect(&client);
  const int cw = client.Width() / 2;
  const int ch = client.Height() / 2;
  test::ProcessEventsUntilIdle();
  // A point of the frame's inner ring: halfway down the pane's left edge.
  auto framed = [&](const test::WindowPixels& pixels, int pane) {
    const int x = (pane % 2) * cw + 1;
    const int y = (pane / 2) * ch + ch / 2;
    const COLORREF inside = pixels.At(x + cw / 2, y);
    return pixels.At(x, y) == (~(CBriefModelDlg::kSelectionColour ^ inside) & 0xFFFFFF);
  };
  ASSERT_TRUE(framed(test::ShownPixels(view.VideoArea().m_hWnd), 0));
  const struct {
    int pane;
    bool right;
  } clicks[] = {{3, false}, {1, true}, {2, false}};
  int previous = 0;
  for (const auto& c : clicks) {
    const auto r = view.Renderer()->PaneRect(c.pane);
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    if (c.right) {
      test::ChoosePopupItem(0);
      test::RightClick(view.VideoArea().m_hWnd, x, y);
    } else {
      test::Click(view.VideoArea().m_hWnd, x, y);
    }
    test::ProcessEventsUntilIdle();
    ASSERT_EQ(view.SelectedPane(), c.pane);
    const auto shown = test::ShownPixels(view.VideoArea().m_hWnd);
    ASSERT_EQ(shown.Width(), client.Width());
    EXPECT_TRUE(framed(shown, c.pane)) << "pane " << c.pane;
    EXPECT_FALSE(framed(shown, previous)) << "pane " << previous << " before " << c.pane;
    previous = c.pane;
  }
}

TEST_F(LiveViewTest, CameraAndRecorderChannelsOpenIntoFreePanesAndShowTheirPictures) {
  auto camera = StartDevice(1, 100);
  auto recorder = StartDevice(2, 300);
  CBriefModelDlg& view = MakeView();

  proto::ChannelTable table;
  int pane = -1;
  ASSERT_EQ(view.ConnectDevice(Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam), 1,
                               &table, true, &pane),
            1);
  EXPECT_EQ(pane, 0);
  EXPECT_EQ(view.KindOf(0), PaneKind::kCameraSession);

  const auto recorder_record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(recorder_record, 0, &table, false, nullptr), 1);
  EXPECT_EQ(table.count, 2);
  EXPECT_EQ(view.OpenDeviceChannels(recorder_record), 2);
  EXPECT_EQ(view.KindOf(1), PaneKind::kChannel);
  EXPECT_EQ(view.KindOf(2), PaneKind::kChannel);
  EXPECT_EQ(view.KindOf(3), PaneKind::kEmpty);
  ASSERT_NE(view.FindChannel(2, KeyOf(recorder_record)), nullptr);
  EXPECT_EQ(view.FindChannel(2, KeyOf(recorder_record))->GetPane(), 2);

  EXPECT_TRUE(PaneShowsClip(0, 100)) << "camera pane";
  EXPECT_TRUE(PaneShowsClip(1, 300)) << "recorder channel 1";
  EXPECT_TRUE(PaneShowsClip(2, 300)) << "recorder channel 2";

  // Closing the recorder frees its panes and leaves the camera playing.
  view.CloseDevice(recorder_record);
  EXPECT_EQ(view.KindOf(1), PaneKind::kEmpty);
  EXPECT_EQ(view.KindOf(2), PaneKind::kEmpty);
  EXPECT_EQ(view.FindDevice("127.0.0.1", recorder->port()), nullptr);
  EXPECT_EQ(view.KindOf(0), PaneKind::kCameraSession);
}

// Two recorders behind one address (a port forwarder): each is its own device, and closing one
// leaves the other's channel with the same number playing.
TEST_F(LiveViewTest, ClosingADeviceLeavesAnotherBehindTheSameAddressPlaying) {
  auto first = StartDevice(1, 100);
  auto second = StartDevice(1, 300);
  CBriefModelDlg& view = MakeView();
  const auto a = Record("127.0.0.1", first->port(), proto::kDeviceTypeDvr);
  const auto b = Record("127.0.0.1", second->port(), proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(a, 0, nullptr, false, nullptr), 1);
  ASSERT_EQ(view.ConnectDevice(b, 0, nullptr, false, nullptr), 1);
  ASSERT_EQ(view.OpenDeviceChannels(a), 1);
  ASSERT_EQ(view.OpenDeviceChannels(b), 1);
  ASSERT_TRUE(PaneShowsClip(0, 100));
  ASSERT_TRUE(PaneShowsClip(1, 300));

  view.CloseDevice(a);
  EXPECT_EQ(view.KindOf(0), PaneKind::kEmpty);
  EXPECT_EQ(view.KindOf(1), PaneKind::kChannel);
  EXPECT_NE(view.FindDevice("127.0.0.1", second->port()), nullptr);
  const auto before = pane_check::ShownFrameNumber(view, 1);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    const auto now = pane_check::ShownFrameNumber(view, 1);
    return now && *now != *before;
  })) << "the other device's channel stopped";

  view.CloseChannel(1, "127.0.0.1", second->port());
  EXPECT_EQ(view.KindOf(1), PaneKind::kEmpty);
  EXPECT_EQ(view.FindChannel(1, KeyOf(b)), nullptr);
}

// The main window opens each tree item on a thread of its own: openings running side by side
// each get channel slots and panes of their own.
TEST_F(LiveViewTest, OpeningsFromSeveralWorkersAtOnceAllPlay) {
  auto first = StartDevice(4, 100);
  auto second = StartDevice(4, 300);
  CBriefModelDlg& view = MakeView();
  view.SetSplit(3);
  std::atomic<int> done{0};
  std::atomic<int> opened{0};
  auto open = [&](proto::DeviceRecord record) {
    if (view.ConnectDevice(record, 0, nullptr, false, nullptr) == 1) {
      opened += view.OpenDeviceChannels(record);
    }
    ++done;
  };
  std::thread a(open, Record("127.0.0.1", first->port(), proto::kDeviceTypeNvr));
  std::thread b(open, Record("127.0.0.1", second->port(), proto::kDeviceTypeNvr));
  const bool finished = test::ProcessEventsUntil([&] { return done.load() == 2; }, 15000);
  a.join();
  b.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(opened.load(), 8);
  std::set<int> panes;
  for (const auto& c : view.SnapshotChannels()) panes.insert(c->GetPane());
  EXPECT_EQ(panes.size(), 8u);
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    const auto n = pane_check::ShownFrameNumber(view, 7);
    return n && ((*n >= 100 && *n < 100 + pane_check::kClipLength) ||
                 (*n >= 300 && *n < 300 + pane_check::kClipLength));
  })) << "the last pane plays";
}

// The memory-card question goes to the camera from a worker; a camera without one is told so.
TEST_F(LiveViewTest, MemoryCardIsAskedForOffTheWindowThread) {
  sim::SimDeviceOptions options;
  options.password = "secret";
  options.channels = 1;
  options.sd_card = false;
  sim::SimDevice device(options);
  ASSERT_TRUE(device.listening());
  CBriefModelDlg& view = MakeView();
  const auto record = Record("127.0.0.1", device.port(), proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(record, 0, nullptr, false, nullptr), 1);
  view.OpenSdCardFolder(record);
  ASSERT_TRUE(test::ProcessEventsUntil([] { return !test::MessageBoxes().empty(); }));
  EXPECT_EQ(test::MessageBoxes()[0].text, "摄像机版本不支持!请升级到2.25以上版本并保证有SD卡");
}

// A device that goes away mid-stream: its pane is cleared and says why and the owner hears of
// it, without the window waiting for anything; the session stays, and once the device is back
// and the stream's retry delay has passed, the reconnection brings the pictures back into the
// same pane.
TEST_F(LiveViewTest, ALostStreamComesBackInItsPaneOnceItsDelayHasPassed) {
  // The view's threads read the clock until the view is gone: the fixture's clock outlives it.
  platform::win::VirtualTickClock& ticks = ticks_;
  auto camera = StartDevice(1, 100);
  auto recorder = StartDevice(1, 300);
  std::vector<std::tuple<std::string, int, bool>> states;
  LiveViewContext context;
  context.ticks = &ticks;
  context.reconnect_period = milliseconds(20);
  const int camera_port = camera->port();
  context.on_stream_state = [&](const DeviceKey& device, int number, bool lost) {
    EXPECT_TRUE(platform::ui::OnGuiThread());
    states.emplace_back(device.port == camera_port ? "gate" : "nvr", number, lost);
  };
  CBriefModelDlg& view = MakeView(std::move(context));
  auto camera_record = Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam);
  proto::SetText(camera_record.name, "gate");
  int pane = -1;
  ASSERT_EQ(view.ConnectDevice(camera_record, 1, nullptr, true, &pane), 1);
  auto recorder_record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeDvr);
  proto::SetText(recorder_record.name, "nvr");
  ASSERT_EQ(view.ConnectDevice(recorder_record, 0, nullptr, false, nullptr), 1);
  ASSERT_EQ(view.OpenDeviceChannels(recorder_record), 1);
  ASSERT_TRUE(PaneShowsClip(0, 100));
  ASSERT_TRUE(PaneShowsClip(1, 300));

  camera.reset();
  recorder.reset();
  auto both_lost = [&] {
    clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
    return view.Renderer()->PaneTitle(0) == std::optional<std::string>("连接中断") &&
           view.Renderer()->PaneTitle(1) == std::optional<std::string>("连接中断");
  };
  ASSERT_TRUE(test::ProcessEventsUntil(both_lost, 5000));
  for (int p : {0, 1}) {
    EXPECT_EQ(pane_check::ShownFrameNumber(view, p), std::nullopt) << "pane " << p << " kept a picture";
  }
  EXPECT_EQ(view.KindOf(0), PaneKind::kCameraSession);
  EXPECT_EQ(view.KindOf(1), PaneKind::kChannel);
  EXPECT_NE(view.FindDevice("127.0.0.1", camera_record.port), nullptr) << "the session stays";
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::tuple<std::string, int, bool>>{{"gate", 0, true},
                                                                     {"nvr", 1, true}}));
  // The first failure asks for 4 s before the next try.
  EXPECT_EQ(view.ChannelOfPane(0)->RetryDelayMs(), 4000);

  // The devices come back with other clips, so the pictures that return are theirs.
  camera = pane_check::StartStreamingDevice(1, 500, "secret", camera_record.port);
  recorder = pane_check::StartStreamingDevice(1, 700, "secret", recorder_record.port);
  ASSERT_TRUE(camera->listening() && recorder->listening());
  ticks.Advance(3900);
  test::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_EQ(camera->stream_port()->connections(), 0) << "reconnected before the delay passed";
  EXPECT_EQ(recorder->stream_port()->connections(), 0) << "reconnected before the delay passed";

  ticks.Advance(100);
  EXPECT_TRUE(PaneShowsClip(0, 500)) << "camera pane";
  EXPECT_TRUE(PaneShowsClip(1, 700)) << "recorder pane";
  EXPECT_EQ(view.Renderer()->PaneTitle(0), std::nullopt);
  EXPECT_EQ(view.Renderer()->PaneTitle(1), std::nullopt);
  // The pictures move on.
  const auto first = pane_check::ShownFrameNumber(view, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    const auto now = pane_check::ShownFrameNumber(view, 1);
    return now && *now != *first;
  }));
  EXPECT_EQ(camera->stream_port()->connections(), 1);
  EXPECT_EQ(recorder->stream_port()->connections(), 1);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(std::count(states.begin(), states.end(), std::make_tuple(std::string("gate"), 0, false)), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), std::make_tuple(std::string("nvr"), 1, false)), 1);
}

// A stream the device closes while the device stays up is retried by the delay schedule: a
// stream that fails again at once waits 4 s, then 8 s, each measured from its last failure.
TEST_F(LiveViewTest, AStreamClosedByTheDeviceFollowsTheRetrySchedule) {
  // The view's threads read the clock until the view is gone: the fixture's clock outlives it.
  platform::win::VirtualTickClock& ticks = ticks_;
  auto recorder = StartDevice(1, 300);
  LiveViewContext context;
  context.ticks = &ticks;
  context.reconnect_period = milliseconds(20);
  CBriefModelDlg& view = MakeView(std::move(context));
  const auto record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(record, 0, nullptr, false, nullptr), 1);
  ASSERT_EQ(view.OpenDeviceChannels(record), 1);
  ASSERT_TRUE(PaneShowsClip(0, 300));
  const auto channel = view.ChannelOfPane(0);

  auto lost = [&] {
    clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
    return view.Renderer()->PaneTitle(0).has_value();
  };
  auto waits_without_connecting = [&](int connections) {
    test::ProcessEventsUntil([] { return false; }, 150);
    return recorder->stream_port()->connections() == connections;
  };
  // Requests closed unanswered: every try fails.
  sim::StreamScript refusing = pane_check::LoopedClip(300);
  refusing.refuse_request = true;
  recorder->stream_port()->SetScript(refusing);
  recorder->stream_port()->CloseConnections(sim::Ending::kFin);
  ASSERT_TRUE(test::ProcessEventsUntil(lost, 5000));
  EXPECT_EQ(channel->RetryDelayMs(), 4000);
  EXPECT_TRUE(waits_without_connecting(1));
  ticks.Advance(4000);
  ASSERT_TRUE(recorder->stream_port()->WaitConnections(2, milliseconds(5000)));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return channel->RetryDelayMs() == 8000; }, 5000));
  const std::uint32_t failed_at = channel->LastFailureTick();
  EXPECT_TRUE(waits_without_connecting(2));
  ticks.Set(failed_at + 7999);
  EXPECT_TRUE(waits_without_connecting(2));
  // The clip again: the next try plays, in the same pane.
  recorder->stream_port()->SetScript(pane_check::LoopedClip(300));
  ticks.Set(failed_at + 8000);
  ASSERT_TRUE(recorder->stream_port()->WaitConnections(3, milliseconds(5000)));
  EXPECT_TRUE(PaneShowsClip(0, 300));
  EXPECT_EQ(view.Renderer()->PaneTitle(0), std::nullopt);
  EXPECT_EQ(view.ChannelOfPane(0), channel);
  EXPECT_EQ(channel->RetryDelayMs(), 0);
}

// A camera whose reopened stream ends before its first picture, with no other device failing
// to wake the reconnection: the stream is retried once its new delay has passed, and the
// pictures come back when the camera is healthy again.
TEST_F(LiveViewTest, AReconnectionThatBringsNoPictureIsRetried) {
  // The view's threads read the clock until the view is gone: the fixture's clock outlives it.
  platform::win::VirtualTickClock& ticks = ticks_;
  const struct {
    const char* name;
    sim::Ending ending;  // after the description, which no frame follows
  } cases[] = {{"silent after its description", sim::Ending::kHold},
               {"closed after its description", sim::Ending::kFin}};
  std::vector<bool> states;  // lost or back, as told
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    states.clear();
    auto camera = StartDevice(1, 100);
    LiveViewContext context;
    context.ticks = &ticks;
    context.reconnect_period = milliseconds(20);
    context.on_stream_state = [&](const DeviceKey&, int, bool lost) { states.push_back(lost); };
    CBriefModelDlg& view = MakeView(std::move(context));
    int pane = -1;
    ASSERT_EQ(view.ConnectDevice(Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam), 1,
                                 nullptr, true, &pane),
              1);
    ASSERT_TRUE(PaneShowsClip(0, 100));
    const auto channel = view.ChannelOfPane(0);
    sim::StreamPortSim& port = *camera->stream_port();

    sim::StreamScript broken = pane_check::LoopedClip(100);
    broken.frames.clear();
    broken.loop = false;
    broken.ending = c.ending;
    port.SetScript(broken);
    port.CloseConnections(sim::Ending::kFin);
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
      clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
      return view.Renderer()->PaneTitle(0).has_value();
    }));
    // The stream's clock goes on while the stream runs (and its no-data timer with it), and
    // while it waits, up to when its next try is due (a late report of the same failure moves
    // that on); until the device has seen `count` stream connections.
    auto tried = [&](int count) {
      return test::ProcessEventsUntil([&] {
        if (port.connections() >= count) return true;
        if (channel->IsRunning()) {
          ticks.Advance(1000);
          return false;
        }
        const std::uint32_t due =
            channel->LastFailureTick() + static_cast<std::uint32_t>(channel->RetryDelayMs());
        const auto left = static_cast<std::int32_t>(due - ticks.Now());
        if (left > 0) ticks.Advance(static_cast<std::uint32_t>(std::min(left, 250)));
        return false;
      });
    };
    ASSERT_TRUE(tried(2));
    // The reopened stream gets its description, then ends (by the device, or by its no-data
    // time-out) before any picture. The device is healthy again for the next try, which comes
    // when it is due and brings the pictures back.
    port.SetScript(pane_check::LoopedClip(300));
    ASSERT_TRUE(tried(3)) << "never retried";
    EXPECT_TRUE(PaneShowsClip(0, 300));
    EXPECT_EQ(view.Renderer()->PaneTitle(0), std::nullopt);
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    view_.reset();
  }
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A camera that goes away and comes back, again and again: every time the reconnection brings its
// stream back into the same pane, and nothing is left behind (descriptors, memory, threads).
TEST_F(LiveViewTest, ACameraRestartedAHundredTimesIsReconnectedEveryTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Several times slower there; a leak or a descriptor kept per round shows as well in 40.
  constexpr int kRounds = 40;
#else
  constexpr int kRounds = 100;
#endif
  // Each round waits for the loss and then for the first picture again; this only ends a round
  // that never gets there, which a round on a crowded machine comes nowhere near.
  constexpr int kRoundGuardMs = 60000;
  // The view's threads read the clock until the view is gone: the fixture's clock outlives it.
  platform::win::VirtualTickClock& ticks = ticks_;
  auto camera = StartDevice(1, 100);
  const std::uint16_t port = camera->port();
  LiveViewContext context;
  context.ticks = &ticks;
  context.reconnect_period = milliseconds(10);
  CBriefModelDlg& view = MakeView(std::move(context));
  int pane = -1;
  ASSERT_EQ(view.ConnectDevice(Record("127.0.0.1", port, proto::kDeviceTypeIpCam), 1, nullptr,
                               true, &pane),
            1);
  ASSERT_TRUE(PaneShowsClip(0, 100));
  const auto channel = view.ChannelOfPane(0);
  int descriptors_before = 0;
  long resident_before = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round == 5) {
      descriptors_before = OpenDescriptors();
      resident_before = ResidentKilobytes();
    }
    camera.reset();
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
          clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
          return view.Renderer()->PaneTitle(0).has_value();
        },
        kRoundGuardMs))
        << "round " << round;
    const int first = round % 2 == 0 ? 500 : 100;
    camera = pane_check::StartStreamingDevice(1, first, "secret", port);
    ASSERT_TRUE(camera->listening()) << "round " << round;
    // Time goes on until the stream is open again (a report of the loss that comes later, the
    // play thread's no-data timer, counts the delay from then), and then stands while its
    // first picture comes: a clock running on meanwhile would end a stream whose pictures a
    // crowded run is slow to bring by its no-data time-out. The view would retry it, but a
    // crowded run might be slow again each time. The pane's notice goes only with the first
    // picture decoded again, whenever a crowded sanitizer run gets there.
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
          if (!channel->IsRunning()) ticks.Advance(500);
          return channel->IsRunning() && !view.Renderer()->PaneTitle(0).has_value();
        },
        kRoundGuardMs))
        << "round " << round << " running " << channel->IsRunning() << " starting "
        << channel->IsStarting() << " stopping " << channel->IsStopping() << " delay "
        << channel->RetryDelayMs() << " failed " << channel->LastFailureTick() << " now "
        << ticks.Now() << " passes " << view.ReconnectionPasses() << " connections "
        << camera->stream_port()->connections();
    if (round % 10 == 0) {
      ASSERT_TRUE(PaneShowsClip(0, first)) << "round " << round;
    }
  }
  EXPECT_EQ(view.ChannelOfPane(0), channel);
  EXPECT_TRUE(PaneShowsClip(0, kRounds % 2 == 1 ? 500 : 100));
  const int descriptors_after = OpenDescriptors();
  const long resident_after = ResidentKilobytes();
  std::printf("after %d restarts: descriptors %d -> %d, resident %ld kB -> %ld kB\n", kRounds,
              descriptors_before, descriptors_after, resident_before, resident_after);
  // The camera's own sockets come and go; a descriptor kept per round would show as dozens more.
  EXPECT_LE(descriptors_after, descriptors_before + 4);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A leak of one picture buffer per round would be 95 x 200 kB.
  EXPECT_LT(resident_after - resident_before, 16 * 1024);
#endif
}

// A device closed while its stream is being reconnected: the closing waits for that
// reconnection and stops what it opened, so nothing plays on and the device sees the stream
// connection closed.
TEST_F(LiveViewTest, ADeviceClosedWhileItsStreamReconnectsIsNotReopened) {
  // The view's threads read the clock until the view is gone: the fixture's clock outlives it.
  platform::win::VirtualTickClock& ticks = ticks_;
  auto camera = StartDevice(1, 100);
  const std::uint16_t port = camera->port();
  LiveViewContext context;
  context.ticks = &ticks;
  context.reconnect_period = milliseconds(10);
  CBriefModelDlg& view = MakeView(std::move(context));
  const auto record = Record("127.0.0.1", port, proto::kDeviceTypeIpCam);
  int pane = -1;
  ASSERT_EQ(view.ConnectDevice(record, 1, nullptr, true, &pane), 1);
  ASSERT_TRUE(PaneShowsClip(0, 100));
  const auto channel = view.ChannelOfPane(0);
  camera.reset();
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
    return view.Renderer()->PaneTitle(0).has_value();
  }));

  // The stream port comes back as a listener that answers only when told to.
  const auto loopback = platform::net::ParseIPv4("127.0.0.1");
  ASSERT_TRUE(loopback.has_value());
  std::uint16_t bound = 0;
  platform::net::Socket listener =
      platform::net::ListenTcp(*loopback, static_cast<std::uint16_t>(port + 1), &bound);
  ASSERT_TRUE(listener.valid());
  bool connected = false;
  for (int i = 0; i < 500 && !connected; ++i) {
    ticks.Advance(500);
    connected = platform::net::WaitReadable(listener.fd(), milliseconds(10));
  }
  ASSERT_TRUE(connected);
  platform::net::Socket stream(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(stream.valid());
  std::array<std::uint8_t, proto::kStreamRequestSize> request{};
  ASSERT_EQ(platform::net::RecvAll(stream.fd(), request.data(), request.size(), milliseconds(5000)),
            platform::net::IoStatus::kOk);

  // The reconnection waits for its description; the device is closed meanwhile.
  std::atomic<bool> closed{false};
  std::thread closing([&] {
    view.CloseDevice(record);
    closed = true;
  });
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view.KindOf(0) != PaneKind::kCameraSession; }));
  EXPECT_FALSE(closed.load()) << "the closing did not wait for the reconnection";
  sim::StreamProfile profile;
  const auto description = sim::EncodeSimDescription(profile);
  ASSERT_EQ(platform::net::SendAll(stream.fd(), description.data(), description.size(),
                                   milliseconds(1000)),
            platform::net::IoStatus::kOk);
  const bool finished = test::ProcessEventsUntil([&] { return closed.load(); }, 10000);
  closing.join();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(channel->IsRunning()) << "the closed device's stream plays on";
  EXPECT_EQ(channel->GetStreamSocket(), -1);
  EXPECT_EQ(view.KindOf(0), PaneKind::kEmpty);
  EXPECT_EQ(view.FindDevice("127.0.0.1", port), nullptr);
  // The device sees its stream connection end.
  std::uint8_t byte = 0;
  const auto end = platform::net::RecvAll(stream.fd(), &byte, 1, milliseconds(5000));
  EXPECT_TRUE(end == platform::net::IoStatus::kClosed || end == platform::net::IoStatus::kError);
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// While every stream plays the reconnection threads sleep until a stream is lost: no pass runs,
// however long. The process's CPU use with sixteen channels playing is printed for comparison.
TEST_F(LiveViewTest, TheReconnectionThreadsSleepWhileEveryStreamPlays) {
  auto recorder = StartDevice(16, 500);
  CBriefModelDlg& view = MakeView();
  view.SetSplit(4);
  const auto record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeNvr);
  ASSERT_EQ(view.ConnectDevice(record, 0, nullptr, false, nullptr), 1);
  ASSERT_EQ(view.OpenDeviceChannels(record), 16);
  ASSERT_TRUE(PaneShowsClip(15, 500));
  const std::uint64_t passes = view.ReconnectionPasses();
  const double cpu_before = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  test::ProcessEventsUntil([] { return false; }, 2000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_before;
  std::printf("16 channels playing, nothing lost: process CPU %.1f%% of one core over %.1f s, "
              "%llu reconnection passes\n",
              100.0 * cpu / wall, wall,
              static_cast<unsigned long long>(view.ReconnectionPasses() - passes));
  EXPECT_EQ(view.ReconnectionPasses(), passes) << "a reconnection thread woke with nothing lost";

  // A lost stream wakes them.
  recorder->stream_port()->CloseConnections(sim::Ending::kFin);
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
    return view.ReconnectionPasses() > passes;
  }));
}

TEST_F(LiveViewTest, UnreachableOrRefusedDevicesLeaveThePanesFree) {
  auto camera = StartDevice(1, 100);
  CBriefModelDlg& view = MakeView();
  auto wrong_password = Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam);
  proto::SetText(wrong_password.password, "wrong");
  int pane = -1;
  proto::ChannelTable table;
  EXPECT_EQ(view.ConnectDevice(wrong_password, 1, &table, true, &pane), 0);
  camera->Stop();
  EXPECT_EQ(view.ConnectDevice(Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam), 1,
                               &table, true, &pane),
            0);
  EXPECT_EQ(view.KindOf(0), PaneKind::kEmpty);
  EXPECT_TRUE(test::MessageBoxes().empty()) << "a private device is dropped silently";
}

// Another user, while the photo folder was open to them, put links under the names of the next
// minute's snapshots, each to a file of the user's: the snapshot leaves that file as it was and
// lands in a new file of its own beside the link.
TEST_F(LiveViewTest, SnapshotNeverWritesThroughLinksAnotherUserPutUnderItsNextNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  auto camera = StartDevice(1, 100);
  CBriefModelDlg& view = MakeView();
  ASSERT_NO_FATAL_FAILURE(PlayInTheFirstPane(view, *camera));

  const std::filesystem::path notes = folder() / "notes.txt";
  std::ofstream(notes) << "the user's own notes\n";
  const auto now = std::chrono::system_clock::now();
  std::set<std::string> planted;
  for (int ms = 0; ms < 60'000; ++ms) {
    const std::string name =
        engine::SnapshotFileName(settings_.photo_folder, now + milliseconds(ms));
    if (!planted.insert(name).second) continue;
    std::filesystem::create_symlink(notes, name);
    ASSERT_EQ(::lchown(name.c_str(), 1002, 1002), 0);
  }

  PaneMenu(0, res::kCmdSnapshot);

  std::ifstream in(notes);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "the user's own notes\n")
      << "the snapshot went through a link into the user's notes";
  std::vector<std::filesystem::path> bitmaps;
  for (const auto& entry : std::filesystem::directory_iterator(settings_.photo_folder)) {
    if (entry.is_regular_file() && !entry.is_symlink()) bitmaps.push_back(entry.path());
  }
  ASSERT_EQ(bitmaps.size(), 1u);
  const std::string written = bitmaps[0].string();
  ASSERT_TRUE(written.ends_with("_1.bmp")) << written;
  EXPECT_TRUE(planted.count(written.substr(0, written.size() - 6) + ".bmp")) << written;
  EXPECT_EQ(std::filesystem::file_size(bitmaps[0]),
            54u + ((kClipWidth * 3 + 3) & ~3u) * kClipHeight);
}

TEST_F(LiveViewTest, PaneMenuSnapshotRecordListenAndEnlarge) {
  auto camera = StartDevice(1, 100);
  auto recorder = StartDevice(1, 300);
  CBriefModelDlg& view = MakeView();
  proto::ChannelTable table;
  int pane = -1;
  ASSERT_EQ(view.ConnectDevice(Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam), 1,
                               &table, true, &pane),
            1);
  const auto recorder_record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(recorder_record, 0, &table, false, nullptr), 1);
  ASSERT_EQ(view.OpenDeviceChannels(recorder_record), 1);
  ASSERT_TRUE(PaneShowsClip(0, 100));
  ASSERT_TRUE(PaneShowsClip(1, 300));

  // Snapshot of the recorder's pane: a bitmap carrying one of its pictures.
  PaneMenu(1, res::kCmdSnapshot);
  EXPECT_EQ(view.SelectedPane(), 1);
  const auto bitmaps = FilesIn(settings_.photo_folder, ".bmp");
  ASSERT_EQ(bitmaps.size(), 1u);
  {
    std::ifstream in(bitmaps[0], std::ios::binary);
    const std::vector<std::uint8_t> bmp((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bmp.size(), 54u);
    const std::size_t stride = (kClipWidth * 3 + 3) & ~3u;
    ASSERT_EQ(bmp.size(), 54u + stride * kClipHeight);
    const std::uint8_t* last_row = bmp.data() + 54 + stride * (kClipHeight - 1);
    const auto number = test_media::ReadFrameNumberRgb(last_row, kClipWidth, kClipHeight,
                                                       -static_cast<std::ptrdiff_t>(stride), 3);
    ASSERT_TRUE(number.has_value());
    EXPECT_GE(*number, 300);
    EXPECT_LT(*number, 325);
  }

  // Record on the camera's pane, then off again: a .dvf file; the item shows the state.
  PaneMenu(0, res::kCmdRecord);
  EXPECT_TRUE(view.ChannelOfPane(0)->IsRecording());
  std::this_thread::sleep_for(milliseconds(600));
  PaneMenu(0, res::kCmdRecord);
  ASSERT_GE(test::PopupMenus().size(), 2u);
  const auto* record_item = test::PopupMenus().back().Find(res::kCmdRecord);
  ASSERT_NE(record_item, nullptr);
  EXPECT_TRUE(record_item->checked) << "the second menu showed the pane recording";
  EXPECT_FALSE(view.ChannelOfPane(0)->IsRecording());
  const auto recordings = FilesIn(settings_.record_folder, ".dvf");
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(recordings[0]), 0u);

  // Listen to the recorder's pane, then to it again: on, then off.
  PaneMenu(1, res::kCmdListen);
  EXPECT_EQ(settings_.listened_pane.load(), 1);
  EXPECT_EQ(audio_.listened_pane.load(), 1);
  EXPECT_EQ(view.CurrentTalkBack().pane, 1);
  EXPECT_EQ(view.CurrentTalkBack().camera_number, 1);
  PaneMenu(1, res::kCmdListen);
  EXPECT_TRUE(test::PopupMenus().back().Find(res::kCmdListen)->checked);
  EXPECT_EQ(settings_.listened_pane.load(), -1);
  EXPECT_EQ(view.CurrentTalkBack().pane, -1);

  // Double-click enlarges the pane; a second one within a second does nothing; later it returns.
  DoubleClickPane(1);
  EXPECT_TRUE(view.IsSinglePane());
  EXPECT_TRUE(view.Renderer()->IsSinglePane());
  EXPECT_EQ(view.Renderer()->SinglePane(), 1);
  clock_.Advance(999);
  DoubleClickPane(1);
  EXPECT_TRUE(view.IsSinglePane());
  clock_.Advance(1);
  DoubleClickPane(1);
  EXPECT_FALSE(view.IsSinglePane());
  EXPECT_FALSE(view.Renderer()->IsSinglePane());
}

TEST_F(LiveViewTest, DoubleClickOnAnEmptyPaneOrInOnePaneLayoutDoesNothing) {
  CBriefModelDlg& view = MakeView();
  DoubleClickPane(3);
  EXPECT_FALSE(view.IsSinglePane());
  view.SetSplit(1);
  EXPECT_EQ(view.GetSplit(), 1);
  clock_.Advance(5000);
  DoubleClickPane(0);
  EXPECT_FALSE(view.IsSinglePane());
}

TEST_F(LiveViewTest, ClicksSelectPanesOnlyInsideTheGrid) {
  CBriefModelDlg& view = MakeView();
  const auto r = view.Renderer()->PaneRect(3);
  test::Click(view.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(view.SelectedPane(), 3);
  // The border between panes 0 and 1 belongs to no pane.
  test::Click(view.VideoArea().m_hWnd, 704 / 2, 100);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(view.SelectedPane(), 3);
}

TEST_F(LiveViewTest, FullScreenTellsTheParentAndComesBack) {
  CBriefModelDlg& view = MakeView();
  test::SetScreenSize(1280, 1024);
  test::MessageSpy spy;
  PaneMenu(0, res::kCmdFullScreen);
  EXPECT_TRUE(view.IsFullScreen());
  EXPECT_EQ(spy.Of(parent_.m_hWnd, WM_VIEW_ENTERED_FULL_SCREEN).size(), 1u);
  CRect client;
  view.VideoArea().GetClientRect(&client);
  EXPECT_EQ(client.Width(), 1280);
  EXPECT_EQ(client.Height(), 1024);
  PaneMenu(0, res::kCmdFullScreen);
  EXPECT_FALSE(view.IsFullScreen());
  EXPECT_EQ(spy.Of(parent_.m_hWnd, WM_VIEW_LEFT_FULL_SCREEN).size(), 1u);
  view.VideoArea().GetClientRect(&client);
  EXPECT_EQ(client.Width(), 704);
  test::SetScreenSize(0, 0);
}

struct RemoteCase {
  const char* name;
  const char* address;
  int login_code;
  int result;
  const char* box;  // null: no message box
};

class RemoteDeviceTest : public LiveViewTest, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteDeviceTest, CloudIdsAreOpenedByTheirSessionOrRefusedWithTheirText) {
  const RemoteCase& c = GetParam();
  LiveViewContext context;
  int made = 0;
  context.make_remote_device = [&](const proto::DeviceRecord& record, int kind,
                                   CBriefModelDlg&) -> std::unique_ptr<engine::CDevice> {
    ++made;
    EXPECT_EQ(kind, engine::CDevice::kKindCloud);
    return std::make_unique<ScriptedRemoteDevice>(record, c.login_code, kind);
  };
  CBriefModelDlg& view = MakeView(std::move(context));
  proto::ChannelTable table;
  EXPECT_EQ(view.ConnectDevice(Record(c.address, 0, proto::kDeviceTypeIpCam), 1, &table, false,
                               nullptr),
            c.result);
  test::ProcessEventsUntilIdle();
  if (c.box == nullptr) {
    EXPECT_TRUE(test::MessageBoxes().empty());
  } else {
    ASSERT_EQ(test::MessageBoxes().size(), 1u);
    EXPECT_EQ(test::MessageBoxes()[0].text, c.box);
  }
  EXPECT_EQ(view.FindDevice(c.address, 0) != nullptr, c.result == 1);
  if (std::string(c.address).size() <= 3) {
    EXPECT_EQ(made, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RemoteDeviceTest,
    ::testing::Values(
        RemoteCase{"ShortIdOpensNothing", "ABC", proto::kResultOk, 0, nullptr},
        RemoteCase{"CloudLoginKeepsTheSession", "ABC123", proto::kResultOk, 1, nullptr},
        RemoteCase{"WrongPassword", "ABC123", proto::kResultLoginRejected, 0, "用户名密码错误!"},
        RemoteCase{"NetworkError", "ABC123", proto::kResultNetworkSetupFailed, 0, "网络连接错误!"},
        RemoteCase{"BadArgument", "ABC123", proto::kResultBadArgument, 0, "传入参数错误!"},
        RemoteCase{"Unknown", "ABC123", proto::kResultFailed, 0, "未知错误!"},
        RemoteCase{"NotOnline", "ABC123", proto::kResultDeviceUnknown, 0, "远程设备不存在或者不在线!"},
        RemoteCase{"NoAnswer", "ABC123", proto::kResultNoAnswer, 0,
                   "设备未响应，网络超时或者需要重启远程设备!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Short cloud IDs reach devices on loopback UDP through the relay server's hole punching, or
// through the LAN lookup alone when no relay server is set.
namespace cloud = sim::cloud;

cloud::SimUdpDeviceOptions CloudCamera(int first_number, std::int8_t channels = 1) {
  cloud::SimUdpDeviceOptions o;
  o.password = "secret";
  o.count_a = channels;
  o.count_b = 1;
  o.stream.frames = engine::cloud_test::ClipFrames(15, first_number);
  o.stream.tail = 90;  // small frames after the clip, so its last pictures are drawn
  return o;
}

cloud::SimCloudEntry Punching(cloud::SimUdpDevice& device) {
  return {true, device.endpoint(), {}, [&device](const sockaddr_in& c) { device.PunchTo(c); }};
}

std::size_t ReceivedCount(const cloud::SimUdpDevice& device) {
  const auto log = device.Log();
  return log.logins.size() + log.commands.size() + log.media_starts.size() + log.punches.size() +
         log.rtcp.size() + log.other.size();
}

// Numbers the pane showed, in order, until `last` showed or the wait ended.
std::vector<int> WatchPane(CBriefModelDlg& view, int pane, int last) {
  std::vector<int> seen;
  test::ProcessEventsUntil(
      [&] {
        const auto n = pane_check::ShownFrameNumber(view, pane);
        if (n && (seen.empty() || seen.back() != *n)) seen.push_back(*n);
        return n == last;
      },
      15000);
  return seen;
}

void ExpectClipPlayed(const std::vector<int>& seen, int first, int last) {
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), last);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(seen[i], first) << "at " << i;
    if (i > 0) {
      EXPECT_LT(seen[i - 1], seen[i]) << "at " << i;
    }
  }
}

// Short waits and a free local port for the login. The relay server's and the LAN lookup's
// places are left empty here: the container must take them from the endpoint settings.
LiveViewContext CloudContext(std::uint16_t device_lan_port = 1) {
  LiveViewContext context;
  context.cloud_device = engine::cloud_test::FastSettings({}, 0, 0, device_lan_port);
  return context;
}

TEST_F(LiveViewTest, ShortCloudIdsPlayThroughTheRelayServerInFreePanes) {
  cloud::SimUdpDevice camera(CloudCamera(300));
  cloud::SimUdpDevice recorder(CloudCamera(500, 2));
  cloud::SimRelayOptions relay;
  relay.devices["AB12CD34"] = Punching(camera);
  relay.devices["CD34"] = Punching(recorder);
  cloud::SimRelayServer server(relay);
  settings_.endpoints.relay_server = "127.0.0.2";
  settings_.endpoints.relay_port = server.port();
  settings_.endpoints.lookup_group = "127.0.0.3";
  settings_.endpoints.lookup_port = 9;  // nobody answers the LAN lookup
  CBriefModelDlg& view = MakeView(CloudContext());

  // A camera's own stream plays in its session's pane, as a directly reached camera's does.
  const auto camera_record = Record("AB12CD34", 0, proto::kDeviceTypeIpCam);
  proto::ChannelTable table;
  int pane = -1;
  ASSERT_EQ(view.ConnectDevice(camera_record, 1, &table, true, &pane), 1);
  EXPECT_EQ(table.count, 1);
  ASSERT_GE(pane, 0);
  EXPECT_EQ(view.KindOf(pane), PaneKind::kCameraSession);
  const auto session = view.FindDevice("AB12CD34", 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetKind(), engine::CDevice::kKindCloud);
  EXPECT_EQ(session->GetConnectionKind(), engine::CCloudDevice::kConnectionUdp);
  ExpectClipPlayed(WatchPane(view, pane, 314), 300, 314);
  EXPECT_FALSE(server.Requests().empty());

  // A recorder's first channel opens as a container channel in another pane.
  const auto recorder_record = Record("CD34", 0, proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(recorder_record, 0, &table, false, nullptr), 1);
  EXPECT_EQ(table.count, 2);
  int kind = 0;
  ASSERT_EQ(view.GetDeviceState(recorder_record, &kind), 1);
  EXPECT_EQ(kind, engine::CCloudDevice::kConnectionUdp);
  const auto channel = view.FindChannel(1, KeyOf(recorder_record));
  ASSERT_NE(channel, nullptr);
  const int channel_pane = channel->GetPane();
  EXPECT_NE(channel_pane, pane);
  EXPECT_EQ(view.KindOf(channel_pane), PaneKind::kChannel);
  ExpectClipPlayed(WatchPane(view, channel_pane, 514), 500, 514);

  view.CloseDevice(recorder_record);
  view.CloseDevice(camera_record);
  EXPECT_EQ(view.KindOf(pane), PaneKind::kEmpty);
  EXPECT_EQ(view.KindOf(channel_pane), PaneKind::kEmpty);
  EXPECT_EQ(view.FindDevice("AB12CD34", 0), nullptr);
  EXPECT_EQ(view.FindDevice("CD34", 0), nullptr);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

TEST_F(LiveViewTest, WithoutARelayServerOnlyTheLanIsAsked) {
  struct Case {
    const char* name;
    bool on_lan;
  };
  for (const Case& c : {Case{"device_on_the_lan", true}, Case{"nobody_answers", false}}) {
    SCOPED_TRACE(c.name);
    cloud::SimUdpDevice device(CloudCamera(700));
    // The server knows the device, but no setting names the server.
    cloud::SimRelayOptions relay;
    relay.devices["AB12CD34"] = Punching(device);
    cloud::SimRelayServer server(relay);
    std::optional<cloud::SimLanResponder> lan;
    if (c.on_lan) lan.emplace(cloud::SimLanOptions{});  // answers for AB12CD34 from 127.0.0.3
    settings_.endpoints = EndpointSettings{};
    settings_.endpoints.lookup_group = "127.0.0.3";
    settings_.endpoints.lookup_port = lan ? lan->port() : 9;
    const std::string log_path = (folder() / (std::string(c.name) + ".log")).string();
    engine::CLogFile log;
    ASSERT_GE(log.Open(log_path), 0);
    CBriefModelDlg& view = MakeView(CloudContext(device.port()));
    view.SetPosition(CRect(0, 0, 704, 576), false, &log);

    int pane = -1;
    EXPECT_EQ(view.ConnectDevice(Record("AB12CD34", 0, proto::kDeviceTypeIpCam), 1, nullptr,
                                 true, &pane),
              c.on_lan ? 1 : 0);
    if (c.on_lan) {
      ExpectClipPlayed(WatchPane(view, pane, 714), 700, 714);
    } else {
      test::ProcessEventsUntilIdle();
      EXPECT_EQ(view.FindDevice("AB12CD34", 0), nullptr);
      EXPECT_EQ(view.KindOf(0), PaneKind::kEmpty);
      EXPECT_EQ(ReceivedCount(device), 0u);
      std::ifstream in(log_path);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("ID AB12CD34: not found on the LAN, and no relay server is set"),
                std::string::npos)
          << text;
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(platform::net::OutboundPolicy::DeniedCount(), 0u);
    EXPECT_TRUE(test::MessageBoxes().empty());
    view_.reset();
  }
}

// Six cameras, each with its own clip (100, 200, ... 600), opened into panes 0-5.
class RollingTest : public LiveViewTest {
 protected:
  CBriefModelDlg& OpenSix(int split) {
    CBriefModelDlg& view = MakeView();
    view.SetSplit(split);
    for (int i = 0; i < 6; ++i) {
      cameras_.push_back(StartDevice(1, 100 * (i + 1)));
      int pane = -1;
      EXPECT_EQ(view.ConnectDevice(Record("127.0.0.1", cameras_.back()->port(),
                                          proto::kDeviceTypeIpCam),
                                   1, nullptr, true, &pane),
                1);
      EXPECT_EQ(pane, i);
      channels_.push_back(view.ChannelOfPane(i));
    }
    return view;
  }
  std::vector<int> Panes() const {
    std::vector<int> out;
    for (const auto& c : channels_) out.push_back(c->GetPane());
    return out;
  }

  std::vector<std::unique_ptr<sim::SimDevice>> cameras_;
  std::vector<std::shared_ptr<engine::CStreamChannel>> channels_;
};

TEST_F(RollingTest, SixCamerasInFourPanesMoveOnePageAtEveryInterval) {
  settings_.roll_interval = 7;
  CBriefModelDlg& view = OpenSix(2);
  ASSERT_TRUE(PaneShowsClip(3, 400));
  view.ToggleRolling();
  EXPECT_TRUE(view.IsRolling());
  // e = 6, b = 4: panes 0-3 go to 2-5, panes 4-5 to 0-1.
  EXPECT_EQ(Panes(), (std::vector<int>{2, 3, 4, 5, 0, 1}));
  EXPECT_TRUE(PaneShowsClip(0, 500));
  EXPECT_TRUE(PaneShowsClip(1, 600));
  EXPECT_TRUE(PaneShowsClip(2, 100));
  EXPECT_TRUE(PaneShowsClip(3, 200));
  clock_.Advance(6999);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(Panes(), (std::vector<int>{2, 3, 4, 5, 0, 1})) << "moved before the interval";
  clock_.Advance(1);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(Panes(), (std::vector<int>{4, 5, 0, 1, 2, 3}));
  EXPECT_TRUE(PaneShowsClip(0, 300));

  // Off and on again within one interval: one step per interval still, not two.
  view.ToggleRolling();
  EXPECT_FALSE(view.IsRolling());
  EXPECT_EQ(Panes(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "back on their own panes";
  EXPECT_TRUE(PaneShowsClip(0, 100));
  clock_.Advance(3000);
  view.ToggleRolling();
  EXPECT_EQ(Panes(), (std::vector<int>{2, 3, 4, 5, 0, 1}));
  clock_.Advance(7000);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(Panes(), (std::vector<int>{4, 5, 0, 1, 2, 3}));
  view.ToggleRolling();
  clock_.Advance(14000);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(Panes(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "rolling goes on after it was stopped";
}

TEST_F(RollingTest, EverythingOnOnePageDoesNotRoll) {
  CBriefModelDlg& view = OpenSix(3);
  view.ToggleRolling();
  EXPECT_FALSE(view.IsRolling());
  EXPECT_EQ(Panes(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(RollingTest, RecordingIsStoppedOnlyWhenTheUserAgrees) {
  CBriefModelDlg& view = OpenSix(2);
  ASSERT_TRUE(channels_[1]->StartRecord());
  test::AnswerMessageBox(IDCANCEL);
  view.ToggleRolling();
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, CBriefModelDlg::kRollingRecordText);
  EXPECT_EQ(test::MessageBoxes()[0].caption, "警告");
  EXPECT_FALSE(view.IsRolling());
  EXPECT_TRUE(channels_[1]->IsRecording());
  EXPECT_EQ(Panes(), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  test::AnswerMessageBox(IDOK);
  view.ToggleRolling();
  EXPECT_TRUE(view.IsRolling());
  EXPECT_FALSE(channels_[1]->IsRecording());
  EXPECT_EQ(Panes(), (std::vector<int>{2, 3, 4, 5, 0, 1}));
}

TEST_F(RollingTest, OpeningIsRefusedWithANoticeWhileRolling) {
  auto camera = StartDevice(1, 900);
  CBriefModelDlg& view = OpenSix(2);
  view.ToggleRolling();
  ASSERT_TRUE(view.IsRolling());
  test::AnswerModal(res::kPromptDialog, IDOK);
  proto::ChannelTable table;
  int pane = -1;
  EXPECT_EQ(view.ConnectDevice(Record("127.0.0.1", camera->port(), proto::kDeviceTypeIpCam), 1,
                               &table, true, &pane),
            0);
  ASSERT_EQ(test::Modals().size(), 1u);
  EXPECT_EQ(test::Modals()[0].template_id, res::kPromptDialog);
  EXPECT_EQ(camera->connections(), 0);

  // Enlarging and splitting are refused too.
  clock_.Advance(5000);
  DoubleClickPane(1);
  EXPECT_FALSE(view.IsSinglePane());
  view.SetSplit(3);
  EXPECT_EQ(view.GetSplit(), 2);
  EXPECT_EQ(test::Modals().size(), 3u);
}

// A lost stream's pane says so wherever rolling takes the stream.
TEST_F(RollingTest, ALostStreamKeepsItsNoticeAsItRolls) {
  CBriefModelDlg& view = OpenSix(2);
  ASSERT_TRUE(PaneShowsClip(0, 100));
  cameras_[0].reset();
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] {
        clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
        return view.Renderer()->PaneTitle(0).has_value();
      },
      5000));
  view.ToggleRolling();
  EXPECT_EQ(view.Renderer()->PaneTitle(2), std::optional<std::string>("连接中断"));
  EXPECT_EQ(view.Renderer()->PaneTitle(0), std::nullopt);
  EXPECT_TRUE(PaneShowsClip(0, 500));
}

TEST_F(LiveViewTest, P2PLoginFromAnotherThreadReachesTheMainWindowOnlyWhileTheDeviceIsOpen) {
  std::vector<std::string> logins;
  LiveViewContext context;
  context.on_p2p_login = [&](const proto::ChannelTable&, const std::string& name) {
    EXPECT_TRUE(platform::ui::OnGuiThread());
    logins.push_back(name);
  };
  context.make_remote_device = [](const proto::DeviceRecord& record, int kind,
                                  CBriefModelDlg&) -> std::unique_ptr<engine::CDevice> {
    return std::make_unique<ScriptedRemoteDevice>(record, proto::kResultOk, kind);
  };
  CBriefModelDlg& view = MakeView(std::move(context));
  const auto record = Record("CAM0001", 0, proto::kDeviceTypeIpCam);
  ASSERT_EQ(view.ConnectDevice(record, 1, nullptr, false, nullptr), 1);
  const auto device = view.FindDevice("CAM0001", 0);
  ASSERT_NE(device, nullptr);

  std::thread([&] { view.QueueP2PDeviceLogin(device.get()); }).join();
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0], "dev-CAM0001");

  // A login queued for a device that is closed before it arrives is dropped.
  std::thread([&] { view.QueueP2PDeviceLogin(device.get()); }).join();
  view.CloseDevice(record);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(logins.size(), 1u);
}

TEST_F(LiveViewTest, StoppedChannelMessagesAreHandledWithoutWaiting) {
  auto camera = StartDevice(1, 100);
  CBriefModelDlg& view = MakeView();
  ASSERT_NO_FATAL_FAILURE(PlayInTheFirstPane(view, *camera));
  test::MessageSpy spy;
  camera->stream_port()->CloseConnections(sim::Ending::kFin);
  // The channel posts its stop from its own thread; the window handles it like any message.
  EXPECT_TRUE(test::ProcessEventsUntil(
      [&] { return !spy.Of(view.m_hWnd, engine::WM_CHANNEL_STOPPED).empty(); }, 10000));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ::PostMessage(view.m_hWnd, engine::WM_CHANNEL_STOPPED, 0, 0);
  test::ProcessEventsUntilIdle();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000))
      << "five stopped channels must not hold the window for a second each";
}

TEST_F(LiveViewTest, TeardownSignalsEveryChannelBeforeWaitingForAny) {
  auto recorder = StartDevice(8, 500);
  CBriefModelDlg& view = MakeView();
  view.SetSplit(3);
  const auto record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(record, 0, nullptr, false, nullptr), 1);
  ASSERT_EQ(view.OpenDeviceChannels(record), 8);
  ASSERT_TRUE(PaneShowsClip(7, 500));
  const auto channels = view.SnapshotChannels();
  ASSERT_EQ(channels.size(), 8u);

  // Watched from another thread: by the time any channel has been waited for (its connection
  // closed), every channel has been told to stop, so one channel's stop bound covers all of
  // them. A teardown that stops them one by one leaves the later ones untold meanwhile.
  for (const auto& c : channels) ASSERT_GE(c->GetStreamSocket(), 0);
  std::atomic<bool> torn_down{false};
  std::atomic<bool> told_before_any_wait{true};
  std::thread watcher([&] {
    for (;;) {
      const bool last_look = torn_down.load();
      const bool any_waited = std::any_of(channels.begin(), channels.end(),
                                          [](const auto& c) { return c->GetStreamSocket() == -1; });
      if (any_waited) {
        told_before_any_wait = std::all_of(channels.begin(), channels.end(),
                                           [](const auto& c) { return c->IsStopping(); });
        return;
      }
      if (last_look) return;
      std::this_thread::yield();
    }
  });
  view.DestroyWindow();
  torn_down = true;
  watcher.join();
  EXPECT_TRUE(told_before_any_wait.load());
  for (const auto& c : channels) EXPECT_EQ(c->GetStreamSocket(), -1);
  EXPECT_TRUE(view.SnapshotChannels().empty());
}

// Closing the view while sixteen channels draw, again and again: every stream stops drawing
// before the renderer and the windows go (the sanitizers watch the order).
TEST_F(LiveViewTest, TeardownWhileSixteenChannelsDraw) {
  auto recorder = StartDevice(16, 500);
  for (int round = 0; round < 3; ++round) {
    CBriefModelDlg& view = MakeView();
    view.SetSplit(4);
    const auto record = Record("127.0.0.1", recorder->port(), proto::kDeviceTypeNvr);
    ASSERT_EQ(view.ConnectDevice(record, 0, nullptr, false, nullptr), 1);
    ASSERT_EQ(view.OpenDeviceChannels(record), 16);
    ASSERT_TRUE(PaneShowsClip(15, 500)) << "round " << round;
    const auto channels = view.SnapshotChannels();
    if (round == 2) {
      parent_.DestroyWindow();  // the parent takes the view's windows with it
    } else {
      view.DestroyWindow();
    }
    for (const auto& c : channels) EXPECT_EQ(c->GetStreamSocket(), -1);
    view_.reset();
    test::ProcessEventsUntilIdle();
  }
}

}  // namespace
}  // namespace center

namespace center {
namespace {

// The view with the P2P stand-in library in its program folder.
class LiveViewP2PTest : public LiveViewTest {};

TEST_F(LiveViewP2PTest, LibraryStartsWithTheTableAndItsErrorsAreShownByTheWindowThread) {
  const auto path = folder() / engine::CP2PLibrary::kFileName;
  std::filesystem::copy_file(testing_support::P2PStubControl::BuiltPath(), path);
  LiveViewContext context;
  context.p2p_library = path;
  CBriefModelDlg& view = MakeView(std::move(context));
  testing_support::P2PStubControl stub(path);
  ASSERT_TRUE(stub.bound());
  stub.Reset();
  EXPECT_EQ(stub.Calls("cv_p2p_exit"), 0);

  stub.Error("GWReq failed");
  ASSERT_TRUE(stub.Flush());
  EXPECT_TRUE(test::MessageBoxes().empty()) << "no box on the library's thread";
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "设备 连接失败 GWReq failed");

  view.DestroyWindow();
  EXPECT_EQ(stub.Calls("cv_p2p_exit"), 1);
  // After the teardown the library's callbacks reach nobody.
  stub.Error("late");
  ASSERT_TRUE(stub.Flush());
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(test::MessageBoxes().size(), 1u);
}

}  // namespace
}  // namespace center

namespace center {
namespace {

using p2p_rig::kLongId;

// The view with the real P2P library and its simulated peers.
class LiveViewCloudIdTest : public LiveViewTest {
 protected:
  void SetUp() override {
    LiveViewTest::SetUp();
    rig_ = std::make_unique<p2p_rig::P2PCloudRig>(folder(), settings_);
    ASSERT_TRUE(rig_->valid());
  }

  void TearDown() override {
    LiveViewTest::TearDown();
    rig_.reset();
  }

  void StartCamera(sim::AppServerOptions login) { rig_->StartCamera(login); }

  CBriefModelDlg& MakeCloudIdView() {
    LiveViewContext context;
    context.p2p_library = folder() / engine::CP2PLibrary::kFileName;
    context.on_p2p_login = [this](const proto::ChannelTable& table, const std::string& name) {
      logins_.push_back({table, name});
    };
    context.on_device_closed = [this](const DeviceKey& device) {
      closed_.push_back(device.address);
    };
    return MakeView(std::move(context));
  }

  struct Login {
    proto::ChannelTable table;
    std::string name;
  };
  std::vector<Login> logins_;
  std::vector<std::string> closed_;
  std::unique_ptr<p2p_rig::P2PCloudRig> rig_;
};

TEST_F(LiveViewCloudIdTest, LongIdLogsInThroughTheLibraryAndItsChannelPlays) {
  sim::AppServerOptions login;
  login.count_a = 1;
  login.count_b = 2;
  login.online_mask = 0x1;  // the second channel is offline
  StartCamera(login);
  CBriefModelDlg& view = MakeCloudIdView();
  const auto record = Record(kLongId, 6001, proto::kDeviceTypeDvr);
  ASSERT_EQ(view.ConnectDevice(record, 1, nullptr, false, nullptr), 1);
  // The channel table comes later, from the library's thread, through the window thread.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !logins_.empty(); }, 10000));
  ASSERT_EQ(logins_.size(), 1u);
  EXPECT_EQ(logins_[0].name, std::string("dev-") + kLongId);
  ASSERT_EQ(logins_[0].table.count, 2);
  EXPECT_EQ(proto::TextOf(logins_[0].table.rows[0].name), "cam1");

  EXPECT_EQ(view.OpenDeviceChannels(record), 1);
  EXPECT_EQ(view.KindOf(0), PaneKind::kChannel);
  EXPECT_TRUE(PaneShowsClip(0, 500));
  const auto channel = view.ChannelOfPane(0);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetChannelKind(), engine::CDevice::kKindP2P);
  EXPECT_EQ(rig_->control().Opened(), (std::vector<std::string>{"app_server:6001", "spook:6002"}));

  view.CloseDevice(record);
  EXPECT_EQ(view.KindOf(0), PaneKind::kEmpty);
  EXPECT_EQ(view.FindDevice(kLongId, 6001), nullptr);
  EXPECT_TRUE(sim::DeviceSim::WaitFor([&] { return rig_->camera().closes() == 2; }))
      << rig_->camera().closes();
}

TEST_F(LiveViewCloudIdTest, RefusedLoginIsShownAndClosesTheDevice) {
  sim::AppServerOptions login;
  login.answer = sim::AppServerOptions::Answer::kRefuse;
  StartCamera(login);
  CBriefModelDlg& view = MakeCloudIdView();
  const auto record = Record(kLongId, 6001, proto::kDeviceTypeIpCam);
  ASSERT_EQ(view.ConnectDevice(record, 1, nullptr, false, nullptr), 1);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !test::MessageBoxes().empty(); }, 10000));
  EXPECT_EQ(test::MessageBoxes()[0].text, "用户名密码错误!");
  EXPECT_EQ(view.FindDevice(kLongId, 6001), nullptr);
  EXPECT_TRUE(logins_.empty());
  EXPECT_EQ(closed_, std::vector<std::string>{kLongId})
      << "the tree is told the device closed";
  EXPECT_TRUE(sim::DeviceSim::WaitFor([&] { return rig_->camera().closes() == 1; }));
}

}  // namespace
}  // namespace center
