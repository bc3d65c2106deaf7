#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "testing/media/picture_quality.h"

namespace engine {
namespace {

using platform::gfx::ImagePresentTarget;
using platform::gfx::Rect;
using platform::gfx::Size;

constexpr std::uint32_t kBackground = 0x0A0A0A;  // 0x00BBGGRR
const QRgb kBackgroundRgb = qRgb(10, 10, 10);

std::vector<std::uint8_t> Picture(int width, int height, std::uint8_t y) {
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
  for (std::size_t i = 0; i < picture.size(); i += 2) {
    picture[i] = y;
    picture[i + 1] = 128;
  }
  return picture;
}

bool IsGreen(QRgb p) { return qGreen(p) > 120 && qRed(p) < 60 && qBlue(p) < 60; }
bool IsRed(QRgb p) { return qRed(p) > 120 && qGreen(p) < 60 && qBlue(p) < 60; }

int CountInk(const QImage& image, const QRect& area, bool (*is_ink)(QRgb)) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += is_ink(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A renderer over an image of the window, with `count` panes of `picture` size and surfaces.
struct Fixture {
  Fixture(Size client, int count, Size picture, Size screen = {1920, 1080})
      : window(client, screen), render(&window, kBackground) {
    for (int pane = 0; pane < CVideoRender::kMaxPanes; ++pane) {
      render.SetPaneSize(picture.width, picture.height, pane);
    }
    render.SetPaneCount(count);
  }
  ImagePresentTarget window;
  CVideoRender render;
};

struct LayoutCase {
  const char* name;
  Size client;
  Size screen;
  int count;
  int pane;
  Rect rect;
};

TEST(VideoRenderLayout, PaneRectangles) {
  const LayoutCase cases[] = {
      {"4 panes, first", {1600, 900}, {1920, 1080}, 4, 0, {2, 2, 799, 449}},
      {"4 panes, last", {1600, 900}, {1920, 1080}, 4, 3, {802, 452, 1599, 899}},
      {"one pane", {1600, 900}, {1920, 1080}, 1, 0, {1, 1, 1599, 899}},
      {"9 panes, centre", {1600, 900}, {1920, 1080}, 9, 4, {535, 302, 1065, 599}},
      {"64 panes, last", {1920, 1080}, {1920, 1080}, 64, 63, {1682, 947, 1919, 1079}},
      {"64 panes, screen 1600x900 is single", {1600, 900}, {1600, 900}, 64, 0, {2, 2, 199, 111}},
      {"double width, left large", {3840, 1080}, {3840, 1080}, 64, 0, {2, 2, 639, 359}},
      {"double width, left first small", {3840, 1080}, {3840, 1080}, 64, 1, {642, 2, 959, 179}},
      {"double width, row 2 starts", {3840, 1080}, {3840, 1080}, 64, 9, {2, 362, 319, 539}},
      {"double width, left last", {3840, 1080}, {3840, 1080}, 64, 31, {1282, 902, 1599, 1079}},
      {"double width, right large", {3840, 1080}, {3840, 1080}, 64, 32, {1922, 2, 2559, 359}},
      {"double width, right first", {3840, 1080}, {3840, 1080}, 64, 33, {2562, 2, 2881, 179}},
      {"double width, right last", {3840, 1080}, {3840, 1080}, 64, 63, {3202, 902, 3521, 1079}},
      {"double width, 1600x600", {1600, 600}, {1600, 600}, 64, 0, {2, 2, 265, 199}},
      {"double width, 2720 rounds after multiplying", {2720, 1020}, {2720, 1020}, 64, 1,
       {455, 2, 679, 169}},
  };
  for (const LayoutCase& c : cases) {
    Fixture f(c.client, c.count, {64, 48}, c.screen);
    EXPECT_EQ(f.render.PaneRect(c.pane), c.rect) << c.name;
    EXPECT_EQ(f.render.ClientRect(), (Rect{0, 0, c.client.width, c.client.height})) << c.name;
  }
}

TEST(VideoRenderLayout, LetterboxBandStaysInsideTheWindow) {
  const struct {
    Size client;
    Rect band;
  } cases[] = {
      {{1600, 900}, {0, 0, 1600, 900}},
      {{1600, 1000}, {0, 50, 1600, 950}},
      {{1600, 800}, {89, 0, 1511, 800}},  // wider than 16:9: fitted by height
      {{704, 576}, {0, 90, 704, 486}},
  };
  for (const auto& c : cases) {
    Fixture f(c.client, 4, {64, 48});
    EXPECT_EQ(f.render.LetterboxRect(), c.band) << c.client.width << "x" << c.client.height;
  }
}

TEST(VideoRenderLayout, ToggleTwiceRestoresTheGrid) {
  Fixture f({1600, 900}, 16, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  std::vector<Rect> before;
  for (int pane = 0; pane < 16; ++pane) before.push_back(f.render.PaneRect(pane));
  f.render.ToggleSinglePane(5);
  EXPECT_TRUE(f.render.IsSinglePane());
  EXPECT_EQ(f.render.SinglePane(), 5);
  f.render.ToggleSinglePane(0);
  EXPECT_FALSE(f.render.IsSinglePane());
  for (int pane = 0; pane < 16; ++pane) EXPECT_EQ(f.render.PaneRect(pane), before[pane]);
  // Entering with a pane outside the layout stays in the grid.
  f.render.ToggleSinglePane(16);
  EXPECT_FALSE(f.render.IsSinglePane());
}

TEST(VideoRender, OutOfRangePanesAreRefused) {
  Fixture f({800, 600}, 4, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  for (int pane : {-1, 64, 1000}) {
    EXPECT_EQ(f.render.StorePaneSize(352, 288, pane), pane);
    EXPECT_LT(f.render.CreateOneSurfaces(pane), 0) << pane;
  }
  EXPECT_EQ(f.render.PaneSize(0), (Size{64, 48}));
  const auto picture = Picture(64, 48, 200);
  const std::uint64_t presents = f.window.PresentCount();
  for (int pane : {-1, 4, 5, 63, 64}) f.render.DrawFrame(picture.data(), pane, false, "x", false);
  EXPECT_EQ(f.window.PresentCount(), presents);
}

TEST(VideoRender, NoWindowMeansNoDevice) {
  CVideoRender render(static_cast<platform::gfx::PresentTarget*>(nullptr), kBackground);
  render.SetPaneSize(64, 48, 0);
  render.SetPaneCount(1);
  EXPECT_LT(render.CreateAllSurfaces(), 0);
  EXPECT_LT(render.CreateOneSurfaces(0), 0);
  const auto picture = Picture(64, 48, 200);
  render.DrawFrame(picture.data(), 0, false, "x", false);  // nothing to draw into
}

TEST(VideoRender, GridPictureFillsOnlyItsPaneWithTextInTheCorner) {
  struct Case {
    bool recording;
    bool (*is_ink)(QRgb);
  };
  for (const Case c : {Case{false, IsGreen}, Case{true, IsRed}}) {
    Fixture f({1600, 900}, 4, {64, 48});
    ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
    const auto picture = Picture(64, 48, 180);
    f.render.DrawFrame(picture.data(), 3, c.recording, "Camera 04", false);
    const QImage shown = f.window.Snapshot();
    const Rect pane = f.render.PaneRect(3);
    EXPECT_NEAR(qGray(shown.pixel(pane.left + 400, pane.top + 300)), truncf((180 - 16) * 255 / 219.f),
                3);
    EXPECT_NEAR(qGray(shown.pixel(pane.right - 1, pane.bottom - 1)), truncf((180 - 16) * 255 / 219.f),
                3);
    const QRect text(pane.left + 1, pane.top, 149, 50);
    EXPECT_GT(CountInk(shown, text, c.is_ink), 30);
    EXPECT_EQ(CountInk(shown, ToQRect(pane).adjusted(0, 50, 0, 0), c.is_ink), 0);
    // The other panes and the gaps keep the background the layout was erased to.
    EXPECT_EQ(shown.pixel(400, 200), kBackgroundRgb);
    EXPECT_EQ(shown.pixel(pane.left - 2, pane.top + 10), kBackgroundRgb);
  }
}

TEST(VideoRender, NullTextDrawsNoText) {
  Fixture f({800, 600}, 1, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  const auto picture = Picture(64, 48, 100);
  f.render.DrawFrame(picture.data(), 0, false, nullptr, false);
  EXPECT_EQ(f.window.PresentCount(), 1u);
  EXPECT_EQ(CountInk(f.window.Snapshot(), QRect(0, 0, 800, 600), IsGreen), 0);
}

TEST(VideoRender, PausedDrawingDropsPicturesUntilResumed) {
  Fixture f({800, 600}, 4, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  const auto picture = Picture(64, 48, 200);
  f.render.PauseDrawing(0);
  f.render.DrawFrame(picture.data(), 0, false, "a", false);
  EXPECT_EQ(f.window.PresentCount(), 0u);
  f.render.ResumeDrawing();
  f.render.DrawFrame(picture.data(), 0, false, "a", false);
  EXPECT_EQ(f.window.PresentCount(), 1u);
}

bool IsTitle(QRgb p) { return qBlue(p) > 120 && qBlue(p) > qGreen(p) + 20; }

// A cleared pane shows the background and its title; a stream still drawing into it (one that
// no longer owns it) changes nothing until the pane is opened to a stream again.
TEST(VideoRender, ClearedPaneDropsPicturesUntilOpenedAgain) {
  for (const bool enlarged : {false, true}) {
    Fixture f({800, 600}, 4, {64, 48});
    ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
    if (enlarged) f.render.ToggleSinglePane(2);
    const auto picture = Picture(64, 48, 200);
    const QRect pane = enlarged ? QRect(0, 0, 800, 600) : ToQRect(f.render.PaneRect(2));
    const QPoint inside = pane.topLeft() + QPoint(pane.width() / 4, pane.height() - 10);
    f.render.DrawFrame(picture.data(), 2, false, "cam", false);
    ASSERT_GT(qGray(f.window.Snapshot().pixel(inside)), 150);
    EXPECT_EQ(f.render.PaneTitle(2), std::nullopt);

    f.render.ClearPane(2, "lost");
    QImage shown = f.window.Snapshot();
    EXPECT_EQ(shown.pixel(inside), kBackgroundRgb) << "enlarged " << enlarged;
    EXPECT_GT(CountInk(shown, pane, IsTitle), 10) << "the title is written in the pane";
    EXPECT_EQ(f.render.PaneTitle(2), std::optional<std::string>("lost"));

    f.render.DrawFrame(picture.data(), 2, false, "cam", false);
    EXPECT_EQ(f.window.Snapshot().pixel(inside), kBackgroundRgb) << "a stale stream draws nothing";

    f.render.OpenPane(2);
    EXPECT_EQ(f.render.PaneTitle(2), std::nullopt);
    f.render.DrawFrame(picture.data(), 2, false, "cam", false);
    EXPECT_GT(qGray(f.window.Snapshot().pixel(inside)), 150);
  }
}

// The process ends (as the window layer ends it when the display connection breaks) while play
// threads draw pictures with text: they are stopped before the drawing layer's globals go, and
// the process ends with its own exit code instead of a crash.
TEST(VideoRenderDeathTest, ExitWhileThreadsDrawEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Ends the process once the exit handlers registered after it (the drawing layer's
        // globals, the renderer's) have run, before the test harness's own teardown.
        std::atexit([] { std::_Exit(3); });
        auto* f = new Fixture({800, 600}, 16, {64, 48});
        if (f->render.CreateAllSurfaces() < 0) std::_Exit(9);
        for (int pane = 0; pane < 16; ++pane) {
          std::thread([f, pane] {
            const auto picture = Picture(64, 48, static_cast<std::uint8_t>(40 + pane * 8));
            for (;;) f->render.DrawFrame(picture.data(), pane, pane % 2 == 0, "通道 channel", false);
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
}

TEST(VideoRender, PictureOfANewSizeWaitsForItsSurface) {
  Fixture f({800, 600}, 4, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  f.render.SetPaneSize(352, 288, 1);
  const auto large = Picture(352, 288, 200);
  f.render.DrawFrame(large.data(), 1, false, "a", false);  // surface still 64 x 48
  EXPECT_EQ(f.window.PresentCount(), 0u);
  ASSERT_EQ(f.render.CreateOneSurfaces(1), 0);
  f.render.DrawFrame(large.data(), 1, false, "a", false);
  EXPECT_EQ(f.window.PresentCount(), 1u);
}

struct SingleCase {
  const char* name;
  Size picture;
  bool clear;
  bool letterboxed;
};

TEST(VideoRender, SinglePaneFillsTheWindowOrTheLetterboxBand) {
  const SingleCase cases[] = {
      {"4:3 fills even with 16:9 on", {704, 576}, false, false},
      {"16:9 goes into the band", {1280, 720}, false, true},
      {"clear flag fills", {1280, 720}, true, false},
  };
  for (const SingleCase& c : cases) {
    Fixture f({1600, 1000}, 4, c.picture);
    ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
    f.render.ToggleSinglePane(2);
    const auto other = Picture(c.picture.width, c.picture.height, 60);
    f.render.DrawFrame(other.data(), 1, false, "other", false);
    EXPECT_EQ(f.window.PresentCount(), 0u) << c.name;
    const auto picture = Picture(c.picture.width, c.picture.height, 235);
    f.render.DrawFrame(picture.data(), 2, false, "enlarged", c.clear);
    const QImage shown = f.window.Snapshot();
    EXPECT_EQ(shown.pixel(800, 500), qRgb(255, 255, 255)) << c.name;
    EXPECT_EQ(shown.pixel(800, 20), c.letterboxed ? kBackgroundRgb : qRgb(255, 255, 255))
        << c.name;
    EXPECT_EQ(shown.pixel(800, 980), c.letterboxed ? kBackgroundRgb : qRgb(255, 255, 255))
        << c.name;
    const int text_top = c.letterboxed ? 50 : 0;
    EXPECT_GT(CountInk(shown, QRect(0, text_top, 200, 60), IsGreen), 30) << c.name;
  }
}

TEST(VideoRender, NewSurfaceOfTheEnlargedPaneIsClearedBlack) {
  Fixture f({800, 600}, 4, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  f.render.ToggleSinglePane(1);
  const auto white = Picture(64, 48, 235);
  f.render.DrawFrame(white.data(), 1, false, nullptr, false);
  EXPECT_EQ(f.window.Snapshot().pixel(400, 300), qRgb(255, 255, 255));
  f.render.SetPaneSize(128, 96, 1);
  ASSERT_EQ(f.render.CreateOneSurfaces(1), 0);
  EXPECT_EQ(f.window.Snapshot().pixel(400, 300), qRgb(0, 0, 0));
}

TEST(VideoRender, WideningToLetterboxErasesTheBands) {
  Fixture f({1600, 1000}, 4, {1280, 720});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  f.render.ToggleSinglePane(0);
  const auto picture = Picture(1280, 720, 235);
  f.render.DrawFrame(picture.data(), 0, false, nullptr, true);
  ASSERT_EQ(f.window.Snapshot().pixel(800, 10), qRgb(255, 255, 255));
  f.render.Set16To9AndRefresh(0, false);  // off: nothing erased
  ASSERT_EQ(f.window.Snapshot().pixel(800, 10), qRgb(255, 255, 255));
  f.render.Set16To9AndRefresh(0, true);
  const QImage shown = f.window.Snapshot();
  EXPECT_EQ(shown.pixel(800, 10), kBackgroundRgb);
  EXPECT_EQ(shown.pixel(800, 990), kBackgroundRgb);
  EXPECT_EQ(shown.pixel(800, 500), qRgb(255, 255, 255));
}

TEST(VideoRender, SinglePaneModeDropsOtherPanesAndGridResumesThem) {
  Fixture f({800, 600}, 4, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  const auto picture = Picture(64, 48, 235);
  f.render.ToggleSinglePane(2);
  for (int pane : {0, 1, 3}) f.render.DrawFrame(picture.data(), pane, false, nullptr, false);
  EXPECT_EQ(f.window.PresentCount(), 0u);
  f.render.ToggleSinglePane(2);
  f.render.DrawFrame(picture.data(), 1, false, nullptr, false);
  const QImage shown = f.window.Snapshot();
  const Rect pane1 = f.render.PaneRect(1);
  EXPECT_EQ(shown.pixel(pane1.left + 100, pane1.top + 100), qRgb(255, 255, 255));
  // Leaving single-pane mode erased the enlarged picture; the gaps show the background.
  EXPECT_EQ(shown.pixel(400, 300), kBackgroundRgb);
}

TEST(VideoRender, LayoutChangesWhileManyThreadsDraw) {
  Fixture f({640, 480}, 16, {64, 48});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> players;
  for (int t = 0; t < 8; ++t) {
    players.emplace_back([&, t] {
      // Large enough for either size a pane takes below: a picture of the pane's size.
      const auto picture = Picture(128, 48, static_cast<std::uint8_t>(40 + t * 20));
      while (!stop.load()) {
        for (int pane = t; pane < 64; pane += 8) {
          f.render.DrawFrame(picture.data(), pane, pane % 2 == 0, "cam", false);
        }
      }
    });
  }
  const int counts[] = {4, 64, 9, 1, 16, 36};
  for (int round = 0; round < 12; ++round) {
    f.render.PauseDrawing(1);
    f.render.SetPaneCount(counts[round % 6]);
    EXPECT_EQ(f.render.CreateAllSurfaces(), 0);
    f.render.ResumeDrawing();
    f.render.SetPaneSize(round % 2 ? 128 : 64, 48, round % 4);
    f.render.CreateOneSurfaces(round % 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  for (auto& p : players) p.join();
  EXPECT_GT(f.window.PresentCount(), 0u);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A picture as a codec gives it: its 4:2:0 planes, and the YUY2 picture that is exactly those
// planes interleaved.
struct PlanarCopy {
  explicit PlanarCopy(const test_media::Yuy2Picture& from)
      : y(static_cast<std::size_t>(from.width) * from.height),
        u(y.size() / 4),
        v(y.size() / 4) {
    const int w = from.width, h = from.height;
    libyuv::YUY2ToI420(from.bytes.data(), w * 2, y.data(), w, u.data(), w / 2, v.data(), w / 2, w,
                       h);
    packed = {w, h, std::vector<std::uint8_t>(from.bytes.size())};
    libyuv::I420ToYUY2(y.data(), w, u.data(), w / 2, v.data(), w / 2, packed.bytes.data(), w * 2,
                       w, h);
    planes = {y.data(), w, u.data(), w / 2, v.data(), w / 2, {w, h}};
  }
  std::vector<std::uint8_t> y, u, v;
  test_media::Yuy2Picture packed;
  platform::gfx::PlanarPicture planes;
};

// Pane 0 of every layout, on two window sizes and a window whose panes are odd on both sides,
// keeps the picture libswscale's bilinear blit gives: decoded clips (frame-number codes, and
// the moving scene whose sharp coloured edges show where colour is shared between pixels)
// and a moving coloured picture, read back from the window; drawn from the YUY2 picture, and
// from the codec's planes of it where the renderer is given them.
TEST(VideoRenderQuality, EveryLayoutsPaneKeepsTheBilinearPicture) {
  // The test pictures of one size, each with its planar copy.
  struct Pictures {
    std::vector<test_media::Yuy2Picture> packed;
    std::vector<std::unique_ptr<PlanarCopy>> planar;
  };
  auto make_pictures = [](Size size) {
    test_media::ClipOptions clip{test_media::VideoCodec::kH264, size.width, size.height, 6, 3, 40};
    Pictures p;
    p.packed = test_media::DecodeClipToYuy2(clip);
    clip.picture = test_media::ClipOptions::Picture::kMovingScene;
    for (auto& d : test_media::DecodeClipToYuy2(clip)) p.packed.push_back(std::move(d));
    EXPECT_EQ(p.packed.size(), 12u);
    for (int frame = 0; frame < 2; ++frame) {
      p.packed.push_back(test_media::MovingPicture(size.width, size.height, frame * 11));
    }
    for (const auto& d : p.packed) p.planar.push_back(std::make_unique<PlanarCopy>(d));
    return p;
  };
  const Pictures standard = make_pictures({704, 576});
  const Pictures large = make_pictures({1920, 1080});
  struct Case {
    Size client;
    int count;
    const Pictures* pictures;
  };
  std::vector<Case> cases;
  for (const Size client : {Size{1920, 1080}, Size{1280, 1024}}) {
    for (const int count : {1, 4, 9, 16, 25, 36, 49, 64}) cases.push_back({client, count, &standard});
  }
  cases.push_back({{1002, 750}, 9, &standard});  // panes of 331 x 247
  // 1080p shrunk 4 and 8 times: rows halved before they are filtered.
  for (const int count : {16, 64}) cases.push_back({{1920, 1080}, count, &large});
  for (const Case& c : cases) {
    const auto& pictures = c.pictures->packed;
    const auto& planar = c.pictures->planar;
    Fixture f(c.client, c.count, {pictures[0].width, pictures[0].height});
    ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
    const Rect pane = f.render.PaneRect(0);
    SCOPED_TRACE(testing::Message() << pictures[0].width << "x" << pictures[0].height << " on "
                                    << c.client.width << "x" << c.client.height << ", "
                                    << c.count << " panes of " << pane.Width() << "x"
                                    << pane.Height());
    for (const bool from_planes : {false, true}) {
      for (std::size_t i = 0; i < pictures.size(); ++i) {
        const test_media::Yuy2Picture& picture = from_planes ? planar[i]->packed : pictures[i];
        f.render.DrawFrame(picture.bytes.data(), from_planes ? &planar[i]->planes : nullptr, 0,
                           false, nullptr, false);
        const QImage shown = f.window.Snapshot().copy(ToQRect(pane));
        const auto want = test_media::BilinearBgra(picture, pane.Width(), pane.Height());
        EXPECT_GE(test_media::PsnrBgr(shown.constBits(), static_cast<int>(shown.bytesPerLine()),
                                      want.data(), pane.Width() * 4, pane.Width(),
                                      pane.Height()),
                  35.0)
            << "picture " << i << (from_planes ? " from the planes" : "");
      }
    }
  }
}

// Panes that shrink the picture are drawn from the codec's planes when given, however far they
// shrink it (64 panes of 704x576, 16 of 1080p); the enlarged pane is drawn from the YUY2
// picture. Planes and picture of different greys tell which was drawn.
TEST(VideoRenderQuality, ShrinkingPanesAreDrawnFromThePlanes) {
  struct Case {
    int w, h;
    int count;
    bool from_planes;
  };
  for (const Case c : {Case{704, 576, 4, true}, Case{704, 576, 9, true},
                       Case{704, 576, 16, true}, Case{704, 576, 64, true},
                       Case{1920, 1080, 16, true}, Case{1920, 1080, 64, true},
                       Case{704, 576, 1, false}}) {
    const auto packed = Picture(c.w, c.h, 60);
    std::vector<std::uint8_t> y(static_cast<std::size_t>(c.w) * c.h, 200);
    std::vector<std::uint8_t> chroma(y.size() / 4, 128);
    const platform::gfx::PlanarPicture planes{y.data(),      c.w,     chroma.data(), c.w / 2,
                                              chroma.data(), c.w / 2, {c.w, c.h}};
    Fixture f({1920, 1080}, c.count, {c.w, c.h});
    ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
    f.render.DrawFrame(packed.data(), &planes, 0, false, nullptr, false);
    const Rect pane = f.render.PaneRect(0);
    const QRgb centre = f.window.Snapshot().pixel((pane.left + pane.right) / 2,
                                                  (pane.top + pane.bottom) / 2);
    // Studio-range 200 shows as 214, 60 as 51.
    EXPECT_EQ(qGreen(centre) > 130, c.from_planes)
        << c.w << "x" << c.h << " into " << c.count << " panes: " << qGreen(centre);
  }
}

// The bounding box of the ink of one colour family in an area, relative to the area.
QRect InkBox(const QImage& image, const QRect& area, bool (*is_ink)(QRgb)) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (is_ink(image.pixel(x, y))) box |= QRect(x - area.left(), y - area.top(), 1, 1);
    }
  }
  return box;
}

// The ink box of a pane's text line drawn by the font alone, in `colour`, onto a white picture
// of the text rectangle.
QRect FontsOwnInkBox(const char* text, const QColor& colour, bool (*is_ink)(QRgb)) {
  QImage alone(149, 50, QImage::Format_RGB32);
  alone.fill(Qt::white);
  {
    QPainter painter(&alone);
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(18);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(alone.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromUtf8(text));
  }
  return InkBox(alone, alone.rect(), is_ink);
}

// The enlarged 16:9 picture fills exactly the letterbox band, and the pane's text lands where
// the font draws that line by itself: at (1, 0) of the band, the same ink box.
TEST(VideoRenderPlacement, LetterboxedPictureAndItsTextLandWhereTheyBelong) {
  Fixture f({1600, 1000}, 4, {1280, 720});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  f.render.ToggleSinglePane(1);
  const auto picture = Picture(1280, 720, 235);
  f.render.DrawFrame(picture.data(), 1, false, "Camera 02", false);
  const QImage shown = f.window.Snapshot();
  const Rect band = f.render.LetterboxRect();
  ASSERT_EQ(band, (Rect{0, 50, 1600, 950}));
  // (The band is presented scaled from the client-sized back buffer: white may come out a
  // level or two below 255.)
  for (const int x : {0, 800, 1599}) {
    EXPECT_EQ(shown.pixel(x, band.top - 1), kBackgroundRgb) << x;
    EXPECT_GT(qGray(shown.pixel(x, band.top)), 245) << x;
    EXPECT_GT(qGray(shown.pixel(x, band.top + 60)), 245) << x;
    EXPECT_GT(qGray(shown.pixel(x, band.bottom - 1)), 245) << x;
    EXPECT_EQ(shown.pixel(x, band.bottom), kBackgroundRgb) << x;
  }

  // The same line drawn by the font straight onto a white picture of the text rectangle.
  const auto is_text = [](QRgb p) { return qRed(p) < 200 && qGreen(p) > 200; };
  const QRect want = FontsOwnInkBox("Camera 02", QColor(0, 255, 0), is_text);
  ASSERT_FALSE(want.isEmpty());
  // The text is drawn at (1, 0) of the client-sized back buffer (1600 x 1000), which the band
  // shows squeezed to 900 rows: the same columns, rows times 0.9.
  const QRect got = InkBox(shown, QRect(band.left, band.top, 300, 100), is_text);
  ASSERT_FALSE(got.isEmpty());
  EXPECT_NEAR(got.left(), 1 + want.left(), 1);
  EXPECT_NEAR(got.width(), want.width(), 2);
  EXPECT_NEAR(got.top(), want.top() * 0.9, 2);
  EXPECT_NEAR(got.height(), want.height() * 0.9, 2);
}

// In a grid pane the text is not scaled: its ink box is the font's own, at (1, 0) of the pane.
TEST(VideoRenderPlacement, GridTextLandsAtTheFontsOwnPlace) {
  Fixture f({1920, 1080}, 16, {704, 576});
  ASSERT_EQ(f.render.CreateAllSurfaces(), 0);
  const auto picture = Picture(704, 576, 235);
  f.render.DrawFrame(picture.data(), 5, true, "Camera 06", false);
  const QImage shown = f.window.Snapshot();
  const Rect pane = f.render.PaneRect(5);
  const auto is_text = [](QRgb p) { return qGreen(p) < 200 && qRed(p) > 200; };
  const QRect want = FontsOwnInkBox("Camera 06", QColor(255, 0, 0), is_text).translated(1, 0);
  const QRect got = InkBox(shown, QRect(pane.left, pane.top, 200, 60), is_text);
  ASSERT_FALSE(want.isEmpty());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace engine
