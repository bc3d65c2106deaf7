// The main view's screens against the simulated recorder over loopback: what opens, plays (the
// frame numbers read back off the window), stops, moves and shows in the 25 slots.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <thread>

#include "browsercontrol/full_screen_dlg.h"
#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/protocol/frame_header.h"
#include "engine/record/dvf_writer.h"
#include "engine/render/video_render.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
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

// A looped clip that looks like video, for the pictures.
std::vector<sim::SimFrame> SceneClip(int count) {
  test_media::ClipOptions options;
  options.picture = test_media::ClipOptions::Picture::kMovingScene;
  options.width = kWidth;
  options.height = kHeight;
  options.frame_count = count;
  return sim::ClipFrames(test_media::EncodeClip(options), 5000);
}

class ScreensTest : public screen_test::EmbeddedViewTest {
 protected:

  // A recorder whose cameras stream numbered pictures at 25 a second, for ever, and which keeps
  // one recording of 30 pictures (numbered from 200) for camera 2.
  sim::SimRecorderOptions Options() {
    sim::SimRecorderOptions o;
    o.user = "admin";
    o.password = "secret";
    o.live = screen_test::LiveLoop(Clip(50, 100), 0);
    sim::SimClipSpec spec;
    spec.frames = 30;
    spec.first_number = 200;
    spec.width = kWidth;
    spec.height = kHeight;
    o.files[sim::SimDvfPath('C', kDay, 1, 8, 0, 0)] = sim::SimClipRecording(kDay, 8, 0, 0, spec);
    return o;
  }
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

  // The window the screens show in now.
  HWND ScreenWindow() {
    return View().IsFullScreen() ? View().FullScreenWindow()->Picture()->m_hWnd : View().VideoArea().m_hWnd;
  }
  // The frame number shown in a pane now, read off the window.
  std::optional<int> NumberIn(int screen) {
    const engine::CVideoRender* render = View().Renderer();
    platform::gfx::Rect r = render->PaneRect(screen);
    if (render->IsSinglePane()) {
      if (render->SinglePane() != screen) return std::nullopt;
      r = render->ClientRect();
      r = {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    }
    const auto pixels = test::GrabWindow(ScreenWindow());
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 16 || h <= 8) return std::nullopt;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const COLORREF c = pixels.At(r.left + x, r.top + y);
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
      }
    }
    return test_media::ReadFrameNumberRgb(rgb.data(), w, h, w * 4, 4);
  }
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

  // Opens camera `camera` live on `screen` and waits until it plays there.
  void OpenCamera(int camera, int screen) {
    int used = -1;
    ASSERT_TRUE(View().OpenLive(camera, "Cam", "127.0.0.1", screen, &used));
    ASSERT_EQ(used, screen);
    ASSERT_TRUE(WaitForState(screen, vantor::kScreenLive));
  }
  // The centre of a screen's cell in the video area, in the area's coordinates.
  CPoint CellCentre(int screen) {
    CRect area;
    View().VideoArea().GetClientRect(&area);
    const int n = View().Split();
    const int cw = area.Width() / n;
    const int ch = area.Height() / n;
    return CPoint((screen % n) * cw + cw / 2, (screen / n) * ch + ch / 2);
  }
  std::string LocalRecording(int count, int first_number) {
    CDvfFileWriter writer(0, 1, "local", (Folder() / "local").string());
    return screen_test::WriteClip(writer, count, first_number);
  }
  void DoubleClickItem(HTREEITEM item) {
    CRect r;
    ASSERT_TRUE(Tree().GetItemRect(item, &r, TRUE));
    test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  }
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
  // Each camera asked for by its number (from 1, as the tree shows it), the sub-stream of a grid.
  std::set<int> channels;
  for (const auto& r : recorder.Live()->requests()) {
    channels.insert(r.camera);
    EXPECT_EQ(r.stream_index, 1);
  }
  EXPECT_EQ(channels, (std::set<int>{1, 2, 3, 4}));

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

// Every request names a camera by the number the tree shows (from 1), the number of the
// recorder's "camera NN" folders: the live stream, PTZ, the list of recordings and the file
// request. The simulated recorder refuses camera 0 and a file asked for under another number.
TEST_F(ScreensTest, EveryRequestNamesTheCameraByTheTreesNumber) {
  auto options = Options();
  const std::string path = sim::SimDvfPath('C', kDay, 0, 9, 0, 0);  // "camera 01"
  sim::SimClipSpec spec;
  spec.frames = 30;
  spec.first_number = 400;
  spec.width = kWidth;
  spec.height = kHeight;
  options.files[path] = sim::SimClipRecording(kDay, 9, 0, 0, spec);
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(Connect(recorder));
  const HTREEITEM first = Camera(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Tree().GetItemText(first).substr(0, 8), "Cam 01--");
  CRect r;
  ASSERT_TRUE(Tree().GetItemRect(first, &r, TRUE));
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  ASSERT_TRUE(WaitForState(0, vantor::kScreenLive));
  EXPECT_TRUE(Plays(0));
  const auto live = recorder.Live()->requests();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].camera, 1);
  EXPECT_EQ(live[0].camera_plus_100, 101);

  CWnd* up = View().GetDlgItem(static_cast<int>(vantor::IDC_PTZ_UP));
  ASSERT_NE(up, nullptr);
  test::MouseDown(up->m_hWnd, 3, 3);
  test::MouseUp(up->m_hWnd, 3, 3);
  ASSERT_TRUE(recorder.WaitPtzCommands(2, std::chrono::seconds(5)));
  for (const auto& ptz : recorder.PtzCommands()) EXPECT_EQ(ptz.camera, 1);

  ASSERT_TRUE(View().RequestRemoteFiles(first, 2026, 12, 13));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetChildItem(first) != nullptr; }, 10000));
  EXPECT_EQ(recorder.Requests().back().command, 2);
  EXPECT_EQ(recorder.Requests().back().channel, 1);
  ASSERT_TRUE(View().PlayRecordingItem(Tree().GetChildItem(first), 5, false));
  ASSERT_TRUE(WaitForState(5, vantor::kScreenRemoteFile));
  EXPECT_TRUE(Plays(5, 2));
  const auto files = recorder.FileRequests();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].text, path);
  EXPECT_EQ(files[0].channel, 1);
  EXPECT_TRUE(files[0].accepted);
}

// The control in its host with four cameras live, for the record (vantor-screens.png in the
// build's browsercontrol folder; README shows it).
TEST_F(ScreensTest, FourLiveScreensInTheHost) {
  auto options = Options();
  options.live->frames = SceneClip(100);
  sim::SimRecorder recorder(options);
  SetAutoPlay(true);
  View().SetSplit(2);
  ASSERT_TRUE(Connect(recorder));
  for (int screen = 0; screen < 4; ++screen) {
    ASSERT_TRUE(WaitForState(screen, vantor::kScreenLive));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().LiveClient(screen)->FramesDrawn() > 30; }, 15000));
  }
  EXPECT_EQ(View().GetScreenState(4), vantor::kScreenIdle);  // a split of four opens four
  const HWND first = View().VideoArea().m_hWnd;
  View().SendMessage(WM_LBUTTONDOWN, 0, 0);  // nothing selected outside the screens
  CRect cell;
  View().VideoArea().GetClientRect(&cell);
  test::Click(first, cell.Width() / 4, cell.Height() / 4);
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(embedded_->control->m_hWnd);
  // The selection frame of screen 1 is red.
  const COLORREF frame = pixels.At(2, 2 + cell.Height() / 4);
  EXPECT_GT(GetRValue(frame), 200);
  EXPECT_LT(GetGValue(frame), 60);
  EXPECT_LT(GetBValue(frame), 60);
  pixels.SavePng(std::string(VANTOR_SAMPLE_DIR) + "/vantor-screens.png");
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

// A lost stream's screen no longer belongs to its tree item, yet removing the server (or the
// item) still frees it: no lost client stays behind on a screen nothing names.
TEST_F(ScreensTest, RemovingTheServerFreesTheScreenOfALostStream) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  const HTREEITEM camera = Camera(2);
  ASSERT_NE(camera, nullptr);
  CRect r;
  ASSERT_TRUE(Tree().GetItemRect(camera, &r, TRUE));
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  ASSERT_TRUE(WaitForState(0, vantor::kScreenLive));
  ASSERT_TRUE(Plays(0, 2));
  recorder.Live()->CloseConnections(sim::Ending::kReset);
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return View().Renderer()->PaneTitle(0) == std::optional<std::string>("连接中断"); }, 10000));
  ASSERT_EQ(View().ItemData(camera)->screen, 255);
  ASSERT_EQ(View().GetScreenState(0), vantor::kScreenLive);
  View().RemoveServer(Tree().GetRootItem(), false);
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_EQ(View().LiveClient(0), nullptr);
}

// A live stream the recorder closes stays on its screen, which says the link is lost.
TEST_F(ScreensTest, ALostStreamStaysOnItsScreenAndSaysSo) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(2, 4);
  ASSERT_TRUE(Plays(4, 2));
  EXPECT_EQ(View().GetScreenLinkState(4), 3);
  recorder.Live()->CloseConnections(sim::Ending::kReset);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenLinkState(4) == 2; }, 10000));
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return View().Renderer()->PaneTitle(4) == std::optional<std::string>("连接中断"); }, 10000));
  EXPECT_EQ(View().GetScreenState(4), vantor::kScreenLive);
  // Stopping it frees the screen.
  View().StopScreen(4);
  EXPECT_EQ(View().GetScreenLinkState(4), 0);
  EXPECT_EQ(View().Renderer()->PaneTitle(4), std::optional<std::string>("空闲"));
}

// A stream whose recorder stops sending without closing it (a stalled recorder, a dead network)
// is lost once nothing arrived for 10 s, live or a recorder file alike: the screen says
// "连接中断" and the tree's item is idle again, as when the connection closes. The lost stream
// lets go of its connection then, not when the screen is stopped: the recorder sees it closed
// while the screen still says the stream is lost.
TEST_F(ScreensTest, AStreamSilentForTenSecondsIsLostAndLetsGoOfItsConnection) {
  auto options = Options();
  options.live->loop = false;
  options.live->stall_after = 10;
  options.mode = sim::SimFileMode::kStall;
  options.mode_frames = 10;
  sim::SimRecorder recorder(options);
  ASSERT_TRUE(Connect(recorder));
  const HTREEITEM camera = Camera(2);
  ASSERT_TRUE(View().RequestRemoteFiles(camera, 2026, 12, 13));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetChildItem(camera) != nullptr; }, 10000));
  struct Case {
    const char* what;
    HTREEITEM item;
    int kind;
    int last;  // the last picture before the stall
    std::function<bool()> recorder_sees_close;
  } cases[] = {
      {"live", camera, vantor::kScreenLive, 109,
       [&] { return recorder.Live()->WaitClientsClosed(1, std::chrono::seconds(10)); }},
      {"recorder file", Tree().GetChildItem(camera), vantor::kScreenRemoteFile, 209,
       [&] { return recorder.WaitStalledStreamsClosed(1, std::chrono::seconds(10)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree().Expand(camera, TVE_EXPAND);
    DoubleClickItem(c.item);
    const int screen = View().ItemData(c.item)->screen;
    ASSERT_TRUE(vantor::InSlotRange(screen));
    ASSERT_TRUE(WaitForState(screen, c.kind));
    // Every byte before the stall is in once its last picture shows.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return NumberIn(screen) == c.last; }, 15000));
    stream_clock_.Advance(9999);
    // The receiver looks at the clock every 200 ms: one whole look finds no silence yet.
    test::ProcessEventsUntil([] { return false; }, 400);
    EXPECT_EQ(View().GetScreenLinkState(screen), 3);
    EXPECT_EQ(View().ItemData(c.item)->playing, 1);
    stream_clock_.Advance(1);
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return View().Renderer()->PaneTitle(screen) == std::optional<std::string>("连接中断"); }, 10000));
    EXPECT_EQ(View().GetScreenLinkState(screen), 2);
    // Lost, not ended: the screen keeps its stream and says so until it is stopped.
    EXPECT_EQ(View().GetScreenState(screen), c.kind);
    EXPECT_EQ(View().ItemData(c.item)->playing, 0);
    EXPECT_EQ(View().ItemData(c.item)->screen, 255);
    EXPECT_EQ(Tree().GetItemState(c.item, TVIS_STATEIMAGEMASK) >> 12, static_cast<UINT>(vantor::kImageCameraIdle));
    EXPECT_TRUE(c.recorder_sees_close());
    test::ProcessEventsUntilIdle();
    EXPECT_EQ(View().Renderer()->PaneTitle(screen), std::optional<std::string>("连接中断"));
    EXPECT_EQ(View().GetScreenState(screen), c.kind);
    EXPECT_EQ(View().GetScreenLinkState(screen), 2);
  }
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// A screen stopped while its stream still opens stays idle when the stream arrives.
TEST_F(ScreensTest, StopWhileOpeningCancelsTheOpen) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  int used = -1;
  ASSERT_TRUE(View().OpenLive(1, "Cam", "127.0.0.1", 3, &used));
  ASSERT_TRUE(View().IsScreenOpening(3));
  // The worker's open has its stream already; the window, which has not run since, still
  // waits for the outcome.
  ASSERT_TRUE(recorder.Live()->WaitFramesSent(1, std::chrono::seconds(10)));
  ASSERT_TRUE(View().IsScreenOpening(3));
  View().StopScreen(3);
  EXPECT_FALSE(View().IsScreenOpening(3));
  // The open is given up: whatever its worker had made is stopped off the window thread, its
  // stream ends, and nothing streams to the screen any more.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return recorder.Live()->streams_ended() == 1; }, 10000));
  const auto sent = recorder.Live()->frames_sent();
  test::ProcessEventsUntil([] { return false; }, 500);
  EXPECT_EQ(recorder.Live()->frames_sent(), sent);
  EXPECT_EQ(recorder.Live()->connections(), 1);
  EXPECT_EQ(View().GetScreenState(3), vantor::kScreenIdle);
  EXPECT_EQ(View().LiveClient(3), nullptr);
  // The screen is free for the next open.
  OpenCamera(2, 3);
  EXPECT_TRUE(Plays(3, 2));
}

// Closing the page while screens still open does not wait for them: one open waits for a stream
// description that never comes, the next for a connection that is never accepted; the host gets
// its window back at once, long before either wait would end (10 s each).
TEST_F(ScreensTest, ClosingThePageWhileScreensOpenDoesNotWaitForThem) {
  auto options = Options();
  options.live.reset();
  // The stream port takes one connection into its queue and never accepts it; a second finds
  // the queue full and its connect is never answered. The recorder leaves that port free, and a
  // test running beside this one may take it first: the recorder is made again until the port
  // is this test's.
  std::unique_ptr<sim::SimRecorder> recorder;
  platform::net::Socket silent;
  std::uint16_t bound = 0;
  for (int attempt = 0; attempt < 20 && !silent.valid(); ++attempt) {
    recorder = std::make_unique<sim::SimRecorder>(options);
    silent = platform::net::ListenTcp(in_addr{htonl(INADDR_LOOPBACK)},
                                      static_cast<std::uint16_t>(recorder->port() + 1), &bound, 0);
  }
  ASSERT_TRUE(silent.valid());
  ASSERT_TRUE(Connect(*recorder));
  int used = -1;
  ASSERT_TRUE(View().OpenLive(1, "Cam", "127.0.0.1", 0, &used));
  ASSERT_TRUE(View().OpenLive(2, "Cam", "127.0.0.1", 1, &used));
  ASSERT_TRUE(View().OpenLive(3, "Cam", "127.0.0.1", 2, &used));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the opens are under way
  test::ProcessEventsUntilIdle();
  for (int screen = 0; screen < 3; ++screen) EXPECT_TRUE(View().IsScreenOpening(screen)) << screen;
  const auto start = std::chrono::steady_clock::now();
  embedded_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// Recorders connected at the same time, one of which says goodbye as soon as it is connected:
// every connect worker works on a session whose address and port were set before the window
// thread could read them, and the session the goodbye lets go stays alive for its worker.
TEST_F(ScreensTest, ConnectsAtTheSameTimeAndAGoodbyeAtOnce) {
  sim::SimRecorder first(Options());
  sim::SimRecorder second(Options());
  std::uint16_t bound = 0;
  const platform::net::Socket leaving = platform::net::ListenTcp(in_addr{htonl(INADDR_LOOPBACK)}, 0, &bound);
  ASSERT_TRUE(leaving.valid());
  std::atomic<bool> done{false};
  std::thread recorder_leaving([&] {
    // Each link gets the goodbye (6) with the recorder's address at once, and is held until the
    // client closes it.
    while (!done.load()) {
      if (!platform::net::WaitReadable(leaving.fd(), std::chrono::milliseconds(50))) continue;
      const platform::net::Socket link(::accept(leaving.fd(), nullptr, nullptr));
      if (!link.valid()) continue;
      const std::string address = "127.0.0.1";
      std::vector<std::uint8_t> goodbye{6, 0, 0, 0, static_cast<std::uint8_t>(6 + address.size()), 0};
      goodbye.insert(goodbye.end(), address.begin(), address.end());
      platform::net::SendAll(link.fd(), goodbye.data(), goodbye.size());
      std::uint8_t sink[256];
      auto status = platform::net::IoStatus::kTimeout;
      while (!done.load() && (status == platform::net::IoStatus::kTimeout || status == platform::net::IoStatus::kOk)) {
        status = platform::net::RecvAll(link.fd(), sink, 1, std::chrono::milliseconds(100));
      }
    }
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (const std::uint16_t port : {first.port(), bound, second.port()}) {
      ASSERT_EQ(View().ConnectServer("127.0.0.1", std::to_string(port), "admin", "secret"), 1);
    }
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
      int servers = 0;
      for (HTREEITEM i = Tree().GetRootItem(); i != nullptr; i = Tree().GetNextSiblingItem(i)) ++servers;
      return servers == 2 && View().SessionCount() == 2;
    }, 15000));
    test::ProcessEventsUntilIdle();
    EXPECT_EQ(View().SessionCount(), 2);
    while (HTREEITEM server = Tree().GetRootItem()) View().RemoveServer(server, true);
    EXPECT_EQ(View().SessionCount(), 0);
  }
  done.store(true);
  recorder_leaving.join();
  // The goodbye was no failure to tell about.
  EXPECT_TRUE(test::MessageBoxes().empty());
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
  // A recording the recorder does not have (the search page's way): string 121, the screen and
  // the item go back to idle.
  ASSERT_TRUE(View().PlayRemoteRecording("127.0.0.1", "Cam 2", "C:", "20261213-090000-02.dvf", &used));
  EXPECT_EQ(used, 0);
  const HTREEITEM item = Tree().GetChildItem(Camera(2));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(View().ItemData(item)->drive, 'C');
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !View().IsScreenOpening(0); }, 15000));
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_EQ(View().ItemData(item)->playing, 0);
  EXPECT_EQ(View().ItemData(item)->screen, 255);
  ASSERT_FALSE(test::MessageBoxes().empty());
  EXPECT_EQ(test::MessageBoxes().back().text, "初始化远程客户端失败！");
  EXPECT_EQ(test::MessageBoxes().back().caption, "失败");
  // Unknown server or camera: nothing.
  EXPECT_FALSE(View().PlayRemoteRecording("127.0.0.2", "Cam 2", "C:", "20261213-090000-02.dvf", &used));
  EXPECT_FALSE(View().PlayRemoteRecording("127.0.0.1", "Cam 9", "C:", "20261213-090000-02.dvf", &used));
}

// A local .dvf file of numbered pictures plays in a screen and frees it at its end.
TEST_F(ScreensTest, ALocalFilePlaysAndEnds) {
  const std::string path = LocalRecording(40, 300);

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

// Split 16 -> 4 hides screen 5, which keeps its stream without drawing; split 9 shows it again.
TEST_F(ScreensTest, SplitsKeepTheirScreensRunning) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 0);
  OpenCamera(2, 5);
  ASSERT_TRUE(Plays(5, 2));
  View().SetSplit(2);
  EXPECT_EQ(View().Split(), 2);
  EXPECT_EQ(View().Renderer()->PaneCount(), 4);
  ASSERT_EQ(View().GetScreenState(5), vantor::kScreenLive);
  vantor::CStreamClient* hidden = View().LiveClient(5);
  // Hidden: it goes on receiving and decoding, and draws nothing.
  const std::uint64_t drawn = hidden->FramesDrawn();
  const std::uint64_t sent = recorder.Live()->frames_sent();
  ASSERT_TRUE(recorder.Live()->WaitFramesSent(sent + 20, std::chrono::milliseconds(10000)));
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(hidden->IsRunning());
  EXPECT_EQ(hidden->FramesDrawn(), drawn);
  EXPECT_TRUE(Plays(0, 2));
  View().SetSplit(3);
  EXPECT_EQ(View().Renderer()->PaneCount(), 9);
  EXPECT_EQ(View().LiveClient(5), hidden);
  EXPECT_TRUE(Plays(5, 2));
  EXPECT_GT(hidden->FramesDrawn(), drawn);
  // Split 1 and back to 16: both screens still play.
  View().SetSplit(1);
  EXPECT_TRUE(Plays(0, 2));
  View().SetSplit(4);
  EXPECT_TRUE(Plays(0, 2));
  EXPECT_TRUE(Plays(5, 2));
}

// With every visible screen busy an open is refused with string 118, and the hidden screens are
// not taken.
TEST_F(ScreensTest, EveryVisibleScreenBusyRefusesTheOpen) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  View().SetSplit(1);
  OpenCamera(1, 0);
  int used = -1;
  EXPECT_FALSE(View().OpenLive(2, "Cam", "127.0.0.1", 0, &used));
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "请先停止当前屏幕的播放！");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "提示");
  for (int screen = 1; screen < vantor::kSlotCount; ++screen) {
    EXPECT_EQ(View().GetScreenState(screen), vantor::kScreenIdle);
    EXPECT_FALSE(View().IsScreenOpening(screen));
  }
  // The search page's way says it with string 149.
  EXPECT_FALSE(View().PlayLocalFile(LocalRecording(5, 0)));
  ASSERT_EQ(test::MessageBoxes().size(), 2u);
  EXPECT_EQ(test::MessageBoxes()[1].text, "当前没有空闲屏幕！");
}

// Dragging a playing screen onto an idle one moves it there, with its tree item and its sound.
TEST_F(ScreensTest, DragSwapMovesTheScreenAndTheListenedScreenFollows) {
  sim::SimRecorder recorder(Options());
  SetAutoPlay(true);
  ASSERT_TRUE(Connect(recorder));
  for (int screen = 0; screen < 4; ++screen) ASSERT_TRUE(WaitForState(screen, vantor::kScreenLive));
  View().StopScreen(1);
  vantor::CStreamClient* first = View().LiveClient(0);
  vantor::g_ListenScreen = 0;
  const HWND area = View().VideoArea().m_hWnd;
  const CPoint from = CellCentre(0);
  const CPoint to = CellCentre(5);
  test::MouseDown(area, from.x, from.y);
  EXPECT_EQ(View().CurrentScreen(), 0);
  test::MouseMove(area, (from.x + to.x) / 2, (from.y + to.y) / 2, MK_LBUTTON);
  test::MouseMove(area, to.x, to.y, MK_LBUTTON);
  test::MouseUp(area, to.x, to.y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_EQ(View().LiveClient(5), first);
  EXPECT_EQ(first->Screen(), 5);
  EXPECT_EQ(View().CurrentScreen(), 5);
  EXPECT_EQ(View().GetDlgItemText(static_cast<int>(vantor::IDC_SCREEN_NUMBER)), "6");
  EXPECT_EQ(vantor::g_ListenScreen.load(), 5);
  EXPECT_EQ(View().ItemData(Camera(1))->screen, 5);
  EXPECT_TRUE(Plays(5, 2));
  // Two busy screens change places; the listened one follows its screen.
  View().SwapScreens(2, 5);
  EXPECT_EQ(View().LiveClient(2), first);
  EXPECT_EQ(vantor::g_ListenScreen.load(), 2);
  EXPECT_EQ(View().ItemData(Camera(3))->screen, 5);
  EXPECT_EQ(View().ItemData(Camera(1))->screen, 2);
  EXPECT_TRUE(Plays(2, 2));
  EXPECT_TRUE(Plays(5, 2));
  // Indexes outside 0..24 touch nothing.
  for (const auto& [a, b] : {std::pair{2, 25}, std::pair{-1, 5}, std::pair{25, 2}, std::pair{2, 2}}) {
    View().SwapScreens(a, b);
    EXPECT_EQ(View().LiveClient(2), first);
  }
  // A click without a move swaps nothing.
  const CPoint idle = CellCentre(7);
  test::Click(area, idle.x, idle.y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().CurrentScreen(), 7);
  EXPECT_EQ(View().GetScreenState(7), vantor::kScreenIdle);
  // A stopped listened screen is listened to no more.
  View().StopScreen(2);
  EXPECT_EQ(vantor::g_ListenScreen.load(), -1);
}

// A double click enlarges a busy screen, a second one anywhere returns to the grid; an idle
// screen does not enlarge.
TEST_F(ScreensTest, EnlargeAndReturn) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 6);
  const HWND area = View().VideoArea().m_hWnd;
  const CPoint idle = CellCentre(1);
  test::DoubleClick(area, idle.x, idle.y);
  test::ProcessEventsUntilIdle();
  EXPECT_FALSE(View().IsEnlarged());
  const CPoint busy = CellCentre(6);
  test::DoubleClick(area, busy.x, busy.y);
  test::ProcessEventsUntilIdle();
  ASSERT_TRUE(View().IsEnlarged());
  EXPECT_TRUE(View().Renderer()->IsSinglePane());
  EXPECT_EQ(View().Renderer()->SinglePane(), 6);
  EXPECT_EQ(View().CurrentScreen(), 6);
  EXPECT_TRUE(Plays(6, 2));
  test::DoubleClick(area, idle.x, idle.y);
  test::ProcessEventsUntilIdle();
  EXPECT_FALSE(View().IsEnlarged());
  EXPECT_FALSE(View().Renderer()->IsSinglePane());
  EXPECT_TRUE(Plays(6, 2));
  // Split 1 has nothing to enlarge.
  View().SetSplit(1);
  View().ToggleEnlarge(&View().VideoArea(), 10, 10);
  EXPECT_FALSE(View().IsEnlarged());
}

// Full screen makes the renderer anew on the full-screen window; Esc brings it back.
TEST_F(ScreensTest, FullScreenAndBackWithEscape) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 0);
  OpenCamera(2, 3);
  const engine::CVideoRender* before = View().Renderer();
  View().SendMessage(WM_COMMAND, vantor::IDC_FULL_SCREEN, 0);
  test::ProcessEventsUntilIdle();
  ASSERT_TRUE(View().IsFullScreen());
  vantor::CFullScreenDlg* full = View().FullScreenWindow();
  EXPECT_TRUE(full->IsWindowVisible());
  EXPECT_NE(View().Renderer(), before);
  EXPECT_EQ(View().Renderer()->PaneCount(), 16);
  EXPECT_TRUE(Plays(0, 2));
  EXPECT_TRUE(Plays(3, 2));
  // A click in the full-screen picture selects there (message 1125).
  CRect picture;
  full->Picture()->GetClientRect(&picture);
  test::Click(full->Picture()->m_hWnd, picture.Width() / 4 * 3 + 5, picture.Height() / 8);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().CurrentScreen(), 3);
  // Esc: hidden, and the screens play in the video area again.
  test::PressKey(full->m_hWnd, VK_ESCAPE);
  test::ProcessEventsUntilIdle();
  EXPECT_FALSE(View().IsFullScreen());
  EXPECT_FALSE(full->IsWindowVisible());
  EXPECT_TRUE(Plays(0, 2));
  EXPECT_TRUE(Plays(3, 2));
  // A stream that opens meanwhile is handed to the renderer in force when it arrives.
  int used = -1;
  ASSERT_TRUE(View().OpenLive(3, "Cam", "127.0.0.1", 8, &used));
  View().EnterFullScreen();
  ASSERT_TRUE(WaitForState(8, vantor::kScreenLive));
  EXPECT_TRUE(Plays(8, 2));
  View().SendMessage(vantor::WM_FULLSCREEN_LEAVE, 0, 0);
  EXPECT_FALSE(View().IsFullScreen());
  EXPECT_TRUE(Plays(8, 2));
}

// The playback bar drives the current screen's file: faster goes 1, 2, 4, 8, 1; pause holds.
TEST_F(ScreensTest, PlaybackBarOnALocalFile) {
  int used = -1;
  ASSERT_TRUE(View().PlayLocalFile(LocalRecording(200, 0), &used));
  ASSERT_EQ(used, 0);
  vantor::CDvfFilePlayer* player = View().LocalPlayer(0);
  auto press = [&](UINT id) {
    View().SendMessage(WM_COMMAND, id, 0);
    return View().GetDlgItemText(static_cast<int>(vantor::IDC_SPEED));
  };
  EXPECT_EQ(press(vantor::IDC_FASTER), "2X");
  EXPECT_EQ(press(vantor::IDC_FASTER), "4X");
  EXPECT_EQ(press(vantor::IDC_FASTER), "8X");
  EXPECT_EQ(press(vantor::IDC_FASTER), "1X");
  EXPECT_EQ(player->speed_divisor.load(), 1);
  press(vantor::IDC_PAUSE);
  EXPECT_EQ(player->state.load(), vantor::CDvfFilePlayer::kStatePaused);
  // Faster on a paused file plays it.
  EXPECT_EQ(press(vantor::IDC_FASTER), "2X");
  EXPECT_EQ(player->state.load(), vantor::CDvfFilePlayer::kStatePlaying);
  press(vantor::IDC_FRAME);
  EXPECT_EQ(player->state.load(), vantor::CDvfFilePlayer::kStateOneFrame);
  EXPECT_EQ(press(vantor::IDC_PLAY), "1X");
  EXPECT_EQ(player->state.load(), vantor::CDvfFilePlayer::kStatePlaying);
  // Stop frees the screen and the bar goes idle.
  press(vantor::IDC_STOP);
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_FALSE(View().GetDlgItem(static_cast<int>(vantor::IDC_PLAY))->IsWindowEnabled());
  EXPECT_EQ(View().GetDlgItemText(static_cast<int>(vantor::IDC_SPEED)), "");
}

// Stop all asks first and stops every screen only on OK.
TEST_F(ScreensTest, StopAllAsksFirst) {
  const std::string path = LocalRecording(200, 0);
  ASSERT_TRUE(View().OpenLocalFile(path, 2));
  ASSERT_TRUE(View().OpenLocalFile(path, 20));
  test::AnswerMessageBox(IDCANCEL);
  View().SendMessage(WM_COMMAND, vantor::IDC_STOP_ALL, 0);
  EXPECT_EQ(View().GetScreenState(2), vantor::kScreenLocalFile);
  test::AnswerMessageBox(IDOK);
  View().SendMessage(WM_COMMAND, vantor::IDC_STOP_ALL, 0);
  ASSERT_EQ(test::MessageBoxes().size(), 2u);
  EXPECT_EQ(test::MessageBoxes()[1].text, "确定要停掉当前所有屏幕的播放？");
  EXPECT_EQ(View().GetScreenState(2), vantor::kScreenIdle);
  EXPECT_EQ(View().GetScreenState(20), vantor::kScreenIdle);
}

// The screens whose cell shows the selection frame now, read off the window: one of the pixels
// `columns` in from the cell's left edge (the frame's left edge, just inside the grid line), a
// quarter down, is not the background. One column in lies outside any picture, busy or idle.
std::vector<int> FramedScreens(CMainViewDlg& view, HWND window,
                               std::initializer_list<int> columns = {1}) {
  CRect area;
  CWnd::FromHandle(window)->GetClientRect(&area);
  const auto pixels = test::GrabWindow(window);
  const int n = view.Split();
  const int cw = area.Width() / n;
  const int ch = area.Height() / n;
  std::vector<int> framed;
  for (int s = 0; s < n * n; ++s) {
    const int x = (s % n) * cw;
    const int y = (s / n) * ch + ch / 4;
    if (std::any_of(columns.begin(), columns.end(), [&](int column) {
          return pixels.At(x + column, y) != vantor::kScreenBackground;
        })) {
      framed.push_back(s);
    }
  }
  return framed;
}

// The framed screens among the idle ones, whose frame shows one or two columns in.
std::vector<int> FramedIdleScreens(CMainViewDlg& view, HWND window) {
  std::vector<int> idle;
  for (int s : FramedScreens(view, window, {1, 2})) {
    if (view.GetScreenState(s) == vantor::kScreenIdle) idle.push_back(s);
  }
  return idle;
}

// The selection frame and the screen-number picture name the current screen, whatever the
// clicks in an enlarged screen or in full screen were.
TEST_F(ScreensTest, FrameAndNumberNameTheCurrentScreenAfterEnlargeAndFullScreen) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 5);
  const HWND area = View().VideoArea().m_hWnd;
  auto number = [&] { return View().GetDlgItemText(static_cast<int>(vantor::IDC_SCREEN_NUMBER)); };
  const CPoint five = CellCentre(5);
  test::Click(area, five.x, five.y);
  test::DoubleClick(area, five.x, five.y);
  test::ProcessEventsUntilIdle();
  ASSERT_TRUE(View().IsEnlarged());
  // Back to the grid with a double click where another screen's cell would be.
  const CPoint fifteen = CellCentre(15);
  test::DoubleClick(area, fifteen.x, fifteen.y);
  test::ProcessEventsUntilIdle();
  ASSERT_FALSE(View().IsEnlarged());
  EXPECT_EQ(View().CurrentScreen(), 5);
  EXPECT_EQ(number(), "6");
  EXPECT_EQ(FramedIdleScreens(View(), area), std::vector<int>{});

  View().SendMessage(WM_COMMAND, vantor::IDC_FULL_SCREEN, 0);
  test::ProcessEventsUntilIdle();
  ASSERT_TRUE(View().IsFullScreen());
  vantor::CFullScreenDlg* full = View().FullScreenWindow();
  const HWND picture = full->Picture()->m_hWnd;
  EXPECT_EQ(FramedIdleScreens(View(), picture), std::vector<int>{});
  CRect whole;
  full->Picture()->GetClientRect(&whole);
  test::Click(picture, whole.Width() / 4 * 2 + whole.Width() / 8, whole.Height() / 8);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().CurrentScreen(), 2);
  EXPECT_EQ(number(), "3");
  EXPECT_EQ(FramedIdleScreens(View(), picture), std::vector<int>{2});
  test::PressKey(full->m_hWnd, VK_ESCAPE);
  test::ProcessEventsUntilIdle();
  ASSERT_FALSE(View().IsFullScreen());
  EXPECT_EQ(View().CurrentScreen(), 2);
  EXPECT_EQ(number(), "3");
  EXPECT_EQ(FramedIdleScreens(View(), area), std::vector<int>{2});
}

// Screen 4 (camera 4) clicked, then 4画面: the frame goes back to screen 1, and so does everything
// that names a screen: the number, PTZ and 停止 act on the framed screen's camera.
TEST_F(ScreensTest, AfterASplitChangeTheFramedScreenIsTheOneThatActs) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 0);
  OpenCamera(4, 3);
  const HWND area = View().VideoArea().m_hWnd;
  auto number = [&] { return View().GetDlgItemText(static_cast<int>(vantor::IDC_SCREEN_NUMBER)); };
  auto click_button = [&](UINT id) {
    test::Click(View().GetDlgItem(static_cast<int>(id))->m_hWnd, 5, 5);
    test::ProcessEventsUntilIdle();
  };
  const CPoint four = CellCentre(3);
  test::Click(area, four.x, four.y);
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(number(), "4");
  click_button(vantor::IDC_SPLIT4);
  ASSERT_EQ(View().Split(), 2);
  EXPECT_EQ(FramedScreens(View(), area), std::vector<int>{0});
  EXPECT_EQ(number(), "1");

  CWnd* up = View().GetDlgItem(static_cast<int>(vantor::IDC_PTZ_UP));
  test::MouseDown(up->m_hWnd, 3, 3);
  test::MouseUp(up->m_hWnd, 3, 3);
  ASSERT_TRUE(recorder.WaitPtzCommands(2, std::chrono::seconds(5)));
  for (const auto& ptz : recorder.PtzCommands()) EXPECT_EQ(ptz.camera, 1);

  click_button(vantor::IDC_STOP);
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_EQ(View().GetScreenState(3), vantor::kScreenLive) << "the unframed screen was stopped";
}

// Whether the pixels of `now` within `band` of the edges of the rectangle are those of `before`.
bool EdgesAsBefore(const test::WindowPixels& now, const test::WindowPixels& before, const CRect& r, int band) {
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const bool edge = x < r.left + band || x >= r.right - band || y < r.top + band || y >= r.bottom - band;
      if (edge && now.At(x, y) != before.At(x, y)) return false;
    }
  }
  return true;
}

// A screen that stops or loses its stream gives its whole cell back to the window's painting: no
// row or column of its last picture stays on the grid lines around it, and none of the enlarged
// picture stays at the bottom of the grid once it is back. Read as the screen shows it (nothing
// painted anew for the look), against the idle grid shown before any stream.
TEST_F(ScreensTest, NothingOfALastPictureStaysOnTheGrid) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  const HWND area = View().VideoArea().m_hWnd;
  test::ProcessEventsUntilIdle();
  const auto idle = test::ShownPixels(area);
  CRect client;
  View().VideoArea().GetClientRect(&client);
  const int cw = client.Width() / 4;
  const int ch = client.Height() / 4;
  // Cell 0 and a few rows and columns around it, the grid lines that border it among them.
  const CRect around_zero(0, 0, cw + 4, ch + 4);
  auto as_before = [&](const CRect& r, int band) {
    return test::ProcessEventsUntil([&] { return EdgesAsBefore(test::ShownPixels(area), idle, r, band); }, 3000);
  };
  const HTREEITEM camera = Camera(1);
  // A double click on the camera in the tree opens it on the current screen, 0, and another one
  // stops it there.
  auto open = [&] {
    DoubleClickItem(camera);
    ASSERT_TRUE(WaitForState(0, vantor::kScreenLive));
    ASSERT_TRUE(Plays(0, 2));
  };
  {
    SCOPED_TRACE("stopped");
    open();
    DoubleClickItem(camera);
    ASSERT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
    EXPECT_TRUE(as_before(around_zero, 6));
  }
  {
    SCOPED_TRACE("lost");
    open();
    recorder.Live()->CloseConnections(sim::Ending::kReset);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenLinkState(0) == 2; }, 10000));
    EXPECT_TRUE(as_before(around_zero, 6));
    View().StopScreen(0);
  }
  {
    SCOPED_TRACE("back from enlarged");
    open();
    const CPoint zero = CellCentre(0);
    test::DoubleClick(area, zero.x, zero.y);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().IsEnlarged(); }, 3000));
    ASSERT_TRUE(Plays(0, 2));
    test::DoubleClick(area, zero.x, zero.y);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !View().IsEnlarged(); }, 3000));
    // The screen plays on in its cell; the grid's bottom rows are as they were.
    const CRect bottom(0, client.Height() - 8, client.Width(), client.Height());
    EXPECT_TRUE(as_before(bottom, 8));
  }
}

// A screen stopped says "空闲" exactly as a screen never used does: same text, size and place.
TEST_F(ScreensTest, AStoppedScreenLooksLikeAnyIdleScreen) {
  sim::SimRecorder recorder(Options());
  ASSERT_TRUE(Connect(recorder));
  OpenCamera(1, 1);
  ASSERT_TRUE(Plays(1, 2));
  const HWND area = View().VideoArea().m_hWnd;
  const CPoint one = CellCentre(1);
  test::Click(area, one.x, one.y);
  test::Click(View().GetDlgItem(static_cast<int>(vantor::IDC_STOP))->m_hWnd, 5, 5);
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(View().GetScreenState(1), vantor::kScreenIdle);
  const CPoint zero = CellCentre(0);
  test::Click(area, zero.x, zero.y);  // the frame goes elsewhere
  auto cells_alike = [&] {
    const auto pixels = test::GrabWindow(area);
    CRect client;
    View().VideoArea().GetClientRect(&client);
    const int cw = client.Width() / 4;
    const int ch = client.Height() / 4;
    for (int y = 3; y < ch - 3; ++y) {
      for (int x = 3; x < cw - 3; ++x) {
        if (pixels.At(cw + x, y) != pixels.At(2 * cw + x, y)) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(test::ProcessEventsUntil(cells_alike, 3000));
  EXPECT_EQ(View().Renderer()->PaneTitle(1), std::optional<std::string>("空闲"));
}

}  // namespace
