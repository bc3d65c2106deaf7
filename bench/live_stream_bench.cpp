// Many live channels of H.264 at 25 fps from the simulated camera (its own process, so its
// sending costs are not counted), drawn into one offscreen 1920x1080 window: 16 and 64 channels
// of 704x576, and 16 channels of 1920x1080 into 4x4 panes. Printed: frames drawn per second,
// frames missing against 25 fps, per drawn frame the CPU time, voluntary and involuntary
// context switches and minor page faults of the whole process (getrusage), the same figures of
// the concurrent reference (as many plain threads decoding the same clip with libavcodec at
// 25 fps, interleaving to YUY2 and drawing with libyuv into the same pane size, see
// bench/support/concurrent_reference.h) and the ratio of the two CPU times, resident memory,
// and the time from the camera's send to the picture's draw (the camera puts its send time in
// each frame): its median and 99th percentile, its median in the first and the last second
// (a delay that grows shows there), and the longest time a channel stayed above two frames.
//
// Usage: bench_live_stream [seconds measured per run, default 3]

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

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

long ResidentKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// Set on a play thread right after its picture reached the window.
thread_local std::uint64_t tl_presents = 0;
thread_local std::uint32_t tl_present_ms = 0;

class TimedWindow : public platform::gfx::ImagePresentTarget {
 public:
  TimedWindow() : ImagePresentTarget({1920, 1080}) {}

 protected:
  void Changed(const platform::gfx::Rect&) override {
    tl_present_ms = SteadyMs();
    ++tl_presents;
  }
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

void Run(int channels, Stream stream, std::uint16_t port, double seconds,
         const std::vector<test_media::EncodedFrame>& clip) {
  TimedWindow window;
  engine::CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(channels);
  if (render.CreateAllSurfaces() < 0) {
    std::printf("%d channels: renderer failed\n", channels);
    return;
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
  const long rss_kb = ResidentKb("VmRSS:");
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
  const bench::PerFrame ours = bench::Divide(usage0, usage1, drawn);
  const auto pane = render.PaneRect(0);
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto& f : clip) payloads.push_back(f.bytes);
  bench::ConcurrentOptions reference_options;
  reference_options.channels = channels;
  reference_options.picture_width = stream.width;
  reference_options.picture_height = stream.height;
  reference_options.pane_width = pane.Width();
  reference_options.pane_height = pane.Height();
  reference_options.seconds = seconds;
  const bench::PerFrame reference = bench::RunConcurrentDecodeDraw(payloads, reference_options);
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
  std::printf("  per drawn frame, reference (plain threads, decode + libyuv draw): %s\n",
              bench::FormatPerFrame(reference).c_str());
  const std::string name =
      "live CPU per frame vs concurrent bare decode + libyuv draw, " + std::to_string(channels) +
      " channels" +
      (stream.width == 704 ? std::string()
                           : " of " + std::to_string(stream.width) + "x" +
                                 std::to_string(stream.height));
  std::printf("  %s (target <= 1.25)\n",
              bench::FormatRatio(name, ours.cpu_ms * 1e6, reference.cpu_ms * 1e6).c_str());
  std::printf("  decode and draw of one stream on one thread: %.3f ms per frame\n", alone * 1e3);
  std::printf("  resident memory: %.1f MB while running\n", rss_kb / 1024.0);
  std::printf("  send-to-draw latency: p50 %.0f ms, p99 %.0f ms (%zu pictures; targets p50 <= 60, "
              "p99 <= 120)\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), latencies.size());
  std::printf("  send-to-draw course: p50 %.0f ms in the first second, %.0f ms in the last; "
              "longest a channel stayed above two frames (%d ms): %u ms (target <= 2000)\n",
              Percentile(first_second, 0.5), Percentile(last_second, 0.5), kTwoFramesMs,
              longest_late);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  av_log_set_level(AV_LOG_QUIET);
  const Stream sd{704, 576};
  const Stream hd{1920, 1080};
  const auto sd_clip = Clip(sd);
  const auto hd_clip = Clip(hd);
  // Before any thread exists: each camera gets its own process.
  auto sd_camera = StartCamera(sd_clip, sd);
  auto hd_camera = StartCamera(hd_clip, hd);
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  for (int channels : {16, 64}) Run(channels, sd, sd_camera->port(), seconds, sd_clip);
  Run(16, hd, hd_camera->port(), seconds, hd_clip);
  hd_camera.reset();
  sd_camera.reset();
  std::printf("peak resident memory: %.1f MB\n", ResidentKb("VmHWM:") / 1024.0);
  return 0;
}
