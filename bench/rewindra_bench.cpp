// Rewindra's real main window (offscreen platform) playing 16 channels of 704x576 H.264 at
// 25 fps from a simulated recorder (its own process, so its sending is not counted), its window
// thread running a real event loop (asleep between events): CPU per played frame of the whole
// process, against the same number of plain threads decoding the same recording and drawing it
// to the pane's size (bench/support/concurrent_reference). Both sides run in four rounds of the
// same length, the reference's two before any pane plays and two after the panes have closed,
// the panes' four back to back; every round is printed and each side's least counts (the
// machine's speed changes for seconds at a time, so a slow spell then weighs on neither side
// alone). Then the window thread's share of a core, Qt's thread pool's wake-ups per frame and
// every thread group's figures over the panes' rounds; then the largest difference between the
// panes' play times after the measured span (target below 100 ms).
//
// Usage: bench_rewindra [seconds measured, default 60]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QTimer>

#include "bench/support/concurrent_reference.h"
#include "bench/support/thread_usage.h"
#include "engine/protocol/frame_header.h"
#include "platform/net/outbound_policy.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/local_time.h"
#include "platform/win/module_path.h"
#include "testing/sim/recorder/sim_recorder.h"
#include "tools/playback/playback_dlg.h"
#include "tools/playback/playback_resources.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

namespace uitest = platform::ui::test;
constexpr int kChannels = 16;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kWarmUpMs = 3000;
constexpr int kRounds = 4;

std::string Today() {
  const auto now = platform::win::GetLocalTime();
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", now.year, now.month, now.day);
  return text;
}

// The recorder runs in a child process until the parent closes the pipe; its port comes back
// through a second pipe.
struct Recorder {
  pid_t pid = -1;
  int keep_alive = -1;
  int port = 0;
};

Recorder StartRecorder(const sim::SimRecording& recording, int seconds) {
  int alive[2], report[2];
  if (::pipe(alive) != 0 || ::pipe(report) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(alive[1]);
    ::close(report[0]);
    sim::SimRecorderOptions o;
    o.password = "bench";
    o.channels = kChannels;
    const std::string day = Today();
    for (int c = 0; c < kChannels; ++c) {
      o.lists[day][c] = sim::SimListRecord(8, 0, 0, seconds, false);
      o.files[sim::SimDvfPath('C', day, c, 8, 0, 0)] = recording;
    }
    sim::SimRecorder recorder(o);
    const int port = recorder.listening() ? recorder.port() : 0;
    (void)!::write(report[1], &port, sizeof port);
    char byte;
    while (::read(alive[0], &byte, 1) > 0) {
    }
    std::_Exit(0);
  }
  ::close(alive[0]);
  ::close(report[1]);
  Recorder r;
  r.pid = pid;
  r.keep_alive = alive[1];
  if (::read(report[0], &r.port, sizeof r.port) != sizeof r.port) r.port = 0;
  ::close(report[0]);
  return r;
}

long long PlayMillis(CFileStreamClientInterface& client) {
  _DATETIME t{};
  client.GetPlayTime(&t);
  const auto d = engine::protocol::UnpackDateTime(t.dwTime);
  return ((d.hour * 60LL + d.minute) * 60 + d.second) * 1000 + t.wMilliSec;
}

// The window thread's event loop as the program runs it: asleep until an event comes.
void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The window thread (the process's first thread) in share of one core, and Qt's pooled
// threads' wake-ups per played frame (a pool woken per picture costs a switch each time).
void PrintWindowAndPool(const std::map<int, bench::ThreadFigures>& before,
                        const std::map<int, bench::ThreadFigures>& after, double frames,
                        double wall) {
  const auto window_before = before.find(::getpid());
  const auto window_after = after.find(::getpid());
  if (window_before != before.end() && window_after != after.end() && wall > 0) {
    const double cpu = window_after->second.cpu_seconds - window_before->second.cpu_seconds;
    std::printf("window thread: %.1f%% of one core, %.3f ms per played frame (target below 10%%)\n",
                100.0 * cpu / wall, frames > 0 ? cpu * 1e3 / frames : 0.0);
  }
  long pool_wakes = 0;
  for (const auto& group : bench::GroupByName(before, after)) {
    if (group.name.find("pooled") != std::string::npos) pool_wakes += group.total.voluntary_switches;
  }
  std::printf("Qt thread pool: %.2f wake-ups per played frame (target 0)\n",
              frames > 0 ? static_cast<double>(pool_wakes) / frames : 0.0);
}

// The round of [first, last) that cost least per frame. A round that played nothing has no
// cost per frame (its figure reads 0) and never counts as the least while another played.
template <class It>
const bench::PerFrame& Least(It first, It last) {
  const auto cost = [](const bench::PerFrame& r) {
    return r.frames > 0 ? r.cpu_ms : std::numeric_limits<double>::infinity();
  };
  return *std::min_element(first, last,
                           [&](const auto& a, const auto& b) { return cost(a) < cost(b); });
}

std::string CpuList(const std::vector<bench::PerFrame>& rounds) {
  std::string text;
  for (const auto& r : rounds) {
    char one[32];
    std::snprintf(one, sizeof one, "%s%.3f", text.empty() ? "" : ", ", r.cpu_ms);
    text += one;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  av_log_set_level(AV_LOG_QUIET);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SUITE_AUDIO", "null", 0);
  platform::net::OutboundPolicy::AllowLoopbackOnly();

  // The recording lasts past the warm-up and the measured span.
  const int length = seconds + kWarmUpMs / 1000 + 10;
  std::printf("making a %dx%d recording of %d s...\n", kWidth, kHeight, length);
  const sim::SimRecording recording =
      sim::SimClipRecording(Today(), 8, 0, 0, length * 25, 0, 0, kWidth, kHeight);
  Recorder recorder = StartRecorder(recording, length);
  if (recorder.port == 0) {
    std::printf("the simulated recorder did not start\n");
    return 1;
  }

  const auto folder = std::filesystem::temp_directory_path() / ("rewindra-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The day's file lists go to the benchmark's own folder, not the user's.
  ::setenv(platform::win::kProgramFolderVariable, folder.c_str(), 1);
  int result = 0;
  {
    uitest::UiTestScope ui;
    uitest::SetScreenSize(1920, 1080);
    tools::LoginRecord login;
    login.type = 1;
    login.ip = "127.0.0.1";
    login.port = recorder.port;
    login.user = "admin";
    login.password = "bench";
    playback::CPlaybackDlg dialog(tools::ProgramFolders{folder, folder, folder}, login);
    dialog.Create(playback::res::kMainDialog, nullptr);
    dialog.ShowWindow(SW_SHOW);
    if (!uitest::ProcessEventsUntil([&] { return dialog.LoggedIn() && !dialog.Busy(); }, 30000)) {
      std::printf("login failed\n");
      result = 1;
    } else {
      // The reference runs first, while no pane plays, so neither side pays for the other.
      const CRect pane = dialog.PaneRect(0);
      std::vector<std::vector<std::uint8_t>> payloads;
      for (const auto& f : recording.frames) {
        if (!f.audio) payloads.push_back(f.payload);
      }
      bench::ConcurrentOptions options;
      options.channels = kChannels;
      options.picture_width = kWidth;
      options.picture_height = kHeight;
      options.pane_width = pane.Width();
      options.pane_height = pane.Height();
      const int round_seconds = std::max(2, seconds / kRounds);
      options.seconds = round_seconds;
      std::vector<bench::PerFrame> reference;
      for (int r = 0; r < kRounds / 2; ++r) {
        reference.push_back(bench::RunConcurrentDecodeDraw(payloads, options));
      }

      for (int c = 0; c < kChannels; ++c) {
        dialog.OpenChannel("127.0.0.1", recorder.port, c, "CH " + std::to_string(c + 1));
      }
      RunEventLoop(kWarmUpMs);
      const auto play_times = [&] {
        std::vector<long long> at(kChannels);
        for (int p = 0; p < kChannels; ++p) {
          at[p] = dialog.Client(p) ? PlayMillis(*dialog.Client(p)) : 0;
        }
        return at;
      };
      const auto spread = [](const std::vector<long long>& at) {
        return *std::max_element(at.begin(), at.end()) - *std::min_element(at.begin(), at.end());
      };
      std::vector<long long> at = play_times();
      const long long spread_before = spread(at);
      const auto threads0 = bench::ReadThreads();
      const auto wall0 = std::chrono::steady_clock::now();
      std::vector<bench::PerFrame> ours;
      long frames = 0;
      for (int r = 0; r < kRounds; ++r) {
        const bench::Usage u0 = bench::ReadUsage();
        RunEventLoop(round_seconds * 1000);
        const bench::Usage u1 = bench::ReadUsage();
        const std::vector<long long> now = play_times();
        long played = 0;
        for (int p = 0; p < kChannels; ++p) played += static_cast<long>((now[p] - at[p]) / 40);
        at = now;
        frames += played;
        ours.push_back(bench::Divide(u0, u1, played));
      }
      const auto threads1 = bench::ReadThreads();
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      for (int c = 0; c < kChannels; ++c) dialog.CloseChannel("127.0.0.1", recorder.port, c);
      RunEventLoop(1000);
      for (int r = 0; r < kRounds / 2; ++r) {
        reference.push_back(bench::RunConcurrentDecodeDraw(payloads, options));
      }
      const auto halfway = reference.begin() + kRounds / 2;
      bench::WarnOfDrift("reference between before and after the panes (each half's least)",
                         Least(reference.begin(), halfway).cpu_ms,
                         Least(halfway, reference.end()).cpu_ms);

      const bench::PerFrame& ours_least = Least(ours.begin(), ours.end());
      const bench::PerFrame& reference_least = Least(reference.begin(), reference.end());
      std::printf("16 panes, %d rounds of %d s: CPU per played frame %s ms\n", kRounds,
                  round_seconds, CpuList(ours).c_str());
      std::printf("reference decode + draw, two rounds before any pane played and two after the "
                  "panes closed: CPU per frame %s ms\n",
                  CpuList(reference).c_str());
      std::printf("ours, least round: %s\n", bench::FormatPerFrame(ours_least).c_str());
      std::printf("reference, least round: %s\n", bench::FormatPerFrame(reference_least).c_str());
      std::printf("CPU per played frame: ours %.3f ms, reference %.3f ms (each side's least "
                  "round), ratio %.2f (target <= 1.15)\n",
                  ours_least.cpu_ms, reference_least.cpu_ms,
                  reference_least.cpu_ms > 0 ? ours_least.cpu_ms / reference_least.cpu_ms : 0.0);
      if (ours_least.frames <= 0 || reference_least.frames <= 0) {
        std::printf("no ratio: %s played no frame in any round\n",
                    ours_least.frames <= 0 ? "the panes" : "the reference");
        result = 1;
      }
      PrintWindowAndPool(threads0, threads1, static_cast<double>(frames), wall);
      bench::PrintGroups(bench::GroupByName(threads0, threads1), static_cast<double>(frames),
                         "  ");
      std::printf("play cursors %lld ms apart after the warm-up, %lld ms after %d s more (target "
                  "below 100 ms); at the end %s\n",
                  spread_before, spread(at), kRounds * round_seconds, bench::LoadAverage().c_str());
    }
  }
  std::filesystem::remove_all(folder);
  ::close(recorder.keep_alive);
  ::waitpid(recorder.pid, nullptr, 0);
  return result;
}
