/*
 * Drives a CTreeListCtrl inside a real owner window and checks it through the messages the owner
 * records and through grabbed pixels. The fixture builds one root row with four channel rows under
 * it, expanded. Owner makes column 0 136 pixels wide and the time bar 864 pixels, so one hour is
 * 36 pixels and one pixel is 100 seconds. Clicks and moves are injected with the UI test hooks,
 * and each test pumps the queue with ProcessEventsUntilIdle before it checks what was recorded.
 */
#include "platform/treelist/tree_list_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/ui/test_hooks.h"

namespace {

namespace uitest = platform::ui::test;

constexpr UINT kTreeId = 1007;

// The window that receives the control's messages and its click notifications, recording the
// check state the clicked item showed when the notification came.
class Owner : public CWnd {
 public:
  // Column 0 is the name column and columns 1 to 24 are the hours, each 36 pixels, which together
  // match the 864-pixel bar. SetMainWindowHwnd makes this window the receiver of the jump and
  // hover messages.
  Owner() {
    Create("owner", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 1000, 200}, nullptr);
    tree.Create("", WS_CHILD | WS_VISIBLE, RECT{0, 0, 1000, 150}, this, kTreeId);
    tree.SetMainWindowHwnd(m_hWnd);
    tree.SetTimeProgressBarLen(864);
    tree.InsertColumn("", 0, 0, -1, 0, 0);
    for (int h = 0; h < 24; ++h) tree.InsertColumn(std::to_string(h), 0, 0, -1, 0, 0);
    tree.SetColumnWidth(0, 136, 10, 236);
    for (int h = 1; h <= 24; ++h) tree.SetColumnWidth(h, 36, 36, 864);
  }
  // Jumps carry the second in lParam. Hovers carry the x in wParam and the second in lParam. On an
  // NM_CLICK the check state of clicked is recorded as it is at that moment, or -1 when no item is
  // set.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_TIMELINE_JUMP) jumps.push_back(static_cast<int>(l));
    if (msg == WM_TIMELINE_HOVER) hovers.emplace_back(static_cast<int>(w), static_cast<int>(l));
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == NM_CLICK) {
      checks_seen.push_back(clicked != nullptr ? clicked->GetCheck() : -1);
    }
    return CWnd::WindowProc(msg, w, l);
  }
  CTreeListCtrl tree;
  // Set by a test before it clicks, so WindowProc knows whose check state to record.
  CTreeListItem* clicked = nullptr;
  std::vector<int> jumps;
  std::vector<std::pair<int, int>> hovers;
  std::vector<int> checks_seen;
};

class TreeListTest : public testing::Test {
 protected:
  // 0xFFFF0001 as parent is a root value and 0xFFFF0002 as insertAfter appends, so the rows are
  // the root, then CH 01 to CH 04. Expand with code 2 opens the root, so all of them are visible.
  TreeListTest() {
    server = owner.tree.InsertItem("127.0.0.1", CTreeListCtrl::Special(0xFFFF0001),
                                   CTreeListCtrl::Special(0xFFFF0002));
    for (int c = 0; c < 4; ++c) {
      channels.push_back(owner.tree.InsertItem("CH 0" + std::to_string(c + 1), server,
                                               CTreeListCtrl::Special(0xFFFF0002)));
    }
    owner.tree.Expand(server, 2);
  }
  // Declared before owner, so the UI scope is built before the window and torn down after it.
  uitest::UiTestScope ui;
  Owner owner;
  CTreeListItem* server = nullptr;
  std::vector<CTreeListItem*> channels;
};

TEST_F(TreeListTest, SpecialParentValuesMeanTheRootAndWalksFollowTheOrder) {
  // A root value as parent and 0xFFFF0001 as insertAfter put the new item first among the roots,
  // ahead of the fixture's root.
  CTreeListItem* first = owner.tree.InsertItem("first", CTreeListCtrl::Special(0xFFFF0000),
                                               CTreeListCtrl::Special(0xFFFF0001));
  EXPECT_EQ(owner.tree.GetRootItem(), first);
  EXPECT_EQ(owner.tree.GetNextSiblingItem(first), server);
  EXPECT_EQ(owner.tree.GetChildItem(server), channels[0]);
  EXPECT_EQ(owner.tree.GetNextSiblingItem(channels[2]), channels[3]);
  EXPECT_EQ(owner.tree.GetNextSiblingItem(channels[3]), nullptr);
  EXPECT_EQ(channels[1]->GetText(0), "CH 02");
}

TEST_F(TreeListTest, ClickOnACheckBoxNotifiesBeforeTheToggle) {
  // Two clicks. The first notification sees 0, and the box then turns on. The second sees 1, and
  // the box turns off again.
  for (int round = 0; round < 2; ++round) {
    owner.clicked = channels[1];
    const CRect box = owner.tree.CheckBoxRect(channels[1]);
    ASSERT_FALSE(box.IsRectEmpty());
    int flags = 0;
    // The hit test must put the box's centre in the check-box zone, or the click would exercise
    // something else.
    EXPECT_EQ(owner.tree.HitTest(box.CenterPoint(), &flags), channels[1]);
    EXPECT_EQ(flags, CTreeListCtrl::kHitCheckBox);
    uitest::Click(owner.tree.m_hWnd, box.CenterPoint().x, box.CenterPoint().y);
    uitest::ProcessEventsUntilIdle();
  }
  EXPECT_EQ(owner.checks_seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(channels[1]->GetCheck(), 0);
}

TEST_F(TreeListTest, TimeBarClicksAndHoversReportTheSecondUnderTheMouse) {
  const CRect row = owner.tree.ItemRect(channels[0]);
  const int x = owner.tree.XOfSecond(8 * 3600);
  // 8 h is 28800 s, and 28800 × 864 / 86400 is 288 pixels past the 136-pixel name column.
  ASSERT_EQ(x, 136 + 288);
  uitest::Click(owner.tree.m_hWnd, x, row.CenterPoint().y);
  // 36 pixels further is one hour later, so the hover reports 9 h.
  uitest::MouseMove(owner.tree.m_hWnd, x + 36, row.CenterPoint().y);
  uitest::ProcessEventsUntilIdle();
  ASSERT_EQ(owner.jumps.size(), 1u);
  EXPECT_EQ(owner.jumps[0], 8 * 3600);
  ASSERT_FALSE(owner.hovers.empty());
  EXPECT_EQ(owner.hovers.back(), std::make_pair(x + 36, 9 * 3600));
  EXPECT_TRUE(owner.checks_seen.empty()) << "a time-bar click is no item click";
}

// Off the time bar (the names, the header, another window) the second under the mouse is -1,
// told once; back on the bar the second is told again.
TEST_F(TreeListTest, TheMouseLeavingTheTimeBarIsReported) {
  const int y = owner.tree.ItemRect(channels[0]).CenterPoint().y;
  const int x = owner.tree.XOfSecond(8 * 3600);
  const struct {
    const char* what;
    HWND window;
    int x, y;
    std::pair<int, int> told;  // (x, second); none when unchanged
  } steps[] = {
      {"on the bar", owner.tree.m_hWnd, x, y, {x, 8 * 3600}},
      {"on the names", owner.tree.m_hWnd, 20, y, {0, -1}},
      {"back on the bar", owner.tree.m_hWnd, x, y, {x, 8 * 3600}},
      {"on the header", owner.tree.m_hWnd, x, 5, {0, -1}},
      {"back on the bar", owner.tree.m_hWnd, x, y, {x, 8 * 3600}},
      {"out of the control", owner.m_hWnd, 10, 180, {0, -1}},
  };
  // Each step changes the reported second, so exactly one hover arrives per step. For the -1 steps
  // only the second is compared, not the x they carry.
  for (const auto& step : steps) {
    owner.hovers.clear();
    uitest::MouseMove(step.window, step.x, step.y);
    uitest::ProcessEventsUntilIdle();
    ASSERT_EQ(owner.hovers.size(), 1u) << step.what;
    EXPECT_EQ(owner.hovers[0].second, step.told.second) << step.what;
    if (step.told.second >= 0) {
      EXPECT_EQ(owner.hovers[0].first, step.told.first) << step.what;
    }
  }
  owner.hovers.clear();
  // A further move outside the control must post nothing, because -1 was already told.
  uitest::MouseMove(owner.m_hWnd, 12, 180);
  uitest::ProcessEventsUntilIdle();
  EXPECT_TRUE(owner.hovers.empty()) << "a leave is told once";
}

TEST_F(TreeListTest, SegmentsAndThePlayCursorAreDrawnWhereTheirTimesAre) {
  // Two linked segments: 02:00 for 1800 s, then 12:00 for 3600 s.
  _FI_INFO_NEW_ second{};
  second.byHour = 12;
  second.wDuration = 3600;
  _FI_INFO_NEW_ first{};
  first.byHour = 2;
  first.wDuration = 1800;
  first.pNext = &second;
  // Handed over from another thread, as a session's worker does.
  std::thread([&] { owner.tree.SetItemFileList(channels[2], &first); }).join();
  _DATETIME at{};
  // Only the hour field, at bit 15, is set. The minute and second stay zero.
  at.dwTime = 6u << 15;  // 06:00:00
  owner.tree.SetPlayCursorPos(at);
  EXPECT_EQ(owner.tree.PlayCursorSecond(), 6 * 3600);
  uitest::ProcessEventsUntilIdle();
  const auto pixels = uitest::GrabWindow(owner.tree.m_hWnd);
  const int y = owner.tree.ItemRect(channels[2]).CenterPoint().y;
  const int y_other = owner.tree.ItemRect(channels[0]).CenterPoint().y;
  // Segment pixels are told by strong green and weak red, and the cursor by strong red and weak
  // green.
  const auto green = [&](int px, int py) {
    const COLORREF c = pixels.At(px, py);
    return GetGValue(c) > 150 && GetRValue(c) < 100;
  };
  // These points lie inside both segments, at 02:15 and 12:30, on their own row only. 05:00 falls
  // between the segments, and the same time on CH 01, which has no list, must stay unmarked.
  EXPECT_TRUE(green(owner.tree.XOfSecond(2 * 3600 + 900), y));
  EXPECT_TRUE(green(owner.tree.XOfSecond(12 * 3600 + 1800), y));
  EXPECT_FALSE(green(owner.tree.XOfSecond(5 * 3600), y));
  EXPECT_FALSE(green(owner.tree.XOfSecond(2 * 3600 + 900), y_other));
  const COLORREF cursor = pixels.At(owner.tree.XOfSecond(6 * 3600), y);
  EXPECT_GT(GetRValue(cursor), 200);
  EXPECT_LT(GetGValue(cursor), 100);
  // A new list replaces the old one: its nodes are no longer drawn.
  owner.tree.SetItemFileList(channels[2], &second);
  uitest::ProcessEventsUntilIdle();
  const auto after = uitest::GrabWindow(owner.tree.m_hWnd);
  const COLORREF gone = after.At(owner.tree.XOfSecond(2 * 3600 + 900), y);
  EXPECT_FALSE(GetGValue(gone) > 150 && GetRValue(gone) < 100);
}

// A segment shorter than a pixel's seconds (100 s here) is still a mark a few pixels wide, and
// the hour lines are drawn beneath the recordings: one at an hour's start is not hidden.
TEST_F(TreeListTest, EverySegmentShowsAFewPixelsWideOverTheHourLines) {
  const struct {
    const char* what;
    int start;
    int duration;
  } cases[] = {
      {"30 s at an hour's start", 8 * 3600, 30},
      {"30 s half a minute into the hour", 8 * 3600 + 30, 30},
      {"a minute at noon", 12 * 3600, 60},
      {"a second at midnight", 0, 1},
      {"90 s in the middle of an hour", 8 * 3600 + 1800, 90},
      {"the day's last second", 86399, 1},
      {"a whole hour", 8 * 3600, 3600},
  };
  // The bar spans TimeBarLeft to TimeBarLeft + TimeBarLength, with the right end excluded.
  const int y = owner.tree.ItemRect(channels[1]).CenterPoint().y;
  const int bar_left = owner.tree.TimeBarLeft();
  const int bar_right = bar_left + owner.tree.TimeBarLength();
  for (const auto& c : cases) {
    _FI_INFO_NEW_ node{};
    node.byHour = static_cast<std::uint8_t>(c.start / 3600);
    node.byMinute = static_cast<std::uint8_t>(c.start / 60 % 60);
    node.bySecond = static_cast<std::uint8_t>(c.start % 60);
    node.wDuration = static_cast<std::uint16_t>(c.duration);
    owner.tree.SetItemFileList(channels[1], &node);
    uitest::ProcessEventsUntilIdle();
    const auto pixels = uitest::GrabWindow(owner.tree.m_hWnd);
    const auto green = [&](int x) {
      const COLORREF p = pixels.At(x, y);
      return GetGValue(p) > 150 && GetRValue(p) < 100;
    };
    const int first = owner.tree.XOfSecond(c.start);
    // last is the pixel before the segment's end, and never left of its first. For 30 s at 08:00
    // both are pixel 424, so the 3-pixel mark fills 424 to 426.
    const int last = std::max(first, owner.tree.XOfSecond(c.start + c.duration) - 1);
    int marked = 0;
    // Counts the green pixels from two before the span to two after it, clipped to the bar.
    for (int x = std::max(bar_left, first - 2); x <= std::min(bar_right - 1, last + 2); ++x) {
      marked += green(x) ? 1 : 0;
    }
    EXPECT_GE(marked, 3) << c.what;
    EXPECT_TRUE(green(first)) << c.what << ": the segment's first pixel";
    // Five pixels outside the span on either side must not be green: a short segment grows by a
    // few pixels, no more.
    EXPECT_FALSE(green(first - 5)) << c.what;
    if (last + 5 < bar_right) {
      EXPECT_FALSE(green(last + 5)) << c.what;
    }
  }
  // The control keeps only a pointer to node, so the row's list is cleared once the loop's nodes
  // are gone.
  owner.tree.SetItemFileList(channels[1], nullptr);
}

TEST_F(TreeListTest, RowsThatOutgrowTheWindowScroll) {
  // Twelve more channels make 17 rows, more than the 150-pixel-high control shows under its
  // header.
  for (int c = 4; c < 16; ++c) {
    channels.push_back(owner.tree.InsertItem("CH " + std::to_string(c + 1), server,
                                             CTreeListCtrl::Special(0xFFFF0002)));
  }
  EXPECT_TRUE(owner.tree.ItemRect(channels[15]).IsRectEmpty());
  // ScrollRows clamps, so asking for 100 rows scrolls only to the last full page, where the root
  // row is off the top.
  owner.tree.ScrollRows(100);
  EXPECT_FALSE(owner.tree.ItemRect(channels[15]).IsRectEmpty());
  EXPECT_TRUE(owner.tree.ItemRect(server).IsRectEmpty());
  int flags = 0;
  const CRect last = owner.tree.ItemRect(channels[15]);
  EXPECT_EQ(owner.tree.HitTest(last.CenterPoint(), &flags), channels[15]);
  owner.tree.ScrollRows(-100);
  // Scrolling back clamps at row 0.
  EXPECT_EQ(owner.tree.FirstVisibleRow(), 0);
  // Collapsing the root leaves only the root visible, so its channels get an empty rectangle.
  owner.tree.Expand(server, 1);
  EXPECT_TRUE(owner.tree.ItemRect(channels[0]).IsRectEmpty());
}

}  // namespace
