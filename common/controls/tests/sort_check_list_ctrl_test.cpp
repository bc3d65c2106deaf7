// The sortable check-box list: its cell order, sorting whole rows, state masks, check clicks.

#include "common/controls/sort_check_list_ctrl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/controls/cell_order.h"
#include "platform/ui/test_hooks.h"

namespace common {
namespace {

namespace test = platform::ui::test;

// ---- cell order ---------------------------------------------------------------------------

struct OrderCase {
  const char* a;
  const char* b;
  int expected;
};

// Each case is checked in both orders, so a comparison that is not antisymmetric fails here.
TEST(CellOrder, ComparesEachKindByItsValue) {
  const OrderCase cases[] = {
      {"9", "10", -1},
      {"10", "100", -1},
      {"100", "9", 1},
      {"007", "7", 0},
      // Digit strings longer than any machine number keep their decimal order.
      {"123456789012345678901234567890", "123456789012345678901234567891", -1},
      {"99999999999999999999", "100000000000000000000", -1},
      {"7.5%", "50%", -1},
      {"50%", "100%", -1},
      {"50", "50%", 0},
      {"-3", "2", -1},
      {"-3", "-2", -1},
      {"-0", "0", 0},
      {"1.50", "1.5", 0},
      {".5", "0.4", 1},
      {"2.", "2", 0},
      {"1A", "FF", -1},
      {"ff", "FE", 1},
      {"2014-12-02 10:00:00", "2014-12-01 23:00:00", 1},
      {"2014/12/01", "2014-12-01 00:00:01", -1},
      {"2014-12-01 10:00", "2014-12-01 09:59:59", 1},
      {"apple", "banana", -1},
      {"\xb0\xa1", "\xb0\xa2", -1},  // GBK texts by their codes
      {"", "x", -1},
      // Different kinds: numbers, hexadecimal words, dates, texts.
      {"100", "A", -1},
      {"7.5%", "FF", -1},
      {"FFFFFFFF", "2014-12-01", -1},
      {"2014-12-01", "word", -1},
      {"123456789", "ABCDEF123", -1},  // nine hex digits are a text
      {"2014-13-01", "2014-12-01", 1},  // month 13 is no date: a text after every date
      {"1e5", "9", 1},                  // no exponents: "1e5" is a hexadecimal word
      {"5%%", "5", 1},
      {"-", "5", 1},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(CompareCellTexts(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareCellTexts(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// Every triple of the 28 texts (21952 in all) is checked for reflexivity, antisymmetry and
// transitivity of both less and equal, which std::stable_sort in SortRange needs from
// CompareCellKeys.
TEST(CellOrder, IsAStrictWeakOrderOverMixedTexts) {
  const std::vector<std::string> texts = {
      "9", "10", "0x10", "A", "1F", "20", "19.5", "7.5%", "50%", "-1", "abc", "", "2014-12-01",
      "2014-12-01 10:00", "2014/12/01", "FFFFFFFF", "100000000", "0010", "B", "b", "1.0", "1",
      "2014-02-30", "zz", "-0.5", "0.5", ".", "%"};
  for (const auto& a : texts) {
    EXPECT_EQ(CompareCellTexts(a, a), 0) << a;
    for (const auto& b : texts) {
      EXPECT_EQ(CompareCellTexts(a, b), -CompareCellTexts(b, a)) << a << " / " << b;
      for (const auto& c : texts) {
        const int ab = CompareCellTexts(a, b);
        const int bc = CompareCellTexts(b, c);
        const int ac = CompareCellTexts(a, c);
        if (ab < 0 && bc < 0) {
          EXPECT_LT(ac, 0) << a << " < " << b << " < " << c;
        }
        if (ab == 0 && bc == 0) {
          EXPECT_EQ(ac, 0) << a << " = " << b << " = " << c;
        }
        // Equal followed by less must give less, so equivalent texts sort as one group.
        if (ab == 0 && bc < 0) {
          EXPECT_LT(ac, 0) << a << " = " << b << " < " << c;
        }
      }
    }
  }
}

// ---- the list ---------------------------------------------------------------------------

class Host : public CWnd {
 public:
  // One record per WM_LIST_CHECK_CHANGED or WM_LIST_SORTED the list sends its parent.
  struct Sent {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  Host() {
    Create("host", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 420, 320}, nullptr);
    for (UINT msg : {WM_LIST_CHECK_CHANGED, WM_LIST_SORTED}) {
      MapMessage(msg, [this, msg](WPARAM wp, LPARAM lp) -> LRESULT {
        sent.push_back({msg, wp, lp});
        return 0;
      });
    }
  }
  std::vector<Sent> sent;
};

// Makes the protected AttachRowData callable from the fixture.
class TestList : public CSortCheckListCtrl {
 public:
  using CSortCheckListCtrl::AttachRowData;
};

class SortCheckList : public testing::Test {
 protected:
  void Make(DWORD style = 0) {
    // A null rect makes the list fill the host; LVS_SHOWSELALWAYS keeps the selection drawn while
    // another window has focus.
    ASSERT_TRUE(list_.Create(&host_, 100, nullptr, style | LVS_SHOWSELALWAYS));
    // SetExtendedStyle adds kForcedExStyle to the check boxes requested here.
    list_.SetExtendedStyle(LVS_EX_CHECKBOXES);
    list_.InsertColumn(0, "name", LVCFMT_LEFT, 120);
    list_.InsertColumn(1, "value", LVCFMT_LEFT, 120);
    list_.InsertColumn(2, "when", LVCFMT_LEFT, 150);
  }
  void Row(const std::string& name, const std::string& value, const std::string& when = "") {
    const int row = list_.InsertItem(list_.GetItemCount(), name);
    list_.SetItemText(row, 1, value);
    list_.SetItemText(row, 2, when);
    // The value is the insertion row plus 1000, so after sorting or deleting it tells which row
    // was originally where.
    list_.AttachRowData(row, static_cast<DWORD_PTR>(row + 1000), RGB(0, 0, 0), RGB(255, 255, 255));
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int r = 0; r < list_.GetItemCount(); ++r) texts.push_back(list_.GetItemText(r, column));
    return texts;
  }
  void ClickHeader(int column) {
    RECT header{};
    ASSERT_TRUE(list_.GetHeaderCtrl()->GetItemRect(column, &header));
    // A click in the middle of the header item arrives as LVN_COLUMNCLICK and sorts that column.
    test::Click(list_.m_hWnd, (header.left + header.right) / 2, (header.top + header.bottom) / 2);
    test::ProcessEventsUntilIdle();
  }
  CPoint CheckBoxOf(int row) {
    RECT bounds{};
    EXPECT_TRUE(list_.GetItemRect(row, &bounds, LVIR_BOUNDS));
    // Five pixels inside the row's left edge is where the check box lies in this report list.
    return CPoint(bounds.left + 5, (bounds.top + bounds.bottom) / 2);
  }
  CPoint LabelOf(int row, int column) {
    CRect cell;
    EXPECT_TRUE(list_.GetSubItemRect(row, column, LVIR_LABEL, cell));
    return CPoint(cell.left + cell.Width() / 2, cell.top + cell.Height() / 2);
  }

  test::UiTestScope ui_;
  Host host_;
  TestList list_;
};

TEST_F(SortCheckList, CreationNormalisesTheStyleAndKeepsTheForcedExtendedStyle) {
  // The removed bits are passed in to show they are stripped, while LVS_SINGLESEL, in neither set,
  // is kept.
  Make(0x2202 | LVS_SINGLESEL);
  const DWORD style = list_.GetStyle();
  EXPECT_EQ(style & 0x2202u, 0u);
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT),
            WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT);
  EXPECT_NE(style & LVS_SINGLESEL, 0u);
  EXPECT_EQ(list_.GetExtendedStyle() & CSortCheckListCtrl::kForcedExStyle, CSortCheckListCtrl::kForcedExStyle);
  CRect list_rect, host_rect;
  list_.GetClientRect(&list_rect);
  host_.GetClientRect(&host_rect);
  // With a null rect the list is as wide as the host's client area.
  EXPECT_EQ(list_rect.Width(), host_rect.Width());
}

TEST_F(SortCheckList, ColumnClicksSortAscendingThenDescendingAndTellTheParent) {
  Make();
  Row("a", "100");
  Row("b", "9");
  Row("c", "10");
  // First click ascends numerically: 9, 10, 100 rather than the text order 10, 100, 9.
  ClickHeader(1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"9", "10", "100"}));
  ClickHeader(1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"100", "10", "9"}));
  ASSERT_EQ(host_.sent.size(), 2u);
  EXPECT_EQ(host_.sent[0].msg, WM_LIST_SORTED);
  EXPECT_EQ(host_.sent[0].wParam, 1u);
  // lParam is 1 for the ascending sort and 0 for the descending one.
  EXPECT_EQ(host_.sent[0].lParam, 1);
  EXPECT_EQ(host_.sent[1].lParam, 0);
  // Another column starts ascending again.
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(host_.sent.back().lParam, 1);
}

TEST_F(SortCheckList, PercentagesAndDatesSortByValue) {
  Make();
  Row("x", "50%", "2014-12-02 10:00:00");
  Row("y", "7.5%", "2014-12-01 23:00:00");
  Row("z", "100%", "2013-01-01 00:00:00");
  EXPECT_TRUE(list_.SortColumn(1, TRUE));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"7.5%", "50%", "100%"}));
  EXPECT_TRUE(list_.SortColumn(2, TRUE));
  // By date 2013-01-01, then 2014-12-01, then 2014-12-02, giving names z, y, x.
  EXPECT_EQ(Column(0), (std::vector<std::string>{"z", "y", "x"}));
}

TEST_F(SortCheckList, RowsMoveWholeWithDataChecksSelectionAndFocus) {
  Make();
  Row("c", "3");
  Row("a", "1");
  Row("b", "2");
  // Row 0 is c with value 1000; after sorting by name it must be row 2 with its colour, check and
  // image.
  list_.GetRowData(0)->back_colours[1] = RGB(1, 2, 3);
  list_.SetCheck(0, TRUE);
  list_.SetItemStates(2, CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kFocused);
  list_.SetSubItemImage(0, 2, 4);
  ASSERT_TRUE(list_.SortColumn(0, TRUE));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_NE(list_.GetRowData(2), nullptr);
  EXPECT_EQ(list_.GetRowData(2)->value, 1000u);
  EXPECT_EQ(list_.GetRowData(2)->back_colours[1], RGB(1, 2, 3));
  EXPECT_EQ(list_.GetRowData(0)->value, 1001u);
  EXPECT_EQ(list_.GetItemStates(2) & CSortCheckListCtrl::kChecked, CSortCheckListCtrl::kChecked);
  // The b row, selected and focused at row 2, moves to row 1 with both states and no check.
  EXPECT_EQ(list_.GetItemStates(1),
            CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kUnchecked | CSortCheckListCtrl::kFocused);
  EXPECT_EQ(list_.GetItemStates(0),
            CSortCheckListCtrl::kUnselected | CSortCheckListCtrl::kUnchecked | CSortCheckListCtrl::kUnfocused);
  EXPECT_EQ(list_.GetSubItemImage(2, 2), 4);
}

TEST_F(SortCheckList, AListWithoutHeaderButtonsDoesNotSortOnAClick) {
  // LVS_NOSORTHEADER leaves the header without buttons, so even a direct SortColumn is refused and
  // the parent hears nothing.
  Make(LVS_NOSORTHEADER);
  Row("b", "2");
  Row("a", "1");
  EXPECT_FALSE(list_.IsHeaderClickable());
  EXPECT_FALSE(list_.SortColumn(0, TRUE));
  EXPECT_FALSE(list_.SortColumn(7, TRUE));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(host_.sent.empty());
}

TEST_F(SortCheckList, StateMasksChooseRows) {
  Make();
  // Five rows; 1 and 3 checked, 3 also selected; unchecked rows are 0, 2 and 4.
  for (int i = 0; i < 5; ++i) Row(std::to_string(i), "");
  list_.SetCheck(1, TRUE);
  list_.SetCheck(3, TRUE);
  list_.SetItemStates(3, CSortCheckListCtrl::kSelected);
  using L = CSortCheckListCtrl;
  struct Case {
    UINT mask;
    int count;
    int first_after_0;
  };
  const Case cases[] = {
      {0, 0, -1},
      {L::kAllRows, 5, 1},
      {L::kChecked, 2, 1},
      {L::kChecked | L::kSelected, 1, 3},
      {L::kUnchecked, 3, 2},
      {L::kUnchecked | L::kSelected, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list_.GetItemCountByState(c.mask), c.count) << c.mask;
    EXPECT_EQ(list_.FindNextItem(c.mask, 0), c.first_after_0) << c.mask;
  }
  // A start below -1 begins at row 0, like -1.
  EXPECT_EQ(list_.FindNextItem(L::kChecked, -5), 1);
  EXPECT_FALSE(list_.ApplyItemStates(0, 0));
  // Rows 1 and 3 both count, row 3 too although it was already selected.
  EXPECT_EQ(list_.SetAllItemStates(L::kChecked, L::kSelected), 2);
  EXPECT_EQ(list_.GetItemCountByState(L::kSelected), 2);
  EXPECT_EQ(list_.SetAllItemStates(0, L::kSelected), 0);
  EXPECT_EQ(list_.SetAllItemStates(L::kAllRows, 0), 0);
}

TEST_F(SortCheckList, DeleteItemsByMaskDeletesExactlyTheMatchingRows) {
  Make();
  for (int i = 0; i < 6; ++i) Row(std::to_string(i), "");
  // Deleting checked rows 0, 2 and 5 leaves 1, 3 and 4, with row 1 still holding value 1003.
  for (int r : {0, 2, 5}) list_.SetCheck(r, TRUE);
  EXPECT_EQ(list_.DeleteItems(CSortCheckListCtrl::kChecked), 3);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(list_.GetRowData(1)->value, 1003u);
  // The next row is selected before the delete, so it ends up selected as row 0.
  EXPECT_TRUE(list_.DeleteItem(0, TRUE));
  EXPECT_EQ(list_.GetItemStates(0) & CSortCheckListCtrl::kSelected, CSortCheckListCtrl::kSelected);
  EXPECT_EQ(list_.DeleteItems(CSortCheckListCtrl::kAllRows), 2);
  EXPECT_EQ(list_.GetItemCount(), 0);
  // An empty list has no row 0 to delete.
  EXPECT_FALSE(list_.DeleteItem(0));
}

TEST_F(SortCheckList, ACheckClickSelectsThatRowAloneAndTellsTheParent) {
  Make();
  for (int i = 0; i < 3; ++i) Row(std::to_string(i), "");
  list_.SetItemStates(0, CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kFocused);
  const CPoint box = CheckBoxOf(2);
  // The click toggles row 2's check, which also moves the single selection and focus from row 0 to
  // row 2.
  test::Click(list_.m_hWnd, box.x, box.y);
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(list_.GetCheck(2));
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kSelected), 1);
  EXPECT_EQ(list_.FindNextItem(CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kFocused, -1), 2);
  ASSERT_EQ(host_.sent.size(), 1u);
  EXPECT_EQ(host_.sent[0].msg, WM_LIST_CHECK_CHANGED);
  EXPECT_EQ(host_.sent[0].wParam, 2u);
  EXPECT_EQ(host_.sent[0].lParam, static_cast<LPARAM>(WM_LBUTTONDOWN));
  // A click on a row's text changes no check box and tells nothing.
  const CPoint label = LabelOf(1, 1);
  test::Click(list_.m_hWnd, label.x, label.y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(host_.sent.size(), 1u);
  EXPECT_FALSE(list_.GetCheck(1));
}

TEST_F(SortCheckList, SingleCheckModeKeepsOneRowChecked) {
  Make();
  for (int i = 0; i < 3; ++i) Row(std::to_string(i), "");
  list_.SetCheck(0, TRUE);
  list_.SetCheck(1, TRUE);
  // Switching to single check keeps the first checked row, row 0.
  list_.SetCheckMode(CSortCheckListCtrl::kSingleCheck);
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 1);
  const CPoint box = CheckBoxOf(2);
  test::Click(list_.m_hWnd, box.x, box.y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(list_.FindNextItem(CSortCheckListCtrl::kChecked, -1), 2);
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 1);
  // Checked through the state flags, and kept so while the rows are sorted.
  list_.SetItemStates(0, CSortCheckListCtrl::kChecked);
  EXPECT_EQ(list_.FindNextItem(CSortCheckListCtrl::kChecked, -1), 0);
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 1);
  // Descending order puts the checked row named 0 at row 2, and it stays the only checked row.
  list_.SortColumn(0, FALSE);
  EXPECT_EQ(list_.FindNextItem(CSortCheckListCtrl::kChecked, -1), 2);
  EXPECT_EQ(list_.GetItemText(2, 0), "0");
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 1);
}

TEST_F(SortCheckList, SearchTextFindsRowsByAnyCell) {
  Make();
  Row("front door", "1");
  Row("garage", "22");
  Row("back door", "3");
  // An empty search text finds nothing.
  EXPECT_EQ(list_.FindNextMatch(-1), -1);
  list_.SetSearchText("door");
  EXPECT_EQ(list_.FindNextMatch(-1), 0);
  // From row 0 the next match is row 2, back door.
  EXPECT_EQ(list_.FindNextMatch(0), 2);
  list_.SetSearchText("22");
  EXPECT_EQ(list_.FindNextMatch(-1), 1);
  EXPECT_EQ(list_.FindNextMatch(1), -1);
}

TEST_F(SortCheckList, CellsShowTheirRowDataColours) {
  Make();
  Row("a", "b");
  list_.GetRowData(0)->back_colours[1] = RGB(255, 0, 0);
  list_.GetRowData(0)->back_colours[2] = RGB(0, 0, 255);
  // The row is unselected and the list loses focus, so no selection highlight covers the cell
  // colours.
  list_.SetItemStates(0, CSortCheckListCtrl::kUnselected | CSortCheckListCtrl::kUnfocused);
  CEdit elsewhere;
  ASSERT_TRUE(elsewhere.Create(WS_VISIBLE, RECT{330, 290, 390, 310}, &host_, 101));
  elsewhere.SetFocus();
  list_.Invalidate();
  test::ProcessEventsUntilIdle();
  const test::WindowPixels pixels = test::GrabWindow(list_.m_hWnd);
  CRect cell1, cell2;
  ASSERT_TRUE(list_.GetSubItemRect(0, 1, LVIR_BOUNDS, cell1));
  ASSERT_TRUE(list_.GetSubItemRect(0, 2, LVIR_BOUNDS, cell2));
  // Ten pixels in from the cell's right edge, clear of the text, the row data's background colour
  // shows.
  EXPECT_EQ(pixels.At(cell1.right - 10, (cell1.top + cell1.bottom) / 2), RGB(255, 0, 0));
  EXPECT_EQ(pixels.At(cell2.right - 10, (cell2.top + cell2.bottom) / 2), RGB(0, 0, 255));
}

}  // namespace
}  // namespace common
