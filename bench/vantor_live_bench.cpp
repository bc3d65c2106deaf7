// Sixteen screens of the browser control playing live over TCP: CStreamClient against the
// simulated recorder's stream port (its own process, so its sending is not counted), 704x576
// H.264 at 25 fps drawn into one offscreen 1920x1080 window of 4x4 panes. Printed: frames drawn
// per second, per drawn frame the CPU time, context switches and page faults of the whole
// process, the same figures of the reference measured in the same run (as many plain threads
// decoding the same clip with libavcodec at 25 fps and drawing it with libyuv into the same pane
// size, bench/support/concurrent_reference.h) and the ratio of the two CPU times.
//
// Usage: bench_vantor_live [seconds measured, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "bench/support/concurrent_reference.h"
#include "bench/support/live_reference.h"
#include "bench/support/ratio_report.h"
#include "browsercontrol/stream_client.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/net/outbound_policy.h"
#include "testing/sim/clip_script.h"
#include "testing/sim/forked_stream_port.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kScreens = 16;
constexpr std::chrono::milliseconds kWarmUp{1500};

void Run(std::uint16_t port, double seconds, const std::vector<test_media::EncodedFrame>& clip) {
  platform::gfx::ImagePresentTarget window({1920, 1080});
  engine::CVideoRender render(&window, 0x0A0A0A);
  render.SetPaneCount(kScreens);
  if (render.CreateAllSurfaces() < 0) {
    std::printf("renderer failed\n");
    return;
  }
  std::vector<std::unique_ptr<vantor::CStreamClient>> clients;
  for (int i = 0; i < kScreens; ++i) {
    clients.push_back(std::make_unique<vantor::CStreamClient>(&render, i, false));
    clients.back()->SetCameraName("bench");
    if (clients.back()->OpenTcpStream("127.0.0.1", port, i, 0) != 1) {
      std::printf("screen %d did not open\n", i);
    }
  }
  std::this_thread::sleep_for(kWarmUp);
  const auto presents0 = window.PresentCount();
  const bench::Usage usage0 = bench::ReadUsage();
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto presents1 = window.PresentCount();
  const bench::Usage usage1 = bench::ReadUsage();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  int running = 0;
  for (const auto& c : clients) running += c->IsRunning() ? 1 : 0;
  for (auto& c : clients) c->Stop();

  const long drawn = static_cast<long>(presents1 - presents0);
  const bench::PerFrame ours = bench::Divide(usage0, usage1, drawn);
  const auto pane = render.PaneRect(0);
  const bench::PerFrame reference = bench::RunConcurrentDecodeDraw(
      bench::Payloads(clip),
      bench::LiveReferenceOptions(kScreens, pane.Width(), pane.Height(), seconds));

  std::printf("%d screens of %dx%d H.264 at 25 fps over TCP into 1920x1080 (panes %dx%d), %.1f s:\n",
              kScreens, bench::kLiveWidth, bench::kLiveHeight, pane.Width(), pane.Height(), wall);
  std::printf("  screens running at the end: %d of %d\n", running, kScreens);
  std::printf("  frames drawn: %ld (%.1f per second; %.0f expected at 25 fps)\n", drawn,
              static_cast<double>(drawn) / wall, kScreens * bench::kLiveFps * wall);
  std::printf("  per drawn frame, control (receive, decode, stamp, draw): %s\n",
              bench::FormatPerFrame(ours).c_str());
  std::printf("  per drawn frame, reference (plain threads, decode + libyuv draw): %s\n",
              bench::FormatPerFrame(reference).c_str());
  std::printf("  %s (target <= 1.2)\n",
              bench::FormatRatio("vantor live CPU per frame vs concurrent bare decode + libyuv "
                                 "draw, 16 screens",
                                 ours.cpu_ms * 1e6, reference.cpu_ms * 1e6)
                  .c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
  av_log_set_level(AV_LOG_QUIET);
  const auto clip = bench::LiveClip();
  sim::StreamScript script = sim::LoopedClipScript(clip);
  script.profile.main_width = bench::kLiveWidth;
  script.profile.main_height = bench::kLiveHeight;
  script.profile.device_type = 0;  // a recorder
  // Before any thread exists: the recorder gets its own process.
  auto recorder = std::make_unique<sim::ForkedStreamPort>(script);
  if (recorder->port() == 0) {
    std::fprintf(stderr, "recorder simulator did not start\n");
    return 2;
  }
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  Run(recorder->port(), seconds, clip);
  recorder.reset();
  return 0;
}
