// The control's editable list and record-drive list: the in-place editor's keys and mouse, what
// the parent hears, colours, row and column insertion, single checking and the reserve checks.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browsercontrol/disk_list_ctrl.h"
#include "browsercontrol/sort_list_ctrl.h"
#include "browsercontrol/vantor_resources.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"

namespace vantor {
namespace {

namespace test = platform::ui::test;
using common::CSortCheckListCtrl;

// A page that keeps every edit its list reports.
class Page : public CWnd {
 public:
  // One report of a committed edit: the message's wParam is taken as the row and lParam as the
  // column. The defaulted == lets tests compare a whole vector of reports with one EXPECT_EQ.
  struct Edited {
    int row;
    int column;
    bool operator==(const Edited&) const = default;
  };
  // The fixture creates its list with ID 300, so the LVN_ITEMCHANGED mapping here hears that list.
  // Each edit report is pushed onto edited before on_edited runs, so a handler that changes the
  // list finds its own report already recorded.
  Page() {
    Create("page", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 560, 320}, nullptr);
    MapMessage(WM_LIST_ITEM_EDITED, [this](WPARAM wp, LPARAM lp) -> LRESULT {
      edited.push_back({static_cast<int>(wp), static_cast<int>(lp)});
      if (on_edited) on_edited();
      return 0;
    });
    MapNotify(300, LVN_ITEMCHANGED, [this](NMHDR*, LRESULT*) {
      if (on_item_changed) on_item_changed();
    });
  }
  // Empty unless a test sets it; a test that sets it clears it again before it ends.
  std::function<void()> on_item_changed;
  std::vector<Edited> edited;
  std::function<void()> on_edited;
};

// Gives both list classes the same setup, so the editor tests run on whichever list the alias
// names.
template <typename List>
class ListFixture : public testing::Test {
 protected:
  // Resources are registered before the list is created. The checkbox style is what the check
  // tests rely on. The four headed 120-pixel columns are indices 0 to 3.
  void SetUp() override {
    RegisterVantorResources();
    ASSERT_TRUE(list_.Create(&page_, 300, nullptr, LVS_SHOWSELALWAYS));
    list_.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
    const char* headings[] = {"磁盘", "总的空间", "剩余空间", "预留空间"};
    for (int c = 0; c < 4; ++c) list_.InsertColumn(c, headings[c], LVCFMT_LEFT, 120);
  }
  // Appends at the current end. cells[0] becomes the item label and the rest go to subitems 1, 2,
  // … in order, so cells must hold at least one string.
  void Row(const std::vector<std::string>& cells) {
    const int row = list_.InsertItem(list_.GetItemCount(), cells[0]);
    for (int c = 1; c < static_cast<int>(cells.size()); ++c) list_.SetItemText(row, c, cells[static_cast<std::size_t>(c)]);
  }
  // Centre of the cell's label rectangle in list client coordinates, with halves rounded down: a
  // cell with left 240 and width 120 gives x = 300.
  CPoint CellCentre(int row, int column) {
    CRect cell;
    EXPECT_TRUE(list_.GetSubItemRect(row, column, LVIR_LABEL, cell));
    return CPoint(cell.left + cell.Width() / 2, cell.top + cell.Height() / 2);
  }
  // Pumps events after the click, so a select, an editor opening or a commit has already happened
  // when the caller looks.
  void ClickCell(int row, int column) {
    const CPoint at = CellCentre(row, column);
    test::Click(list_.m_hWnd, at.x, at.y);
    test::ProcessEventsUntilIdle();
  }
  // Types into the open editor, replacing its text.
  void Type(const std::string& text) {
    // Fails the test if no editor window exists. TypeText sends keystrokes, so the old text is
    // cleared first.
    ASSERT_NE(list_.editor().GetSafeHwnd(), nullptr);
    list_.editor().SetWindowText("");
    test::TypeText(list_.editor().m_hWnd, text);
  }
  // The key goes to the editor window, not to the list. The pump means a move or commit is
  // complete on return.
  void Key(UINT vk) {
    test::PressKey(list_.editor().m_hWnd, vk);
    test::ProcessEventsUntilIdle();
  }

  // Members are built in declaration order and destroyed in reverse, so this scope is in place
  // before page_ and list_ exist and outlives both.
  test::UiTestScope ui_;
  Page page_;
  List list_;
};

using SortList = ListFixture<CSortListCtrl>;
using DiskList = ListFixture<CDiskListCtrl>;

// ---- the editor's keys ----------------------------------------------------------------------

TEST_F(SortList, EditorKeysCommitMoveOrCancel) {
  // next_row and next_column give the editor's cell after the key. committed means "typed" reached
  // the starting cell and exactly one report went to the page.
  struct Case {
    const char* name;
    int row, column;
    UINT key;
    int next_row, next_column;  // -1: the editor is closed
    bool committed;
  };
  // Three rows and columns 0 to 3 exist. Tab at (1,3) wraps to (1,0) in the same row. Up at row 0
  // and Down at row 2 leave the editor open and commit nothing.
  const Case cases[] = {
      {"Tab to the next column", 1, 1, VK_TAB, 1, 2, true},
      {"Tab in the last column wraps to column 0", 1, 3, VK_TAB, 1, 0, true},
      {"Enter", 1, 2, VK_RETURN, -1, -1, true},
      {"Escape", 1, 2, VK_ESCAPE, -1, -1, false},
      {"Up", 1, 2, VK_UP, 0, 2, true},
      {"Up in the first row stays", 0, 2, VK_UP, 0, 2, false},
      {"Down", 1, 2, VK_DOWN, 2, 2, true},
      {"Down in the last row stays", 2, 2, VK_DOWN, 2, 2, false},
  };
  // BeginEdit refuses to open on a list that is not editable, so this must come before the loop.
  list_.SetEditable(TRUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from three fresh rows and no reports, so a commit in one case cannot show
    // up in the next.
    list_.DeleteItems(CSortCheckListCtrl::kAllRows);
    for (int r = 0; r < 3; ++r) Row({"c", "1", "2", "3"});
    page_.edited.clear();
    ASSERT_TRUE(list_.BeginEdit(c.row, c.column));
    // Read before typing, so the Escape case can show the cell kept its old text.
    const std::string before = list_.GetItemText(c.row, c.column);
    Type("typed");
    Key(c.key);
    EXPECT_EQ(list_.edit_row(), c.next_row);
    EXPECT_EQ(list_.edit_column(), c.next_column);
    // The editor is visible exactly when it still has a cell.
    EXPECT_EQ(list_.editor().IsWindowVisible() != FALSE, c.next_row >= 0);
    if (c.committed) {
      EXPECT_EQ(list_.GetItemText(c.row, c.column), "typed");
      EXPECT_EQ(page_.edited, (std::vector<Page::Edited>{{c.row, c.column}}));
    } else if (c.next_row < 0) {
      EXPECT_EQ(list_.GetItemText(c.row, c.column), before);
      EXPECT_TRUE(page_.edited.empty());
    } else {
      // The key did nothing: the edit stays open with what was typed.
      EXPECT_EQ(list_.editor().GetWindowText(), "typed");
      EXPECT_TRUE(page_.edited.empty());
    }
    // An editor that stays open keeps the focus. After a move it shows the new cell's text, not
    // what was typed into the old one.
    if (c.next_row >= 0) {
      EXPECT_EQ(CWnd::GetFocus(), &list_.editor());
      if (c.next_row != c.row || c.next_column != c.column) {
        EXPECT_EQ(list_.editor().GetWindowText(), list_.GetItemText(c.next_row, c.next_column));
      }
    }
    // Closes without committing, before the next case deletes the rows.
    list_.EndEdit(FALSE);
  }
}

// EndEdit(TRUE) returns false when the editor text equals the cell. Enter with the same "2"
// therefore sends no report, yet it still closes the editor.
TEST_F(SortList, UnchangedCommitTellsNothing) {
  list_.SetEditable(TRUE);
  Row({"c", "1", "2", "3"});
  ASSERT_TRUE(list_.BeginEdit(0, 2));
  EXPECT_FALSE(list_.EndEdit(TRUE));
  ASSERT_TRUE(list_.BeginEdit(0, 2));
  Type("2");
  Key(VK_RETURN);
  EXPECT_TRUE(page_.edited.empty());
  EXPECT_EQ(list_.edit_row(), -1);
  // With nothing open, ending an edit changes nothing.
  EXPECT_FALSE(list_.EndEdit(TRUE));
}

// Refused: a list that is not editable, row 1 of a one-row list, negative indices, and column 4 of
// four columns. A second BeginEdit on the cell already open returns true, and the row is left
// selected and focused.
TEST_F(SortList, EditorOpensOnlyWhereAllowed) {
  Row({"c", "1", "2", "3"});
  EXPECT_FALSE(list_.BeginEdit(0, 1));  // not editable
  list_.SetEditable(TRUE);
  EXPECT_FALSE(list_.BeginEdit(1, 1));
  EXPECT_FALSE(list_.BeginEdit(-1, 1));
  EXPECT_FALSE(list_.BeginEdit(0, 4));
  EXPECT_FALSE(list_.BeginEdit(0, -1));
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  EXPECT_TRUE(list_.BeginEdit(0, 1));
  EXPECT_EQ(list_.GetItemStates(0) & (CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kFocused),
            CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kFocused);
  // Switching editing off commits what is open.
  Type("9");
  // Switching editing off commits the open editor first; afterwards BeginEdit refuses again.
  list_.SetEditable(FALSE);
  EXPECT_EQ(list_.GetItemText(0, 1), "9");
  EXPECT_EQ(page_.edited, (std::vector<Page::Edited>{{0, 1}}));
  EXPECT_FALSE(list_.BeginEdit(0, 1));
}

// Column 4 is added centred, so the editor carries ES_CENTER there and loses it when moved to the
// left-aligned column 1.
TEST_F(SortList, EditorTakesTheColumnsAlignment) {
  list_.InsertColumn(4, "centre", LVCFMT_CENTER, 80);
  Row({"c", "1", "2", "3", "4"});
  list_.SetEditable(TRUE);
  ASSERT_TRUE(list_.BeginEdit(0, 4));
  EXPECT_EQ(list_.editor().GetStyle() & ES_CENTER, ES_CENTER);
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  EXPECT_EQ(list_.editor().GetStyle() & ES_CENTER, 0u);
  // The editor lies on the cell.
  CRect cell, editor;
  // The editor's screen rectangle, mapped to list client coordinates, must equal the cell's
  // LVIR_LABEL rectangle exactly.
  ASSERT_TRUE(list_.GetSubItemRect(0, 1, LVIR_LABEL, cell));
  list_.editor().GetWindowRect(&editor);
  list_.ScreenToClient(&editor);
  EXPECT_EQ(editor, cell);
}

// The image list holds 16-pixel icons and only column 2 gets one. That column's editor starts 16
// pixels right of the label's left edge, while column 1's starts flush. Both end at the label's
// right edge.
TEST_F(SortList, EditorStepsOverACellsImage) {
  CImageList images;
  ASSERT_TRUE(images.Create(16, 16, 0, 1, 1));
  list_.SetImageList(&images, LVSIL_SMALL);
  Row({"c", "1", "2", "3"});
  list_.SetSubItemImage(0, 2, 0);
  list_.SetEditable(TRUE);
  CRect cell, editor;
  for (int column : {1, 2}) {
    ASSERT_TRUE(list_.BeginEdit(0, column));
    ASSERT_TRUE(list_.GetSubItemRect(0, column, LVIR_LABEL, cell));
    list_.editor().GetWindowRect(&editor);
    list_.ScreenToClient(&editor);
    EXPECT_EQ(editor.left, cell.left + (column == 2 ? 16 : 0)) << column;
    EXPECT_EQ(editor.right, cell.right) << column;
  }
  list_.EndEdit(FALSE);
  // images is destroyed when the test body ends, before the fixture's list, so the list lets go of
  // it here.
  list_.SetImageList(nullptr, LVSIL_SMALL);
}

// A 120-pixel-high list shows few of the 40 rows, so stepping down 29 times must scroll. Each
// edited row has to lie in [top, top + rows per page).
TEST_F(SortList, MovingTheEditorDownScrollsItsRowIntoView) {
  list_.MoveWindow(0, 0, 480, 120);
  for (int r = 0; r < 40; ++r) Row({std::to_string(r), "1", "2", "3"});
  list_.SetEditable(TRUE);
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  for (int r = 1; r < 30; ++r) {
    Key(VK_DOWN);
    ASSERT_EQ(list_.edit_row(), r);
    EXPECT_LE(list_.GetTopIndex(), r);
    EXPECT_GT(list_.GetTopIndex() + list_.GetCountPerPage(), r);
    // The editor sits on the cell as it shows after the scroll.
    CRect cell, editor;
    ASSERT_TRUE(list_.GetSubItemRect(r, 1, LVIR_LABEL, cell));
    list_.editor().GetWindowRect(&editor);
    list_.ScreenToClient(&editor);
    EXPECT_EQ(editor, cell) << r;
  }
}

// The first click only selects row 1. The second click, on the row now selected, opens the editor
// on that cell. A click on another cell commits it.
TEST_F(SortList, SecondClickOnTheSelectedRowEditsAndAClickElsewhereCommits) {
  list_.SetEditable(TRUE);
  for (int r = 0; r < 3; ++r) Row({"c", "1", "2", "3"});
  ClickCell(1, 2);
  EXPECT_EQ(list_.edit_row(), -1);
  ClickCell(1, 2);
  ASSERT_EQ(list_.edit_row(), 1);
  ASSERT_EQ(list_.edit_column(), 2);
  Type("5");
  ClickCell(0, 1);
  EXPECT_EQ(list_.GetItemText(1, 2), "5");
  EXPECT_EQ(page_.edited, (std::vector<Page::Edited>{{1, 2}}));
  EXPECT_EQ(list_.edit_row(), -1);
}

// The handler rewrites and then deletes the edited row while the report is being handled. There
// must still be a single report and no rows left, so nothing is written or reported after the
// handler returns.
TEST_F(SortList, ParentChangingTheListFromItsHandlerGetsOneReport) {
  list_.SetEditable(TRUE);
  Row({"c", "1", "2", "3"});
  page_.on_edited = [this] {
    list_.SetItemText(0, 1, list_.GetItemText(0, 1) + "!");
    list_.DeleteItem(0);
  };
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  Type("x");
  Key(VK_RETURN);
  EXPECT_EQ(page_.edited, (std::vector<Page::Edited>{{0, 1}}));
  EXPECT_EQ(list_.GetItemCount(), 0);
}

// After the first commit the page ends any edit on each item change. Opening (1,2) changes the
// selection, and that nested EndEdit must neither write the old "x" into the new cell nor report a
// second time.
TEST_F(SortList, PageCommittingOnSelectionChangesNeverWritesAnOldEditorText) {
  list_.SetEditable(TRUE);
  Row({"c", "1", "2", "3"});
  Row({"d", "4", "5", "6"});
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  Type("x");
  Key(VK_RETURN);
  page_.on_item_changed = [this] { list_.EndEdit(TRUE); };
  ASSERT_TRUE(list_.BeginEdit(1, 2));
  EXPECT_EQ(list_.GetItemText(1, 2), "5");
  EXPECT_EQ(list_.editor().GetWindowText(), "5");
  EXPECT_EQ(list_.edit_row(), 1);
  EXPECT_EQ(page_.edited, (std::vector<Page::Edited>{{0, 1}}));
  page_.on_item_changed = nullptr;
}

// Destroying the parent takes the list with it. The open edit is dropped rather than committed, so
// the page hears nothing.
TEST_F(SortList, PageClosedWhileEditingDropsTheEdit) {
  list_.SetEditable(TRUE);
  Row({"c", "1", "2", "3"});
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  Type("x");
  page_.DestroyWindow();
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(list_.GetSafeHwnd(), nullptr);
  EXPECT_EQ(list_.edit_row(), -1);
  EXPECT_TRUE(page_.edited.empty());
}

// The spy logs WM_KEYDOWN reaching the list: space is swallowed before it, so no checkbox flips,
// while Down gets through. Inside the editor the space is typed as ordinary text.
TEST_F(SortList, SpaceChecksNoRowButTypesInTheEditor) {
  Row({"c", "1", "2", "3"});
  list_.SetItemStates(0, CSortCheckListCtrl::kSelected | CSortCheckListCtrl::kFocused);
  test::MessageSpy spy;
  test::PressKey(list_.m_hWnd, VK_SPACE);
  EXPECT_TRUE(spy.Of(list_.m_hWnd, WM_KEYDOWN).empty());
  test::PressKey(list_.m_hWnd, VK_DOWN);
  EXPECT_EQ(spy.Of(list_.m_hWnd, WM_KEYDOWN).size(), 1u);
  EXPECT_FALSE(list_.GetCheck(0));

  list_.SetEditable(TRUE);
  ASSERT_TRUE(list_.BeginEdit(0, 1));
  Type("a b");
  EXPECT_EQ(list_.editor().GetWindowText(), "a b");
}

// A page made from a template whose list asks for label editing, no scrolling and small icons.
class TemplatePage : public CDialog {
 public:
  // Template and control IDs used by the dialog registered in the test below.
  static constexpr UINT kTemplate = 59301;
  static constexpr UINT kList = 292;
  CSortListCtrl list;

 protected:
  // Attaches list to the template's control with ID kList while the dialog is created.
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, kList, list); }
};

// The template's list asks for the bits 0x2202, which the list clears. Child, visible and report
// style are kept, and both scroll bars are added. The extended style ends up with 0x22 set.
TEST(SortListTemplate, ListFromADialogTemplateGetsTheListsOwnStyle) {
  test::UiTestScope ui;
  using platform::ui::ControlKind;
  platform::ui::RegisterDialog({TemplatePage::kTemplate, "page", SIZE{300, 200}, WS_POPUP | WS_VISIBLE,
                                {{TemplatePage::kList, ControlKind::ListView, RECT{10, 10, 290, 190}, "",
                                  WS_CHILD | WS_VISIBLE | LVS_REPORT | 0x2202}}});
  TemplatePage page;
  ASSERT_TRUE(page.Create(TemplatePage::kTemplate));
  const DWORD style = page.list.GetStyle();
  EXPECT_EQ(style & 0x2202, 0u);
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT),
            WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | LVS_REPORT);
  EXPECT_EQ(page.list.GetExtendedStyle() & 0x22u, 0x22u);
}

// ---- rows, columns, colours and checks ------------------------------------------------------

TEST_F(SortList, InsertingForgetsTheSortAndGivesWindowColours) {
  // Ascending sort on column 0 puts "a" on top. Inserting any row resets the sort column to -1 and
  // the direction to ascending. The new row gets one window background and one window text colour
  // per column, four here.
  Row({"b", "2", "", ""});
  Row({"a", "1", "", ""});
  ASSERT_TRUE(list_.SortColumn(0, TRUE));
  EXPECT_EQ(list_.sort_column(), 0);
  EXPECT_EQ(list_.GetItemText(0, 0), "a");
  list_.SortColumn(0, FALSE);
  EXPECT_FALSE(list_.ascending());
  Row({"c", "3", "", ""});
  EXPECT_EQ(list_.sort_column(), -1);
  EXPECT_TRUE(list_.ascending());
  const CSortCheckListCtrl::ItemData* data = list_.GetRowData(2);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->back_colours, std::vector<COLORREF>(4, ::GetSysColor(COLOR_WINDOW)));
  EXPECT_EQ(data->text_colours, std::vector<COLORREF>(4, ::GetSysColor(COLOR_WINDOWTEXT)));
  // Changing a cell's text forgets the sort as well.
  list_.SortColumn(1, TRUE);
  list_.SetItemText(0, 1, "9");
  EXPECT_EQ(list_.sort_column(), -1);
}

// Row -1 colours column 1 of every row. Inserting at 1 shifts each row's colour list, so that
// colour moves to column 2, the new column 1 gets the window colour, and each list grows to 5
// entries.
TEST_F(SortList, InsertedColumnShiftsEveryRowsColours) {
  Row({"a", "", "", ""});
  Row({"b", "", "", ""});
  list_.SetItemBackColor(-1, 1, RGB(1, 2, 3), FALSE);
  ASSERT_EQ(list_.InsertColumn(1, "new", LVCFMT_LEFT, 50), 1);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(list_.GetItemBackColor(r, 1), ::GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(list_.GetItemBackColor(r, 2), RGB(1, 2, 3));
    EXPECT_EQ(list_.GetRowData(r)->text_colours.size(), 5u);
  }
}

// A row that is negative or past the last row means all rows, and the same holds for columns. For
// example (5,2) with 3 rows paints column 2 in every row. The colour -1 stands for the system
// window colour.
TEST_F(SortList, BackColourGoesToACellARowAColumnOrEverything) {
  struct Case {
    int row, column;
    COLORREF colour;
  };
  const COLORREF window = ::GetSysColor(COLOR_WINDOW);
  const COLORREF red = RGB(200, 0, 0);
  const Case cases[] = {
      {1, 2, red},                           // one cell
      {1, -1, red},                          // a row
      {1, 9, red},                           // a row
      {-1, 2, red},                          // a column
      {5, 2, red},                           // a column
      {-1, -1, red},                         // everything
      {-1, 2, static_cast<COLORREF>(-1)},    // a column back to the window colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    list_.DeleteItems(CSortCheckListCtrl::kAllRows);
    for (int r = 0; r < 3; ++r) Row({"a", "b", "c", "d"});
    // Everything is painted dark blue first, so an untouched cell can be told from one reset to
    // the window colour.
    list_.SetItemBackColor(-1, -1, RGB(0, 0, 90), FALSE);
    list_.SetItemBackColor(c.row, c.column, c.colour, FALSE);
    const COLORREF expected = c.colour == static_cast<COLORREF>(-1) ? window : c.colour;
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 4; ++col) {
        // Expected rule: with 3 rows and 4 columns, an index below 0 or past the end matches every
        // row or column.
        const bool row_hit = c.row < 0 || c.row >= 3 || c.row == r;
        const bool column_hit = c.column < 0 || c.column >= 4 || c.column == col;
        EXPECT_EQ(list_.GetItemBackColor(r, col), row_hit && column_hit ? expected : RGB(0, 0, 90))
            << r << "," << col;
      }
    }
  }
}

// The final TRUE redraws at once, so a grab taken right away shows column 2 in the window colour
// and column 3 still blue. Column 2 holds no text, so the sample 10 pixels in from its right edge
// sees only background.
TEST_F(SortList, WindowColourForAWholeColumnShowsAtOnce) {
  for (int r = 0; r < 3; ++r) Row({"a", "b", "", "d"});
  list_.SetItemBackColor(-1, -1, RGB(0, 0, 255), FALSE);
  list_.SetItemBackColor(-1, 2, -1, TRUE);
  const test::WindowPixels pixels = test::GrabWindow(list_.m_hWnd);
  for (int r = 1; r < 3; ++r) {
    CRect cell, other;
    ASSERT_TRUE(list_.GetSubItemRect(r, 2, LVIR_BOUNDS, cell));
    ASSERT_TRUE(list_.GetSubItemRect(r, 3, LVIR_BOUNDS, other));
    EXPECT_EQ(pixels.At(cell.right - 10, (cell.top + cell.bottom) / 2), ::GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(pixels.At(other.right - 10, (other.top + other.bottom) / 2), RGB(0, 0, 255));
  }
}

// The default mode lets rows 0 and 2 both stay checked. After switching to single check, checking
// row 3 clears them, and FindNextItem from -1 finds row 3 first. Unchecking row 3 leaves none
// checked.
TEST_F(SortList, CheckingInSingleCheckModeUnchecksTheOthers) {
  for (int r = 0; r < 4; ++r) Row({"a", "", "", ""});
  list_.SetCheck(0);
  list_.SetCheck(2);
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 2);
  list_.SetCheckMode(CSortCheckListCtrl::kSingleCheck);
  list_.SetCheck(3);
  EXPECT_EQ(list_.FindNextItem(CSortCheckListCtrl::kChecked, -1), 3);
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 1);
  list_.SetCheck(3, FALSE);
  EXPECT_EQ(list_.GetItemCountByState(CSortCheckListCtrl::kChecked), 0);
}

// ---- the record-drive list ------------------------------------------------------------------

TEST(ReserveText, IsCheckedAndNormalisedAgainstTheFreeSpace) {
  using R = ReserveCheck::Result;
  // normalised is the text written back for a valid reserve; for every other result it is empty.
  struct Case {
    const char* reserve;
    const char* free_space;
    R result;
    const char* normalised;
  };
  // A bare number means gigabytes. Megabytes must be whole; 1024M or more becomes G with two
  // decimals (1500 / 1024 = 1.4648, giving 1.46G), while smaller values stay in M. Zero, a sign, a
  // lower-case unit, a stray dot and overflow are all bad values. The reserve must be strictly
  // below the free space, and an empty free-space text never passes that test.
  const Case cases[] = {
      {"1.5G", "1000.00G", R::kValid, "1.5G"},
      {"1.555G", "1000.00G", R::kValid, "1.55G"},
      {"2048M", "1000.00G", R::kValid, "2.00G"},
      {"1500M", "1000.00G", R::kValid, "1.46G"},
      {"500M", "1000.00G", R::kValid, "500M"},
      {"500", "1000.00G", R::kValid, "500G"},
      {"0.5", "1000.00G", R::kValid, "0.5G"},
      {"", "1000.00G", R::kEmpty, ""},
      {".5", "1000.00G", R::kBadValue, ""},
      {"1.", "1000.00G", R::kBadValue, ""},
      {"1.2.3", "1000.00G", R::kBadValue, ""},
      {"12a", "1000.00G", R::kBadValue, ""},
      {"1g", "1000.00G", R::kBadValue, ""},
      {"G", "1000.00G", R::kBadValue, ""},
      {"0", "1000.00G", R::kBadValue, ""},
      {"0.00G", "1000.00G", R::kBadValue, ""},
      {"0M", "1000.00G", R::kBadValue, ""},
      {"1.5M", "1000.00G", R::kBadValue, ""},  // megabytes are whole
      {"-5", "1000.00G", R::kBadValue, ""},
      {"99999999999999999999", "1000.00G", R::kBadValue, ""},
      {"1000G", "1000.00G", R::kNotBelowFree, ""},
      {"1000.01G", "1000.00G", R::kNotBelowFree, ""},
      {"999.99G", "1000.00G", R::kValid, "999.99G"},
      {"600M", "600M", R::kNotBelowFree, ""},
      {"599M", "600M", R::kValid, "599M"},
      {"1G", "", R::kNotBelowFree, ""},
  };
  for (const Case& c : cases) {
    const ReserveCheck check = CheckReserveText(c.reserve, c.free_space);
    EXPECT_EQ(check.result, c.result) << c.reserve << " against " << c.free_space;
    EXPECT_EQ(check.normalised, c.normalised) << c.reserve;
  }
  // Gigabytes count as 1024 MB each: 1.5G is 1536. For 1.555G the result is 1024 + 563, the
  // two-decimal 1.55 × 1024 = 1587.2 cut to 1587, not 1.555 × 1024 = 1592.3.
  EXPECT_EQ(ParseSizeText("1.5G").megabytes, 1536);
  EXPECT_EQ(ParseSizeText("1.25G").megabytes, 1280);
  EXPECT_EQ(ParseSizeText("1.555G").megabytes, 1024 + 563);
  EXPECT_EQ(ParseSizeText("2").megabytes, 2048);
  EXPECT_EQ(ParseSizeText("500M").megabytes, 500);
}

// Free space is 1000.00G, so 1000G is refused. A valid reserve is written normalised and reported
// unless it equals the 500M already there. Empty text keeps the cell and shows no box. Every case
// ends with the editor closed.
TEST_F(DiskList, ReserveEditsAreCheckedBeforeTheyAreWritten) {
  struct Case {
    const char* typed;
    const char* shown;         // the reserve cell afterwards
    UINT message;              // 0: none
    bool reported;
  };
  const Case cases[] = {
      {"1.5G", "1.5G", 0, true},
      {"1.555G", "1.55G", 0, true},
      {"2048M", "2.00G", 0, true},
      {"500", "500G", 0, true},
      {"500M", "500M", 0, false},  // unchanged
      {"", "500M", 0, false},
      {".5", "500M", IDS_BAD_RESERVE, false},
      {"1.", "500M", IDS_BAD_RESERVE, false},
      {"1.2.3", "500M", IDS_BAD_RESERVE, false},
      {"12a", "500M", IDS_BAD_RESERVE, false},
      {"1000G", "500M", IDS_RESERVE_NOT_BELOW_FREE, false},
  };
  list_.SetEditable(TRUE);
  Row({"c:\\", "1200.00G", "1000.00G", "500M"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The cell is reset to 500M before each case, since accepted cases overwrite it.
    list_.SetItemText(0, kDiskColumnReserve, "500M");
    page_.edited.clear();
    // Counted before the edit, so each case checks that at most one new box appeared.
    const std::size_t boxes = test::MessageBoxes().size();
    ASSERT_TRUE(list_.BeginEdit(0, kDiskColumnReserve));
    Type(c.typed);
    Key(VK_RETURN);
    EXPECT_EQ(list_.GetItemText(0, kDiskColumnReserve), c.shown);
    EXPECT_EQ(page_.edited.size(), c.reported ? 1u : 0u);
    ASSERT_EQ(test::MessageBoxes().size(), boxes + (c.message != 0 ? 1 : 0));
    if (c.message != 0) {
      EXPECT_EQ(test::MessageBoxes().back().text, ::LoadString(c.message));
      EXPECT_EQ(test::MessageBoxes().back().caption, "错误");
    }
    EXPECT_EQ(list_.edit_row(), -1);
  }
}

TEST_F(DiskList, OnlyTheReserveIsEditedAndAClickElsewhereCommits) {
  list_.SetEditable(TRUE);
  Row({"c:\\", "1200.00G", "1000.00G", "500M"});
  Row({"d:\\", "100.00G", "50.00G", "1G"});
  // In the disk list only the reserve column opens an editor; BeginEdit refuses columns 0 to 2.
  for (int column = 0; column < 3; ++column) EXPECT_FALSE(list_.BeginEdit(0, column));

  // A second click on the selected row's reserve opens the editor.
  ClickCell(0, kDiskColumnReserve);
  ClickCell(0, kDiskColumnReserve);
  ASSERT_EQ(list_.edit_column(), kDiskColumnReserve);
  Type("2G");
  // A click on another column of the list commits.
  ClickCell(1, kDiskColumnFree);
  EXPECT_EQ(list_.GetItemText(0, kDiskColumnReserve), "2G");
  EXPECT_EQ(page_.edited, (std::vector<Page::Edited>{{0, kDiskColumnReserve}}));
  EXPECT_EQ(list_.edit_row(), -1);

  // A double click elsewhere commits too and opens nothing.
  ASSERT_TRUE(list_.BeginEdit(1, kDiskColumnReserve));
  Type("3G");
  const CPoint drive = CellCentre(0, kDiskColumnDrive);
  // A double click on another row's drive cell commits row 1's reserve and opens no editor there.
  test::DoubleClick(list_.m_hWnd, drive.x, drive.y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(list_.GetItemText(1, kDiskColumnReserve), "3G");
  EXPECT_EQ(list_.edit_row(), -1);

  // Tab from the reserve, the last column, commits and opens no editor on the drive.
  ASSERT_TRUE(list_.BeginEdit(1, kDiskColumnReserve));
  Type("4G");
  // Tab from the reserve commits and closes the editor, instead of wrapping to the drive column as
  // the sort list does.
  Key(VK_TAB);
  EXPECT_EQ(list_.GetItemText(1, kDiskColumnReserve), "4G");
  EXPECT_EQ(list_.edit_row(), -1);
  // Up moves the editor to the reserve above.
  ASSERT_TRUE(list_.BeginEdit(1, kDiskColumnReserve));
  Type("5G");
  // Up commits row 1's reserve, then reopens the editor on row 0's reserve.
  Key(VK_UP);
  EXPECT_EQ(list_.GetItemText(1, kDiskColumnReserve), "5G");
  EXPECT_EQ(list_.edit_row(), 0);
  EXPECT_EQ(list_.edit_column(), kDiskColumnReserve);
  // With nothing open, ending an edit succeeds.
  list_.EndEdit(FALSE);
  // The sort list's EndEdit(TRUE) returns false with nothing open; this list's returns true.
  EXPECT_TRUE(list_.EndEdit(TRUE));
}

}  // namespace
}  // namespace vantor
