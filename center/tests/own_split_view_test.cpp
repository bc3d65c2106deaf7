// The main window's own split view of central management mode against simulated cameras and a
// recorder on loopback: what it opens, whom it talks back to, and its check thread, which
// sleeps while every stream plays and brings a lost one back.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "center/brief_model_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/tests/live_view_check.h"
#include "engine/audio/wave_audio.h"
#include "engine/channel/stream_channel.h"
#include "engine/render/video_render.h"
#include "platform/audio/memory_device.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/tone.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;
using std::chrono::milliseconds;

proto::DeviceRecord Record(const std::string& address, int port, int type) {
  proto::DeviceRecord record;
  record.device_type = type;
  proto::SetText(record.name, "dev-" + std::to_string(port));
  proto::SetText(record.address, address);
  record.port = port;
  proto::SetText(record.user, "admin");
  proto::SetText(record.password, "secret");
  return record;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class OwnSplitViewTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    RegisterCenterResources();  // the screen menu is the main window's
    settings_.photo_folder = (folder() / "photo").string();
    settings_.record_folder = (folder() / "record").string();
    std::filesystem::create_directories(settings_.photo_folder);
    std::filesystem::create_directories(settings_.record_folder);
    settings_.listened_pane = -1;
    parent_.CreateEx(0, "main", WS_OVERLAPPED | WS_VISIBLE, CRect(0, 0, 720, 600), nullptr);
  }

  void TearDown() override {
    view_.reset();
    parent_.DestroyWindow();
    if (capture_) capture_->StopCapture();
    ProgramFolderTest::TearDown();
  }

  CBriefModelDlg& MakeView() {
    LiveViewContext context;
    context.role = OwnSplitViewRole();
    context.settings = &settings_;
    context.audio = &audio_;
    context.capture = capture_.get();
    context.ticks = &ticks_;
    context.device_timeouts.connect = milliseconds(2000);
    context.device_timeouts.io = milliseconds(3000);
    view_ = std::make_unique<CBriefModelDlg>(&parent_, std::move(context));
    EXPECT_TRUE(view_->Create());
    view_->SetPosition(CRect(0, 0, 704, 576), false, nullptr);
    view_->ShowWindow(SW_SHOW);
    test::ProcessEventsUntilIdle();
    return *view_;
  }

  int Open(CBriefModelDlg& view, const sim::SimDevice& device, int type) {
    int pane = -1;
    const bool camera = type == proto::kDeviceTypeIpCam;
    if (view.ConnectDevice(Record("127.0.0.1", device.port(), type), 0, nullptr, camera, &pane) ==
        0) {
      return -1;
    }
    return pane;
  }

  void PaneMenu(int pane, UINT command) { pane_check::PaneMenu(*view_, pane, command); }

  test::UiTestScope ui_;
  test::VirtualClock clock_;
  platform::win::VirtualTickClock ticks_{1000};
  AppSettings settings_;
  engine::SharedAudioOutputs audio_;
  std::unique_ptr<CWaveAudio> capture_;
  CWnd parent_;
  std::unique_ptr<CBriefModelDlg> view_;
};

TEST_F(OwnSplitViewTest, OpensByNetworkAddressOnlyAndARecorderByItsOwnOutput) {
  auto camera = pane_check::StartStreamingDevice(1, 100, "secret");
  auto recorder = pane_check::StartStreamingDevice(4, 300, "secret");
  CBriefModelDlg& view = MakeView();
  EXPECT_EQ(Open(view, *camera, proto::kDeviceTypeIpCam), 0);
  EXPECT_EQ(Open(view, *recorder, proto::kDeviceTypeDvr), 1);
  EXPECT_EQ(view.KindOf(1), PaneKind::kCameraSession);
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 0, 100));
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 1, 300));
  const auto requests = recorder->stream_port()->requests();
  ASSERT_EQ(requests.size(), 1u) << "one stream for the recorder, not one per channel";
  EXPECT_EQ(requests[0].camera, 255);
  EXPECT_EQ(requests[0].stream_index, 1);
  // Cloud IDs of every length are not opened here, and nothing is sent for them.
  for (const char* id : {"AB12CD34", "ABCDEFGHIJKL"}) {
    int pane = -1;
    EXPECT_EQ(view.ConnectDevice(Record(id, 6001, proto::kDeviceTypeIpCam), 0, nullptr, true,
                                 &pane),
              0)
        << id;
  }
  EXPECT_EQ(view.KindOf(2), PaneKind::kEmpty);
}

// A recorder's pane is listened to without talk-back; a camera's gets the microphone as A-law.
// Left for the single-device view, talk-back stops with the listened pane kept, and it starts
// again on the return.
TEST_F(OwnSplitViewTest, TalkBackGoesToCamerasOnlyAndResumesAfterAHandOver) {
  auto audio_device = std::make_shared<platform::audio::MemoryAudioDevice>();
  capture_ = std::make_unique<CWaveAudio>(audio_device);
  ASSERT_TRUE(capture_->StartCapture());
  auto camera = pane_check::StartStreamingDevice(1, 100, "secret");
  auto recorder = pane_check::StartStreamingDevice(2, 300, "secret");
  CBriefModelDlg& view = MakeView();
  ASSERT_EQ(Open(view, *camera, proto::kDeviceTypeIpCam), 0);
  ASSERT_EQ(Open(view, *recorder, proto::kDeviceTypeDvr), 1);

  PaneMenu(1, res::kCmdScreenListen);
  EXPECT_EQ(settings_.listened_pane.load(), 1);
  EXPECT_EQ(view.CurrentTalkBack().pane, -1) << "nothing is said to a recorder's output";

  PaneMenu(0, res::kCmdScreenListen);
  EXPECT_EQ(settings_.listened_pane.load(), 0);
  EXPECT_EQ(view.CurrentTalkBack().pane, 0);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return audio_device->input(0) != nullptr; }, 5000));
  const auto tone = testing_support::Tone(400, 9000, 960);  // one capture buffer
  std::vector<std::uint8_t> bytes(tone.size() * 2);
  std::memcpy(bytes.data(), tone.data(), bytes.size());
  ASSERT_EQ(audio_device->input(0)->Capture(bytes.data(), bytes.size()), bytes.size());
  ASSERT_TRUE(camera->stream_port()->WaitMessages(1, milliseconds(5000)));
  EXPECT_EQ(camera->stream_port()->messages()[0].command, 0x65);
  EXPECT_EQ(camera->stream_port()->messages()[0].body.size(), 320u);
  EXPECT_TRUE(recorder->stream_port()->messages().empty());

  view.StopTalkBack();
  EXPECT_EQ(settings_.listened_pane.load(), 0);
  EXPECT_EQ(view.CurrentTalkBack().pane, -1);
  view.ResumeTalkBack();
  EXPECT_EQ(view.CurrentTalkBack().pane, 0);
}

// The screen menu shows its own items' state: recording, listening and full screen checked
// where they hold, recording and snapshot greyed over a pane without a session.
TEST_F(OwnSplitViewTest, TheScreenMenuChecksAndGreysItsOwnItems) {
  auto camera = pane_check::StartStreamingDevice(1, 100, "secret");
  CBriefModelDlg& view = MakeView();
  ASSERT_EQ(Open(view, *camera, proto::kDeviceTypeIpCam), 0);
  ASSERT_TRUE(pane_check::PaneShowsClip(view, 0, 100));
  PaneMenu(0, res::kCmdScreenRecord);
  PaneMenu(0, res::kCmdScreenListen);
  ASSERT_TRUE(view.ChannelOfPane(0)->IsRecording());

  struct Case {
    int pane;
    bool recording_checked, listening_checked, greyed;
  } cases[] = {{0, true, true, false}, {3, false, false, true}};
  for (const Case& c : cases) {
    PaneMenu(c.pane, 0);
    const test::ShownMenu& menu = test::PopupMenus().back();
    for (UINT id : {res::kCmdScreenRecord, res::kCmdScreenListen, res::kCmdScreenFullScreen,
                    res::kCmdScreenSnapshot}) {
      ASSERT_NE(menu.Find(id), nullptr) << id;
    }
    EXPECT_EQ(menu.Find(res::kCmdScreenRecord)->checked, c.recording_checked) << c.pane;
    EXPECT_EQ(menu.Find(res::kCmdScreenListen)->checked, c.listening_checked) << c.pane;
    EXPECT_FALSE(menu.Find(res::kCmdScreenFullScreen)->checked) << c.pane;
    EXPECT_EQ(menu.Find(res::kCmdScreenRecord)->enabled, !c.greyed) << c.pane;
    EXPECT_EQ(menu.Find(res::kCmdScreenSnapshot)->enabled, !c.greyed) << c.pane;
  }
  PaneMenu(0, res::kCmdScreenRecord);
  EXPECT_FALSE(view.ChannelOfPane(0)->IsRecording());
  // Full screen, its item is checked.
  PaneMenu(0, res::kCmdScreenFullScreen);
  ASSERT_TRUE(view.IsFullScreen());
  PaneMenu(0, 0);
  EXPECT_TRUE(test::PopupMenus().back().Find(res::kCmdScreenFullScreen)->checked);
}

// The check thread waits for the next stream to come due (none while all play): with sixteen
// streams playing it makes no pass at all. A lost stream wakes it and comes back after its delay.
TEST_F(OwnSplitViewTest, TheCheckThreadSleepsWhileSixteenStreamsPlay) {
  settings_.split = 4;
  std::vector<std::unique_ptr<sim::SimDevice>> cameras;
  CBriefModelDlg& view = MakeView();
  view.SetSplit(4);
  for (int i = 0; i < 16; ++i) {
    cameras.push_back(pane_check::StartStreamingDevice(1, 100, "secret"));
    ASSERT_EQ(Open(view, *cameras.back(), proto::kDeviceTypeIpCam), i);
  }
  ASSERT_TRUE(pane_check::PaneShowsClip(view, 15, 100));
  const std::uint64_t passes = view.ReconnectionPasses();
  const double cpu_before = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  test::ProcessEventsUntil([] { return false; }, 2000);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ProcessCpuSeconds() - cpu_before;
  std::printf("own split view, 16 cameras playing: process CPU %.1f%% of one core over %.1f s "
              "(simulators included), %llu check passes\n",
              100.0 * cpu / wall, wall,
              static_cast<unsigned long long>(view.ReconnectionPasses() - passes));
  EXPECT_EQ(view.ReconnectionPasses(), passes) << "the check thread woke with nothing due";

  // Camera 6's stream is closed: its pane says so, and after the retry delay it plays again.
  const auto lost = view.ChannelOfPane(6);
  cameras[6]->stream_port()->CloseConnections(sim::Ending::kFin);
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    clock_.Advance(CBriefModelDlg::kHealthPeriodMs);
    return view.Renderer()->PaneTitle(6) == std::optional<std::string>(CBriefModelDlg::kLostTitle);
  }, 10000));
  // Time goes on until the stream is open again (the loss may be booked more than once, the
  // last report counting the delay from then), and stands while its first picture comes.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    if (!lost->IsRunning()) ticks_.Advance(500);
    return lost->IsRunning() && !view.Renderer()->PaneTitle(6).has_value();
  }, 15000));
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 6, 100, 15000));
  EXPECT_GT(view.ReconnectionPasses(), passes);
}

}  // namespace
}  // namespace center
