// The playback window against the simulated recorder: login from the command line, the day's
// channels in the time line, panes playing, seeking, pause, one frame, speeds, segments that
// follow each other, the day change, languages, snapshot and print, and a second start.

#include "tools/playback/playback_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <signal.h>

#include "center/mainwin/remote_files.h"
#include "common/password_handover.h"
#include "platform/shell/process.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/local_time.h"
#include "platform/win/single_instance.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/tools/arg_recorder/arg_record.h"
#include "testing/media/frame_pattern.h"
#include "testing/sim/recorder/sim_recorder.h"
#include "tools/common/instance_link.h"
#include "tools/playback/playback_resources.h"

namespace playback {
namespace {

namespace uitest = platform::ui::test;
using namespace std::chrono_literals;

constexpr int kA = 8 * 3600;        // channel c: pictures c*1000 + 0..74 (3 s)
constexpr int kB = kA + 3;          // follows A at once: c*1000 + 100..174
constexpr int kC = 12 * 3600;       // c*1000 + 200..274
constexpr int kChannels = 4;

std::string Today() {
  const auto now = platform::win::GetLocalTime();
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
  return text;
}

std::string OtherDay() {
  // The first of the month, or the second when today is the first.
  const auto now = platform::win::GetLocalTime();
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day == 1 ? 2 : 1);
  return text;
}

sim::SimRecorderOptions Recordings() {
  sim::SimRecorderOptions o;
  o.password = "pw";
  o.channels = kChannels;
  const std::string day = Today();
  const auto now = platform::win::GetLocalTime();
  o.day_masks[day] = (1u << (now.day - 1)) | (now.day == 1 ? 2u : 1u);
  o.day_masks[OtherDay()] = o.day_masks[day];
  const struct {
    int start;
    int first;
  } segments[] = {{kA, 0}, {kB, 100}, {kC, 200}};
  for (int c = 0; c < kChannels; ++c) {
    sim::RecBytes list;
    for (const auto& s : segments) {
      const auto r = sim::SimListRecord(s.start / 3600, s.start / 60 % 60, s.start % 60, 3, false);
      list.insert(list.end(), r.begin(), r.end());
      o.files[sim::SimDvfPath('C', day, c, s.start / 3600, s.start / 60 % 60, s.start % 60)] =
          sim::SimClipRecording(day, s.start / 3600, s.start / 60 % 60, s.start % 60, 75,
                                c * 1000 + s.first);
    }
    o.lists[day][c] = list;
    // The other day has only the noon segment.
    o.lists[OtherDay()][c] = sim::SimListRecord(12, 0, 0, 3, false);
    o.files[sim::SimDvfPath('C', OtherDay(), c, 12, 0, 0)] =
        sim::SimClipRecording(OtherDay(), 12, 0, 0, 75, c * 1000 + 200);
  }
  return o;
}

class PlaybackWindowTest : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    uitest::SetScreenSize(1280, 800);
    std::filesystem::create_directories(folder() / "language");
    for (const char* name : {"English", "Portuguese"}) {
      std::filesystem::copy_file(std::filesystem::path(REWINDRA_LANGUAGES) / name,
                                 folder() / "language" / name);
    }
    std::ofstream(folder() / "cfg") << "[system]\nlanguage=0\n";
    recorder_ = std::make_unique<sim::SimRecorder>(Recordings());
    ASSERT_TRUE(recorder_->listening());
  }

  void TearDown() override {
    dialog_.reset();
    recorder_.reset();
    uitest::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  tools::LoginRecord Record(const std::string& password = "pw") const {
    tools::LoginRecord r;
    r.type = 1;
    r.ip = "127.0.0.1";
    r.port = recorder_->port();
    r.user = "admin";
    r.password = password;
    return r;
  }

  CPlaybackDlg& Open(const tools::LoginRecord& record) {
    dialog_ = std::make_unique<CPlaybackDlg>(tools::ProgramFolders{folder(), folder(), folder()}, record);
    EXPECT_TRUE(dialog_->Create(res::kMainDialog, nullptr));
    dialog_->ShowWindow(SW_SHOW);
    return *dialog_;
  }

  CPlaybackDlg& LoggedIn() {
    CPlaybackDlg& d = Open(Record());
    EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return d.LoggedIn() && !d.Busy(); }, 15000));
    return d;
  }

  // The window logged in to `recorder` in place of the fixture's, shown in a 2 x 2 split.
  void LogInSplit(const sim::SimRecorder& recorder) {
    ASSERT_TRUE(recorder.listening());
    tools::LoginRecord record = Record();
    record.port = recorder.port();
    CPlaybackDlg& d = Open(record);
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.LoggedIn() && !d.Busy(); }, 15000));
    d.SetSplit(2);
  }

  std::vector<CTreeListItem*> ChannelItems(CPlaybackDlg& d) {
    std::vector<CTreeListItem*> items;
    CTreeListItem* server = d.Timeline().GetRootItem();
    for (CTreeListItem* i = d.Timeline().GetChildItem(server); i != nullptr;
         i = d.Timeline().GetNextSiblingItem(i)) {
      items.push_back(i);
    }
    return items;
  }

  void Tick(CPlaybackDlg& d, CTreeListItem* item) {
    const CPoint p = d.Timeline().CheckBoxRect(item).CenterPoint();
    uitest::Click(d.Timeline().m_hWnd, p.x, p.y);
    uitest::ProcessEventsUntilIdle();
  }

  std::optional<int> Shown(CPlaybackDlg& d, int pane) {
    return NumberIn(d, uitest::GrabWindow(d.PlayWindow().m_hWnd), pane);
  }

  std::optional<int> NumberIn(CPlaybackDlg& d, const uitest::WindowPixels& pixels, int pane) {
    const auto r = d.Renderer()->PaneRect(pane);
    const int w = r.right - r.left - 8;
    const int h = r.bottom - r.top - 8;
    if (w <= 0 || h <= 0) return std::nullopt;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const COLORREF c = pixels.At(r.left + 4 + x, r.top + 4 + y);
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
      }
    }
    return test_media::ReadFrameNumberRgb(rgb.data(), w, h, w * 4, 4);
  }

  // The numbers a pane shows, in order, until `done` says so (or time runs out).
  std::vector<int> Watch(CPlaybackDlg& d, int pane, const std::function<bool(int)>& done,
                         int timeout_ms = 15000) {
    return WatchAll(d, {pane}, [&](int, int n) { return done(n); }, timeout_ms)[0];
  }
  // Waits until `pane` shows `number` or a later one; the last number it showed (-1: none).
  int Reaches(CPlaybackDlg& d, int pane, int number) {
    const auto seen = Watch(d, pane, [number](int n) { return n >= number; });
    return seen.empty() ? -1 : seen.back();
  }

  // The numbers each of `panes` shows, in order, read from one picture of the window at a time,
  // until `done` (pane, number) has held for every pane (or time runs out): panes that play
  // side by side are watched side by side, so none plays on unseen while another is watched.
  std::vector<std::vector<int>> WatchAll(CPlaybackDlg& d, const std::vector<int>& panes,
                                         const std::function<bool(int, int)>& done,
                                         int timeout_ms = 15000) {
    std::vector<std::vector<int>> seen(panes.size());
    std::vector<bool> finished(panes.size(), false);
    uitest::ProcessEventsUntil(
        [&] {
          const auto pixels = uitest::GrabWindow(d.PlayWindow().m_hWnd);
          for (std::size_t i = 0; i < panes.size(); ++i) {
            if (finished[i]) continue;
            const auto n = NumberIn(d, pixels, panes[i]);
            if (n && (seen[i].empty() || seen[i].back() != *n)) seen[i].push_back(*n);
            finished[i] = n && done(panes[i], *n);
          }
          return std::all_of(finished.begin(), finished.end(), [](bool f) { return f; });
        },
        timeout_ms);
    return seen;
  }

  // Types the time into the time picker and presses Jump.
  void JumpTo(CPlaybackDlg& d, const std::string& typed) {
    const HWND picker = d.TimePicker().m_hWnd;
    uitest::Click(picker, 4, 11);
    uitest::TypeText(picker, typed);
    uitest::ProcessEventsUntilIdle();
    ClickButton(d, res::kJump);
  }

  void ClickButton(CPlaybackDlg& d, UINT id) {
    CWnd* button = d.GetDlgItem(static_cast<int>(id));
    CRect r;
    button->GetClientRect(&r);
    uitest::Click(button->m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
    uitest::ProcessEventsUntilIdle();
  }

  bool WaitFileRequest(const sim::SimRecorder& recorder, const std::string& path) {
    return uitest::ProcessEventsUntil(
        [&] {
          for (const auto& r : recorder.FileRequests()) {
            if (r.text == path) return true;
          }
          return false;
        },
        20000);
  }

  uitest::UiTestScope ui_;
  std::unique_ptr<sim::SimRecorder> recorder_;
  std::unique_ptr<CPlaybackDlg> dialog_;
};

TEST_F(PlaybackWindowTest, CommandLineLoginListsTheChannelsAndMarksTheRecordingDays) {
  CPlaybackDlg& d = LoggedIn();
  EXPECT_EQ(d.Login().ip, "127.0.0.1");
  CTreeListItem* server = d.Timeline().GetRootItem();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->GetText(0), "127.0.0.1");
  const auto items = ChannelItems(d);
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kChannels));
  for (CTreeListItem* item : items) EXPECT_EQ(item->GetCheck(), 0);
  const auto now = platform::win::GetLocalTime();
  EXPECT_EQ(d.Calendar().Mask(), (1u << (now.day - 1)) | (now.day == 1 ? 2u : 1u));
  EXPECT_TRUE(uitest::MessageBoxes().empty());
}

TEST_F(PlaybackWindowTest, WrongPasswordIsReportedAndNothingIsListed) {
  CPlaybackDlg& d = Open(Record("wrong"));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !uitest::MessageBoxes().empty(); }, 15000));
  EXPECT_EQ(uitest::MessageBoxes().front().text, "验证用户名密码失败！");
  EXPECT_FALSE(d.LoggedIn());
  EXPECT_EQ(d.Timeline().GetRootItem(), nullptr);
}

TEST_F(PlaybackWindowTest, PasswordsLongerThanTheProtocolCarriesAreNotSent) {
  CPlaybackDlg& d = Open(Record("0123456789abc"));
  uitest::ProcessEventsUntilIdle();
  ASSERT_FALSE(uitest::MessageBoxes().empty());
  EXPECT_NE(uitest::MessageBoxes().front().text.find("12"), std::string::npos);
  EXPECT_FALSE(d.LoggedIn());
  EXPECT_TRUE(recorder_->Requests().empty());
}

TEST_F(PlaybackWindowTest, FourChannelsPlayInOrderAndTheCursorFollows) {
  CPlaybackDlg& d = LoggedIn();
  d.SetSplit(2);
  const auto items = ChannelItems(d);
  for (CTreeListItem* item : items) Tick(d, item);
  for (int pane = 0; pane < kChannels; ++pane) {
    ASSERT_TRUE(d.PaneUsed(pane));
    EXPECT_EQ(items[pane]->GetCheck(), 1);
  }
  const std::vector<int> panes{0, 1, 2, 3};
  const auto played = WatchAll(d, panes, [](int pane, int n) { return n >= pane * 1000 + 40; });
  for (int pane = 0; pane < kChannels; ++pane) {
    const auto& seen = played[static_cast<std::size_t>(pane)];
    ASSERT_FALSE(seen.empty()) << pane;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << testing::PrintToString(seen);
    EXPECT_GE(seen.front(), pane * 1000);
    EXPECT_LT(seen.back(), pane * 1000 + 200);
  }
  ASSERT_TRUE(uitest::ProcessEventsUntil(
      [&] { return d.Timeline().PlayCursorSecond() >= kA; }, 5000));
  // The README's picture of the program is this window at this moment.
  if (const char* picture = std::getenv("REWINDRA_SCREENSHOT")) {
    EXPECT_TRUE(uitest::GrabWindow(d.m_hWnd).SavePng(picture));
  }
  EXPECT_LE(d.Timeline().PlayCursorSecond(), kB + 3);
  EXPECT_GE(d.MasterSecond(), kA);
  // A's end chains to B without a gap, in every pane, and A is not played again.
  const auto followed =
      WatchAll(d, panes, [](int pane, int n) { return n >= pane * 1000 + 120; });
  for (int pane = 0; pane < kChannels; ++pane) {
    const auto& seen = followed[static_cast<std::size_t>(pane)];
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back(), pane * 1000 + 120) << testing::PrintToString(seen);
    EXPECT_LT(seen.back(), pane * 1000 + 200) << testing::PrintToString(seen);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << testing::PrintToString(seen);
  }
  // Unticking closes the channel and frees its pane.
  Tick(d, items[1]);
  EXPECT_FALSE(d.PaneUsed(1));
  EXPECT_EQ(d.Client(1), nullptr);
}

TEST_F(PlaybackWindowTest, ATimeLineClickSeeksAndAClickOnNothingDoesNot) {
  CPlaybackDlg& d = LoggedIn();
  const auto items = ChannelItems(d);
  Tick(d, items[0]);
  Tick(d, items[2]);
  Watch(d, 0, [](int n) { return n >= 10; });
  const CRect row = d.Timeline().ItemRect(items[0]);
  // Nothing is recorded at 10:00: nothing changes.
  uitest::Click(d.Timeline().m_hWnd, d.Timeline().XOfSecond(10 * 3600), row.CenterPoint().y);
  uitest::ProcessEventsUntilIdle();
  EXPECT_NE(d.MasterSecond(), 10 * 3600);
  const int x = d.Timeline().XOfSecond(kC + 1);
  uitest::Click(d.Timeline().m_hWnd, x, row.CenterPoint().y);
  const int seen = Reaches(d, 0, 200);
  EXPECT_GE(seen, 200);
  EXPECT_LT(seen, 275);
  const int other = Reaches(d, 1, 2200);
  EXPECT_GE(other, 2200);
}

// The time picker holds a time of day whatever is typed, and Jump goes to the time typed.
TEST_F(PlaybackWindowTest, TheTimePickerTakesATypedTimeOfDayAndJumpGoesThere) {
  CPlaybackDlg& d = LoggedIn();
  Tick(d, ChannelItems(d)[0]);
  Watch(d, 0, [](int n) { return n >= 10; });
  const HWND picker = d.TimePicker().m_hWnd;
  uitest::Click(picker, 4, 11);
  uitest::TypeText(picker, "0100:00:00");
  uitest::ProcessEventsUntilIdle();
  EXPECT_EQ(d.TimePicker().GetWindowText(), "01:00:00");
  uitest::Click(picker, 4, 11);
  uitest::TypeText(picker, "120001");
  uitest::ProcessEventsUntilIdle();
  EXPECT_EQ(d.TimePicker().GetWindowText(), "12:00:01");
  ClickButton(d, res::kJump);
  const int seen = Reaches(d, 0, 200);
  EXPECT_GE(seen, 200);
  EXPECT_LT(seen, 275);
}

TEST_F(PlaybackWindowTest, PauseOneFrameAndSpeeds) {
  CPlaybackDlg& d = LoggedIn();
  Tick(d, ChannelItems(d)[0]);
  Watch(d, 0, [](int n) { return n >= 5; });
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kPlayPause, BN_CLICKED));
  EXPECT_EQ(d.PlayState(), 1);
  uitest::ProcessEventsUntil([] { return false; }, 300);
  const auto paused = Shown(d, 0);
  ASSERT_TRUE(paused);
  uitest::ProcessEventsUntil([] { return false; }, 500);
  EXPECT_EQ(Shown(d, 0), paused) << "a paused pane stays";
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kFrame, BN_CLICKED));
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return Shown(d, 0) != paused; }, 3000));
  uitest::ProcessEventsUntil([] { return false; }, 300);
  EXPECT_EQ(Shown(d, 0), *paused + 1) << "one frame, then still";
  EXPECT_EQ(d.SpeedLabelText(), "1X");
  struct Step {
    UINT button;
    int speed;
    const char* label;
  } steps[] = {{res::kSlow, 2, "1/2X"}, {res::kSlow, 4, "1/4X"}, {res::kFast, 8, "8X"},
               {res::kFast, 1, "1X"},   {res::kFast, 2, "2X"}};
  for (const Step& s : steps) {
    d.SendMessage(WM_COMMAND, MAKEWPARAM(s.button, BN_CLICKED));
    EXPECT_EQ(d.Speed(), s.speed);
    EXPECT_EQ(d.SpeedLabelText(), s.label);
    EXPECT_EQ(d.Client(0)->GetSpeed(), s.speed);
  }
}

// Channels with gaps at 14:00:00: channels 0 and 1 record from then on for 3 s, channel 2 from
// 14:00:05 and channel 3 from 14:00:06 (pictures c*1000 + 0..74).
constexpr int kGaps = 14 * 3600;

sim::SimRecorderOptions Gaps() {
  sim::SimRecorderOptions o = Recordings();
  const std::string day = Today();
  const int starts[kChannels] = {kGaps, kGaps, kGaps + 5, kGaps + 6};
  for (int c = 0; c < kChannels; ++c) {
    const int t = starts[c];
    o.lists[day][c] = sim::SimListRecord(t / 3600, t / 60 % 60, t % 60, 3, false);
    o.files[sim::SimDvfPath('C', day, c, t / 3600, t / 60 % 60, t % 60)] =
        sim::SimClipRecording(day, t / 3600, t / 60 % 60, t % 60, 75, c * 1000);
  }
  return o;
}

// Pause and play touch only the panes that play: the panes between segments open theirs when
// it is due, the first at once when the others have ended, the next when the time reaches it.
TEST_F(PlaybackWindowTest, PanesBetweenSegmentsOpenTheirsAfterPauseAndPlay) {
  sim::SimRecorder gaps(Gaps());
  ASSERT_NO_FATAL_FAILURE(LogInSplit(gaps));
  CPlaybackDlg& d = *dialog_;
  for (CTreeListItem* item : ChannelItems(d)) Tick(d, item);
  JumpTo(d, "140000");
  ASSERT_FALSE(Watch(d, 0, [](int n) { return n >= 0 && n < 75; }).empty());
  ClickButton(d, res::kPlayPause);
  EXPECT_EQ(d.PlayState(), 1);
  ClickButton(d, res::kPlayPause);
  EXPECT_EQ(d.PlayState(), 2);
  const std::string day = Today();
  EXPECT_TRUE(WaitFileRequest(gaps, sim::SimDvfPath('C', day, 2, 14, 0, 5)));
  const int second = Reaches(d, 2, 2000);
  EXPECT_GE(second, 2000);
  EXPECT_TRUE(WaitFileRequest(gaps, sim::SimDvfPath('C', day, 3, 14, 0, 6)));
  const int third = Reaches(d, 3, 3000);
  EXPECT_GE(third, 3000);
}

// Told to close while a day change's list request waits on a recorder that never answers it,
// the window cancels the fetch and ends at once.
TEST_F(PlaybackWindowTest, ClosingWhileADayChangeFetchesItsListsCancelsItAndEndsAtOnce) {
  CPlaybackDlg& d = LoggedIn();
  const auto list_requests = [&] {
    const auto requests = recorder_->Requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.command == 200; });
  };
  const auto before = list_requests();
  recorder_->LeaveListRequestsUnanswered();
  std::chrono::steady_clock::time_point closing;
  uitest::DriveModal(res::kWaitDialog, [&](CDialog&) {
    ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return list_requests() > before; }, 15000));
    // As the program told to end closes its window.
    closing = std::chrono::steady_clock::now();
    d.CloseWindow();
  });
  const auto now = platform::win::GetLocalTime();
  const CPoint p = d.Calendar().DayCell(now.day == 1 ? 2 : 1).CenterPoint();
  uitest::Click(d.Calendar().m_hWnd, p.x, p.y);
  uitest::ProcessEventsUntilIdle();
  ASSERT_NE(closing, std::chrono::steady_clock::time_point{}) << "no day change began";
  dialog_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 2000ms * SUITE_TIME_SCALE);
  EXPECT_TRUE(uitest::ModalsLeftOpen().empty()) << "the wait dialog stayed after the close";
}

// A day chosen while paused starts playing: its first segment shows without a press of play.
TEST_F(PlaybackWindowTest, ADayChosenWhilePausedPlays) {
  CPlaybackDlg& d = LoggedIn();
  Tick(d, ChannelItems(d)[0]);
  Watch(d, 0, [](int n) { return n >= 5; });
  ClickButton(d, res::kPlayPause);
  ASSERT_EQ(d.PlayState(), 1);
  const auto now = platform::win::GetLocalTime();
  const CPoint p = d.Calendar().DayCell(now.day == 1 ? 2 : 1).CenterPoint();
  uitest::Click(d.Calendar().m_hWnd, p.x, p.y);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.Day() == OtherDay() && !d.Busy(); }, 15000));
  EXPECT_EQ(d.PlayState(), 2);
  const int seen = Reaches(d, 0, 210);
  EXPECT_GE(seen, 210);
}

// The time tip follows the mouse on the time bar and goes when the mouse leaves it.
TEST_F(PlaybackWindowTest, TheTimeTipShowsOnTheTimeBarAndGoesWhenTheMouseLeaves) {
  CPlaybackDlg& d = LoggedIn();
  const HWND line = d.Timeline().m_hWnd;
  const int y = d.Timeline().ItemRect(ChannelItems(d)[0]).CenterPoint().y;
  const HWND tip = d.TimeTip().m_hWnd;
  const struct {
    const char* what;
    HWND window;
    int x;
    bool shown;
  } steps[] = {
      {"on the bar", line, d.Timeline().XOfSecond(kC), true},
      {"on the names", line, 20, false},
      {"back on the bar", line, d.Timeline().XOfSecond(kA), true},
      {"out of the time line", d.PlayWindow().m_hWnd, 30, false},
  };
  for (const auto& step : steps) {
    uitest::MouseMove(step.window, step.x, step.window == line ? y : 30);
    uitest::ProcessEventsUntilIdle();
    EXPECT_EQ(IsWindowVisible(tip) != FALSE, step.shown) << step.what;
  }
  EXPECT_EQ(d.TimeTip().Text(), "08:00:00");
}

TEST_F(PlaybackWindowTest, AnotherDayOnTheCalendarReloadsTheLists) {
  CPlaybackDlg& d = LoggedIn();
  const auto items = ChannelItems(d);
  Tick(d, items[3]);
  const auto now = platform::win::GetLocalTime();
  const int other = now.day == 1 ? 2 : 1;
  const CPoint p = d.Calendar().DayCell(other).CenterPoint();
  uitest::Click(d.Calendar().m_hWnd, p.x, p.y);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.Day() == OtherDay() && !d.Busy(); }, 15000));
  bool asked = false;
  for (const auto& r : recorder_->Requests()) asked = asked || r.text == OtherDay();
  EXPECT_TRUE(asked);
  // The pane follows the new day: the next timer pass starts it at the noon segment.
  const int seen = Reaches(d, 0, 3200);
  EXPECT_GE(seen, 3200);
  EXPECT_TRUE(uitest::ProcessEventsUntil(
      [&] { return d.Timeline().PlayCursorSecond() >= kC; }, 5000));
}

TEST_F(PlaybackWindowTest, ALanguagePickedAtLoginChangesTheTooltips) {
  CPlaybackDlg& d = Open(tools::LoginRecord{});
  EXPECT_EQ(d.ToolTipOf(res::kPlayPause), "Play");
  const int port = recorder_->port();
  uitest::DriveModal(res::kLoginDialog, [port](CDialog& login) {
    uitest::ChooseComboItem(login.GetDlgItem(res::kLanguageList)->m_hWnd, kPortugueseIndex);
    login.SetDlgItemText(res::kAddressEdit, "127.0.0.1");
    login.SetDlgItemText(res::kPortEdit, std::to_string(port));
    login.SetDlgItemText(res::kPasswordEdit, "pw");
    login.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
  });
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kLogin, BN_CLICKED));
  EXPECT_EQ(d.ToolTipOf(res::kPlayPause), "Reproduzir");
  EXPECT_EQ(d.ToolTipOf(res::kFast), "Avançar");
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.LoggedIn(); }, 15000));
}

TEST_F(PlaybackWindowTest, SnapshotToBmpAndPrintToPdf) {
  CPlaybackDlg& d = LoggedIn();
  Tick(d, ChannelItems(d)[0]);
  Watch(d, 0, [](int n) { return n >= 5; });
  const auto bmp = folder() / "shot.bmp";
  const auto pdf = folder() / "shot.pdf";
  uitest::AnswerFileDialog(bmp.string());
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kPhoto, BN_CLICKED));
  uitest::AnswerPrintDialog(true, pdf.string());
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kPrint, BN_CLICKED));
  ASSERT_TRUE(std::filesystem::exists(bmp));
  std::ifstream in(bmp, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 54u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  // A bottom-up 24-bit picture of the clip: its number reads back.
  const int width = bytes[18] | bytes[19] << 8;
  const int height = bytes[22] | bytes[23] << 8;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const auto n = test_media::ReadFrameNumberRgb(bytes.data() + 54 + stride * (height - 1), width,
                                                height, -static_cast<std::ptrdiff_t>(stride), 3);
  ASSERT_TRUE(n);
  EXPECT_LT(*n, 200);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  EXPECT_GT(std::filesystem::file_size(pdf), 100u);
}

// Six channels: the fixture's four, channel 4 with one second at 08:00:00 and nothing after it,
// channel 5 without recordings.
sim::SimRecorderOptions SixChannels() {
  sim::SimRecorderOptions o = Recordings();
  o.channels = 6;
  const std::string day = Today();
  o.lists[day][4] = sim::SimListRecord(8, 0, 0, 1, false);
  o.files[sim::SimDvfPath('C', day, 4, 8, 0, 0)] = sim::SimClipRecording(day, 8, 0, 0, 25, 4000);
  return o;
}

// The boxes of the time line show what is open: a channel opens into any free pane of the 64
// (here beyond the 2 x 2 shown), an open refused leaves its box unticked, and closing counts
// only channels that were open.
TEST_F(PlaybackWindowTest, TimeLineBoxesFollowWhatIsOpen) {
  sim::SimRecorder six(SixChannels());
  ASSERT_NO_FATAL_FAILURE(LogInSplit(six));
  CPlaybackDlg& d = *dialog_;
  const auto items = ChannelItems(d);
  ASSERT_EQ(items.size(), 6u);

  // Channel 0 last, into pane 5: beyond the four panes shown.
  for (const int channel : {4, 5, 1, 2, 3, 0}) Tick(d, items[static_cast<std::size_t>(channel)]);
  EXPECT_TRUE(uitest::MessageBoxes().empty());
  EXPECT_EQ(d.OpenChannels(), 6);
  for (int pane = 0; pane < 6; ++pane) {
    EXPECT_TRUE(d.PaneUsed(pane)) << pane;
    EXPECT_EQ(items[static_cast<std::size_t>(pane)]->GetCheck(), 1) << pane;
  }
  ASSERT_NE(d.Client(5), nullptr);
  EXPECT_EQ(d.Client(5)->GetChannel(), 0);
  // Shown in a larger split, the hidden pane plays.
  d.SetSplit(3);
  EXPECT_TRUE(uitest::ProcessEventsUntil([&] { return Shown(d, 5).has_value(); }, 15000));

  Tick(d, items[5]);
  EXPECT_EQ(items[5]->GetCheck(), 0);
  EXPECT_FALSE(d.PaneUsed(1));
  EXPECT_EQ(d.OpenChannels(), 5);
  // A channel without a client has nothing to close and changes no count.
  d.CloseChannel("127.0.0.1", six.port(), 5);
  EXPECT_EQ(d.OpenChannels(), 5);

  // Busy with a day change: the click opens nothing and the box stays as it was.
  const auto now = platform::win::GetLocalTime();
  const CPoint day = d.Calendar().DayCell(now.day == 1 ? 2 : 1).CenterPoint();
  uitest::Click(d.Calendar().m_hWnd, day.x, day.y);
  ASSERT_TRUE(d.Busy());
  const CPoint box = d.Timeline().CheckBoxRect(items[5]).CenterPoint();
  uitest::Click(d.Timeline().m_hWnd, box.x, box.y);
  EXPECT_EQ(items[5]->GetCheck(), 0);
  EXPECT_FALSE(d.PaneUsed(1));
  EXPECT_EQ(d.OpenChannels(), 5);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return !d.Busy(); }, 15000));
  EXPECT_EQ(items[5]->GetCheck(), 0);
}

// A pane whose segment ended with nothing after it is cleared while the others play on.
TEST_F(PlaybackWindowTest, APaneWhoseSegmentEndedWithoutASuccessorIsCleared) {
  sim::SimRecorder six(SixChannels());
  ASSERT_NO_FATAL_FAILURE(LogInSplit(six));
  CPlaybackDlg& d = *dialog_;
  const auto items = ChannelItems(d);
  Tick(d, items[0]);
  Tick(d, items[4]);
  ASSERT_TRUE(d.PaneUsed(1));
  const int short_one = Reaches(d, 1, 4010);
  EXPECT_GE(short_one, 4010);
  // Pane 0 goes on into its second segment, two seconds after pane 1's has ended.
  const int long_one = Reaches(d, 0, 110);
  ASSERT_GE(long_one, 110);
  uitest::ProcessEventsUntilIdle();
  EXPECT_FALSE(Shown(d, 1).has_value()) << "pane 1 still shows " << *Shown(d, 1);
  const auto r = d.Renderer()->PaneRect(1);
  const auto pixels = uitest::GrabWindow(d.PlayWindow().m_hWnd);
  EXPECT_EQ(pixels.At((r.left + r.right) / 2, (r.top + r.bottom) / 2), RGB(10, 10, 10));
}

TEST_F(PlaybackWindowTest, SplitChangesAndASecondOpenOfAChannel) {
  CPlaybackDlg& d = LoggedIn();
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kCmdSplitFirst, 0));  // 2 x 2
  EXPECT_EQ(d.Split(), 2);
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kCmdSplitFirst, 0));
  EXPECT_EQ(d.Split(), 2);
  const auto items = ChannelItems(d);
  for (CTreeListItem* item : items) Tick(d, item);
  EXPECT_TRUE(uitest::MessageBoxes().empty());
  d.SetSplit(3);
  d.CloseChannel("127.0.0.1", recorder_->port(), 3);
  d.SetSplit(2);
  EXPECT_TRUE(d.OpenChannel("127.0.0.1", recorder_->port(), 3, "CH 04"));
  // An open channel is not opened a second time (its client and pane stay).
  EXPECT_FALSE(d.OpenChannel("127.0.0.1", recorder_->port(), 3, "CH 04"));
  EXPECT_EQ(d.OpenChannels(), kChannels);
  EXPECT_TRUE(uitest::MessageBoxes().empty());
}

// Nine channels of two seconds at 08:00:00 in 3840 x 2160, with sound after every picture, on
// both days: pictures 0.. today, 5000.. on the other day.
sim::SimRecorderOptions NineChannelsWithSound() {
  sim::SimRecorderOptions o = Recordings();
  o.channels = 9;
  o.lists.clear();
  o.files.clear();
  for (const auto& [day, first] : {std::pair{Today(), 0}, std::pair{OtherDay(), 5000}}) {
    sim::SimClipSpec spec;
    spec.frames = 50;
    spec.width = 3840;
    spec.height = 2160;
    spec.first_number = first;
    spec.sound_every = 1;
    spec.mu_law = true;
    const sim::SimRecording recording = sim::SimClipRecording(day, 8, 0, 0, spec);
    for (int c = 0; c < 9; ++c) {
      o.lists[day][c] = sim::SimListRecord(8, 0, 0, spec.frames / 25, false);
      o.files[sim::SimDvfPath('C', day, c, 8, 0, 0)] = recording;
    }
  }
  return o;
}

// Full screen, split changes, a day change and the close, while nine channels play at 8x with
// sound and pictures arrive as fast as they are drawn: each replaces or frees what the play
// threads draw or play into (the renderer, its panes, the sound outputs) while the threads are
// at it. Large pictures keep every thread long in each picture it draws, so that most toggles
// find threads drawing. Under ASan, a picture drawn into a freed renderer ends the run.
TEST_F(PlaybackWindowTest, FullScreenSplitDayAndCloseWhileNineChannelsPlayFast) {
  sim::SimRecorder nine(NineChannelsWithSound());
  ASSERT_NO_FATAL_FAILURE(LogInSplit(nine));
  CPlaybackDlg& d = *dialog_;
  const auto split = [&](int n) {
    d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kCmdSplitFirst + n - 2, 0));
  };
  split(3);
  const auto items = ChannelItems(d);
  ASSERT_EQ(items.size(), 9u);
  // The rows below the time line's height are scrolled to with the wheel, which turns what has
  // the focus.
  d.Timeline().SetFocus();
  for (CTreeListItem* item : items) {
    for (int turn = 0; turn < 10 && d.Timeline().ItemRect(item).IsRectEmpty(); ++turn) {
      uitest::Wheel(d.Timeline().m_hWnd, 40, 40, -120);
      uitest::ProcessEventsUntilIdle();
    }
    ASSERT_FALSE(d.Timeline().ItemRect(item).IsRectEmpty());
    Tick(d, item);
  }
  ASSERT_EQ(d.OpenChannels(), 9);
  d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kCmdListen, 0));
  ASSERT_EQ(d.AudioPane(), 0);
  for (int i = 0; i < 3; ++i) ClickButton(d, res::kFast);
  ASSERT_EQ(d.SpeedLabelText(), "8X");
  const std::vector<int> panes{0, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto all_play = [&](int from) {
    const auto seen = WatchAll(d, panes, [from](int, int n) { return n >= from + 10; });
    for (std::size_t i = 0; i < seen.size(); ++i) {
      ASSERT_FALSE(seen[i].empty()) << "pane " << i;
      EXPECT_GE(seen[i].back(), from + 10) << "pane " << i;
    }
  };
  ASSERT_NO_FATAL_FAILURE(all_play(0));
  const auto playing = [&] {
    for (int pane = 0; pane < 9; ++pane) {
      if (d.Client(pane) != nullptr && d.Client(pane)->GetPlayState() != 0) return true;
    }
    return false;
  };
  // A click on the time line at the recording's start plays it again from there.
  const auto replay = [&] {
    const CRect row = d.Timeline().ItemRect(items[8]);
    uitest::Click(d.Timeline().m_hWnd, d.Timeline().XOfSecond(kA), row.CenterPoint().y);
    uitest::ProcessEventsUntilIdle();
  };
  // Each toggle makes a new renderer for the window's new size; every fifth round the split
  // changes the panes' surfaces too. The recording is played again whenever it has ended.
  const auto toggles = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      if (!d.FullScreen() && !playing()) replay();
      d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kCmdFullScreen, 0));
      uitest::ProcessEventsUntilIdle();
      if (round % 5 == 4) split(d.Split() == 3 ? 4 : 3);
    }
    split(3);
    if (d.FullScreen()) d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kCmdFullScreen, 0));
    uitest::ProcessEventsUntilIdle();
  };
  toggles(30);
  // The panes play on in the renderer the last toggle made.
  replay();
  ASSERT_NO_FATAL_FAILURE(all_play(0));

  const auto now = platform::win::GetLocalTime();
  const CPoint p = d.Calendar().DayCell(now.day == 1 ? 2 : 1).CenterPoint();
  uitest::Click(d.Calendar().m_hWnd, p.x, p.y);
  ASSERT_TRUE(uitest::ProcessEventsUntil([&] { return d.Day() == OtherDay() && !d.Busy(); }, 15000));
  ASSERT_NO_FATAL_FAILURE(all_play(5000));
  toggles(15);
  // Closed while the pictures and the sound still arrive.
  if (!playing()) replay();
  dialog_.reset();
}

TEST_F(PlaybackWindowTest, EmptyPanesKeepTheViewAndGreyListen) {
  CPlaybackDlg& d = LoggedIn();
  Tick(d, ChannelItems(d)[0]);
  const HWND video = d.PlayWindow().m_hWnd;
  const CPoint empty = d.PaneRect(5).CenterPoint();
  uitest::DoubleClick(video, empty.x, empty.y);
  uitest::ProcessEventsUntilIdle();
  EXPECT_FALSE(d.SinglePane());
  uitest::RightClick(video, empty.x, empty.y);
  uitest::ProcessEventsUntilIdle();
  ASSERT_FALSE(uitest::PopupMenus().empty());
  const auto* listen = uitest::PopupMenus().back().Find(res::kCmdListen);
  ASSERT_NE(listen, nullptr);
  EXPECT_FALSE(listen->enabled);
  const CPoint used = d.PaneRect(0).CenterPoint();
  uitest::ChoosePopupItem(res::kCmdListen);
  uitest::RightClick(video, used.x, used.y);
  uitest::ProcessEventsUntilIdle();
  EXPECT_TRUE(uitest::PopupMenus().back().Find(res::kCmdListen)->enabled);
  EXPECT_EQ(d.AudioPane(), 0);
  uitest::DoubleClick(video, used.x, used.y);
  uitest::ProcessEventsUntilIdle();
  EXPECT_TRUE(d.SinglePane());
}

TEST_F(PlaybackWindowTest, BackupProgramGetsTheLoginWithThePasswordOutsideItsArguments) {
  std::filesystem::create_symlink(testing_support::ArgRecorderProgram(), folder() / "Stowbox");
  for (const bool logged_in : {false, true}) {
    const auto out = folder() / (logged_in ? "with-login" : "without-login");
    testing_support::AimArgRecorder(out, common::kPasswordVariable);
    CPlaybackDlg& d = logged_in ? LoggedIn() : Open(tools::LoginRecord{});
    d.SendMessage(WM_COMMAND, MAKEWPARAM(res::kBackup, BN_CLICKED));
    const auto record = testing_support::WaitForArgRecord(out, 10s);
    ASSERT_TRUE(record);
    if (logged_in) {
      EXPECT_EQ(record->arguments, (std::vector<std::string>{"-c", "1", "127.0.0.1",
                                                             std::to_string(recorder_->port()),
                                                             "admin"}));
      EXPECT_EQ(record->environment.at(common::kPasswordVariable), "pw");
    } else {
      EXPECT_TRUE(record->arguments.empty());
    }
    EXPECT_EQ(std::filesystem::path(record->working_folder), folder());
  }
}

TEST_F(PlaybackWindowTest, BackupButtonSaysWhenStowboxIsMissing) {
  CPlaybackDlg& d = LoggedIn();
  EXPECT_FALSE(d.StartBackupProgram());
  ASSERT_FALSE(uitest::MessageBoxes().empty());
  EXPECT_NE(uitest::MessageBoxes().back().text.find("Stowbox"), std::string::npos);
}

using SecondStart = testing_support::ProgramFolderTest;

TEST_F(SecondStart, RaisesTheRunningCopyAndEnds) {
  platform::win::SingleInstanceLock first(folder(), "REWINDRA");
  ASSERT_EQ(first.state(), platform::win::SingleInstanceLock::State::kOwned);
  std::atomic<int> raised{0};
  tools::InstanceLink link(folder(), "rewindra", [&] { ++raised; });
  ASSERT_TRUE(link.listening());
  platform::shell::ProgramStart start;
  start.program = REWINDRA_PROGRAM;
  start.environment = {{"SUITE_PROGRAM_FOLDER", folder().string()}};
  EXPECT_EQ(platform::shell::RunProgram(start, 20s), 0);
  EXPECT_EQ(raised.load(), 1);
}

// The processes running the program at `exe` whose arguments hold `needle`.
std::vector<int> ProcessesOf(const std::filesystem::path& exe, const std::string& needle) {
  std::vector<int> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto target = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || target != exe) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<std::string> ArgumentsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

TEST_F(PlaybackWindowTest, CentersPlaybackCommandStartsTheProgramWithThePasswordOutsideItsArguments) {
  const auto exe = std::filesystem::canonical(REWINDRA_PROGRAM);
  std::filesystem::create_directories(folder() / "playback");
  std::filesystem::create_symlink(exe, folder() / "playback" / "Rewindra");
  engine::protocol::DeviceRecord record;
  record.device_type = engine::protocol::kDeviceTypeDvr;
  engine::protocol::SetText(record.address, "127.0.0.1");
  record.port = recorder_->port();
  engine::protocol::SetText(record.user, "admin");
  engine::protocol::SetText(record.password, "pw");
  ASSERT_TRUE(center::StartPlayback(record));
  const std::string port = std::to_string(recorder_->port());
  std::vector<int> pids;
  ASSERT_TRUE(uitest::ProcessEventsUntil(
      [&] { return !(pids = ProcessesOf(exe, port)).empty(); }, 10000));
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(ArgumentsOf(pids[0]),
            (std::vector<std::string>{(folder() / "playback" / "Rewindra").string(), "-c", "1",
                                      "127.0.0.1", port, "admin"}));
  // The program logs in with the password it was handed: the recorder accepts it.
  const bool accepted =
      uitest::ProcessEventsUntil([&] { return recorder_->AcceptedLogins() > 0; }, 15000);
  ::kill(pids[0], SIGTERM);
  uitest::ProcessEventsUntil([&] { return ProcessesOf(exe, port).empty(); }, 10000);
  EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace playback
