/*
 * Checks that CVideoRender draws YUY2 pictures into two kinds of target: a Qt widget wrapped in a
 * WindowPresentTarget, and a native window passed by handle that paints its own face. Each test
 * follows the same order: set pane sizes, then the pane count (which lays out the pane
 * rectangles), then create surfaces, then draw. The window's pixels are then grabbed and each
 * pane's frame number is read back through the test media pattern. The window tests also check
 * where the window's own painting still shows, and that a dead handle yields no device.
 */
#include <vector>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include "engine/render/video_render.h"
#include "platform/gfx/window_target.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/wnd.h"
#include "testing/media/frame_pattern.h"

namespace engine {
namespace {

using platform::gfx::Rect;

// A YUY2 picture carrying `number` in the test media's pattern.
std::vector<std::uint8_t> NumberedPicture(int number, int width, int height) {
  // Planar 4:2:0 planes come first, at full-size luma and quarter-size chroma, because the pattern
  // writer fills separate planes.
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> u(static_cast<std::size_t>(width / 2) * (height / 2));
  std::vector<std::uint8_t> v(u.size());
  test_media::DrawFrameNumber(number, width, height, y.data(), width, u.data(), width / 2,
                              v.data(), width / 2);
  // Two bytes per pixel: each horizontal pair becomes Y0 U Y1 V, so a 352-pixel row packs into 704
  // bytes.
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(width) * height * 2);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; x += 2) {
      std::uint8_t* pair = &packed[(static_cast<std::size_t>(row) * width + x) * 2];
      // Two picture rows share one chroma row; for example, row 3 at x = 4 with width 352 uses
      // index 1 * 176 + 2 = 178.
      const std::size_t c = static_cast<std::size_t>(row / 2) * (width / 2) + x / 2;
      pair[0] = y[static_cast<std::size_t>(row) * width + x];
      pair[1] = u[c];
      pair[2] = y[static_cast<std::size_t>(row) * width + x + 1];
      pair[3] = v[c];
    }
  }
  return packed;
}

std::optional<int> NumberIn(const QImage& shown, const Rect& r) {
  // RGB32 gives four bytes per pixel, so the start of the pane is row r.top offset by r.left * 4
  // bytes.
  const QImage rgb = shown.convertToFormat(QImage::Format_RGB32);
  return test_media::ReadFrameNumberRgb(rgb.constScanLine(r.top) + r.left * 4, r.Width(),
                                        r.Height(), rgb.bytesPerLine(), 4);
}

// Counts pixels that are clearly red (or green, when red is false) with the other two channels
// dark; the loops include right() and bottom(), matching QRect's inclusive edges.
int CountInk(const QImage& image, const QRect& area, bool red) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int ink = red ? qRed(p) : qGreen(p);
      const int other = red ? qGreen(p) : qRed(p);
      count += ink > 120 && other < 60 && qBlue(p) < 60 ? 1 : 0;
    }
  }
  return count;
}

class VideoRenderWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    widget_.resize(1600, 900);
    widget_.show();
    // Lets the widget map and paint before any test grabs it.
    QApplication::processEvents();
  }

  QImage Shown() {
    QApplication::processEvents();
    return widget_.grab().toImage();
  }

  QWidget widget_;
};

TEST_F(VideoRenderWindowTest, EachPanesPictureAndTextShowInTheWindow) {
  platform::gfx::WindowPresentTarget target(&widget_);
  CVideoRender render(&target, 0x0A0A0A);
  // Sizes must precede SetPaneCount and CreateAllSurfaces, since pane objects are made from both
  // the sizes and the laid-out rectangles.
  for (int pane = 0; pane < 4; ++pane) render.SetPaneSize(352, 288, pane);
  render.SetPaneCount(4);
  ASSERT_EQ(render.CreateAllSurfaces(), 0);
  for (int pane = 0; pane < 4; ++pane) {
    const auto picture = NumberedPicture(100 + pane, 352, 288);
    render.DrawFrame(picture.data(), pane, pane % 2 == 1, "Channel", false);
  }
  const QImage shown = Shown();
  for (int pane = 0; pane < 4; ++pane) {
    const Rect r = render.PaneRect(pane);
    // The text corner is left out of the reading; the text is checked on its own.
    const Rect below_text{r.left, r.top + 50, r.right, r.bottom};
    EXPECT_EQ(NumberIn(shown, below_text), 100 + pane) << pane;
    // Odd panes were drawn as recording, so their caption should be red ink with no green, and
    // even panes the reverse.
    const bool red = pane % 2 == 1;
    // The area matches the renderer's text rectangle {1, 0, 150, 50} shifted into the pane.
    EXPECT_GT(CountInk(shown, QRect(r.left + 1, r.top, 149, 50), red), 30) << pane;
    EXPECT_EQ(CountInk(shown, QRect(r.left + 1, r.top, 149, 50), !red), 0) << pane;
  }
}

TEST_F(VideoRenderWindowTest, EnlargedPaneShowsItsPictureOverTheWholeWindow) {
  platform::gfx::WindowPresentTarget target(&widget_);
  CVideoRender render(&target, 0x0A0A0A);
  for (int pane = 0; pane < 4; ++pane) render.SetPaneSize(352, 288, pane);
  render.SetPaneCount(4);
  ASSERT_EQ(render.CreateAllSurfaces(), 0);
  // With pane 2 enlarged, the draw for pane 1 is dropped, so only 42 may appear over the whole
  // client area.
  render.ToggleSinglePane(2);
  render.DrawFrame(NumberedPicture(7, 352, 288).data(), 1, false, nullptr, false);
  render.DrawFrame(NumberedPicture(42, 352, 288).data(), 2, false, nullptr, false);
  EXPECT_EQ(NumberIn(Shown(), {0, 0, 1600, 900}), 42);
}

// A window holding video panes that paints its own background and frame, as the live views do.
class PaneWindow : public CWnd {
 public:
  // Blue sets the window's own painting apart from the renderer's 0x0A0A0A background.
  static constexpr COLORREF kFace = RGB(0, 0, 200);
  int paints = 0;

 protected:
  void OnPaint() override {
    CPaintDC dc(this);
    ++paints;
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, kFace);
  }
  // Returning TRUE skips background erasing, so OnPaint alone fills the client area.
  BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
};

class VideoRenderOnWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // 704 x 576 is exactly two 352 x 288 pictures across and two down.
    window_.CreateEx(0, "panes", WS_POPUP | WS_VISIBLE, RECT{0, 0, 704, 576}, nullptr);
    platform::ui::test::ProcessEventsUntilIdle();
  }
  QImage Grab(int& width) {
    platform::ui::test::ProcessEventsUntilIdle();
    const auto pixels = platform::ui::test::GrabWindow(window_.m_hWnd);
    width = pixels.Width();
    QImage image(pixels.Width(), pixels.Height(), QImage::Format_RGB32);
    for (int y = 0; y < pixels.Height(); ++y) {
      for (int x = 0; x < pixels.Width(); ++x) {
        const COLORREF c = pixels.At(x, y);
        image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
      }
    }
    return image;
  }

  platform::ui::test::UiTestScope ui_;
  PaneWindow window_;
};

TEST_F(VideoRenderOnWindowTest, PanesShowOverTheWindowsOwnPaintingWhichKeepsRunning) {
  // Built from the raw handle rather than from a present target.
  CVideoRender render(window_.m_hWnd, 0x0A0A0A);
  for (int pane = 0; pane < 4; ++pane) render.SetPaneSize(352, 288, pane);
  render.SetPaneCount(4);
  ASSERT_EQ(render.CreateAllSurfaces(), 0);
  EXPECT_EQ(render.ClientRect(), (Rect{0, 0, 704, 576}));
  for (int pane = 0; pane < 4; ++pane) {
    render.DrawFrame(NumberedPicture(200 + pane, 352, 288).data(), pane, false, nullptr, false);
  }
  int width = 0;
  QImage shown = Grab(width);
  ASSERT_EQ(width, 704);
  for (int pane = 0; pane < 4; ++pane) {
    EXPECT_EQ(NumberIn(shown, render.PaneRect(pane)), 200 + pane) << pane;
  }
  const QRgb face = qRgb(0, 0, 200);
  // The window's painting shows at the edges and in the gaps between panes.
  EXPECT_EQ(shown.pixel(0, 0), face);
  // In a 2 x 2 grid with cells of 352 x 288, pane 0 spans x 2..351 and pane 1 starts at 354, so x
  // = 352 lies in the gap; likewise y = 289 lies between pane 0's bottom (287) and pane 2's top
  // (290).
  EXPECT_EQ(shown.pixel(352, 100), face);
  EXPECT_EQ(shown.pixel(100, 289), face);

  // The window still paints when asked, and pictures stay where they were presented.
  const int before = window_.paints;
  // Forces a synchronous repaint so the paint counter must rise.
  window_.Invalidate();
  window_.UpdateWindow();
  shown = Grab(width);
  EXPECT_GT(window_.paints, before);
  EXPECT_EQ(shown.pixel(352, 100), face);
  EXPECT_EQ(NumberIn(shown, render.PaneRect(3)), 203);

  // A new layout gives the whole area back to the window until pictures come again.
  render.PauseDrawing(0);
  render.SetPaneCount(1);
  ASSERT_EQ(render.CreateAllSurfaces(), 0);
  render.ResumeDrawing();
  shown = Grab(width);
  // These points are the centres of the old panes 0 and 3; both lie inside the new single pane,
  // which shows no picture yet.
  EXPECT_EQ(shown.pixel(176, 144), face);
  EXPECT_EQ(shown.pixel(528, 432), face);
  render.DrawFrame(NumberedPicture(9, 352, 288).data(), 0, false, nullptr, false);
  EXPECT_EQ(NumberIn(Grab(width), render.PaneRect(0)), 9);
}

TEST_F(VideoRenderOnWindowTest, AHandleNamingNoWindowGivesNoDevice) {
  const HWND gone = window_.m_hWnd;
  window_.DestroyWindow();
  // The handle names a destroyed window, so no device can be made.
  CVideoRender render(gone, 0x0A0A0A);
  render.SetPaneSize(352, 288, 0);
  render.SetPaneCount(1);
  EXPECT_LT(render.CreateAllSurfaces(), 0);
  // Drawing without a device must simply return.
  render.DrawFrame(NumberedPicture(1, 352, 288).data(), 0, false, nullptr, false);
}

}  // namespace
}  // namespace engine
