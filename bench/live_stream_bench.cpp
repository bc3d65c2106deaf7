// Many live channels of 704x576 H.264 at 25 fps from the simulated camera (its own process, so
// its sending costs are not counted), drawn into one offscreen 1920x1080 window: frames drawn per
// second, frames missing against 25 fps, CPU time per drawn frame against bare libavcodec decode
// plus one sws_scale of the same stream to the pane's size, resident memory, and the time from
// the camera's send to the picture's draw.
//
// Usage: bench_live_stream [seconds measured per run, default 3]

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

#include "bench/support/live_reference.h"
#include "bench/support/ratio_report.h"
#include "engine/channel/stream_channel.h"
#include "engine/decode/video_decoder.h"
#include "engine/protocol/result_codes.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/net/outbound_policy.h"
#include "testing/media/video_clip.h"
#include "testing/sim/stream_port.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using bench::BareDecodeAndScale;
using bench::CpuSeconds;
constexpr int kWidth = bench::kLiveWidth;
constexpr int kHeight = bench::kLiveHeight;
constexpr double kFps = bench::kLiveFps;
constexpr milliseconds kWarmUp{1500};

std::uint32_t SteadyMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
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
      latencies_ms.push_back(static_cast<std::int32_t>(tl_present_ms - *sent));
    }
    return result;
  }

  std::vector<std::int32_t> latencies_ms;  // play thread only until the channel stops
};

// The camera runs in a child process until the parent closes the pipe; returns its stream port.
struct Camera {
  pid_t pid = -1;
  int keep_alive = -1;
  std::uint16_t port = 0;
};

Camera StartCamera(const std::vector<test_media::EncodedFrame>& clip) {
  int up[2], down[2];
  if (::pipe(up) != 0 || ::pipe(down) != 0) std::exit(2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(down[1]);
    sim::StreamScript script;
    script.profile.main_width = kWidth;
    script.profile.main_height = kHeight;
    for (const auto& e : clip) {
      sim::SimFrame f;
      f.key = e.key;
      f.time_stamp = 40 * static_cast<std::uint32_t>(e.index);
      f.payload = e.bytes;
      script.frames.push_back(std::move(f));
    }
    script.pacing = sim::Pacing::kTimeStamps;
    script.loop = true;
    script.stamp_send_clock = true;
    {
      sim::StreamPortSim camera(script);
      const std::uint16_t port = camera.listening() ? camera.port() : 0;
      if (::write(up[1], &port, sizeof port) != sizeof port) ::_exit(2);
      char c;
      while (::read(down[0], &c, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(down[0]);
  Camera camera{pid, down[1], 0};
  if (::read(up[0], &camera.port, sizeof camera.port) != sizeof camera.port || camera.port == 0) {
    std::fprintf(stderr, "camera simulator did not start\n");
    std::exit(2);
  }
  ::close(up[0]);
  return camera;
}

void StopCamera(Camera& camera) {
  ::close(camera.keep_alive);
  ::waitpid(camera.pid, nullptr, 0);
}

// CPU seconds per frame of the client's own decode and draw of the same stream into one pane,
// on one thread with no network and no other channel: what the threads, the sockets and the
// sharing of the processor add comes on top of it in the live figure.
double DecodeAndDrawAlone(const std::vector<test_media::EncodedFrame>& clip, int pane_count) {
  platform::gfx::ImagePresentTarget window({1920, 1080});
  engine::CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(pane_count);
  render.SetPaneSize(kWidth, kHeight, 0);
  if (render.CreateAllSurfaces() < 0) return 0;
  auto decoder = engine::CreateVideoDecoder(1);
  if (!decoder->InitDecode(kWidth, kHeight)) return 0;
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

void Run(int channels, std::uint16_t port, double seconds,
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
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto presents1 = window.PresentCount();
  const double cpu1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  g_measuring = false;
  const long rss_kb = ResidentKb("VmRSS:");
  int running = 0;
  for (auto* c : raw) running += c->IsRunning() ? 1 : 0;
  engine::StopStreamChannels(raw);

  std::vector<std::int32_t> latencies;
  for (const auto& c : owned) {
    latencies.insert(latencies.end(), c->latencies_ms.begin(), c->latencies_ms.end());
  }
  const double drawn = static_cast<double>(presents1 - presents0);
  const double expected = channels * kFps * wall;
  const double cpu_per_frame = drawn > 0 ? (cpu1 - cpu0) / drawn : 0;
  const auto pane = render.PaneRect(0);
  const double reference =
      BareDecodeAndScale(clip, pane.right - pane.left, pane.bottom - pane.top);
  const double alone = DecodeAndDrawAlone(clip, channels);

  std::printf("%d channels of %dx%d H.264 at 25 fps into 1920x1080 (panes %dx%d), %.1f s:\n",
              channels, kWidth, kHeight, pane.right - pane.left, pane.bottom - pane.top, wall);
  std::printf("  channels running at the end: %d of %d\n", running, channels);
  std::printf("  frames drawn: %.0f (%.1f per second; %.0f expected at 25 fps)\n", drawn,
              drawn / wall, expected);
  std::printf("  frames dropped: %.0f (%.1f%%)\n", std::max(0.0, expected - drawn),
              expected > 0 ? 100.0 * std::max(0.0, expected - drawn) / expected : 0.0);
  std::printf("  CPU per drawn frame: %.3f ms (whole client: receive, decode, draw)\n",
              cpu_per_frame * 1e3);
  std::printf("  %s (target <= 1.25)\n",
              bench::FormatRatio("CPU per frame vs bare decode + sws_scale", cpu_per_frame * 1e9,
                                 reference * 1e9)
                  .c_str());
  std::printf("  of which decode and draw of one stream on one thread: %.3f ms per frame\n",
              alone * 1e3);
  std::printf("  resident memory: %.1f MB while running\n", rss_kb / 1024.0);
  std::printf("  send-to-draw latency: p50 %.0f ms, p99 %.0f ms (%zu pictures)\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), latencies.size());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  av_log_set_level(AV_LOG_QUIET);
  const auto clip = bench::LiveClip();
  // Before any thread exists: the camera gets its own process.
  Camera camera = StartCamera(clip);
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  for (int channels : {16, 64}) Run(channels, camera.port, seconds, clip);
  StopCamera(camera);
  std::printf("peak resident memory: %.1f MB\n", ResidentKb("VmHWM:") / 1024.0);
  return 0;
}
