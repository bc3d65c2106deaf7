// The single-device view against a simulated recorder on loopback: its online channels in panes
// of their place, the recorder told which pane is enlarged, rolling over the online channels
// only, talk-back to the listened channel, and the return to the main window.

#include "center/sub_display_dlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "center/tests/live_view_check.h"
#include "engine/audio/wave_audio.h"
#include "engine/channel/stream_channel.h"
#include "engine/render/video_render.h"
#include "platform/audio/memory_device.h"
#include "platform/net/tcp.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/harness/tone.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;
using std::chrono::milliseconds;

proto::DeviceRecord RecorderRecord(int port) {
  proto::DeviceRecord record;
  record.device_type = proto::kDeviceTypeDvr;
  proto::SetText(record.name, "nvr");
  proto::SetText(record.address, "127.0.0.1");
  record.port = port;
  proto::SetText(record.user, "admin");
  proto::SetText(record.password, "secret");
  return record;
}

// The main window's part: it hears 10002 and keeps the session it names.
class MainStandIn : public CWnd {
 public:
  int returns = 0;
  LPARAM session = 0;

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_VIEW_BACK_TO_SPLIT) {
      ++returns;
      session = lParam;
      return 0;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
  }
};

// The recorder's command messages of one command, as {sub code, argument}.
std::vector<std::pair<int, int>> Commands(const sim::SimDevice& device, int command) {
  std::vector<std::pair<int, int>> out;
  for (const auto& m : device.Received()) {
    if (m.size() >= 6 && m[0] == command) out.emplace_back(m[1], m[2] | m[3] << 8);
  }
  return out;
}

TEST(SubDisplaySplit, TheLayoutFollowsTheNumberOfOnlineChannels) {
  const std::pair<int, int> cases[] = {{0, 2},  {1, 2},  {4, 2},  {5, 3},  {8, 3}, {9, 3},
                                       {10, 4}, {16, 4}, {17, 5}, {25, 5}, {26, 6}, {30, 6}};
  for (const auto& [online, n] : cases) EXPECT_EQ(SubDisplaySplit(online), n) << online;
}

// Rows 0, 2, 3, 5 and 7 of eight are online: five channels, a 3 x 3 layout.
constexpr std::uint32_t kFiveOfEight = 0b10101101;
const std::vector<int> kFivePanes = {0, 1, 2, 3, 4};
const std::vector<int> kFiveCameras = {1, 3, 4, 6, 8};

class SubDisplayTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    settings_.photo_folder = (folder() / "photo").string();
    settings_.record_folder = (folder() / "record").string();
    std::filesystem::create_directories(settings_.photo_folder);
    std::filesystem::create_directories(settings_.record_folder);
    settings_.listened_pane = -1;
    settings_.associate_dvr = true;
    main_.CreateEx(0, "main", WS_OVERLAPPED | WS_VISIBLE, CRect(0, 0, 720, 600), nullptr);
  }

  void TearDown() override {
    view_.reset();
    main_.DestroyWindow();
    if (capture_) capture_->StopCapture();
    ProgramFolderTest::TearDown();
  }

  // A recorder with `channels` channels, online as the mask says, streaming the numbered clip.
  std::unique_ptr<sim::SimDevice> StartRecorder(int channels, std::uint32_t online) {
    sim::SimDeviceOptions options;
    options.password = "secret";
    options.channels = channels;
    options.online_mask = online;
    options.stream = pane_check::LoopedClip(300);
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto device = std::make_unique<sim::SimDevice>(options);
      if (device->listening() && device->stream_port() != nullptr) return device;
    }
    ADD_FAILURE() << "no simulated recorder with a stream port";
    return nullptr;
  }

  // The main window's connection of the recorder, lent to the view.
  std::shared_ptr<engine::CDevice> Connect(const sim::SimDevice& recorder) {
    auto session = std::make_shared<engine::CDevice>(RecorderRecord(recorder.port()), nullptr);
    EXPECT_EQ(session->Connect(), 10000);
    EXPECT_EQ(session->Login(), 10000);
    return session;
  }

  CSubDisplayDlg& MakeView() {
    LiveViewContext context;
    context.settings = &settings_;
    context.audio = &audio_;
    context.capture = capture_.get();
    context.device_timeouts.connect = milliseconds(2000);
    context.device_timeouts.io = milliseconds(3000);
    view_ = std::make_unique<CSubDisplayDlg>(&main_, std::move(context));
    EXPECT_TRUE(view_->Create());
    EXPECT_FALSE(view_->IsWindowVisible()) << "made hidden";
    return *view_;
  }

  int Show(CSubDisplayDlg& view, const std::shared_ptr<engine::CDevice>& session, int port) {
    const int shown = view.ShowDevice(session, RecorderRecord(port), CRect(0, 0, 704, 576), false,
                                      nullptr);
    test::ProcessEventsUntilIdle();
    return shown;
  }

  // Waits until every online channel's opening has ended with a channel in its pane.
  bool ChannelsOpen(CSubDisplayDlg& view, const std::vector<int>& panes) {
    return test::ProcessEventsUntil(
        [&] {
          for (int pane : panes) {
            if (!view.ChannelOfPane(pane)) return false;
          }
          return true;
        },
        15000);
  }

  // A recorder with five of its eight channels online, its session lent to a new view that
  // shows the five.
  void ShowFiveOfEight(std::unique_ptr<sim::SimDevice>& recorder,
                       std::shared_ptr<engine::CDevice>& session) {
    recorder = StartRecorder(8, kFiveOfEight);
    ASSERT_NE(recorder, nullptr);
    session = Connect(*recorder);
    CSubDisplayDlg& view = MakeView();
    ASSERT_EQ(Show(view, session, recorder->port()), 1);
    ASSERT_TRUE(ChannelsOpen(view, kFivePanes));
  }

  void PaneMenu(int pane, UINT command) { pane_check::PaneMenu(*view_, pane, command); }

  void DoubleClickPane(int pane) { pane_check::DoubleClickPane(*view_, pane); }

  bool WaitReturned(int count) {
    return test::ProcessEventsUntil([&] { return main_.returns >= count; }, 15000);
  }

  test::UiTestScope ui_;
  test::VirtualClock clock_;
  AppSettings settings_;
  engine::SharedAudioOutputs audio_;
  std::unique_ptr<CWaveAudio> capture_;
  MainStandIn main_;
  std::unique_ptr<CSubDisplayDlg> view_;
};

TEST_F(SubDisplayTest, OnlineChannelsPlayInPanesOfTheirPlaceAndTheRecorderFollowsTheEnlargedPane) {
  auto recorder = StartRecorder(8, kFiveOfEight);
  ASSERT_NE(recorder, nullptr);
  const auto session = Connect(*recorder);
  CSubDisplayDlg& view = MakeView();
  ASSERT_EQ(Show(view, session, recorder->port()), 1);
  EXPECT_TRUE(view.IsWindowVisible());
  EXPECT_EQ(view.GetSplit(), 3);
  ASSERT_TRUE(ChannelsOpen(view, kFivePanes));
  for (std::size_t i = 0; i < kFivePanes.size(); ++i) {
    EXPECT_EQ(view.ChannelOfPane(kFivePanes[i])->GetCameraNumber(), kFiveCameras[i]);
  }
  EXPECT_EQ(view.ChannelOfPane(5), nullptr);
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 0, 300));
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 4, 300));

  // Enlarged: the recorder's own output shows that pane too; back in the grid: it is told so.
  DoubleClickPane(2);
  EXPECT_TRUE(view.IsSinglePane());
  ASSERT_TRUE(recorder->WaitForMessages(2, milliseconds(5000)));
  EXPECT_EQ(Commands(*recorder, 210), (std::vector<std::pair<int, int>>{{211, 2}}));
  EXPECT_EQ(view.PaneToldToRecorder(), 2);
  clock_.Advance(999);
  DoubleClickPane(2);
  EXPECT_TRUE(view.IsSinglePane()) << "a double-click within a second counts";
  clock_.Advance(1);
  DoubleClickPane(2);
  EXPECT_FALSE(view.IsSinglePane());
  ASSERT_TRUE(recorder->WaitForMessages(3, milliseconds(5000)));
  EXPECT_EQ(Commands(*recorder, 210), (std::vector<std::pair<int, int>>{{211, 2}, {212, 2}}));
  EXPECT_EQ(view.PaneToldToRecorder(), -1);

  // Without sync the recorder hears nothing of the next enlargement.
  settings_.associate_dvr = false;
  clock_.Advance(1000);
  DoubleClickPane(4);
  EXPECT_TRUE(view.IsSinglePane());
  clock_.Advance(1000);
  DoubleClickPane(4);
  settings_.associate_dvr = true;

  // Return while pane 3 is enlarged: the recorder hears 212 for it first, then the main
  // window gets the session back and the view is hidden with every pane free.
  clock_.Advance(1000);
  DoubleClickPane(3);
  view.OnReturn();
  ASSERT_TRUE(WaitReturned(1));
  EXPECT_EQ(main_.session, reinterpret_cast<LPARAM>(session.get()));
  ASSERT_TRUE(recorder->WaitForMessages(5, milliseconds(5000)));
  EXPECT_EQ(Commands(*recorder, 210),
            (std::vector<std::pair<int, int>>{{211, 2}, {212, 2}, {211, 3}, {212, 3}}));
  EXPECT_FALSE(view.IsWindowVisible());
  EXPECT_FALSE(view.IsShowing());
  EXPECT_EQ(view.Renderer(), nullptr);
  for (int pane : kFivePanes) EXPECT_EQ(view.KindOf(pane), PaneKind::kEmpty) << pane;
  // The session is still the main window's: it is open and answers.
  EXPECT_GE(session->GetSocket(), 0);
  EXPECT_EQ(session->SendCommand210(212, 0), 10000);

  // Shown again, it plays again.
  ASSERT_EQ(Show(view, session, recorder->port()), 1);
  ASSERT_TRUE(ChannelsOpen(view, kFivePanes));
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 1, 300));
  session->Release();
}

// Rolling moves the channels through the panes of the online ones only: with the table's eight
// rows as the count, panes 5-7 would hold nothing and whole pages would show empty panes.
TEST_F(SubDisplayTest, RollingSkipsOfflineRows) {
  std::unique_ptr<sim::SimDevice> recorder;
  std::shared_ptr<engine::CDevice> session;
  ASSERT_NO_FATAL_FAILURE(ShowFiveOfEight(recorder, session));
  CSubDisplayDlg& view = *view_;
  view.SetSplit(2);
  std::vector<std::shared_ptr<engine::CStreamChannel>> channels;
  for (int pane : kFivePanes) channels.push_back(view.ChannelOfPane(pane));
  view.ToggleRolling();
  ASSERT_TRUE(view.IsRolling());
  std::vector<int> panes;
  for (const auto& c : channels) panes.push_back(c->GetPane());
  EXPECT_EQ(panes, (std::vector<int>{1, 2, 3, 4, 0}));
  for (int pane = 0; pane < 4; ++pane) {
    EXPECT_TRUE(pane_check::PaneShowsClip(view, pane, 300)) << "visible pane " << pane;
  }
  // Return is refused while rolling.
  test::AnswerMessageBox(IDOK);
  view.OnReturn();
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(view.IsShowing());
  EXPECT_FALSE(view.IsReturning());
  // Enlarging and recording are refused too, each with the view's own message box.
  DoubleClickPane(0);
  EXPECT_FALSE(view.IsSinglePane());
  PaneMenu(1, res::kCmdSubRecord);
  for (const auto& c : channels) EXPECT_FALSE(c->IsRecording());
  std::vector<std::string> refusals;
  for (const auto& box : test::MessageBoxes()) refusals.push_back(box.text);
  EXPECT_EQ(refusals, std::vector<std::string>(3, "正在滚动播放！！,如需操作 请先停止"));
  EXPECT_TRUE(test::Modals().empty()) << "no prompt dialog in this view";
  // Stopped, the channels stay where rolling left them.
  view.ToggleRolling();
  EXPECT_FALSE(view.IsRolling());
  EXPECT_EQ(channels[0]->GetPane(), 1);
  session->Release();
}

// The pane menu shows its own items' state: recording, listening and full screen checked where
// they hold.
TEST_F(SubDisplayTest, ThePaneMenuChecksItsOwnItems) {
  std::unique_ptr<sim::SimDevice> recorder;
  std::shared_ptr<engine::CDevice> session;
  ASSERT_NO_FATAL_FAILURE(ShowFiveOfEight(recorder, session));
  CSubDisplayDlg& view = *view_;
  PaneMenu(1, res::kCmdSubRecord);
  PaneMenu(1, res::kCmdSubListen);
  ASSERT_TRUE(view.ChannelOfPane(1)->IsRecording());

  struct Case {
    int pane;
    bool recording_and_listening;
  } cases[] = {{1, true}, {2, false}};
  for (const Case& c : cases) {
    PaneMenu(c.pane, 0);
    const test::ShownMenu& menu = test::PopupMenus().back();
    for (UINT id : {res::kCmdSubRecord, res::kCmdSubListen, res::kCmdSubFullScreen}) {
      ASSERT_NE(menu.Find(id), nullptr) << id;
    }
    EXPECT_EQ(menu.Find(res::kCmdSubRecord)->checked, c.recording_and_listening) << c.pane;
    EXPECT_EQ(menu.Find(res::kCmdSubListen)->checked, c.recording_and_listening) << c.pane;
    EXPECT_FALSE(menu.Find(res::kCmdSubFullScreen)->checked) << c.pane;
  }
  PaneMenu(1, res::kCmdSubRecord);
  EXPECT_FALSE(view.ChannelOfPane(1)->IsRecording());
  // Full screen, its item is checked.
  PaneMenu(1, res::kCmdSubFullScreen);
  ASSERT_TRUE(view.IsFullScreen());
  PaneMenu(1, 0);
  EXPECT_TRUE(test::PopupMenus().back().Find(res::kCmdSubFullScreen)->checked);
}

TEST_F(SubDisplayTest, TalkBackFromTheListenedPaneReachesTheRecorderAsALaw) {
  auto audio_device = std::make_shared<platform::audio::MemoryAudioDevice>();
  capture_ = std::make_unique<CWaveAudio>(audio_device);
  ASSERT_TRUE(capture_->StartCapture());
  std::unique_ptr<sim::SimDevice> recorder;
  std::shared_ptr<engine::CDevice> session;
  ASSERT_NO_FATAL_FAILURE(ShowFiveOfEight(recorder, session));
  CSubDisplayDlg& view = *view_;

  PaneMenu(1, res::kCmdSubListen);
  EXPECT_EQ(settings_.listened_pane.load(), 1);
  EXPECT_EQ(view.CurrentTalkBack().camera_number, 3);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return audio_device->input(0) != nullptr; }, 5000));
  const auto tone = testing_support::Tone(400, 9000, 960);
  std::vector<std::uint8_t> bytes(tone.size() * 2);
  std::memcpy(bytes.data(), tone.data(), bytes.size());
  ASSERT_EQ(audio_device->input(0)->Capture(bytes.data(), bytes.size()), bytes.size());

  // 960 samples: three messages of 320 A-law bytes for camera 3, on its stream connection.
  sim::StreamPortSim& port = *recorder->stream_port();
  ASSERT_TRUE(port.WaitMessages(3, milliseconds(5000)));
  std::vector<std::int16_t> heard;
  for (const auto& m : port.messages()) {
    EXPECT_EQ(m.command, 0x65);
    EXPECT_EQ(m.sub, 0);
    EXPECT_EQ(m.argument, 3);
    EXPECT_EQ(m.body.size(), 320u);
    for (std::uint8_t code : m.body) {
      // G.711 A-law expanded by hand, apart from the client's codec.
      const std::uint8_t c = code ^ 0x55;
      const int segment = (c >> 4) & 7;
      int magnitude = ((c & 0x0F) << 4) + 8;
      if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
      heard.push_back(static_cast<std::int16_t>((c & 0x80) ? magnitude : -magnitude));
    }
  }
  ASSERT_EQ(heard.size(), tone.size());
  EXPECT_LE(testing_support::MaxDifference(heard, tone), 300);

  // The listened pane is kept across a return and listened to again at the next showing.
  view.OnReturn();
  ASSERT_TRUE(WaitReturned(1));
  EXPECT_EQ(view.CurrentTalkBack().pane, -1);
  settings_.listened_pane = -1;
  ASSERT_EQ(Show(view, session, recorder->port()), 1);
  EXPECT_EQ(settings_.listened_pane.load(), 1);
  ASSERT_TRUE(ChannelsOpen(view, kFivePanes));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return view.CurrentTalkBack().pane == 1; }, 5000));
  session->Release();
}

// Returning while channels are still opening: the openings are joined before the session goes
// back, and nothing they opened stays behind in the hidden view.
TEST_F(SubDisplayTest, ReturningWhileChannelsOpenWaitsForTheOpenings) {
  auto recorder = StartRecorder(8, 0xFF);
  ASSERT_NE(recorder, nullptr);
  const auto session = Connect(*recorder);
  CSubDisplayDlg& view = MakeView();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(view.ShowDevice(session, RecorderRecord(recorder->port()), CRect(0, 0, 704, 576),
                              false, nullptr),
              1);
    view.OnReturn();
    ASSERT_TRUE(WaitReturned(round + 1));
    EXPECT_FALSE(view.IsShowing());
    EXPECT_EQ(view.Renderer(), nullptr);
    for (int pane = 0; pane < 9; ++pane) {
      EXPECT_EQ(view.KindOf(pane), PaneKind::kEmpty) << pane;
      EXPECT_EQ(view.ChannelOfPane(pane), nullptr) << pane;
    }
    EXPECT_TRUE(view.SnapshotChannels().empty());
  }
  // Every stream connection the openings made is closed by the time the view is shown again.
  ASSERT_EQ(Show(view, session, recorder->port()), 1);
  ASSERT_TRUE(ChannelsOpen(view, {0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(pane_check::PaneShowsClip(view, 7, 300));
  session->Release();
}

}  // namespace
}  // namespace center
