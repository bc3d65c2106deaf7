// Playback clients of a session play the simulated recorder's segments into an offscreen
// renderer; the number of each picture is read back from the window's pixels as it is drawn.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <functional>
#include <optional>

#include "clientsdk/file_stream_client.h"
#include "clientsdk/file_stream_client_server.h"
#include "clientsdk/playback_clock.h"
#include "engine/audio/g711_buffer.h"
#include "engine/audio/hi_voice_decoder.h"
#include "engine/audio/wave_audio.h"
#include "engine/protocol/frame_header.h"
#include "platform/audio/memory_device.h"
#include "engine/render/video_render.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/wnd.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/media/drawn_numbers.h"
#include "testing/media/frame_pattern.h"
#include "testing/media/video_clip.h"
#include "testing/sim/recorder/sim_recorder.h"

namespace clientsdk {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace uitest = platform::ui::test;

constexpr const char* kDay = "20261212";
constexpr int kA = 8 * 3600;       // 50 pictures, 0..49
constexpr int kB = kA + 2;         // 2 s after A's start: follows at once; 100..149
constexpr int kC = kA + 60;        // a minute later: opened by the host; 200..249
constexpr int kD = kA + 120;       // listed, but the recorder has no file
constexpr int kPane = 5;

class EndWindow : public CWnd {
 public:
  EndWindow() { Create("end", WS_OVERLAPPED, RECT{0, 0, 10, 10}, nullptr); }
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    if (msg != WM_PLAYBACK_SEGMENT_END) return CWnd::WindowProc(msg, w, l);
    ends.push_back(l);
    if (on_end) on_end(l);
    return 0;
  }
  std::vector<LPARAM> ends;
  std::function<void(LPARAM)> on_end;
};

sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = "pw";
  Bytes list;
  for (int start : {kC, kA, kD, kB}) {
    const Bytes r = sim::SimListRecord(start / 3600, start / 60 % 60, start % 60, 2, false);
    list.insert(list.end(), r.begin(), r.end());
  }
  o.lists[kDay][0] = list;
  o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 0)] = sim::SimClipRecording(kDay, 8, 0, 0, 50, 0);
  o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 2)] = sim::SimClipRecording(kDay, 8, 0, 2, 50, 100);
  // C carries A-law sound: a 320-byte frame after every fifth picture.
  o.files[sim::SimDvfPath('C', kDay, 0, 8, 1, 0)] = sim::SimClipRecording(kDay, 8, 1, 0, 50, 200, 5);
  return o;
}

// A screen that can hold the next change a worker makes to it (a picture presented, a pane
// cleared) until the test lets it go.
class HoldingScreen : public test_media::NumberedPictureTarget {
 public:
  using NumberedPictureTarget::NumberedPictureTarget;

  void HoldNext() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    held_ = let_go_ = false;
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [this] { return held_; });
  }
  void LetGo() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 protected:
  void Changed(const platform::gfx::Rect& area) override {
    NumberedPictureTarget::Changed(area);
    if (platform::ui::OnGuiThread()) return;
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return let_go_; });
  }

 private:
  std::mutex mutex_;  // guards the flags
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool let_go_ = false;
};

class PlaybackTest : public testing_support::ProgramFolderTest {
 protected:
  PlaybackTest() : PlaybackTest({4 * 180, 2 * 150}) {}
  explicit PlaybackTest(platform::gfx::Size window) : target_(window), render_(&target_, 0x0A0A0A) {
    render_.SetPaneCount(8);
    render_.CreateAllSurfaces();
  }

  void SetUp() override {
    ProgramFolderTest::SetUp();
    recorder_ = std::make_unique<sim::SimRecorder>(Recordings());
    session_ = MakeSession();
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(session_->Connect("127.0.0.1", recorder_->port(), "admin", "pw"), RV_OK);
    ASSERT_EQ(session_->Login(kDay), RV_OK);
    client_ = session_->CreateClient(&render_, window_, 0, kPane, "camera 1");
    ASSERT_NE(client_, nullptr);
  }

  void TearDown() override {
    if (session_) session_->Disconnect();
    session_.reset();
    ProgramFolderTest::TearDown();
  }

  virtual std::unique_ptr<CFileStreamClientServerInterface> MakeSession() {
    return std::make_unique<CRvFileStreamClientServer>();
  }

  std::optional<int> Shown() {
    const QImage image = target_.Snapshot().convertToFormat(QImage::Format_RGB32);
    const auto r = render_.PaneRect(kPane);
    const QImage part = image.copy(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return test_media::ReadFrameNumberRgb(part.constBits(), part.width(), part.height(),
                                          part.bytesPerLine(), 4);
  }

  // The numbers of every picture drawn into the pane since the previous watch ended, in
  // drawing order, until `last` is drawn; the window's messages are handled meanwhile.
  std::vector<int> Watch(int last) {
    const auto pane = render_.PaneRect(kPane);
    std::vector<int> seen;
    const bool drawn_last = uitest::ProcessEventsUntil(
        [&] {
          const auto drawn = target_.Numbers(pane);
          const auto from = drawn.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(watched_, drawn.size()));
          const auto at = std::find(from, drawn.end(), last);
          if (at == drawn.end()) return false;
          seen.assign(from, at + 1);
          watched_ = static_cast<std::size_t>(at + 1 - drawn.begin());
          return true;
        },
        20'000);
    if (!drawn_last) {
      const auto drawn = target_.Numbers(pane);
      seen.assign(drawn.begin() + static_cast<std::ptrdiff_t>(std::min(watched_, drawn.size())),
                  drawn.end());
    }
    return seen;
  }

  bool WaitFileRequests(std::size_t count) {
    return uitest::ProcessEventsUntil(
        [&] { return recorder_->FileRequests().size() >= count; }, 20'000);
  }

  bool WaitEnds(std::size_t count) {
    return uitest::ProcessEventsUntil([&] { return window_.ends.size() >= count; }, 20'000);
  }

  static int MillisOfDay(const _DATETIME& t) {
    const auto d = engine::protocol::UnpackDateTime(t.dwTime);
    return ((d.hour * 60 + d.minute) * 60 + d.second) * 1000 + t.wMilliSec;
  }

  uitest::UiTestScope ui_;
  HoldingScreen target_;
  std::size_t watched_ = 0;  // pictures drawn before the previous watch ended
  engine::CVideoRender render_;
  EndWindow window_;
  std::unique_ptr<sim::SimRecorder> recorder_;
  std::unique_ptr<CFileStreamClientServerInterface> session_;
  CFileStreamClientInterface* client_ = nullptr;
};

TEST_F(PlaybackTest, PlaysASegmentInOrderAtItsPaceThenReportsItsEnd) {
  int state_at_end = -1;
  window_.on_end = [&](LPARAM) { state_at_end = client_->GetPlayState(); };
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->SeekTo(kA));
  const std::vector<int> seen = Watch(49);
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 49);
  EXPECT_GE(seen.size(), 10u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << testing::PrintToString(seen);
  // 49 steps of 40 ms: a client that does not pace shows them all at once.
  EXPECT_GE(took, 1500ms);
  ASSERT_TRUE(WaitEnds(1));
  EXPECT_EQ(window_.ends[0], kPane);
  EXPECT_EQ(state_at_end, 0);
  _DATETIME t;
  client_->GetPlayTime(&t);
  EXPECT_EQ(MillisOfDay(t), kA * 1000 + 49 * 40);
  EXPECT_EQ(session_->GetClientPlayState(0), 0);
}

// Panes smaller than the pictures are drawn from the decoder's own planes: the time stamp
// written on each picture is drawn with them.
class SmallPanePlaybackTest : public PlaybackTest {
 protected:
  SmallPanePlaybackTest() : PlaybackTest({4 * 170, 2 * 130}) {}
};

TEST_F(SmallPanePlaybackTest, ThePaneShowsTheTimeStampWrittenOnThePicture) {
  ASSERT_TRUE(client_->SeekTo(kA));
  ASSERT_FALSE(Watch(49).empty());
  const auto r = render_.PaneRect(kPane);
  const int height = r.bottom - r.top;
  ASSERT_LT(height, 144) << "the pane shrinks the 176 x 144 pictures";
  const QImage image = target_.Snapshot().convertToFormat(QImage::Format_RGB32);
  // Light and dark changes along the pane's rows between picture rows `from` and `to`: the
  // stamp lies on rows 10 to 21, rows 24 to 33 lie in the same row of number cells without it.
  auto changes = [&](int from, int to) {
    int count = 0;
    for (int y = r.top + (from * height + 143) / 144; y <= r.top + to * height / 144; ++y) {
      for (int x = r.left + 1; x < r.right; ++x) {
        count += std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x - 1, y))) > 60;
      }
    }
    return count;
  };
  const int stamp = changes(11, 20);
  const int plain = changes(25, 33);
  EXPECT_GT(stamp, 3 * plain + 40) << "stamp rows " << stamp << ", rows below " << plain;
}

// A picture drawn from its planes is packed for a capture all the same: the paused picture,
// with the time stamp the pane shows.
TEST_F(SmallPanePlaybackTest, APausedPictureDrawnFromItsPlanesIsCapturedWhole) {
  ASSERT_TRUE(client_->SeekTo(kA));
  Watch(10);
  client_->SetPlayState(1);
  uitest::ProcessEventsUntil([] { return false; }, 200);
  const auto shown = Shown();
  ASSERT_TRUE(shown.has_value());
  auto* capture = static_cast<std::uint8_t*>(client_->AllocCapture());
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(test_media::ReadFrameNumberYuy2(capture, 176, 144), shown);
  // The stamp's rows differ from the same rows of the picture without it (the pane's own
  // drawing is checked above): ink lies on them.
  int ink = 0;
  for (int y = 10; y < 22; ++y) {
    for (int x = 0; x < 176; ++x) {
      const std::uint8_t luma = capture[(y * 176 + x) * 2];
      ink += luma == 5 || luma == 250;
    }
  }
  EXPECT_GT(ink, 100);
  client_->FreeCapture();
}

// A recorder that stops sending without closing: the segment ends after 10 s of silence, with
// its end message, so the host moves on.
TEST_F(PlaybackTest, ASilentRecorderEndsTheSegmentAfterTenSeconds) {
  recorder_->SetMode(sim::SimFileMode::kStall, 10);
  ASSERT_TRUE(client_->SeekTo(kA));
  Watch(9);
  const auto silent_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitEnds(1));
  EXPECT_GE(std::chrono::steady_clock::now() - silent_from, 9500ms);
  EXPECT_EQ(window_.ends[0], kPane);
  EXPECT_EQ(client_->GetPlayState(), 0);
}

TEST_F(PlaybackTest, SeekInsideBeforeAndAfterTheSegments) {
  ASSERT_TRUE(client_->SeekTo(kA + 1));
  ASSERT_TRUE(WaitFileRequests(1));
  EXPECT_EQ(recorder_->FileRequests().back().offset_ms, 1000);
  EXPECT_EQ(recorder_->FileRequests().back().text, sim::SimDvfPath('C', kDay, 0, 8, 0, 0));
  const auto seen = Watch(49);
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.front(), 25);  // from the key frame before the offset on
  client_->Stop();

  EXPECT_FALSE(client_->SeekTo(kA - 3600));
  EXPECT_EQ(client_->GetNextSegmentStart(), kA);
  EXPECT_FALSE(client_->SeekTo(kD + 100));
  EXPECT_EQ(client_->GetNextSegmentStart(), 90000);
  EXPECT_TRUE(client_->HasRecordingAt(kA + 1));
  EXPECT_TRUE(client_->HasRecordingAt(kB + 1));
  EXPECT_FALSE(client_->HasRecordingAt(kB + 2));
  EXPECT_FALSE(client_->HasRecordingAt(kA - 1));
}

TEST_F(PlaybackTest, NextSegmentFollowsOnlyWithinThreeSecondsAndTheHostOpensTheRest) {
  std::vector<bool> followed;
  window_.on_end = [&](LPARAM) { followed.push_back(client_->NextSegment()); };
  ASSERT_TRUE(client_->SeekTo(kA));
  const auto seen = Watch(149);
  ASSERT_TRUE(WaitEnds(2));
  EXPECT_EQ(followed, (std::vector<bool>{true, false}));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 149);  // B played to its end after A without the host
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int n) { return n < 50; }));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(client_->GetNextSegmentStart(), kC);
  EXPECT_FALSE(client_->PlayDueSegment(kC - 1));
  ASSERT_TRUE(client_->PlayDueSegment(kC));
  EXPECT_FALSE(client_->PlayDueSegment(kC + 1)) << "a playing client opens nothing";
  Watch(249);
  ASSERT_TRUE(WaitEnds(3));
  EXPECT_EQ(client_->GetNextSegmentStart(), kD);
  // The recorder has no file for D: the worker's open fails and the segment ends at once; the
  // host's NextSegment finds nothing after it.
  EXPECT_TRUE(client_->PlaySegmentAt(kD));
  ASSERT_TRUE(WaitEnds(4));
  EXPECT_EQ(window_.ends[3], kPane);
  EXPECT_EQ(followed.back(), false);
  EXPECT_EQ(client_->GetPlayState(), 0);
  EXPECT_EQ(client_->GetNextSegmentStart(), 90000);
}

// A worker held past the stop's wait is let go, and goes on its way out later: the session's
// clock counts it out once, when it is let go, and never counts out the worker that follows.
TEST_F(PlaybackTest, AWorkerLetGoAfterTheStopsWaitLeavesTheSessionsTimeOnce) {
  auto clock = std::make_shared<CPlaybackClock>();
  CRvFileStreamClient held(session_->GetFileLists()[0], &render_, window_, kPane + 1, "held");
  held.SetSource("127.0.0.1", recorder_->port() + 2, 0, kDay);
  held.SetClock(clock);
  window_.on_end = [&](LPARAM) { held.NextSegment(); };
  ASSERT_TRUE(held.SeekTo(kA));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return clock->Players() == 1; }));
  target_.HoldNext();
  ASSERT_TRUE(target_.WaitHeld());
  held.Stop();
  EXPECT_EQ(clock->Players(), 0);
  // The next segment plays on the session's time while the worker let go is still held; that
  // one goes on its way out when let go.
  ASSERT_TRUE(held.SeekTo(kB));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return clock->Players() == 1; }));
  target_.LetGo();
  ASSERT_TRUE(WaitEnds(1));
  window_.on_end = nullptr;
  EXPECT_EQ(window_.ends, std::vector<LPARAM>{kPane + 1}) << "only B ends, once";
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return clock->Players() == 0; }, 2000))
      << clock->Players();
  _DATETIME t;
  held.GetPlayTime(&t);
  EXPECT_EQ(MillisOfDay(t), kB * 1000 + 49 * 40) << "B played to its last picture";
}

// An open held past the stop's wait (the pane is being set up when the channel is unticked and
// the session closed) goes on after its client and session are gone, touches neither, and the
// channel plays again in a new session.
TEST_F(PlaybackTest, AnOpenHeldPastTheStopsWaitOutlivesItsClientAndSession) {
  // An enlarged pane is cleared by the worker's open, through the screen.
  render_.ToggleSinglePane(kPane);
  target_.HoldNext();
  ASSERT_TRUE(client_->SeekTo(kA));
  ASSERT_TRUE(target_.WaitHeld());
  testing::internal::CaptureStderr();
  session_->DeleteClient(0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("did not end in time"), std::string::npos) << said;
  session_->Disconnect();
  session_.reset();
  target_.LetGo();
  render_.ToggleSinglePane(kPane);

  session_ = MakeSession();
  ASSERT_EQ(session_->Connect("127.0.0.1", recorder_->port(), "admin", "pw"), RV_OK);
  ASSERT_EQ(session_->Login(kDay), RV_OK);
  client_ = session_->CreateClient(&render_, window_, 0, kPane, "camera 1");
  ASSERT_NE(client_, nullptr);
  ASSERT_TRUE(client_->SeekTo(kB));
  EXPECT_EQ(Watch(149).back(), 149);
  ASSERT_TRUE(WaitEnds(1));
  EXPECT_EQ(window_.ends, std::vector<LPARAM>{kPane}) << "the open let go says nothing";
}

// Until the host has heard of a segment's end, the client offers the segment after it: the
// ended one is never opened again, the next one opens when due.
TEST_F(PlaybackTest, AnEndedSegmentIsOfferedNoMoreBeforeTheHostMovesOn) {
  std::vector<int> offered;
  std::vector<bool> reopened;
  window_.on_end = [&](LPARAM) {
    offered.push_back(client_->GetNextSegmentStart());
    reopened.push_back(client_->PlayDueSegment(kA + 1) || client_->PlaySegmentAt(kA));
  };
  ASSERT_TRUE(client_->SeekTo(kA));
  ASSERT_TRUE(WaitEnds(1));
  window_.on_end = nullptr;
  EXPECT_EQ(offered, std::vector<int>{kB});
  EXPECT_EQ(reopened, std::vector<bool>{false});
  EXPECT_EQ(client_->GetNextSegmentStart(), kB);
  ASSERT_TRUE(client_->PlayDueSegment(kB));
  const auto seen = Watch(149);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 149);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "A played once, then B: "
                                                         << testing::PrintToString(seen);
  // B's end is handled the usual way: the host moves on to C.
  ASSERT_TRUE(WaitEnds(2));
  EXPECT_FALSE(client_->NextSegment());
  EXPECT_EQ(client_->GetNextSegmentStart(), kC);
}

// A segment the recorder lacks is skipped without a word on the terminal; the note is there
// when verbose notes are asked for.
TEST_F(PlaybackTest, ASegmentTheRecorderLacksIsNotedOnlyWhenAskedFor) {
  window_.on_end = [&](LPARAM) { client_->NextSegment(); };
  for (const bool verbose : {false, true}) {
    if (verbose) {
      ::setenv("SUITE_VERBOSE", "1", 1);
    } else {
      ::unsetenv("SUITE_VERBOSE");
    }
    const std::size_t ends = window_.ends.size();
    testing::internal::CaptureStderr();
    ASSERT_FALSE(client_->SeekTo(kC + 30));
    ASSERT_TRUE(client_->PlaySegmentAt(kD));
    const bool ended = WaitEnds(ends + 1);
    ::unsetenv("SUITE_VERBOSE");
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(said.find("not opened") != std::string::npos, verbose) << said;
  }
}

// The host's thread never waits on the recorder: SeekTo returns while the open goes on, and a
// Stop ends the open without an end message.
TEST_F(PlaybackTest, SeekToReturnsBeforeTheRecorderAnswersAndStopEndsTheOpen) {
  std::uint16_t port = 0;
  const auto silent = platform::net::ListenTcp(*platform::net::ParseIPv4("127.0.0.1"), 0, &port);
  ASSERT_TRUE(silent.valid());
  client_->SetSource("127.0.0.1", port, 0, kDay);
  ASSERT_TRUE(client_->SeekTo(kA));
  // The listener never answers: a SeekTo that waited for the open would have failed by now.
  EXPECT_EQ(client_->GetPlayState(), 5);
  EXPECT_FALSE(client_->PlayDueSegment(kA)) << "an opening client opens nothing more";
  client_->Stop();
  EXPECT_EQ(client_->GetPlayState(), 0);
  uitest::ProcessEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(window_.ends.empty());
}

// A segment in another codec or of another size follows without the host: the decoder is made
// anew and the pane goes on drawing.
TEST_F(PlaybackTest, ANewCodecOrSizeInTheFollowingSegmentRebuildsTheDecoder) {
  using test_media::VideoCodec;
  struct Case {
    const char* what;
    VideoCodec first, second;
    int width, height;  // of the second
    int number;         // of the first picture; the second segment's are 100 higher
  };
  for (const Case& c :
       {Case{"MPEG-4, then H.264", VideoCodec::kMpeg4, VideoCodec::kH264, 176, 144, 0},
        Case{"a larger picture", VideoCodec::kH264, VideoCodec::kH264, 352, 288, 200}}) {
    SCOPED_TRACE(c.what);
    sim::SimRecorderOptions o = Recordings();
    o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 0)] =
        sim::SimClipRecording(kDay, 8, 0, 0, 50, c.number, 0, 176, 144, c.first);
    o.files[sim::SimDvfPath('C', kDay, 0, 8, 0, 2)] = sim::SimClipRecording(
        kDay, 8, 0, 2, 50, c.number + 100, 0, c.width, c.height, c.second);
    sim::SimRecorder recorder(o);
    client_->SetSource("127.0.0.1", recorder.port() + 2, 0, kDay);
    window_.on_end = [&](LPARAM) { client_->NextSegment(); };
    const std::size_t ends = window_.ends.size();
    ASSERT_TRUE(client_->SeekTo(kA));
    const auto seen = Watch(c.number + 149);
    ASSERT_TRUE(WaitEnds(ends + 2));
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](int n) { return n >= c.number && n < c.number + 50; }));
    EXPECT_EQ(seen.back(), c.number + 149) << testing::PrintToString(seen);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(client_->GetWidth(), c.width);
    window_.on_end = nullptr;
    client_->Stop();
  }
}

TEST_F(PlaybackTest, DeleteOrStopFromTheHandlerOfTheClientsOwnEndMessage) {
  window_.on_end = [&](LPARAM) { session_->DeleteClient(0); };
  ASSERT_TRUE(client_->SeekTo(kA + 1));
  ASSERT_TRUE(WaitEnds(1));
  EXPECT_EQ(session_->GetClientId(0), -1);

  client_ = session_->CreateClient(&render_, window_, 0, kPane, "camera 1");
  ASSERT_NE(client_, nullptr);
  window_.on_end = [&](LPARAM) { client_->Stop(); };
  ASSERT_TRUE(client_->SeekTo(kA + 1));
  ASSERT_TRUE(WaitEnds(2));
  window_.on_end = nullptr;
  // The client plays on afterwards.
  ASSERT_TRUE(client_->SeekTo(kB));
  EXPECT_EQ(Watch(149).back(), 149);
  ASSERT_TRUE(WaitEnds(3));
}

TEST_F(PlaybackTest, PauseOneFrameAndANewSegmentKeepsTheRequestedState) {
  ASSERT_TRUE(client_->SeekTo(kA));
  Watch(10);
  client_->SetPlayState(1);
  uitest::ProcessEventsUntil([] { return false; }, 200);
  _DATETIME before;
  client_->GetPlayTime(&before);
  const auto shown = Shown();
  // A paused picture can be captured: the last picture, whole.
  auto* capture = static_cast<std::uint8_t*>(client_->AllocCapture());
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(test_media::ReadFrameNumberYuy2(capture, 176, 144), shown);
  client_->FreeCapture();

  client_->SetPlayState(4);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return client_->GetPlayState() == 1; }));
  _DATETIME after;
  client_->GetPlayTime(&after);
  EXPECT_EQ(MillisOfDay(after) - MillisOfDay(before), 40);

  // Slow play survives the change to the next segment.
  window_.on_end = [&](LPARAM) { client_->NextSegment(); };
  client_->SetPlayStateSpeed(6, 1);
  ASSERT_TRUE(WaitEnds(1));
  // The next segment opens on the worker, then plays in the state asked for.
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return client_->GetPlayState() == 6; }));
  client_->SetPlayStateSpeed(3, 8);
  ASSERT_TRUE(WaitEnds(2));
}

TEST_F(PlaybackTest, SetDateDuringPlaybackStopsQuietlyAndHandsOverTheNewLists) {
  ASSERT_TRUE(client_->SeekTo(kA));
  Watch(5);
  session_->SetDate("20261213");
  EXPECT_EQ(client_->GetPlayState(), 0);
  EXPECT_EQ(client_->GetNextSegmentStart(), 0);
  EXPECT_FALSE(client_->HasRecordingAt(kA + 1));
  uitest::ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(window_.ends.empty());
  session_->SetDate(kDay);
  EXPECT_TRUE(client_->HasRecordingAt(kA + 1));
  ASSERT_TRUE(client_->SeekTo(kB));
  EXPECT_EQ(Watch(149).back(), 149);
}

// The recorder pushes the day's lists again while a pane plays: the pane keeps its segment and
// goes on into the next one of the new lists.
TEST_F(PlaybackTest, ListsPushedDuringPlaybackDoNotStopThePane) {
  auto* session = static_cast<CRvFileStreamClientServer*>(session_.get());
  window_.on_end = [&](LPARAM) { client_->NextSegment(); };
  _FI_INFO_NEW_* old_head = session->GetFileLists()[0];
  ASSERT_TRUE(client_->SeekTo(kA));
  Watch(2);
  // Held inside A while the recorder packs the lists and the session unpacks them.
  client_->SetPlayState(1);
  ASSERT_TRUE(recorder_->PushFileList(kDay));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return session->GetFileLists()[0] != old_head; }));
  client_->SetPlayState(2);
  const auto seen = Watch(149);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 149);
  ASSERT_TRUE(WaitEnds(2));
  EXPECT_EQ(client_->GetNextSegmentStart(), kC);
}

TEST_F(PlaybackTest, OnlyTheListeningClientPlaysTheSegmentsALawSound) {
  for (const bool listening : {true, false}) {
    auto device = std::make_shared<platform::audio::MemoryAudioDevice>();
    CWaveAudio mu_law(device), voice(device), a_law(device);
    for (CWaveAudio* player : {&mu_law, &voice, &a_law}) ASSERT_TRUE(player->OpenPlayback(1));
    auto buffer = std::make_unique<_G711_BUFFER>();
    CHiVoiceDecoder decoder;
    client_->SetAudioOutputs(&mu_law, &voice, &a_law, buffer.get(), &decoder);
    client_->SetAudioChannel(listening ? kPane : kPane + 1);
    const std::size_t ends = window_.ends.size();
    ASSERT_TRUE(client_->SeekTo(kC));
    ASSERT_TRUE(WaitEnds(ends + 1));
    // Ten 320-byte frames: the ring holds eight, the rest find no free buffer.
    EXPECT_EQ(a_law.FreePlaybackBuffers(), listening ? 0 : 8);
    EXPECT_EQ(mu_law.FreePlaybackBuffers(), 8);
    EXPECT_EQ(voice.FreePlaybackBuffers(), 8);
    const std::size_t played = device->output(2)->Play(1 << 20);
    EXPECT_EQ(played, listening ? 8u * 640u : 0u);
    const auto pcm = device->output(2)->played();
    EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0) < static_cast<long>(pcm.size() / 2), listening);
  }
}

TEST(TimeStampTest, StaysInsideNarrowPictures) {
  struct Case {
    int width, left;
  };
  for (const Case c : {Case{704, 404}, Case{1920, 1620}, Case{301, 1}, Case{300, 0},
                       Case{176, 0}, Case{0, 0}}) {
    EXPECT_EQ(TimeStampLeft(c.width), c.left) << c.width;
  }
}

TEST(PlaybackClockTest, StartsNearTheSessionsTimeTakeItsScheduleOthersSetItAnew) {
  using namespace std::chrono_literals;
  using Rate = CPlaybackClock::Rate;
  const CPlaybackClock::TimePoint t0{};
  struct Step {
    const char* what;
    std::int64_t recorded_ms;
    Rate rate;
    std::chrono::milliseconds at;   // after t0
    std::chrono::milliseconds due;  // after t0
  };
  CPlaybackClock clock;
  for (const Step& s : {
           Step{"the first start sets the time", 8'000'000, {1, 1}, 0ms, 0ms},
           Step{"a start 500 ms on, 100 ms late", 8'000'500, {1, 1}, 600ms, 500ms},
           Step{"a start 600 ms on, 900 ms early", 8'000'600, {1, 1}, -300ms, 600ms},
           Step{"a start 2 s from the time sets it anew", 8'003'000, {1, 1}, 1000ms, 1000ms},
           Step{"on the new time", 8'003'400, {1, 1}, 1300ms, 1400ms},
           Step{"another speed sets it anew", 8'003'400, {1, 2}, 1400ms, 1400ms},
           Step{"at twice the speed, 1 s recorded is 500 ms", 8'004'400, {1, 2}, 1800ms, 1900ms},
           Step{"slow play at a quarter", 8'004'400, {4, 1}, 2000ms, 2000ms},
           Step{"100 ms recorded is 400 ms", 8'004'500, {4, 1}, 2000ms, 2400ms},
       }) {
    EXPECT_EQ(clock.Join(s.recorded_ms, s.rate, t0 + s.at).due - t0, s.due) << s.what;
  }
}

// A pane whose first picture comes late (its open took long on a loaded machine) catches up on
// the session's time while others play on it; it never moves their time.
TEST(PlaybackClockTest, ALateStartJoinsWhileOthersPlayAndNeverMovesTheirTime) {
  using namespace std::chrono_literals;
  const CPlaybackClock::TimePoint t0{};
  CPlaybackClock clock;
  const auto a = clock.Join(8'000'000, {1, 1}, t0);
  EXPECT_EQ(a.due - t0, 0ms);
  const auto b = clock.Join(8'000'000, {1, 1}, t0 + 1500ms);
  EXPECT_EQ(b.due - t0, 0ms) << "1.5 s late: it catches up";
  const auto c = clock.Join(8'002'000, {1, 1}, t0 + 2100ms);
  EXPECT_EQ(c.due - t0, 2000ms) << "the time stays where the first pane set it";
  const auto d = clock.Join(7'995'000, {1, 1}, t0 + 2200ms);
  EXPECT_EQ(d.due - t0, -5000ms) << "however late";
  for (const auto& place : {a, b, c, d}) clock.Leave(place.setting);
  // With no pane playing, a start behind the time (a seek back) sets it anew.
  const auto e = clock.Join(8'000'000, {1, 1}, t0 + 3000ms);
  EXPECT_EQ(e.due - t0, 3000ms);
  // Leaving an earlier setting does not count against the new one.
  clock.Leave(a.setting);
  EXPECT_EQ(clock.Join(8'000'000, {1, 1}, t0 + 5000ms).due - t0, 3000ms);
}

// A host program that loads the library: the library's play threads reach the host's window
// (one window registry per process) and draw into the host's renderer.
class LibraryHostTest : public PlaybackTest {
 protected:
  std::unique_ptr<CFileStreamClientServerInterface> MakeSession() override {
    // Left loaded: a library is not unloaded under a process's remaining threads.
    void* library = dlopen(RV_CLIENT_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    using CreateSession = CFileStreamClientServerInterface* (*)();
    const auto create = reinterpret_cast<CreateSession>(
        dlsym(library, "_ZN19CRvClientSDKFacotry30OnCreateFileStreamClientServerEv"));
    if (create == nullptr) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    return std::unique_ptr<CFileStreamClientServerInterface>(create());
  }
};

TEST_F(LibraryHostTest, TheHostsWindowGetsTheSegmentEndAndItsPaneThePictures) {
  ASSERT_TRUE(client_->SeekTo(kA + 1));
  const std::vector<int> seen = Watch(49);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 49);
  ASSERT_TRUE(WaitEnds(1));
  EXPECT_EQ(window_.ends[0], kPane);
  EXPECT_EQ(session_->GetClientPlayState(0), 0);
}

}  // namespace
}  // namespace clientsdk
