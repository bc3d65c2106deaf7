// DrawFrame of one pane (copy into the pane's surface, scale and convert, text, present into
// the window's picture) against a bare sws_scale YUYV422 -> BGRA of the same picture to the
// same pane size; then 64 play threads of 704 x 576 pictures at 25 fps each into the 64 panes
// of a 1920 x 1080 window whose thread repaints it, reporting the draws achieved and the CPU.
// Pass --load-seconds=N (default 3) for the second part; --load-seconds=0 skips it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "bench/support/ratio_report.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/gfx/window_target.h"

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kPictureWidth = 704;
constexpr int kPictureHeight = 576;
constexpr platform::gfx::Size kWindow{1920, 1080};

std::vector<std::uint8_t> Picture(int seed) {
  std::vector<std::uint8_t> p(std::size_t(kPictureWidth) * kPictureHeight * 2);
  for (std::size_t i = 0; i < p.size(); i += 2) {
    p[i] = static_cast<std::uint8_t>(16 + (i / 2 + seed) % 200);
    p[i + 1] = static_cast<std::uint8_t>(96 + (i / 64) % 64);
  }
  return p;
}

// state.range(0) is the pane count; pane 0 of that layout is drawn.
void BM_DrawFrame(benchmark::State& state) {
  platform::gfx::ImagePresentTarget window(kWindow);
  engine::CVideoRender render(&window, 0x0A0A0A);
  const int count = static_cast<int>(state.range(0));
  for (int pane = 0; pane < count; ++pane) render.SetPaneSize(kPictureWidth, kPictureHeight, pane);
  render.SetPaneCount(count);
  if (render.CreateAllSurfaces() < 0) {
    state.SkipWithError("surfaces");
    return;
  }
  const auto picture = Picture(1);
  for (auto _ : state) render.DrawFrame(picture.data(), 0, false, "Camera 01", false);
  state.SetItemsProcessed(state.iterations());
  const auto r = render.PaneRect(0);
  state.SetLabel(std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
}

void BM_BareSwsScale(benchmark::State& state) {
  platform::gfx::ImagePresentTarget window(kWindow);
  engine::CVideoRender layout(&window, 0x0A0A0A);
  layout.SetPaneCount(static_cast<int>(state.range(0)));
  const auto r = layout.PaneRect(0);
  SwsContext* ctx = sws_getContext(kPictureWidth, kPictureHeight, AV_PIX_FMT_YUYV422, r.Width(),
                                   r.Height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  const int dst_stride = (r.Width() * 4 + 63) / 64 * 64;
  auto* dst = static_cast<std::uint8_t*>(av_malloc(std::size_t(dst_stride) * r.Height()));
  const auto picture = Picture(1);
  const std::uint8_t* src[4] = {picture.data()};
  const int src_stride[4] = {kPictureWidth * 2};
  std::uint8_t* dsts[4] = {dst};
  const int dst_strides[4] = {dst_stride};
  for (auto _ : state) {
    sws_scale(ctx, src, src_stride, 0, kPictureHeight, dsts, dst_strides);
    benchmark::DoNotOptimize(dst);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
  av_free(dst);
  sws_freeContext(ctx);
}

BENCHMARK(BM_DrawFrame)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_BareSwsScale)->Arg(4)->Arg(16)->Arg(64);

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 64 play threads at 25 fps into a shown window; the main thread runs the window's events.
void RunLoad(QApplication& app, int seconds) {
  QWidget widget;
  widget.resize(kWindow.width, kWindow.height);
  widget.show();
  QApplication::processEvents();
  platform::gfx::WindowPresentTarget target(&widget);
  engine::CVideoRender render(&target, 0x0A0A0A);
  for (int pane = 0; pane < 64; ++pane) render.SetPaneSize(kPictureWidth, kPictureHeight, pane);
  render.SetPaneCount(64);
  if (render.CreateAllSurfaces() < 0) {
    std::printf("render load: surfaces could not be created\n");
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> draws{0};
  std::vector<std::thread> players;
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int pane = 0; pane < 64; ++pane) {
    players.emplace_back([&, pane] {
      const auto picture = Picture(pane);
      auto next = std::chrono::steady_clock::now();
      while (!stop.load()) {
        render.DrawFrame(picture.data(), pane, pane % 8 == 0, "Camera", false);
        draws.fetch_add(1);
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
      }
    });
  }
  QTimer::singleShot(seconds * 1000, &app, [&] { app.quit(); });
  app.exec();
  stop.store(true);
  for (auto& t : players) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  std::printf(
      "render load: 64 panes of %dx%d at 25 fps into %dx%d: %.0f draws/s (target 1600), "
      "CPU %.0f%% of one core, %llu window updates queued for %llu presents\n",
      kPictureWidth, kPictureHeight, kWindow.width, kWindow.height, draws.load() / wall,
      100.0 * cpu / wall, static_cast<unsigned long long>(target.QueuedUpdates()),
      static_cast<unsigned long long>(target.PresentCount()));
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int load_seconds = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--load-seconds=", 15) == 0) {
      load_seconds = std::atoi(argv[i] + 15);
    } else {
      args.push_back(argv[i]);
    }
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  int bench_argc = static_cast<int>(args.size());
  const std::vector<bench::RatioPair> pairs = {
      {"DrawFrame vs sws_scale, 4 panes", "BM_DrawFrame/4", "BM_BareSwsScale/4"},
      {"DrawFrame vs sws_scale, 16 panes", "BM_DrawFrame/16", "BM_BareSwsScale/16"},
      {"DrawFrame vs sws_scale, 64 panes", "BM_DrawFrame/64", "BM_BareSwsScale/64"},
  };
  const int result = bench::RunWithRatios(bench_argc, args.data(), pairs);
  if (load_seconds > 0) RunLoad(app, load_seconds);
  return result;
}
