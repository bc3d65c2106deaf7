// Many live channels of H.264 at 25 fps from the simulated camera (its own process, so its sending
// costs are not counted), drawn into one offscreen 1920x1080 window: 1, 4, 16 and 64 channels of
// 704x576, and 16 channels of 1920x1080 into 4x4 panes. Each layout runs the client and then the
// concurrent reference (as many plain threads decoding the same clip with libavcodec at 25 fps and
// drawing it with libyuv into the same pane size, see bench/support/concurrent_reference.h) in
// fresh processes of their own, started with posix_spawn of this program, so each one's resident
// memory is its own and not what an earlier layout left in the heap; three times over, each side's
// cheapest round counting (the machine's speed changes for seconds at a time). Printed per layout:
// frames drawn per second, frames missing against 25 fps, per drawn frame the CPU time, voluntary
// and involuntary context switches and minor page faults of the whole process (getrusage), of the
// client and of the reference, the ratio of the two CPU times, both resident memories, and the time
// from the camera's send to the picture's draw (the camera puts its send time in each frame): its
// median and 99th percentile, its median in the first and the last second (a delay that grows shows
// there), and the longest time a channel stayed above two frames. At the end, CPU per frame and
// resident memory of both at every channel count, and the memory each channel past the first adds.
//
// Usage: bench_live_stream [seconds measured per run, default 3] [1|4|16|64|hd: that layout
// alone] (--client and --reference start its parts; it runs them itself)

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "bench/support/child_run.h"
#include "bench/support/concurrent_reference.h"
#include "bench/support/ratio_report.h"
#include "engine/channel/stream_channel.h"
#include "engine/decode/video_decoder.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/net/outbound_policy.h"
#include "testing/media/video_clip.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/forked_stream_port.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kClipFrames = 50;
constexpr int kGop = 25;
constexpr double kFps = 25.0;
constexpr milliseconds kWarmUp{1500};

std::uint32_t SteadyMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Set on a play thread right after its picture reached the window.
thread_local std::uint64_t tl_presents = 0;
thread_local std::uint32_t tl_present_ms = 0;

// Stands for Center's window: its pixels are repainted on another thread (the window's), so the
// panes are drawn into them as into a window's, past the drawing thread's cache.
class TimedWindow : public platform::gfx::ImagePresentTarget {
 public:
  TimedWindow() : ImagePresentTarget({1920, 1080}) {}

 protected:
  void Changed(const platform::gfx::Rect&) override {
    tl_present_ms = SteadyMs();
    ++tl_presents;
  }
  bool RepaintedElsewhere() const override { return true; }
};

std::atomic<bool> g_measuring{false};

// A channel that notes, for each picture it draws, how long ago the camera sent its frame.
class TimedChannel : public engine::CStreamChannel {
 public:
  using CStreamChannel::CStreamChannel;

  int PlayOneFrame() override {
    std::optional<std::uint32_t> sent;
    if (ring_.Waiting() > 0) {
      const auto header = engine::protocol::DecodeFrameHeader(
          engine::protocol::ByteView(ring_.Slot(ring_.read_index), header_bytes_),
          stream_version_);
      if (header && engine::protocol::IsVideoFrame(*header)) sent = header->timestamp_ms;
    }
    const auto before = tl_presents;
    const int result = CStreamChannel::PlayOneFrame();
    if (sent && tl_presents != before && g_measuring.load()) {
      delays.push_back({tl_present_ms, static_cast<std::int32_t>(tl_present_ms - *sent)});
    }
    return result;
  }

  struct Delay {
    std::uint32_t drawn_ms;
    std::int32_t ms;  // from the camera's send to the draw
  };
  std::vector<Delay> delays;  // play thread only until the channel stops
};

// Two frames at 25 fps: a picture later than this is felt by whoever steers a camera.
constexpr std::int32_t kTwoFramesMs = 80;

// The longest time one channel's pictures stayed later than two frames without a break.
std::uint32_t LongestLateStretchMs(const std::vector<TimedChannel::Delay>& delays) {
  std::uint32_t longest = 0;
  std::optional<std::uint32_t> since;
  for (const auto& d : delays) {
    if (d.ms <= kTwoFramesMs) {
      since.reset();
      continue;
    }
    if (!since) since = d.drawn_ms;
    longest = std::max(longest, d.drawn_ms - *since);
  }
  return longest;
}

struct Stream {
  int width;
  int height;
};

std::vector<test_media::EncodedFrame> Clip(Stream stream) {
  test_media::ClipOptions o;
  o.width = stream.width;
  o.height = stream.height;
  o.frame_count = kClipFrames;
  o.gop = kGop;
  return test_media::EncodeClip(o);
}

// The camera of one stream: the clip looping at the pace of its time stamps, in its own process.
std::unique_ptr<sim::ForkedStreamPort> StartCamera(
    const std::vector<test_media::EncodedFrame>& clip, Stream stream) {
  sim::StreamScript script = sim::LoopedClipScript(clip);
  script.profile.main_width = stream.width;
  script.profile.main_height = stream.height;
  script.stamp_send_clock = true;
  auto camera = std::make_unique<sim::ForkedStreamPort>(script);
  if (camera->port() == 0) {
    std::fprintf(stderr, "camera simulator did not start\n");
    std::exit(2);
  }
  return camera;
}

// CPU seconds per frame of the client's own decode and draw of the same stream into one pane,
// on one thread with no network and no other channel: what the threads, the sockets and the
// sharing of the processor add comes on top of it in the live figure.
double DecodeAndDrawAlone(const std::vector<test_media::EncodedFrame>& clip, Stream stream,
                          int pane_count) {
  platform::gfx::ImagePresentTarget window({1920, 1080});
  engine::CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(pane_count);
  render.SetPaneSize(stream.width, stream.height, 0);
  if (render.CreateAllSurfaces() < 0) return 0;
  auto decoder = engine::CreateVideoDecoder(1);
  if (!decoder->InitDecode(stream.width, stream.height)) return 0;
  const int passes = 4;
  const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  int pictures = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& f : clip) {
      std::uint8_t* picture = nullptr;
      decoder->DecodeFrame(f.bytes.data(), static_cast<int>(f.bytes.size()), &picture);
      if (picture == nullptr) continue;
      render.DrawFrame(picture, 0, false, "bench", false);
      ++pictures;
    }
  }
  const double spent = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  return pictures > 0 ? spent / pictures : 0;
}

double Percentile(std::vector<std::int32_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// The figures a part run in a child process hands back: per drawn frame and resident memory.
constexpr char kClientMark[] = "@client";
constexpr char kReferenceMark[] = "@reference";

void PrintFigures(const char* mark, const bench::PerFrame& f, int pane_width, int pane_height) {
  std::printf("%s %.6f %.4f %.4f %.4f %ld %ld %d %d\n", mark, f.cpu_ms, f.voluntary_switches,
              f.involuntary_switches, f.minor_faults, f.frames, f.resident_kb, pane_width,
              pane_height);
  std::fflush(stdout);
}

struct Figures {
  bench::PerFrame per_frame;
  int pane_width = 0;
  int pane_height = 0;
};

std::optional<Figures> ReadFigures(const std::optional<std::vector<double>>& numbers) {
  if (!numbers || numbers->size() != 8) return std::nullopt;
  const auto& n = *numbers;
  Figures f;
  f.per_frame = {n[0], n[1], n[2], n[3], static_cast<long>(n[4]), static_cast<long>(n[5])};
  f.pane_width = static_cast<int>(n[6]);
  f.pane_height = static_cast<int>(n[7]);
  return f;
}

// The client's part, in a process of its own: `channels` live channels from the camera at
// `port` drawn into one window. Prints its figures and hands them back.
int RunClient(int channels, Stream stream, std::uint16_t port, double seconds) {
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  char name[] = "bench_live_stream";
  char* qt_argv[] = {name, nullptr};
  QGuiApplication app(qt_argc, qt_argv);
  const auto clip = Clip(stream);
  TimedWindow window;
  engine::CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(channels);
  if (render.CreateAllSurfaces() < 0) {
    std::printf("%d channels: renderer failed\n", channels);
    return 1;
  }
  std::vector<std::unique_ptr<TimedChannel>> owned;
  std::vector<engine::CStreamChannel*> raw;
  for (int i = 0; i < channels; ++i) {
    owned.push_back(std::make_unique<TimedChannel>(&render, i + 1, i, 0, nullptr));
    if (owned.back()->Open("127.0.0.1", port - 1, "bench", "", 1) !=
        engine::protocol::kResultOk) {
      std::printf("%d channels: channel %d did not open\n", channels, i);
    }
    raw.push_back(owned.back().get());
  }
  std::this_thread::sleep_for(kWarmUp);

  g_measuring = true;
  const auto presents0 = window.PresentCount();
  const bench::Usage usage0 = bench::ReadUsage();
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto presents1 = window.PresentCount();
  const bench::Usage usage1 = bench::ReadUsage();
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  g_measuring = false;
  const long rss_kb = bench::ResidentKb();
  int running = 0;
  for (auto* c : raw) running += c->IsRunning() ? 1 : 0;
  engine::StopStreamChannels(raw);

  // The delay's course: all channels' pictures of the first and of the last second measured.
  std::vector<std::int32_t> latencies, first_second, last_second;
  std::uint32_t longest_late = 0;
  const std::uint32_t end_ms = SteadyMs();
  const auto start_ms = end_ms - static_cast<std::uint32_t>(wall * 1000);
  for (const auto& c : owned) {
    for (const auto& d : c->delays) {
      latencies.push_back(d.ms);
      if (d.drawn_ms - start_ms < 1000) first_second.push_back(d.ms);
      if (end_ms - d.drawn_ms < 1000) last_second.push_back(d.ms);
    }
    longest_late = std::max(longest_late, LongestLateStretchMs(c->delays));
  }
  const long drawn = static_cast<long>(presents1 - presents0);
  const double expected = channels * kFps * wall;
  bench::PerFrame ours = bench::Divide(usage0, usage1, drawn);
  ours.resident_kb = rss_kb;
  const auto pane = render.PaneRect(0);
  const double alone = DecodeAndDrawAlone(clip, stream, channels);

  std::printf("%d channels of %dx%d H.264 at 25 fps into 1920x1080 (panes %dx%d), %.1f s:\n",
              channels, stream.width, stream.height, pane.Width(), pane.Height(), wall);
  std::printf("  channels running at the end: %d of %d\n", running, channels);
  std::printf("  frames drawn: %ld (%.1f per second; %.0f expected at 25 fps)\n", drawn,
              static_cast<double>(drawn) / wall, expected);
  std::printf("  frames dropped: %.0f (%.1f%%)\n", std::max(0.0, expected - drawn),
              expected > 0 ? 100.0 * std::max(0.0, expected - drawn) / expected : 0.0);
  std::printf("  per drawn frame, client (receive, decode, draw): %s\n",
              bench::FormatPerFrame(ours).c_str());
  std::printf("  decode and draw of one stream on one thread: %.3f ms per frame\n", alone * 1e3);
  std::printf("  send-to-draw latency: p50 %.0f ms, p99 %.0f ms (%zu pictures; targets p50 <= 45, "
              "p99 <= 80)\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), latencies.size());
  std::printf("  send-to-draw course: p50 %.0f ms in the first second, %.0f ms in the last; "
              "longest a channel stayed above two frames (%d ms): %u ms (target <= 2000)\n",
              Percentile(first_second, 0.5), Percentile(last_second, 0.5), kTwoFramesMs,
              longest_late);
  PrintFigures(kClientMark, ours, pane.Width(), pane.Height());
  return 0;
}

// The reference's part, in a process of its own, for the client's pane size.
int RunReference(int channels, Stream stream, int pane_width, int pane_height, double seconds) {
  const auto clip = Clip(stream);
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto& f : clip) payloads.push_back(f.bytes);
  bench::ConcurrentOptions options;
  options.channels = channels;
  options.picture_width = stream.width;
  options.picture_height = stream.height;
  options.pane_width = pane_width;
  options.pane_height = pane_height;
  options.seconds = seconds;
  const bench::PerFrame reference = bench::RunConcurrentDecodeDraw(payloads, options);
  std::printf("  per drawn frame, reference (plain threads, decode + libyuv draw): %s\n",
              bench::FormatPerFrame(reference).c_str());
  PrintFigures(kReferenceMark, reference, pane_width, pane_height);
  return 0;
}

std::string Arg(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// One layout: the client, then the reference, each in a fresh process of its own, three times over.
// The machine's speed changes for seconds at a time, so each side counts the round in which it
// cost least: a slow spell then weighs on neither side alone.
constexpr int kRounds = 3;

std::optional<std::pair<Figures, Figures>> Run(int channels, Stream stream, std::uint16_t port,
                                               double seconds) {
  const std::string self = bench::OwnProgram();
  std::optional<Figures> client, reference;
  // A round that drew nothing has no cost per frame (its figure reads 0): it never counts as the
  // least while another round drew.
  auto keep_least = [](std::optional<Figures>& kept, const Figures& round) {
    const auto cost = [](const Figures& f) {
      return f.per_frame.frames > 0 ? f.per_frame.cpu_ms
                                    : std::numeric_limits<double>::infinity();
    };
    if (!kept || cost(round) < cost(*kept)) kept = round;
  };
  std::string rounds;
  for (int round = 1; round <= kRounds; ++round) {
    std::printf("round %d of %d:\n", round, kRounds);
    const auto c = ReadFigures(bench::RunChild(
        self,
        {"--client", Arg(channels), Arg(stream.width), Arg(stream.height), Arg(port),
         Arg(seconds)},
        kClientMark));
    if (!c) {
      std::printf("%d channels: the client's run failed\n", channels);
      return std::nullopt;
    }
    const auto r = ReadFigures(bench::RunChild(
        self,
        {"--reference", Arg(channels), Arg(stream.width), Arg(stream.height),
         Arg(c->pane_width), Arg(c->pane_height), Arg(seconds)},
        kReferenceMark));
    if (!r) {
      std::printf("%d channels: the reference's run failed\n", channels);
      return std::nullopt;
    }
    keep_least(client, *c);
    keep_least(reference, *r);
    char text[64];
    std::snprintf(text, sizeof text, "%s%.3f / %.3f", round > 1 ? ", " : "", c->per_frame.cpu_ms,
                  r->per_frame.cpu_ms);
    rounds += text;
  }
  std::printf("  rounds, CPU per drawn frame (client / reference): %s ms; each side's least "
              "counts\n",
              rounds.c_str());
  if (client->per_frame.frames <= 0 || reference->per_frame.frames <= 0) {
    std::printf("%d channels: no ratio: %s drew no frame in any round\n", channels,
                client->per_frame.frames <= 0 ? "the client" : "the reference");
    return std::nullopt;
  }
  const std::string name =
      "live CPU per frame vs concurrent bare decode + libyuv draw, " + std::to_string(channels) +
      " channels" +
      (stream.width == 704 ? std::string()
                           : " of " + std::to_string(stream.width) + "x" +
                                 std::to_string(stream.height));
  std::printf("  %s (target <= 1.15)\n",
              bench::FormatRatio(name, client->per_frame.cpu_ms * 1e6,
                                 reference->per_frame.cpu_ms * 1e6)
                  .c_str());
  std::printf("  resident memory while running, each in a process of its own: client %.1f MB, "
              "reference %.1f MB\n",
              client->per_frame.resident_kb / 1024.0, reference->per_frame.resident_kb / 1024.0);
  std::fflush(stdout);
  return std::make_pair(*client, *reference);
}

// How CPU per frame and memory go with the channel count: one line per count, then what each
// channel past the first adds.
void PrintScale(const std::vector<std::pair<int, std::pair<Figures, Figures>>>& runs) {
  std::printf("scale, channels of 704x576 (client / reference, %s):\n",
              bench::LoadAverage().c_str());
  for (const auto& [channels, figures] : runs) {
    const auto& [client, reference] = figures;
    std::printf("  %2d channels (panes %dx%d): CPU per drawn frame %.3f / %.3f ms (ratio %.2f), "
                "resident %.1f / %.1f MB\n",
                channels, client.pane_width, client.pane_height, client.per_frame.cpu_ms,
                reference.per_frame.cpu_ms,
                reference.per_frame.cpu_ms > 0
                    ? client.per_frame.cpu_ms / reference.per_frame.cpu_ms
                    : 0.0,
                client.per_frame.resident_kb / 1024.0, reference.per_frame.resident_kb / 1024.0);
  }
  if (runs.size() < 2) return;
  const auto& [few, few_figures] = runs.front();
  const auto& [many, many_figures] = runs.back();
  const double added = many - few;
  const double client_mb = (many_figures.first.per_frame.resident_kb -
                             few_figures.first.per_frame.resident_kb) / 1024.0 / added;
  const double reference_mb = (many_figures.second.per_frame.resident_kb -
                               few_figures.second.per_frame.resident_kb) / 1024.0 / added;
  std::printf("  memory per added channel (%d to %d): client %.2f MB, reference %.2f MB, "
              "ratio %.2f (target <= 1.2)\n",
              few, many, client_mb, reference_mb,
              reference_mb > 0 ? client_mb / reference_mb : 0.0);
  std::printf("  first channel: client %.1f MB, reference %.1f MB\n",
              few_figures.first.per_frame.resident_kb / 1024.0,
              few_figures.second.per_frame.resident_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  if (argc == 7 && std::strcmp(argv[1], "--client") == 0) {
    return RunClient(std::atoi(argv[2]), {std::atoi(argv[3]), std::atoi(argv[4])},
                     static_cast<std::uint16_t>(std::atoi(argv[5])), std::atof(argv[6]));
  }
  if (argc == 8 && std::strcmp(argv[1], "--reference") == 0) {
    return RunReference(std::atoi(argv[2]), {std::atoi(argv[3]), std::atoi(argv[4])},
                        std::atoi(argv[5]), std::atoi(argv[6]), std::atof(argv[7]));
  }
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  // A second argument runs one layout alone: a channel count, or "hd".
  const std::string only = argc > 2 ? argv[2] : "";
  if (!only.empty() && only != "1" && only != "4" && only != "16" && only != "64" &&
      only != "hd") {
    std::fprintf(stderr, "usage: bench_live_stream [seconds] [1|4|16|64|hd]\n");
    return 2;
  }
  const Stream sd{704, 576};
  const Stream hd{1920, 1080};
  const auto sd_clip = Clip(sd);
  const auto hd_clip = Clip(hd);
  // Before any thread exists: each camera gets its own process.
  auto sd_camera = StartCamera(sd_clip, sd);
  auto hd_camera = StartCamera(hd_clip, hd);
  std::vector<std::pair<int, std::pair<Figures, Figures>>> scale;
  int result = 0;
  for (int channels : {1, 4, 16, 64}) {
    if (!only.empty() && only != std::to_string(channels)) continue;
    if (auto figures = Run(channels, sd, sd_camera->port(), seconds)) {
      scale.emplace_back(channels, *figures);
    } else {
      result = 1;
    }
  }
  if ((only.empty() || only == "hd") && !Run(16, hd, hd_camera->port(), seconds)) result = 1;
  hd_camera.reset();
  sd_camera.reset();
  PrintScale(scale);
  return result;
}
