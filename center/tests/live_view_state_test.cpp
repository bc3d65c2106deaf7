#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "center/live_view_state.h"

namespace center {
namespace {

struct PointCase {
  int n;
  int x;
  int y;
  int pane;
};
void PrintTo(const PointCase& c, std::ostream* os) {
  *os << "n=" << c.n << " (" << c.x << "," << c.y << ")";
}


class PaneAtPoint : public testing::TestWithParam<PointCase> {};

// Video area at (10, 20), 800 x 600 in the dialog's client coordinates.
TEST_P(PaneAtPoint, StrictlyInsideACellOrNothing) {
  const PaneGrid grid({10, 20, 800, 600}, GetParam().n);
  EXPECT_EQ(grid.PaneAt(GetParam().x, GetParam().y), GetParam().pane)
      << "n=" << GetParam().n << " (" << GetParam().x << "," << GetParam().y << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PaneAtPoint,
    testing::Values(PointCase{2, 11, 21, 0}, PointCase{2, 409, 319, 0},
                    PointCase{2, 411, 21, 1}, PointCase{2, 11, 321, 2},
                    PointCase{2, 809, 619, 3},
                    PointCase{2, 410, 100, -1},  // on the vertical border
                    PointCase{2, 100, 320, -1},  // on the horizontal border
                    PointCase{2, 10, 100, -1},   // on the outer frame
                    PointCase{2, 810, 100, -1},  // right edge of the area
                    PointCase{2, 5, 100, -1},    // left of the area
                    PointCase{2, 100, 700, -1},  // below it
                    PointCase{3, 276, 21, -1},   // 800 / 3 = 266: the border of columns 0 and 1
                    PointCase{3, 277, 21, 1},
                    PointCase{3, 809, 619, -1},  // the division's remainder is no cell
                    PointCase{8, 809, 619, 63}, PointCase{1, 400, 300, 0}));

TEST(PaneGrid, CellsAreNumberedRowByRow) {
  const PaneGrid grid({0, 0, 800, 600}, 4);
  EXPECT_EQ(grid.Cell(0), (PaneRect{0, 0, 200, 150}));
  EXPECT_EQ(grid.Cell(5), (PaneRect{200, 150, 200, 150}));
  EXPECT_EQ(grid.Cell(15), (PaneRect{600, 450, 200, 150}));
  EXPECT_EQ(grid.Cell(16), PaneRect{});
  for (int pane = 0; pane < 16; ++pane) {
    const PaneRect c = grid.Cell(pane);
    EXPECT_EQ(grid.PaneAt(c.left + c.width / 2, c.top + c.height / 2), pane);
  }
}

TEST(DoubleClickGuard, OneSecondApartAcrossTheTickWrap) {
  struct Step {
    std::uint32_t now;
    bool accepted;
  };
  // The third click comes 1040 ms after the first, just past the wrap of the count: a
  // comparison of the raw counts would refuse every double-click for the next 49 days.
  const std::vector<Step> steps = {
      {0xFFFFFC00u, true},  {0xFFFFFF00u, false}, {0x00000010u, true},
      {0x000003F7u, false}, {0x000003F8u, true},
  };
  DoubleClickGuard guard;
  for (const Step& step : steps) EXPECT_EQ(guard.Accept(step.now), step.accepted) << step.now;
}

// The own split view takes a double-click only 2001 ms after the last one it took.
TEST(DoubleClickGuard, TheOwnSplitViewWaitsTwoSecondsAndOneMillisecond) {
  DoubleClickGuard guard(2001);
  EXPECT_TRUE(guard.Accept(0xFFFFFF00u));
  EXPECT_FALSE(guard.Accept(0xFFFFFF00u + 2000));
  EXPECT_TRUE(guard.Accept(0xFFFFFF00u + 2001));
}

TEST(PaneTable, AChosenPaneIsClaimedOnlyWhenItIsFree) {
  PaneTable panes;
  EXPECT_TRUE(panes.ClaimPane(3, PaneKind::kChannel));
  EXPECT_FALSE(panes.ClaimPane(3, PaneKind::kChannel));
  EXPECT_FALSE(panes.ClaimPane(64, PaneKind::kChannel));
  EXPECT_FALSE(panes.ClaimPane(-1, PaneKind::kChannel));
  EXPECT_EQ(panes.ClaimFreePane(PaneKind::kChannel), 0);
  EXPECT_EQ(panes.UsedExtent(), 4);
}

// Panes kept for devices still opening: kept together, taken only by their own device, given
// back when it does not take them.
TEST(PaneTable, KeptPanesGoOnlyToTheirDeviceOrBack) {
  PaneTable panes;
  ASSERT_TRUE(panes.ClaimPane(1, PaneKind::kChannel));
  EXPECT_EQ(panes.ReserveFreePanes(3), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(panes.ClaimFreePane(PaneKind::kChannel), 4) << "a kept pane is not free";
  EXPECT_FALSE(panes.ClaimPane(2, PaneKind::kChannel));
  EXPECT_TRUE(panes.ClaimReserved(2, PaneKind::kChannel));
  EXPECT_FALSE(panes.ClaimReserved(2, PaneKind::kCameraSession)) << "taken once";
  EXPECT_FALSE(panes.ClaimReserved(5, PaneKind::kChannel)) << "never kept";
  panes.ReleaseReserved(0);
  panes.ReleaseReserved(2);  // taken: stays
  EXPECT_EQ(panes.Kind(0), PaneKind::kEmpty);
  EXPECT_EQ(panes.Kind(2), PaneKind::kChannel);
  EXPECT_EQ(panes.Kind(3), PaneKind::kReserved);
  EXPECT_EQ(panes.ReserveFreePanes(70).size(), 60u);
}

struct StreamCase {
  int stream_type;
  bool cif;
  int device_type;
  bool enlarged;
  int index;
};
void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << "streamtype=" << c.stream_type << " cif=" << c.cif << " type=" << c.device_type
      << " enlarged=" << c.enlarged;
}


class StreamChoice : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamChoice, FollowsTheSettingAndTheEnlargement) {
  const StreamCase& c = GetParam();
  EXPECT_EQ(StreamForPane(c.stream_type, c.cif, c.device_type, c.enlarged), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamChoice,
    testing::Values(StreamCase{0, false, 0, false, 1}, StreamCase{0, false, 0, true, 1},
                    StreamCase{1, false, 0, false, 1}, StreamCase{1, false, 0, true, 0},
                    StreamCase{2, false, 0, false, 0}, StreamCase{2, false, 1, true, 0},
                    StreamCase{7, false, 0, true, 1},
                    StreamCase{2, true, 1, false, 2},   // camera kept on CIF in the grid
                    StreamCase{1, true, 1, true, 0},    // but not while enlarged
                    StreamCase{2, true, 0, false, 0}));  // a recorder is no camera

TEST(StreamChoiceMessage, HeadThenTheDescriptionValueAsText) {
  EXPECT_EQ(EncodeStreamChoice(1, 3, 704576),
            (std::vector<std::uint8_t>{11, 1, 3, 0, 12, 0, '7', '0', '4', '5', '7', '6'}));
  EXPECT_EQ(EncodeStreamChoice(0, 300, -5),
            (std::vector<std::uint8_t>{11, 0, 0x2C, 0x01, 8, 0, '-', '5'}));
}

TEST(PtzToggles, TheToggleAlternatesPerPane) {
  PtzToggles toggles;
  EXPECT_EQ(toggles.ActionFor(0, 999), 13);
  EXPECT_EQ(toggles.ActionFor(1, 999), 13);
  EXPECT_EQ(toggles.ActionFor(0, 999), 14);
  EXPECT_EQ(toggles.ActionFor(0, 999), 13);
  EXPECT_EQ(toggles.ActionFor(0, 4), 4);
  EXPECT_EQ(toggles.ActionFor(64, 999), 999);
}

TEST(PaneTable, ClaimsTheFirstEmptyPaneOnceEvenUnderRace) {
  PaneTable table;
  table.SetKind(0, PaneKind::kCameraSession);
  table.SetKind(2, PaneKind::kChannel);
  EXPECT_EQ(table.ClaimFreePane(PaneKind::kChannel), 1);
  EXPECT_EQ(table.ClaimFreePane(PaneKind::kChannel), 3);
  EXPECT_EQ(table.UsedExtent(), 4);
  table.SetKind(3, PaneKind::kEmpty);
  EXPECT_EQ(table.UsedExtent(), 3);

  PaneTable shared;
  std::vector<int> claimed(kMaxPanes + 8, -2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < static_cast<int>(claimed.size()); i += 8) {
        claimed[static_cast<std::size_t>(i)] = shared.ClaimFreePane(PaneKind::kChannel);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> count(kMaxPanes, 0);
  int refused = 0;
  for (int pane : claimed) {
    if (pane < 0) {
      ++refused;
    } else {
      ++count[static_cast<std::size_t>(pane)];
    }
  }
  EXPECT_EQ(refused, 8);
  for (int c : count) EXPECT_EQ(c, 1);
}

}  // namespace
}  // namespace center
