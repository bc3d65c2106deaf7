#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/gfx/device.h"
#include "platform/gfx/window_target.h"

namespace platform::gfx {
namespace {

// A window that paints its own background, as the windows holding video panes do.
class BlueWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), qRgb(0, 0, 200)); }
};

// Handles the window's events until `done` answers true or two seconds pass.
template <class F>
bool ProcessEventsUntil(F done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 2000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class WindowTargetTest : public testing::Test {
 protected:
  void SetUp() override {
    widget_.resize(400, 300);
    widget_.show();
    QApplication::processEvents();
  }

  BlueWindow widget_;
};

TEST_F(WindowTargetTest, FollowsTheWidgetsSize) {
  WindowPresentTarget target(&widget_);
  EXPECT_EQ(target.ClientSize(), (Size{400, 300}));
  widget_.resize(640, 360);
  QApplication::processEvents();
  EXPECT_EQ(target.ClientSize(), (Size{640, 360}));
  EXPECT_GT(target.ScreenSize().width, 0);
  target.OverrideScreenSize({3840, 1080});
  EXPECT_EQ(target.ScreenSize(), (Size{3840, 1080}));
}

TEST_F(WindowTargetTest, PresentsFromManyThreadsQueueOneRepaintAndShowInTheWindow) {
  WindowPresentTarget target(&widget_);
  auto device = Device::Create(&target);
  constexpr int kThreads = 8;
  constexpr int kPresents = 50;
  std::vector<std::unique_ptr<SwapChain>> chains;
  for (int i = 0; i < kThreads; ++i) {
    chains.push_back(device->CreateAdditionalSwapChain(50, 30));
    chains.back()->GetBackBuffer()->Image().fill(qRgb(20 * i + 40, 200, 0));
  }
  // The window's thread is busy here, as it would be while play threads present.
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const Rect dest{i * 50, 0, i * 50 + 50, 30};
      for (int n = 0; n < kPresents; ++n) chains[i]->Present(&dest);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(target.PresentCount(), std::uint64_t{kThreads * kPresents});
  EXPECT_EQ(target.QueuedUpdates(), 1u);

  QApplication::processEvents();
  const QImage shown = widget_.grab().toImage();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(shown.pixel(i * 50 + 25, 15), qRgb(20 * i + 40, 200, 0)) << i;
  }
  // While pictures keep coming, the refresh timer repaints them: no further wake.
  const Rect dest{0, 100, 50, 130};
  chains[0]->Present(&dest);
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return widget_.grab().toImage().pixel(25, 115) == qRgb(40, 200, 0); }));
  EXPECT_EQ(target.QueuedUpdates(), 1u);
  // After a quiet refresh, the next present wakes the window's thread again.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !target.Repainting(); }));
  const Rect again{0, 200, 50, 230};
  chains[1]->Present(&again);
  EXPECT_EQ(target.QueuedUpdates(), 2u);
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return widget_.grab().toImage().pixel(25, 215) == qRgb(60, 200, 0); }));
}

TEST_F(WindowTargetTest, WindowsOwnPaintingShowsWherePicturesWereNotPresentedOrWereErased) {
  WindowPresentTarget target(&widget_);
  auto device = Device::Create(&target);
  auto chain = device->CreateAdditionalSwapChain(100, 100);
  chain->GetBackBuffer()->Image().fill(qRgb(200, 0, 0));
  const Rect dest{50, 50, 150, 150};
  chain->Present(&dest);
  QApplication::processEvents();
  QImage shown = widget_.grab().toImage();
  EXPECT_EQ(shown.pixel(100, 100), qRgb(200, 0, 0));
  EXPECT_EQ(shown.pixel(20, 20), qRgb(0, 0, 200));
  EXPECT_EQ(shown.pixel(150, 100), qRgb(0, 0, 200));

  target.Erase({50, 50, 100, 150}, 0xFF0A0A0A);
  QApplication::processEvents();
  shown = widget_.grab().toImage();
  EXPECT_EQ(shown.pixel(60, 100), qRgb(0, 0, 200));
  EXPECT_EQ(shown.pixel(120, 100), qRgb(200, 0, 0));
}

// Pictures presented into separate panes are shown in one paint of a region of many
// rectangles: every pane keeps its own pixels up to its edges, and the window's own painting
// shows right outside each of them, also where a pane reaches past the client area.
TEST_F(WindowTargetTest, SeparatePanesShowToTheirEdgesInOnePaint) {
  WindowPresentTarget target(&widget_);
  auto device = Device::Create(&target);
  struct Pane {
    Rect dest;
    QRgb colour;
  } panes[] = {
      {{2, 2, 101, 75}, qRgb(200, 0, 0)},
      {{150, 40, 233, 151}, qRgb(0, 200, 0)},
      {{10, 180, 397, 299}, qRgb(200, 200, 0)},
      {{350, 10, 450, 60}, qRgb(0, 200, 200)},  // past the right edge
  };
  std::vector<std::unique_ptr<SwapChain>> chains;
  for (const Pane& p : panes) {
    chains.push_back(device->CreateAdditionalSwapChain(p.dest.Width(), p.dest.Height()));
    chains.back()->GetBackBuffer()->Image().fill(p.colour);
    chains.back()->Present(&p.dest);
  }
  QApplication::processEvents();
  const QImage shown = widget_.grab().toImage();
  const QRgb window = qRgb(0, 0, 200);
  for (const Pane& p : panes) {
    const int right = std::min(p.dest.right, shown.width());
    const int bottom = std::min(p.dest.bottom, shown.height());
    for (const auto& [x, y] : {std::pair{p.dest.left, p.dest.top}, std::pair{right - 1, p.dest.top},
                               std::pair{p.dest.left, bottom - 1}, std::pair{right - 1, bottom - 1}}) {
      EXPECT_EQ(shown.pixel(x, y), p.colour) << x << "," << y;
    }
    if (p.dest.left > 0) {
      EXPECT_EQ(shown.pixel(p.dest.left - 1, p.dest.top), window);
    }
    if (p.dest.top > 0) {
      EXPECT_EQ(shown.pixel(p.dest.left, p.dest.top - 1), window);
    }
    if (right < shown.width()) {
      EXPECT_EQ(shown.pixel(right, bottom - 1), window);
    }
    if (bottom < shown.height()) {
      EXPECT_EQ(shown.pixel(right - 1, bottom), window);
    }
  }
}

// A window that counts its paints and paints in a colour that can change.
class CountingWindow : public QWidget {
 public:
  int paints = 0;
  QRgb colour = qRgb(0, 0, 200);

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    QPainter(this).fillRect(rect(), colour);
  }
};

// Pictures presented again and again repaint only themselves: the window beneath is not painted
// (and blended) once more for each, while a change of the window's own painting still shows
// wherever no picture is.
TEST(WindowTargetPaintTest, PicturesRepaintWithoutThePaintingOfTheWindowBeneath) {
  CountingWindow window;
  window.resize(400, 300);
  window.show();
  QApplication::processEvents();
  WindowPresentTarget target(&window);
  auto device = Device::Create(&target);
  auto chain = device->CreateAdditionalSwapChain(100, 100);
  const Rect dest{50, 50, 150, 150};
  chain->GetBackBuffer()->Image().fill(qRgb(200, 0, 0));
  chain->Present(&dest);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return window.grab().toImage().pixel(100, 100) == qRgb(200, 0, 0); }));
  const auto settle = [] {
    QElapsedTimer refresh;
    refresh.start();
    ProcessEventsUntil([&] { return refresh.elapsed() > 2 * RepaintPacer::kRefreshMs; });
  };
  settle();
  const int paints = window.paints;
  for (int n = 0; n < 10; ++n) {
    chain->GetBackBuffer()->Image().fill(qRgb(200, 20 * n, 0));
    chain->Present(&dest);
    settle();
  }
  EXPECT_EQ(window.paints, paints);

  window.colour = qRgb(0, 150, 0);
  window.update();
  QApplication::processEvents();
  const QImage shown = window.grab().toImage();
  EXPECT_EQ(shown.pixel(20, 20), qRgb(0, 150, 0));
  EXPECT_EQ(shown.pixel(100, 100), qRgb(200, 180, 0));
}

// A pane whose draw in place is held up long does not hold up the window: repaints meanwhile
// show the other panes and leave that pane as it was; once drawn, it is repainted.
TEST_F(WindowTargetTest, RepaintsPassOverAPaneWhoseDrawIsHeldUp) {
  WindowPresentTarget target(&widget_);
  auto device = Device::Create(&target);
  auto slow = device->CreateAdditionalSwapChain(100, 100);
  auto quick = device->CreateAdditionalSwapChain(100, 100);
  const Rect slow_rect{0, 0, 100, 100};
  const Rect quick_rect{100, 0, 200, 100};
  const auto shows = [&](int x, int y, QRgb colour) {
    return ProcessEventsUntil([&] { return widget_.grab().toImage().pixel(x, y) == colour; });
  };
  quick->GetBackBuffer()->Image().fill(qRgb(0, 0, 200));
  quick->Present(&quick_rect);
  ASSERT_TRUE(shows(150, 50, qRgb(0, 0, 200)));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> drawing{false};
  std::thread drawer([&] {
    slow->DrawAndPresent(&slow_rect, [&](Surface* surface) {
      surface->Image().fill(qRgb(200, 0, 0));
      drawing = true;
      // A window waiting for this draw would wait out the bound and fail below.
      released.wait_for(std::chrono::seconds(4));
      return true;
    });
  });
  while (!drawing) std::this_thread::yield();
  QElapsedTimer waited;
  waited.start();
  quick->GetBackBuffer()->Image().fill(qRgb(0, 200, 0));
  quick->Present(&quick_rect);
  const bool quick_shown = shows(150, 50, qRgb(0, 200, 0));
  const QRgb slow_meanwhile = widget_.grab().toImage().pixel(50, 50);
  const qint64 took = waited.elapsed();
  release.set_value();
  drawer.join();
  EXPECT_TRUE(quick_shown);
  EXPECT_LT(took, 2000);
  EXPECT_NE(slow_meanwhile, qRgb(200, 0, 0)) << "half-drawn pixels were copied";
  EXPECT_TRUE(shows(50, 50, qRgb(200, 0, 0)));
}

// Many panes held up in their draws cost a repaint one wait in all, not one each: it returns
// soon after the deadline, showing the other panes' new pictures and none of the held ones'.
TEST_F(WindowTargetTest, ARepaintWaitsForHeldUpPanesOnceInAll) {
  WindowPresentTarget target(&widget_);
  auto device = Device::Create(&target);
  // A grid of separate panes, so that the repaint's region is one rectangle per pane; the first
  // column draws at once, the others are held up.
  constexpr int kColumns = 6;
  constexpr int kRows = 4;
  constexpr int kHeld = (kColumns - 1) * kRows;
  const QRgb held_colour = qRgb(200, 0, 0);
  const QRgb quick_colour = qRgb(0, 200, 0);
  std::vector<Rect> quick_rects, held_rects;
  for (int column = 0; column < kColumns; ++column) {
    for (int row = 0; row < kRows; ++row) {
      const Rect rect{10 + column * 65, 10 + row * 70, 50 + column * 65, 50 + row * 70};
      (column == 0 ? quick_rects : held_rects).push_back(rect);
    }
  }
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> drawing{0};
  std::vector<std::unique_ptr<SwapChain>> held_chains;
  std::vector<std::thread> drawers;
  for (const Rect& rect : held_rects) {
    held_chains.push_back(device->CreateAdditionalSwapChain(rect.Width(), rect.Height()));
    drawers.emplace_back([&, chain = held_chains.back().get(), rect] {
      chain->DrawAndPresent(&rect, [&](Surface* surface) {
        surface->Image().fill(held_colour);
        ++drawing;
        released.wait_for(std::chrono::seconds(10));
        return true;
      });
    });
  }
  while (drawing < kHeld) std::this_thread::yield();
  std::vector<std::unique_ptr<SwapChain>> quick_chains;
  QRegion panes;
  for (const Rect& rect : quick_rects) {
    quick_chains.push_back(device->CreateAdditionalSwapChain(rect.Width(), rect.Height()));
    quick_chains.back()->GetBackBuffer()->Image().fill(quick_colour);
    quick_chains.back()->Present(&rect);
  }
  for (const auto* rects : {&quick_rects, &held_rects}) {
    for (const Rect& r : *rects) panes += QRect(r.left, r.top, r.Width(), r.Height());
  }
  ASSERT_EQ(panes.rectCount(), kColumns * kRows);

  QImage shown(widget_.size(), QImage::Format_RGB32);
  shown.fill(Qt::black);
  QElapsedTimer waited;
  waited.start();
  widget_.render(&shown, panes.boundingRect().topLeft(), panes);
  const auto took = std::chrono::milliseconds(waited.elapsed());
  release.set_value();
  for (std::thread& drawer : drawers) drawer.join();
  // One wait per held pane would take kHeld times the deadline.
  EXPECT_LT(took, kHeld * ImagePresentTarget::kLongestDrawWait / 2);
  for (const Rect& rect : quick_rects) {
    EXPECT_EQ(shown.pixel(rect.left, rect.top), quick_colour);
    EXPECT_EQ(shown.pixel(rect.right - 1, rect.bottom - 1), quick_colour);
  }
  for (const Rect& rect : held_rects) {
    EXPECT_NE(shown.pixel(rect.left + 5, rect.top + 5), held_colour) << "half-drawn pixels";
  }
}

// A paint of the window while a pane is drawn in place waits for that short draw: a grab of
// the window shows the whole new picture, never a hole where the pane was being drawn.
TEST_F(WindowTargetTest, APaintDuringAShortDrawShowsTheWholePicture) {
  WindowPresentTarget target(&widget_);
  auto device = Device::Create(&target);
  auto chain = device->CreateAdditionalSwapChain(100, 100);
  const Rect rect{20, 20, 120, 120};
  std::atomic<bool> drawing{false};
  std::thread drawer([&] {
    chain->DrawAndPresent(&rect, [&](Surface* surface) {
      drawing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      surface->Image().fill(qRgb(0, 180, 90));
      return true;
    });
  });
  while (!drawing) std::this_thread::yield();
  const QImage shown = widget_.grab().toImage();
  drawer.join();
  EXPECT_EQ(shown.pixel(21, 21), qRgb(0, 180, 90));
  EXPECT_EQ(shown.pixel(119, 119), qRgb(0, 180, 90));
}

TEST_F(WindowTargetTest, LetsTheMouseThroughToTheWindow) {
  WindowPresentTarget target(&widget_);
  EXPECT_EQ(widget_.childAt(10, 10), nullptr);
}

TEST(DirtyAreaTest, KeepsEachRectangleOnceAndPastItsSizeOneAroundThemAll) {
  DirtyArea area;
  EXPECT_TRUE(area.IsEmpty());
  area.Add({10, 10, 20, 20});
  area.Add({10, 10, 20, 20});
  area.Add({30, 10, 40, 20});
  area.Add({0, 0, 0, 5});  // empty: nothing
  EXPECT_EQ(area.Take(), QRegion(10, 10, 10, 10) + QRegion(30, 10, 10, 10));
  EXPECT_TRUE(area.IsEmpty());

  for (int i = 0; i < DirtyArea::kCapacity; ++i) area.Add({3 * i, 0, 3 * i + 1, 1});
  const QRegion separate = area.Take();
  EXPECT_EQ(separate.rectCount(), DirtyArea::kCapacity);
  for (int i = 0; i < DirtyArea::kCapacity; ++i) area.Add({3 * i, 0, 3 * i + 1, 1});
  area.Add({500, 40, 510, 50});
  const QRegion merged = area.Take();
  EXPECT_EQ(merged, QRegion(0, 0, 510, 50));
}

}  // namespace
}  // namespace platform::gfx
