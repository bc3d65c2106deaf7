// The main view's screens against the simulated recorder over loopback: what opens, plays (the
// frame numbers read back off the window), stops, moves and shows in the 25 slots.
#include <gtest/gtest.h>

#include <set>

#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/protocol/frame_header.h"
#include "engine/record/dvf_writer.h"
#include "engine/render/video_render.h"
#include "platform/ui/test_hooks.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace {

namespace test = platform::ui::test;
using vantor::CMainViewDlg;

using screen_test::Clip;
using screen_test::kHeight;
using screen_test::kWidth;
constexpr const char* kDay = "20261213";

class ScreensTest : public VantorFixture {
 protected:
  void SetUp() override {
    VantorFixture::SetUp();
    embedded_ = std::make_unique<Embedded>(Embed("http://127.0.0.1:8080/index.html"));
    ASSERT_TRUE(embedded_->control);
    View().EnableMainWindow(true);
    SetAutoPlay(false);
  }
  void TearDown() override {
    embedded_.reset();
    vantor::g_ListenScreen = -1;
    VantorFixture::TearDown();
  }
  CMainViewDlg& View() { return embedded_->control->MainView(); }
  CTreeCtrl& Tree() { return View().Tree(); }

  // A recorder whose cameras stream numbered pictures at 25 a second, for ever, and which keeps
  // one recording of 30 pictures (numbered from 200) for camera 2.
  sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    sim::StreamScript live;
    live.profile.stream_version = 104;
    live.profile.codec = 1;
    live.profile.main_width = kWidth;
    live.profile.main_height = kHeight;
    live.profile.sub_width = kWidth;
    live.profile.sub_height = kHeight;
    live.profile.device_type = 0;
    live.frames = Clip(50, 100);
    live.loop = true;
    live.pacing = sim::Pacing::kTimeStamps;
    o.live = live;
    sim::SimClipSpec spec;
    spec.frames = 30;
    spec.first_number = 200;
    spec.width = kWidth;
    spec.height = kHeight;
    o.files[sim::SimDvfPath('C', kDay, 1, 8, 0, 0)] = sim::SimClipRecording(kDay, 8, 0, 0, spec);
    return o;
  }
  void SetAutoPlay(bool on) { View().Config()->WriteStringAnsi("setting", "atuoplay", on ? "1" : "0"); }
  bool Connect(const sim::SimRecorder& recorder) {
    if (View().ConnectServer("127.0.0.1", std::to_string(recorder.port()), "admin", "secret") != 1) return false;
    return test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000);
  }
  HTREEITEM Camera(int number) {
    for (HTREEITEM i = Tree().GetChildItem(Tree().GetRootItem()); i != nullptr; i = Tree().GetNextSiblingItem(i)) {
      if (View().ItemData(i)->camera == number) return i;
    }
    return nullptr;
  }

  // The frame number shown in a pane of the video area now, read off the window.
  std::optional<int> NumberIn(int screen) { return screen_test::NumberIn(View(), screen); }
  // True once the pane has shown `count` different pictures.
  bool Plays(int screen, int count = 3, int timeout_ms = 15000) {
    std::set<int> seen;
    return test::ProcessEventsUntil([&] {
      if (const auto n = NumberIn(screen)) seen.insert(*n);
      return static_cast<int>(seen.size()) >= count;
    }, timeout_ms);
  }
  bool WaitForState(int screen, int state, int timeout_ms = 15000) {
    return test::ProcessEventsUntil(
        [&] { return View().GetScreenState(screen) == state && !View().IsScreenOpening(screen); }, timeout_ms);
  }

  test::UiTestScope ui_;
  std::unique_ptr<Embedded> embedded_;
};

// After the login the cameras open by themselves on the idle screens, draw, and stop one by one.
TEST_F(ScreensTest, AutomaticPlayOpensTheCamerasOnTheIdleScreensAndStopFreesThem) {
  sim::SimRecorder recorder(Options());
  SetAutoPlay(true);
  ASSERT_TRUE(Connect(recorder));
  for (int screen = 0; screen < 4; ++screen) {
    SCOPED_TRACE(screen);
    ASSERT_TRUE(WaitForState(screen, vantor::kScreenLive));
    ASSERT_NE(View().LiveClient(screen), nullptr);
    EXPECT_EQ(View().ItemData(Camera(screen + 1))->screen, screen);
    EXPECT_EQ(View().ItemData(Camera(screen + 1))->playing, 1);
    EXPECT_EQ(Tree().GetItemState(Camera(screen + 1), TVIS_STATEIMAGEMASK) >> 12,
              static_cast<UINT>(vantor::kImageCameraPlaying));
  }
  EXPECT_EQ(View().GetScreenState(4), vantor::kScreenIdle);
  for (int screen = 0; screen < 4; ++screen) EXPECT_TRUE(Plays(screen)) << screen;
  // Each camera asked for its own channel (0-based on the wire), the sub-stream of a grid.
  std::set<int> channels;
  for (const auto& r : recorder.Live()->requests()) {
    channels.insert(r.camera);
    EXPECT_EQ(r.stream_index, 1);
  }
  EXPECT_EQ(channels, (std::set<int>{0, 1, 2, 3}));

  vantor::g_ListenScreen = 1;
  View().StopScreen(1);
  EXPECT_EQ(View().GetScreenState(1), vantor::kScreenIdle);
  EXPECT_EQ(View().LiveClient(1), nullptr);
  EXPECT_EQ(vantor::g_ListenScreen.load(), -1);
  EXPECT_EQ(View().ItemData(Camera(2))->screen, 255);
  EXPECT_EQ(View().ItemData(Camera(2))->playing, 0);
  EXPECT_EQ(View().Renderer()->PaneTitle(1), std::optional<std::string>("空闲"));
  // The others play on.
  EXPECT_TRUE(Plays(0));
}

// A recording on the recorder plays on the chosen screen to its end; the end frees the screen.
TEST_F(ScreensTest, ARecordingItemPlaysToItsEndAndFreesItsScreen) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  const HTREEITEM camera = Camera(2);
  ASSERT_TRUE(View().RequestRemoteFiles(camera, 2026, 12, 13));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetChildItem(camera) != nullptr; }, 10000));
  const HTREEITEM file = Tree().GetChildItem(camera);
  ASSERT_TRUE(View().PlayRecordingItem(file, 5, false));
  EXPECT_TRUE(View().IsScreenOpening(5));
  ASSERT_TRUE(WaitForState(5, vantor::kScreenRemoteFile));
  EXPECT_EQ(View().ItemData(file)->screen, 5);
  EXPECT_EQ(View().ItemData(file)->playing, 1);
  // Playing already: nothing more is opened.
  EXPECT_TRUE(View().PlayRecordingItem(file, 6, false));
  EXPECT_TRUE(Plays(5, 2));
  const auto requests = recorder.FileRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, sim::SimDvfPath('C', kDay, 1, 8, 0, 0));
  EXPECT_EQ(View().GetScreenState(6), vantor::kScreenIdle);
  // The end of the recording (message 1725) leaves the screen idle and the item not shown.
  ASSERT_TRUE(WaitForState(5, vantor::kScreenIdle, 20000));
  EXPECT_EQ(View().ItemData(file)->screen, 255);
  EXPECT_EQ(View().ItemData(file)->playing, 0);
  // 1725 again for the screen stopped already leaves it idle.
  View().SendMessage(vantor::WM_REMOTE_FILE_END, 0, 5);
  EXPECT_EQ(View().GetScreenState(5), vantor::kScreenIdle);
}

// A camera whose stream does not open gives its screen back.
TEST_F(ScreensTest, AFailedOpenLeavesTheScreenIdle) {
  auto options = Options();
  options.live->refuse_request = true;
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(Connect(recorder));
  int used = -1;
  ASSERT_TRUE(View().OpenLive(3, "Cam", "127.0.0.1", 2, &used));
  EXPECT_EQ(used, 2);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !View().IsScreenOpening(2); }, 15000));
  EXPECT_EQ(View().GetScreenState(2), vantor::kScreenIdle);
  EXPECT_EQ(View().LiveClient(2), nullptr);
  // No session for that address: nothing starts.
  EXPECT_FALSE(View().OpenLive(1, "Cam", "127.0.0.9", 0, &used));
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_FALSE(View().IsScreenOpening(0));
}

// A local .dvf file of numbered pictures plays in a screen and frees it at its end.
TEST_F(ScreensTest, ALocalFilePlaysAndEnds) {
  const std::filesystem::path folder = Folder() / "local";
  CDvfFileWriter writer(0, 1, "local", folder.string());
  const std::string path = screen_test::WriteClip(writer, 40, 300);

  int used = -1;
  ASSERT_TRUE(View().PlayLocalFile(path, &used));
  EXPECT_EQ(used, 0);  // the current screen, idle
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenLocalFile);
  EXPECT_EQ(View().LocalPlayer(0)->Title(), "本地播放");
  EXPECT_TRUE(View().GetDlgItem(static_cast<int>(vantor::IDC_PAUSE))->IsWindowEnabled());
  EXPECT_TRUE(Plays(0, 2));
  // A second file goes to the next idle screen.
  ASSERT_TRUE(View().PlayLocalFile(path, &used));
  EXPECT_EQ(used, 1);
  ASSERT_TRUE(WaitForState(0, vantor::kScreenIdle, 20000));
  ASSERT_TRUE(WaitForState(1, vantor::kScreenIdle, 20000));
  EXPECT_FALSE(View().GetDlgItem(static_cast<int>(vantor::IDC_PAUSE))->IsWindowEnabled());
  // No file there: the screen stays idle.
  EXPECT_FALSE(View().OpenLocalFile((Folder() / "none.dvf").string(), 3));
  EXPECT_EQ(View().GetScreenState(3), vantor::kScreenIdle);
}

}  // namespace
