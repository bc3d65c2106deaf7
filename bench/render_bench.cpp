// DrawFrame of one pane (copy into the pane's surface, scale and convert, text, present into
// the window's picture) against libyuv doing the same conversion and scale of the same picture
// to the same pane size, at 4, 16 and 64 panes and full screen (one pane). libyuv's way is the
// fastest of its planar route (YUY2ToI422, I422Scale, I422ToARGB) and its packed one
// (YUY2ToARGB, ARGBScale) with any of its filters whose picture meets the 35 dB bar (or is
// nearest to it where none does), chosen per layout before timing and named with its PSNR in
// the ratio lines. Its packed route with the box filter and a bare sws_scale YUYV422 -> BGRA
// are measured as well. DrawFrame given the codec's 4:2:0 planes of the picture (as live
// channels draw) is held against libyuv drawing the same planes as the live references do
// (straight from them, by libyuv's cheaper route for the sizes) with the filter their fixed
// picture rule gives at that pane size (bench/support/reference_filter.h), never one chosen by
// timing. Each route's
// picture is compared with libswscale's bilinear one (PSNR on decoded test clips: frame-number
// codes and the moving scene). Then 64 play threads
// of 704 x 576 pictures at 25 fps each into the 64 panes of a 1920 x 1080 window whose thread
// repaints it, reporting the draws achieved and the CPU.
// The ratios compare the benchmark thread's CPU time: every way draws on that one thread, and
// on a shared machine its wall clock also counts the time it waited for a core. Each benchmark
// runs in five rounds shuffled among the others' (unless the command line says otherwise), and
// each side of a ratio counts its fastest round, so a spell of a slower machine weighs on
// neither side alone.
// Pass --load-seconds=N (default 3) for the second part; --load-seconds=0 skips it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "bench/support/ratio_report.h"
#include "bench/support/reference_filter.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/gfx/window_target.h"
#include "testing/media/picture_quality.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/scale_argb.h>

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

// A renderer over a window's picture with `count` panes of the pictures' size, surfaces made.
struct Panes {
  explicit Panes(int count) : render(&window, 0x0A0A0A) {
    for (int pane = 0; pane < count; ++pane) {
      render.SetPaneSize(kPictureWidth, kPictureHeight, pane);
    }
    render.SetPaneCount(count);
    made = render.CreateAllSurfaces() >= 0;
  }
  platform::gfx::ImagePresentTarget window{kWindow};
  engine::CVideoRender render;
  bool made = false;
};

// state.range(0) is the pane count; pane 0 of that layout is drawn.
void BM_DrawFrame(benchmark::State& state) {
  Panes panes(static_cast<int>(state.range(0)));
  if (!panes.made) {
    state.SkipWithError("surfaces");
    return;
  }
  const auto picture = Picture(1);
  for (auto _ : state) panes.render.DrawFrame(picture.data(), 0, false, "Camera 01", false);
  state.SetItemsProcessed(state.iterations());
  const auto r = panes.render.PaneRect(0);
  state.SetLabel(std::to_string(r.Width()) + "x" + std::to_string(r.Height()));
}

// A picture as a codec gives it: 4:2:0 planes, and the YUY2 picture that is them interleaved.
struct Planar {
  explicit Planar(const std::vector<std::uint8_t>& from)
      : y(std::size_t(kPictureWidth) * kPictureHeight), u(y.size() / 4), v(y.size() / 4),
        packed(from.size()) {
    const int w = kPictureWidth, h = kPictureHeight;
    libyuv::YUY2ToI420(from.data(), w * 2, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
    libyuv::I420ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, packed.data(), w * 2, w, h);
    planes = {y.data(), w, u.data(), w / 2, v.data(), w / 2, {w, h}};
  }
  std::vector<std::uint8_t> y, u, v, packed;
  platform::gfx::PlanarPicture planes;
};

// DrawFrame given the codec's planes as well, as live channels draw.
void BM_DrawFramePlanes(benchmark::State& state) {
  Panes panes(static_cast<int>(state.range(0)));
  if (!panes.made) {
    state.SkipWithError("surfaces");
    return;
  }
  const Planar picture(Picture(1));
  for (auto _ : state) {
    panes.render.DrawFrame(picture.packed.data(), &picture.planes, 0, false, "Camera 01", false);
  }
  state.SetItemsProcessed(state.iterations());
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

// The pane rectangle of pane 0 in a layout of `count` panes.
platform::gfx::Rect PaneOf(int count) {
  platform::gfx::ImagePresentTarget window(kWindow);
  engine::CVideoRender layout(&window, 0x0A0A0A);
  layout.SetPaneCount(count);
  return layout.PaneRect(0);
}

// libyuv's drawing of a 704 x 576 YUY2 picture into a w x h 32-bit pane, its buffers made once:
// its planar route (YUY2ToI422, I422Scale, I422ToARGB) or its packed one (YUY2ToARGB,
// ARGBScale), with one of its filters.
class LibyuvDraw {
 public:
  enum class Route { kPlanar, kPacked };

  LibyuvDraw(int w, int h, Route route, libyuv::FilterMode filter)
      : w_(w), h_(h), cw_((w + 1) / 2), route_(route), filter_(filter),
        y_(std::size_t(kPictureWidth) * kPictureHeight), u_(y_.size() / 2), v_(y_.size() / 2),
        sy_(std::size_t(w) * h), su_(std::size_t(cw_) * h), sv_(su_.size()),
        argb_(std::size_t(kPictureWidth) * kPictureHeight * 4) {}

  void Draw(const std::uint8_t* yuy2, std::uint8_t* dst, int dst_stride) {
    if (route_ == Route::kPacked) {
      libyuv::YUY2ToARGB(yuy2, kPictureWidth * 2, argb_.data(), kPictureWidth * 4,
                         kPictureWidth, kPictureHeight);
      libyuv::ARGBScale(argb_.data(), kPictureWidth * 4, kPictureWidth, kPictureHeight, dst,
                        dst_stride, w_, h_, filter_);
      return;
    }
    libyuv::YUY2ToI422(yuy2, kPictureWidth * 2, y_.data(), kPictureWidth, u_.data(),
                       kPictureWidth / 2, v_.data(), kPictureWidth / 2, kPictureWidth,
                       kPictureHeight);
    libyuv::I422Scale(y_.data(), kPictureWidth, u_.data(), kPictureWidth / 2, v_.data(),
                      kPictureWidth / 2, kPictureWidth, kPictureHeight, sy_.data(), w_,
                      su_.data(), cw_, sv_.data(), cw_, w_, h_, filter_);
    libyuv::I422ToARGB(sy_.data(), w_, su_.data(), cw_, sv_.data(), cw_, dst, dst_stride, w_,
                       h_);
  }

 private:
  int w_, h_, cw_;
  Route route_;
  libyuv::FilterMode filter_;
  std::vector<std::uint8_t> y_, u_, v_, sy_, su_, sv_, argb_;
};

// One of libyuv's ways to draw the picture, and what it gave on the test pictures.
struct LibyuvWay {
  LibyuvDraw::Route route;
  libyuv::FilterMode filter;
  std::string name;
  double psnr_db = 0;
  double cpu_us = 0;
};

void RunLibyuv(benchmark::State& state, int count, const LibyuvWay& way) {
  const auto r = PaneOf(count);
  const int dst_stride = (r.Width() * 4 + 63) / 64 * 64;
  std::vector<std::uint8_t> dst(std::size_t(dst_stride) * r.Height());
  LibyuvDraw draw(r.Width(), r.Height(), way.route, way.filter);
  const auto picture = Picture(1);
  for (auto _ : state) {
    draw.Draw(picture.data(), dst.data(), dst_stride);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + " " + way.name);
}

// libyuv drawing the codec's planes of the picture into the pane, as the live references do.
void RunLibyuvPlanes(benchmark::State& state, int count, const bench::ReferenceFilter& filter) {
  const auto r = PaneOf(count);
  const int dst_stride = (r.Width() * 4 + 63) / 64 * 64;
  std::vector<std::uint8_t> dst(std::size_t(dst_stride) * r.Height());
  bench::PlanesToPane draw(r.Width(), r.Height());
  const Planar picture(Picture(1));
  const platform::gfx::PlanarPicture& p = picture.planes;
  for (auto _ : state) {
    draw.Draw(p.y, p.y_pitch, p.u, p.u_pitch, p.v, p.v_pitch, p.size.width, p.size.height,
              filter.filter, dst.data(), dst_stride);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + " " +
                 draw.RouteFor(p.size.width, p.size.height) + " " + filter.name);
}

void BM_LibyuvPacked(benchmark::State& state) {
  RunLibyuv(state, static_cast<int>(state.range(0)),
            {LibyuvDraw::Route::kPacked, libyuv::kFilterBox, "packed box"});
}

// The pictures every route's quality is judged on: decoded clips of frame-number codes and of
// the moving scene.
std::vector<test_media::Yuy2Picture> QualityPictures() {
  test_media::ClipOptions clip{test_media::VideoCodec::kH264, kPictureWidth, kPictureHeight,
                               8, 4, 0};
  auto pictures = test_media::DecodeClipToYuy2(clip);
  clip.picture = test_media::ClipOptions::Picture::kMovingScene;
  for (auto& p : test_media::DecodeClipToYuy2(clip)) pictures.push_back(std::move(p));
  return pictures;
}

// The reference of a layout: of libyuv's two routes with each of its filters, the fastest
// whose picture meets the picture bar against libswscale's bilinear one (or is nearest to it).
LibyuvWay FastestLibyuvAtTheBar(int count, const std::vector<test_media::Yuy2Picture>& pictures) {
  const auto r = PaneOf(count);
  const int w = r.Width(), h = r.Height();
  std::vector<std::vector<std::uint8_t>> wanted;
  for (const auto& p : pictures) wanted.push_back(test_media::BilinearBgra(p, w, h));
  const std::pair<libyuv::FilterMode, const char*> filters[] = {
      {libyuv::kFilterNone, "none"}, {libyuv::kFilterLinear, "linear"},
      {libyuv::kFilterBilinear, "bilinear"}, {libyuv::kFilterBox, "box"}};
  std::vector<LibyuvWay> ways;
  std::vector<bench::Measured> measured;
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (const auto route : {LibyuvDraw::Route::kPlanar, LibyuvDraw::Route::kPacked}) {
    for (const auto& [filter, filter_name] : filters) {
      LibyuvWay way{route, filter,
                    std::string(route == LibyuvDraw::Route::kPacked ? "packed " : "planar ") +
                        filter_name};
      LibyuvDraw draw(w, h, route, filter);
      way.psnr_db = 99;
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        draw.Draw(pictures[i].bytes.data(), out.data(), w * 4);
        way.psnr_db = std::min(
            way.psnr_db, test_media::PsnrBgr(out.data(), w * 4, wanted[i].data(), w * 4, w, h));
      }
      std::size_t next = 0;
      way.cpu_us = bench::LeastCpuUs([&] {
        draw.Draw(pictures[next++ % pictures.size()].bytes.data(), out.data(), w * 4);
      });
      ways.push_back(way);
      measured.push_back({way.psnr_db, way.cpu_us});
    }
  }
  return ways[bench::CheapestMeetingBar(measured)];
}

// The worst PSNR over the quality pictures of DrawFrame's pane (given the YUY2 picture, and
// the codec's planes too) against libswscale's bilinear picture of the same size, beside the
// references'.
void ReportQuality(int count, const std::vector<test_media::Yuy2Picture>& pictures,
                   const LibyuvWay& reference, const bench::ReferenceFilter& planes_reference) {
  const auto r = PaneOf(count);
  const int w = r.Width(), h = r.Height();
  Panes panes(count);
  if (!panes.made) return;
  engine::CVideoRender& render = panes.render;
  const platform::gfx::ImagePresentTarget& window = panes.window;
  double worst[2] = {99, 99};
  for (const auto& picture : pictures) {
    const auto want = test_media::BilinearBgra(picture, w, h);
    render.DrawFrame(picture.bytes.data(), 0, false, nullptr, false);
    const QImage shown = window.Snapshot().copy(r.left, r.top, w, h);
    worst[0] = std::min(worst[0], test_media::PsnrBgr(shown.constBits(),
                                                      static_cast<int>(shown.bytesPerLine()),
                                                      want.data(), w * 4, w, h));
    const Planar codec(picture.bytes);
    const auto codec_want =
        test_media::BilinearBgra({kPictureWidth, kPictureHeight, codec.packed}, w, h);
    render.DrawFrame(codec.packed.data(), &codec.planes, 0, false, nullptr, false);
    const QImage from_planes = window.Snapshot().copy(r.left, r.top, w, h);
    worst[1] = std::min(worst[1], test_media::PsnrBgr(from_planes.constBits(),
                                                      static_cast<int>(from_planes.bytesPerLine()),
                                                      codec_want.data(), w * 4, w, h));
  }
  std::printf(
      "picture vs libswscale bilinear, %d panes (%dx%d), worst of %zu decoded pictures: "
      "DrawFrame %.1f dB, DrawFrame from the codec's planes %.1f dB, reference libyuv %s %.1f dB "
      "(%.0f us a picture), reference from the planes libyuv %s filter %.1f dB (target >= 35)\n",
      count, w, h, pictures.size(), worst[0], worst[1], reference.name.c_str(),
      reference.psnr_db, reference.cpu_us, planes_reference.name, planes_reference.psnr_db);
}

BENCHMARK(BM_DrawFrame)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_DrawFramePlanes)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_LibyuvPacked)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_BareSwsScale)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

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
  // The pictures are made before the clock starts: the rate counts drawing alone.
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int pane = 0; pane < 64; ++pane) pictures.push_back(Picture(pane));
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int pane = 0; pane < 64; ++pane) {
    players.emplace_back([&, pane] {
      const auto& picture = pictures[static_cast<std::size_t>(pane)];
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
  // The span ends here: joining waits up to a period for players asleep, drawing nothing.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long drawn = draws.load();
  const double cpu = CpuSeconds() - cpu_before;
  for (auto& t : players) t.join();
  std::printf(
      "render load: 64 panes of %dx%d at 25 fps into %dx%d: %.0f draws/s (target 1600), "
      "CPU %.0f%% of one core, %llu window updates queued for %llu presents\n",
      kPictureWidth, kPictureHeight, kWindow.width, kWindow.height, drawn / wall,
      100.0 * cpu / wall, static_cast<unsigned long long>(target.QueuedUpdates()),
      static_cast<unsigned long long>(target.PresentCount()));
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int load_seconds = 3;
  // The machine's speed changes from one moment to the next: every benchmark runs in five
  // rounds shuffled among the others', and each side of a ratio counts its fastest round.
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--load-seconds=", 15) == 0) {
      load_seconds = std::atoi(argv[i] + 15);
    } else {
      args.push_back(argv[i]);
    }
  }
  const auto given = [&](const char* prefix) {
    return std::any_of(args.begin(), args.end(), [&](const char* a) {
      return std::strncmp(a, prefix, std::strlen(prefix)) == 0;
    });
  };
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  int bench_argc = static_cast<int>(args.size());
  // Each layout's reference is chosen before anything is timed, and named in its ratio lines.
  const auto pictures = QualityPictures();
  std::map<int, LibyuvWay> references;
  std::map<int, bench::ReferenceFilter> planes_references;
  for (const int count : {1, 4, 16, 64}) {
    const LibyuvWay way = FastestLibyuvAtTheBar(count, pictures);
    references.emplace(count, way);
    benchmark::RegisterBenchmark(("BM_Libyuv/" + std::to_string(count)).c_str(),
                                 [count, way](benchmark::State& state) {
                                   RunLibyuv(state, count, way);
                                 });
    const auto pane = PaneOf(count);
    const bench::ReferenceFilter filter =
        bench::FilterMeetingBar(kPictureWidth, kPictureHeight, pane.Width(), pane.Height());
    planes_references.emplace(count, filter);
    benchmark::RegisterBenchmark(("BM_LibyuvPlanes/" + std::to_string(count)).c_str(),
                                 [count, filter](benchmark::State& state) {
                                   RunLibyuvPlanes(state, count, filter);
                                 });
  }
  const auto reference_name = [&](int count) {
    char text[96];
    std::snprintf(text, sizeof text, "libyuv %s, %.1f dB", references.at(count).name.c_str(),
                  references.at(count).psnr_db);
    return std::string(text);
  };
  std::vector<bench::RatioPair> pairs;
  for (const int count : {1, 4, 16, 64}) {
    const std::string n = std::to_string(count);
    const std::string panes = count == 1 ? "full screen" : n + " panes";
    pairs.push_back({"DrawFrame vs fastest libyuv at the picture bar (" + reference_name(count) +
                         "), " + panes + " (target <= 1.1)",
                     "BM_DrawFrame/" + n, "BM_Libyuv/" + n, true});
  }
  for (const int count : {1, 4, 16, 64}) {
    const std::string n = std::to_string(count);
    const std::string panes = count == 1 ? "full screen" : n + " panes";
    const bench::ReferenceFilter& filter = planes_references.at(count);
    char reference[96];
    const auto pane = PaneOf(count);
    std::snprintf(reference, sizeof reference, "libyuv %s, %s filter, %.1f dB",
                  bench::PlanesToPane(pane.Width(), pane.Height())
                      .RouteFor(kPictureWidth, kPictureHeight),
                  filter.name, filter.psnr_db);
    pairs.push_back({"DrawFrame from the codec's planes vs libyuv from the same planes (" +
                         std::string(reference) + "), " + panes + " (target <= 1.1)",
                     "BM_DrawFramePlanes/" + n, "BM_LibyuvPlanes/" + n, true});
  }
  for (const int count : {1, 4, 16, 64}) {
    const std::string n = std::to_string(count);
    pairs.push_back({"DrawFrame vs libyuv packed box, " + n + " panes", "BM_DrawFrame/" + n,
                     "BM_LibyuvPacked/" + n, true});
  }
  for (const int count : {1, 4, 16, 64}) {
    const std::string n = std::to_string(count);
    pairs.push_back({"DrawFrame vs sws_scale, " + n + " panes", "BM_DrawFrame/" + n,
                     "BM_BareSwsScale/" + n, true});
  }
  const int result = bench::RunWithRatios(bench_argc, args.data(), pairs);
  for (const int count : {1, 4, 16, 64}) {
    ReportQuality(count, pictures, references.at(count), planes_references.at(count));
  }
  if (load_seconds > 0) RunLoad(app, load_seconds);
  return result;
}
