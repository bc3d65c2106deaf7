// The colour lists and the transparent static, read back as the pixels they show.

#include "center/controls/color_list_ctrl.h"

#include <vector>

#include <gtest/gtest.h>

#include "center/controls/transparent_static.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_hooks.h"

namespace center {
namespace {

namespace test = platform::ui::test;

constexpr COLORREF kRed = RGB(255, 0, 0);

// A top-level window with a red background that keeps what the select list sends it.
class Host : public CWnd {
 public:
  Host() {
    Create("host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr);
    MapMessage(WM_TREE_ITEM_CLICK, [this](WPARAM, LPARAM lp) -> LRESULT {
      clicks.push_back(static_cast<int>(lp));
      return 0;
    });
    MapMessage(WM_LIST_BUTTON_UP, [this](WPARAM, LPARAM) -> LRESULT {
      ++releases;
      return 0;
    });
  }
  std::vector<int> clicks;
  int releases = 0;

 protected:
  BOOL OnEraseBkgnd(CDC* dc) override {
    dc->FillSolidRect(0, 0, 400, 300, kRed);
    return TRUE;
  }
};

constexpr DWORD kListStyle = WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS;

class ColorLists : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(elsewhere_.Create(WS_VISIBLE, RECT{330, 10, 390, 30}, &host_, 101));
  }
  void MakeList(CColorListCtrl& list) {
    ASSERT_TRUE(list.Create(kListStyle, RECT{0, 0, 320, 200}, &host_, 100));
    ASSERT_EQ(list.SetColumns({"a", "b", "c"}, {20, 60, 20}), CColorListCtrl::kColumnsSet);
  }
  // Takes the focus away from the list.
  void FocusElsewhere() {
    elsewhere_.SetFocus();
    test::ProcessEventsUntilIdle();
  }
  // The colour shown in the middle of a cell.
  COLORREF CellPixel(CColorListCtrl& list, int row, int column) {
    test::ProcessEventsUntilIdle();
    CRect cell;
    EXPECT_TRUE(list.GetSubItemRect(row, column, LVIR_BOUNDS, cell));
    RECT bounds{};
    list.GetItemRect(row, &bounds, LVIR_BOUNDS);
    int left = bounds.left;
    for (int c = 0; c < column; ++c) left += list.GetColumnWidth(c);
    const int x = left + list.GetColumnWidth(column) / 2;
    const int y = (bounds.top + bounds.bottom) / 2;
    return test::GrabWindow(list.m_hWnd).At(x, y);
  }

  test::UiTestScope ui_;
  Host host_;
  CEdit elsewhere_;
};

TEST_F(ColorLists, ColumnWidthsArePercentagesOfTheWidthLessTwenty) {
  CColorListCtrl list(3);
  ASSERT_TRUE(list.Create(kListStyle, RECT{0, 0, 320, 200}, &host_, 100));
  CRect client;
  list.GetClientRect(&client);
  ASSERT_EQ(client.Width(), 320);
  EXPECT_EQ(list.SetColumns({"a", "b", "c"}, {20, 60, 30}), CColorListCtrl::kWidthsNotWhole);
  EXPECT_EQ(list.SetColumns({"a", "b"}, {20, 60, 20}), CColorListCtrl::kTitleCountDiffers);
  EXPECT_EQ(list.SetColumns({"a", "b", "c"}, {50, 50}), CColorListCtrl::kWidthCountDiffers);
  EXPECT_EQ(list.SetColumns({"a", "b", "c"}, {-20, 100, 20}), CColorListCtrl::kWidthsNotWhole);
  EXPECT_EQ(list.GetHeaderCtrl()->GetItemCount(), 0);
  EXPECT_EQ(list.SetColumns({"a", "b", "c"}, {20, 60, 20}), CColorListCtrl::kColumnsSet);
  ASSERT_EQ(list.GetHeaderCtrl()->GetItemCount(), 3);
  EXPECT_EQ(list.GetColumnWidth(0), 60);
  EXPECT_EQ(list.GetColumnWidth(1), 180);
  EXPECT_EQ(list.GetColumnWidth(2), 60);
}

TEST_F(ColorLists, RowsTakeTheirPlaceAndRefuseWrongCellCounts) {
  CColorListCtrl list(3);
  MakeList(list);
  EXPECT_EQ(list.AddRow({"x", "y"}), -1);
  EXPECT_EQ(list.AddRow({"r0", "a", "b"}), 0);
  EXPECT_EQ(list.AddRow({"r1", "a", "b"}, 99), 1);
  EXPECT_EQ(list.AddRow({"first", "a", "b"}, 0), 0);
  EXPECT_EQ(list.GetItemText(0, 0), "first");
  EXPECT_EQ(list.GetItemText(2, 0), "r1");
  EXPECT_EQ(list.SetCellBackColor(7, 0, 3), 0);
  EXPECT_EQ(list.SetCellTextColor(7, 3, 0), 0);
  EXPECT_EQ(list.SetCellBackColor(7, 2, 2), 1);
  list.DeleteRow(5);
  EXPECT_EQ(list.GetItemCount(), 3);
  list.DeleteRow(1);
  EXPECT_EQ(list.GetItemText(1, 0), "r1");
  list.DeleteAllRows();
  EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ColorLists, CellsShowTheirTableColoursChannelForChannel) {
  CColorListCtrl list(3);
  MakeList(list);
  ASSERT_EQ(list.AddRow({"", "", ""}), 0);
  ASSERT_EQ(list.AddRow({"", "", ""}), 1);
  list.SetCellBackColor(7, 0, 0);   // 0xFF0000 in 0x00BBGGRR: blue
  list.SetCellBackColor(16, 0, 1);  // 0x808000: dark cyan
  list.SetCellTextColor(2, 0, 1);
  list.SetCellBackColor(10, 0, 2);  // 0x0000FF: red
  list.SetCellBackColor(99, 1, 0);  // unknown index: 0x008000
  FocusElsewhere();
  EXPECT_EQ(CellPixel(list, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(CellPixel(list, 0, 1), RGB(0, 128, 128));
  EXPECT_EQ(CellPixel(list, 0, 2), RGB(255, 0, 0));
  EXPECT_EQ(CellPixel(list, 1, 0), RGB(0, 128, 0));
  EXPECT_EQ(CellPixel(list, 1, 1), CColorListCtrl::Colour(0));
}

TEST_F(ColorLists, SelectedRowOfAnUnfocusedListShowsTheInactiveColour) {
  CColorListCtrl list(3);
  MakeList(list);
  ASSERT_EQ(list.AddRow({"", "", ""}), 0);
  list.SetCellBackColor(7, 0, 1);
  ASSERT_NE(CColorListCtrl::Colour(4), RGB(0, 0, 255));
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  FocusElsewhere();
  ASSERT_NE(CWnd::GetFocus(), &list);
  EXPECT_EQ(CellPixel(list, 0, 1), CColorListCtrl::Colour(4));
  list.SetItemState(0, 0, LVIS_SELECTED);
  EXPECT_EQ(CellPixel(list, 0, 1), RGB(0, 0, 255));
}

TEST_F(ColorLists, FocusedListShowsFocusedAndSelectedRowsInTheActiveColour) {
  CColorListCtrl list(3);
  MakeList(list);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(list.AddRow({"", "", ""}), i);
  for (int i = 0; i < 3; ++i) list.SetCellBackColor(10, i, 1);
  list.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  list.SetFocus();
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(CWnd::GetFocus(), &list);
  ASSERT_NE(CColorListCtrl::Colour(2), RGB(255, 0, 0));
  EXPECT_EQ(CellPixel(list, 0, 1), CColorListCtrl::Colour(2));
  EXPECT_EQ(CellPixel(list, 1, 1), CColorListCtrl::Colour(2));
  EXPECT_EQ(CellPixel(list, 2, 1), RGB(255, 0, 0));
}

TEST_F(ColorLists, DottedLinesMarkTheColumnEdgesDownToTheBottom) {
  const COLORREF line = CColorListCtrl::Colour(5);
  ASSERT_NE(line, CColorListCtrl::Colour(0));
  for (bool lines : {true, false}) {
    CColorListCtrl list(3);
    MakeList(list);
    list.SetColumnLines(lines);
    list.Invalidate();
    test::ProcessEventsUntilIdle();
    RECT header{};
    ASSERT_TRUE(list.GetHeaderCtrl()->GetItemRect(0, &header));
    const test::WindowPixels pixels = test::GrabWindow(list.m_hWnd);
    int on_edge = 0;
    int beside = 0;
    for (int y = header.bottom + 4; y < 190; ++y) {
      for (int x = 40; x < 80; ++x) {
        if (pixels.At(x, y) != line) continue;
        (x >= 58 && x <= 61 ? on_edge : beside)++;
      }
    }
    EXPECT_EQ(beside, 0);
    if (lines) {
      EXPECT_GT(on_edge, 40);  // dotted: about every other pixel over some 150 rows
    } else {
      EXPECT_EQ(on_edge, 0);
    }
  }
}

TEST_F(ColorLists, SelectListTurnsAPressIntoARowForItsOwner) {
  CSelectListCtrl list;
  MakeList(list);
  list.SetOwnerWindow(host_.m_hWnd);
  test::Click(list.m_hWnd, 30, 150);  // empty list: nothing
  EXPECT_TRUE(host_.clicks.empty());
  EXPECT_EQ(host_.releases, 1);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(list.AddRow({"r", "a", "b"}), i);
  RECT first{}, second{};
  list.GetItemRect(0, &first, LVIR_BOUNDS);
  list.GetItemRect(1, &second, LVIR_BOUNDS);
  const int pitch = second.top - first.top;
  ASSERT_GT(pitch, 0);
  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  test::Click(list.m_hWnd, 30, first.top + pitch + pitch / 2);
  EXPECT_EQ(host_.clicks, std::vector<int>{1});
  EXPECT_EQ(host_.releases, 2);
  EXPECT_EQ(list.GetSelectedCount(), 1u);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
  // The band just below the last row names no row.
  test::Click(list.m_hWnd, 30, first.top + 3 * pitch + 1);
  EXPECT_EQ(host_.clicks, std::vector<int>{1});
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
}

TEST_F(ColorLists, SelectListWithOneRowMeasuresThatRow) {
  CSelectListCtrl list;
  MakeList(list);
  list.SetOwnerWindow(host_.m_hWnd);
  ASSERT_EQ(list.AddRow({"r", "a", "b"}), 0);
  RECT first{};
  list.GetItemRect(0, &first, LVIR_BOUNDS);
  test::Click(list.m_hWnd, 30, (first.top + first.bottom) / 2);
  test::Click(list.m_hWnd, 30, first.bottom + 2);
  EXPECT_EQ(host_.clicks, std::vector<int>{0});
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
}

TEST_F(ColorLists, TransparentStaticShowsItsParentThroughAndBlackText) {
  CTransparentStatic clear;
  CStatic plain;
  ASSERT_TRUE(clear.Create("WWWWWWWW", WS_VISIBLE, RECT{10, 220, 190, 260}, &host_, 201));
  ASSERT_TRUE(plain.Create("", WS_VISIBLE, RECT{210, 220, 390, 260}, &host_, 202));
  host_.Invalidate();
  test::ProcessEventsUntilIdle();
  const test::WindowPixels pixels = test::GrabWindow(host_.m_hWnd);
  EXPECT_EQ(pixels.At(180, 255), kRed);  // right of the text, inside the static
  EXPECT_NE(pixels.At(380, 255), kRed);  // the plain static paints its own background
  // The text: dark in every channel (a red or blue text fails), at least its glyphs' cores.
  int dark = 0;
  for (int y = 220; y < 260; ++y) {
    for (int x = 10; x < 150; ++x) {
      const COLORREF c = pixels.At(x, y);
      dark += GetRValue(c) < 64 && GetGValue(c) < 64 && GetBValue(c) < 64 ? 1 : 0;
    }
  }
  EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace center
