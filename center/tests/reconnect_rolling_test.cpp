// The numbers behind rolling playback and the reconnection threads' timing and lifetime.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "center/reconnect_sweeper.h"
#include "center/rolling_plan.h"

namespace center {
namespace {

using std::chrono::milliseconds;

struct RollCase {
  int used;
  int per_page;
  std::vector<int> after_one_step;  // the new pane of each pane 0..used-1
};

TEST(RollingPlan, OneStepMovesEveryUsedPaneAsThePageRulesSay) {
  const RollCase cases[] = {
      // Six streams in 2 x 2: panes 0-3 to 2-5, panes 4-5 to 0-1.
      {6, 4, {2, 3, 4, 5, 0, 1}},
      // Ten streams in 2 x 2 (two pages and more): d to (4 + d) mod 10.
      {10, 4, {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}},
      // Five in 2 x 2: (b - 4) mod 5 through the four visible panes and the hidden fifth.
      {5, 4, {1, 2, 3, 4, 0}},
      // Nine in 2 x 2: (b + 4) mod 9.
      {9, 4, {4, 5, 6, 7, 8, 0, 1, 2, 3}},
      // Twelve in 3 x 3.
      {12, 9, {3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2}},
  };
  for (const RollCase& c : cases) {
    std::vector<int> moved;
    for (int pane = 0; pane < c.used; ++pane) moved.push_back(RolledPane(pane, c.used, c.per_page));
    EXPECT_EQ(moved, c.after_one_step) << c.used << " in " << c.per_page;
    // No two streams ever share a pane, and every step keeps a full page visible.
    std::vector<int> sorted = moved;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(static_cast<std::size_t>(c.used));
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(sorted, all) << c.used << " in " << c.per_page;
  }
}

TEST(RollingPlan, StreamsThatFitOnePageStayWhereTheyAre) {
  EXPECT_TRUE(RollingFits(4, 4));
  EXPECT_TRUE(RollingFits(6, 9));
  EXPECT_TRUE(RollingFits(0, 1));
  EXPECT_FALSE(RollingFits(5, 4));
  for (int pane = 0; pane < 6; ++pane) EXPECT_EQ(RolledPane(pane, 6, 9), pane);
  EXPECT_EQ(RolledPane(7, 6, 4), 7) << "a pane outside the used ones";
  EXPECT_EQ(RolledPane(-1, 6, 4), -1);
}

TEST(ReconnectTiming, TheDelayIsCountedFromTheLastFailureAcrossAWrapOfTheTicks) {
  struct Case {
    std::uint32_t failed;
    int delay;
    std::uint32_t now;
    std::uint32_t left;
  } const cases[] = {
      {1000, 12000, 1000, 12000},
      {1000, 12000, 12999, 1},
      {1000, 12000, 13000, 0},  // at least 12 s after the third failure: due
      {1000, 12000, 50000, 0},
      {1000, 0, 1000, 0},       // delay 0 after 24 s: at once
      {0xFFFFF000u, 12000, 0x10u, 12000 - 0x1010},
      {0xFFFFF000u, 4000, 0x1000u, 0},
      {5000, -1, 4000, 0},      // a delay below 0 counts as none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MillisecondsUntilDue(c.failed, c.delay, c.now), c.left)
        << c.failed << " + " << c.delay << " at " << c.now;
  }
}

TEST(ReconnectSweeper, SleepsUntilTheNextStreamIsDueOrItIsWoken) {
  std::atomic<int> passes{0};
  std::atomic<int> due_in_ms{-1};  // -1: nothing waits
  ReconnectSweeper sweeper(
      [&](const std::function<bool()>&) -> std::optional<milliseconds> {
        ++passes;
        const int due = due_in_ms.load();
        if (due < 0) return std::nullopt;
        return milliseconds(due);
      },
      platform::win::kInfinite);
  sweeper.Start();
  auto wait_for = [&](int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (passes.load() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return passes.load() >= count;
  };
  ASSERT_TRUE(wait_for(1));
  // Nothing waits: the thread sleeps until woken, however long.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(passes.load(), 1) << "a sweep ran with nothing to do";
  due_in_ms = 30;
  sweeper.Wake();
  ASSERT_TRUE(wait_for(2));
  // A stream due in 30 ms brings the next pass by itself.
  ASSERT_TRUE(wait_for(3));
  due_in_ms = -1;
  const auto start = std::chrono::steady_clock::now();
  sweeper.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const int stopped_at = passes.load();
  sweeper.Wake();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(passes.load(), stopped_at) << "a pass ran after Stop returned";
}

TEST(ReconnectSweeper, StopEndsAPassEarlyAndJoinsIt) {
  std::atomic<bool> in_pass{false};
  std::atomic<int> reconnected{0};
  ReconnectSweeper sweeper(
      [&](const std::function<bool()>& stopping) -> std::optional<milliseconds> {
        in_pass = true;
        // Many streams due: each is one step; stopping is checked before each.
        for (int i = 0; i < 1000 && !stopping(); ++i) {
          ++reconnected;
          std::this_thread::sleep_for(milliseconds(5));
        }
        return milliseconds(0);
      },
      milliseconds(1000));
  sweeper.Start();
  while (!in_pass.load()) std::this_thread::yield();
  sweeper.Stop();
  const int at_stop = reconnected.load();
  EXPECT_LT(at_stop, 1000) << "the pass ran to its end";
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(reconnected.load(), at_stop);
}

}  // namespace
}  // namespace center
