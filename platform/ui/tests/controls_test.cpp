// Controls as their owners see them: notification order, hit tests, item handles, check
// boxes, sorting, buttons and mouse routing.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/tree_ctrl.h"

namespace {

namespace test = platform::ui::test;

// A visible top-level parent for the controls under test; it records each WM_COMMAND as (id, code)
// and each left press that reaches the owner itself.
class Owner : public CWnd {
 public:
  Owner() { Create("owner", WS_OVERLAPPED | WS_VISIBLE, RECT{20, 20, 420, 320}, nullptr); }
  using CWnd::MapMessage;
  using CWnd::MapNotify;
  std::vector<std::pair<UINT, UINT>> commands;  // (id, code)
  // Client coordinates packed with MAKELPARAM, so a press at (15, 15) is stored as MAKELPARAM(15,
  // 15).
  std::vector<LPARAM> mouse;

 protected:
  // Records, then hands on to the base, so notifications mapped with MapMessage or MapNotify still
  // run.
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    commands.emplace_back(LOWORD(wp), HIWORD(wp));
    return CWnd::OnCommand(wp, lp);
  }
  // Replaces the default handling; it sees only presses that the controls let through to their
  // parent, such as a static without SS_NOTIFY or a point outside a window region.
  void OnLButtonDown(UINT, CPoint p) override { mouse.push_back(MAKELPARAM(p.x, p.y)); }
};

class ControlsTest : public ::testing::Test {
 protected:
  // A fixture member, so the scope outlives every local of the test body; windows those locals
  // leave open are destroyed when it ends.
  test::UiTestScope ui_;
};

// ---- tree ------------------------------------------------------------------------------------

struct TreeFixture {
  // Declared before the tree, so the owner exists when the tree is created and, as members are
  // destroyed in reverse order, outlives it.
  Owner owner;
  CTreeCtrl tree;
  HTREEITEM group = nullptr;
  HTREEITEM camera = nullptr;
  HTREEITEM recorder = nullptr;
  // Builds group holding camera and recorder, with recorder holding channel: four items under the
  // one root. The group starts collapsed, which the keyboard test relies on.
  TreeFixture() {
    tree.Create(WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 300, 200}, &owner, 1000);
    group = tree.InsertItem("group");
    camera = tree.InsertItem("camera", group);
    recorder = tree.InsertItem("recorder", group);
    tree.InsertItem("channel", recorder);
    tree.SetItemData(camera, 0xC0FFEE);
  }
  // TRUE asks for the label's rectangle only, the text part of the row, which the hit-test offsets
  // below are measured from.
  CRect Label(HTREEITEM item) const {
    CRect r;
    tree.GetItemRect(item, &r, TRUE);
    return r;
  }
};

// A label click selects, so the owner hears the selection pair before NM_CLICK; the spy is created
// after the expand, so the expansion's notifications are not counted.
TEST_F(ControlsTest, TreeClickNotifiesSelectionThenClickInOrder) {
  TreeFixture f;
  f.tree.Expand(f.group, TVE_EXPAND);
  test::MessageSpy spy;
  const CRect label = f.Label(f.camera);
  test::Click(f.tree.m_hWnd, label.left + 3, label.CenterPoint().y);
  EXPECT_EQ(spy.NotifyCodes(f.owner.m_hWnd), (std::vector<UINT>{TVN_SELCHANGING, TVN_SELCHANGED, NM_CLICK}));
  EXPECT_EQ(f.tree.GetSelectedItem(), f.camera);

  spy.Clear();
  test::DoubleClick(f.tree.m_hWnd, label.left + 3, label.CenterPoint().y);
  // Only the last code is checked, because the first press of a double click also runs the click
  // path.
  const auto codes = spy.NotifyCodes(f.owner.m_hWnd);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), NM_DBLCLK);

  spy.Clear();
  test::RightClick(f.tree.m_hWnd, label.left + 3, label.CenterPoint().y);
  // A right click reports NM_RCLICK alone, with no selection notifications.
  EXPECT_EQ(spy.NotifyCodes(f.owner.m_hWnd), (std::vector<UINT>{NM_RCLICK}));
  EXPECT_EQ(f.tree.GetSelectedItem(), f.camera) << "a right click does not move the selection";
}

// The owner refuses a selection change from TVN_SELCHANGING.
class RefusingOwner : public Owner {
 public:
  RefusingOwner() {
    // TRUE from TVN_SELCHANGING blocks the change, so SelectItem fails and nothing becomes
    // selected.
    MapNotify(1000, TVN_SELCHANGING, [](NMHDR*, LRESULT* result) { *result = TRUE; });
  }
};

TEST_F(ControlsTest, TreeSelectionCanBeRefusedByTheOwner) {
  RefusingOwner owner;
  CTreeCtrl tree;
  tree.Create(WS_VISIBLE, RECT{0, 0, 200, 200}, &owner, 1000);
  HTREEITEM a = tree.InsertItem("a");
  EXPECT_FALSE(tree.SelectItem(a));
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

TEST_F(ControlsTest, TreeHitTestFlags) {
  TreeFixture f;
  f.tree.Expand(f.group, TVE_EXPAND);
  const CRect label = f.Label(f.recorder);
  // One case per zone: the label, right of it, the button left of a label that has children, the
  // indent of a childless item, empty client area at y 190 of 200, y 250 below the window, and x
  // -5 left of it.
  struct Case {
    CPoint point;
    HTREEITEM item;
    UINT flags;
  } cases[] = {
      {CPoint(label.left + 2, label.CenterPoint().y), f.recorder, TVHT_ONITEMLABEL},
      {CPoint(label.right + 20, label.CenterPoint().y), f.recorder, TVHT_ONITEMRIGHT},
      {CPoint(label.left - 8, label.CenterPoint().y), f.recorder, TVHT_ONITEMBUTTON},  // it has a child
      {CPoint(label.left - 8, f.Label(f.camera).CenterPoint().y), f.camera, TVHT_ONITEMINDENT},
      {CPoint(10, 190), nullptr, TVHT_NOWHERE},
      {CPoint(10, 250), nullptr, TVHT_BELOW},
      {CPoint(-5, 10), nullptr, TVHT_TOLEFT},
  };
  for (const Case& c : cases) {
    UINT flags = 0;
    EXPECT_EQ(f.tree.HitTest(c.point, &flags), c.item) << c.point.x << "," << c.point.y;
    EXPECT_EQ(flags, c.flags) << c.point.x << "," << c.point.y;
  }
}

// 8 pixels left of the recorder's label is its button, as the hit-test cases show; clicking it
// opens the recorder without selecting anything.
TEST_F(ControlsTest, TreeClickOnButtonExpandsWithNotifications) {
  TreeFixture f;
  f.tree.Expand(f.group, TVE_EXPAND);
  test::MessageSpy spy;
  const CRect label = f.Label(f.recorder);
  test::Click(f.tree.m_hWnd, label.left - 8, label.CenterPoint().y);
  EXPECT_EQ(spy.NotifyCodes(f.owner.m_hWnd), (std::vector<UINT>{TVN_ITEMEXPANDING, TVN_ITEMEXPANDED, NM_CLICK}));
  EXPECT_TRUE(f.tree.GetItemState(f.recorder, TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(f.tree.GetSelectedItem(), nullptr);
}

// Deleting recorder also removes channel: two TVN_DELETEITEM, the count drops from 4 to 2, and
// reinserting brings it to 3.
TEST_F(ControlsTest, TreeHandlesOfDeletedItemsAreDetectablyStale) {
  TreeFixture f;
  const HTREEITEM channel = f.tree.GetChildItem(f.recorder);
  ASSERT_TRUE(f.tree.ItemExists(channel));
  EXPECT_EQ(f.tree.GetCount(), 4u);
  test::MessageSpy spy;
  ASSERT_TRUE(f.tree.DeleteItem(f.recorder));
  // Each deleted item is reported, children first.
  EXPECT_EQ(spy.NotifyCodes(f.owner.m_hWnd), (std::vector<UINT>{TVN_DELETEITEM, TVN_DELETEITEM}));
  // Every call on a deleted handle fails quietly with an empty, zero or null answer instead of
  // reaching another item.
  for (HTREEITEM stale : {f.recorder, channel}) {
    EXPECT_FALSE(f.tree.ItemExists(stale));
    EXPECT_EQ(f.tree.GetItemText(stale), "");
    EXPECT_FALSE(f.tree.SetItemData(stale, 1));
    EXPECT_EQ(f.tree.GetItemData(stale), 0u);
    EXPECT_EQ(f.tree.GetChildItem(stale), nullptr);
    EXPECT_FALSE(f.tree.DeleteItem(stale));
    EXPECT_EQ(f.tree.InsertItem("orphan", stale), nullptr);
  }
  // The reinserted item gets a handle different from the deleted one.
  const HTREEITEM again = f.tree.InsertItem("recorder", f.group);
  EXPECT_NE(again, f.recorder);
  EXPECT_EQ(f.tree.GetCount(), 3u);
}

TEST_F(ControlsTest, TreeNavigationDataAndStateImages) {
  TreeFixture f;
  EXPECT_EQ(f.tree.GetRootItem(), f.group);
  EXPECT_EQ(f.tree.GetChildItem(f.group), f.camera);
  EXPECT_EQ(f.tree.GetNextSiblingItem(f.camera), f.recorder);
  EXPECT_EQ(f.tree.GetPrevSiblingItem(f.recorder), f.camera);
  EXPECT_EQ(f.tree.GetNextSiblingItem(f.recorder), nullptr);
  EXPECT_EQ(f.tree.GetParentItem(f.camera), f.group);
  EXPECT_EQ(f.tree.GetParentItem(f.group), nullptr);
  EXPECT_EQ(f.tree.GetItemData(f.camera), 0xC0FFEEu);
  EXPECT_TRUE(f.tree.ItemHasChildren(f.recorder));
  EXPECT_FALSE(f.tree.ItemHasChildren(f.camera));
  // State image index 12 written into the state image bits reads back unchanged through the same
  // mask.
  EXPECT_TRUE(f.tree.SetItemState(f.camera, INDEXTOSTATEIMAGEMASK(12), TVIS_STATEIMAGEMASK));
  EXPECT_EQ(f.tree.GetItemState(f.camera, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(12));
  const HTREEITEM first = f.tree.InsertItem("first", f.group, TVI_FIRST);
  EXPECT_EQ(f.tree.GetChildItem(f.group), first);
  // Inserting after camera places the new item between camera and recorder.
  const HTREEITEM middle = f.tree.InsertItem("middle", f.group, f.camera);
  EXPECT_EQ(f.tree.GetNextSiblingItem(f.camera), middle);
}

// ---- list ------------------------------------------------------------------------------------

// Compares the check state before and after the default handling of a press, as a sortable
// check-box list does.
// The owner hears of a click on a check box while the box still shows the state before it.
TEST_F(ControlsTest, TreeCheckBoxTurnsAfterTheOwnerHeardTheClick) {
  // The box is clicked twice: the owner's NM_CLICK sees FALSE and then TRUE, the state before each
  // click, and the box ends unchecked.
  Owner owner;
  CTreeCtrl tree;
  tree.Create(WS_VISIBLE | TVS_HASBUTTONS | TVS_CHECKBOXES, RECT{0, 0, 300, 200}, &owner, 1001);
  const HTREEITEM server = tree.InsertItem("server");
  const HTREEITEM camera = tree.InsertItem("camera", server);
  tree.Expand(server, TVE_EXPAND);
  EXPECT_EQ(tree.GetItemState(camera, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  std::vector<BOOL> seen;
  owner.MapNotify(1001, NM_CLICK, [&](NMHDR*, LRESULT*) { seen.push_back(tree.GetCheck(server)); });
  CRect label;
  ASSERT_TRUE(tree.GetItemRect(server, &label, TRUE));
  // 11 pixels left of the label lands on the state icon, as the hit test confirms.
  const CPoint box(label.left - 11, label.CenterPoint().y);
  UINT flags = 0;
  EXPECT_EQ(tree.HitTest(box, &flags), server);
  EXPECT_EQ(flags, TVHT_ONITEMSTATEICON);
  test::Click(tree.m_hWnd, box.x, box.y);
  test::Click(tree.m_hWnd, box.x, box.y);
  EXPECT_EQ(seen, (std::vector<BOOL>{FALSE, TRUE}));
  EXPECT_FALSE(tree.GetCheck(server));
  // A click on the label does not turn the box.
  test::Click(tree.m_hWnd, label.CenterPoint().x, label.CenterPoint().y);
  EXPECT_FALSE(tree.GetCheck(server));
  // Checking moves the state image from index 1 to index 2.
  EXPECT_TRUE(tree.SetCheck(camera, TRUE));
  EXPECT_TRUE(tree.GetCheck(camera));
  EXPECT_EQ(tree.GetItemState(camera, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
}

TEST_F(ControlsTest, DateAndTimePickersKeepWhatIsSetAndRefuseDaysThatDoNotExist) {
  Owner owner;
  CDateTimeCtrl date;
  CDateTimeCtrl time;
  date.Create(WS_VISIBLE, RECT{0, 0, 150, 24}, &owner, 1004);
  time.Create(WS_VISIBLE | DTS_TIMEFORMAT, RECT{0, 30, 150, 54}, &owner, 1005);
  platform::win::SystemTime t;
  t.year = 2027;
  t.month = 1;
  t.day = 1;
  t.hour = 23;
  t.minute = 59;
  t.second = 58;
  ASSERT_TRUE(date.SetTime(t));
  ASSERT_TRUE(time.SetTime(t));
  // Both pickers keep every field of the time, whichever part they show.
  for (CDateTimeCtrl* picker : {&date, &time}) {
    platform::win::SystemTime back;
    ASSERT_TRUE(picker->GetTime(back));
    EXPECT_EQ(back.year, 2027);
    EXPECT_EQ(back.day, 1);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.day_of_week, 5);  // a Friday
  }
  EXPECT_EQ(time.GetWindowText(), "23:59:58");
  EXPECT_EQ(date.GetWindowText(), "2027-01-01");
  // A day past the month's end is refused by the date picker, and hour 24 by the time picker.
  platform::win::SystemTime bad = t;
  bad.month = 2;
  bad.day = 30;
  EXPECT_FALSE(date.SetTime(bad));
  bad = t;
  bad.hour = 24;
  EXPECT_FALSE(time.SetTime(bad));
}

// What the user does to a picker, read back as the seconds of its day (time) or as its date.
struct PickerFixture {
  Owner owner;
  CDateTimeCtrl date;
  CDateTimeCtrl time;
  PickerFixture() {
    date.Create(WS_VISIBLE, RECT{0, 0, 150, 24}, &owner, 1004);
    time.Create(WS_VISIBLE | DTS_TIMEFORMAT, RECT{0, 30, 150, 54}, &owner, 1005);
    platform::win::SystemTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 13;
    t.hour = 8;
    date.SetTime(t);
    time.SetTime(t);
  }
  // Seconds since midnight: 9:30:15 gives 9*3600 + 30*60 + 15 = 34215.
  int Second() const {
    platform::win::SystemTime t;
    time.GetTime(t);
    return t.hour * 3600 + t.minute * 60 + t.second;
  }
  std::string Day() const { return date.GetWindowText(); }
};

// The steps build on each other's caret: after typing, Home puts it back on the hours, so up and
// down step the hour from 9 to 10 and then down to 8.
TEST_F(ControlsTest, TimePickerTakesTypingArrowKeysTheWheelAndItsSpinButtons) {
  PickerFixture f;
  // A click selects the field under it; typing fills it and moves on once it is full.
  test::Click(f.time.m_hWnd, 4, 12);
  // Six digits fill hours, minutes and seconds two at a time, each field moving on once full.
  test::TypeText(f.time.m_hWnd, "093015");
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(f.time.GetWindowText(), "09:30:15");
  EXPECT_EQ(f.Second(), 9 * 3600 + 30 * 60 + 15);

  // The arrow keys step the field under the caret; Home goes back to the hours.
  test::PressKey(f.time.m_hWnd, VK_HOME);
  test::PressKey(f.time.m_hWnd, VK_UP);
  EXPECT_EQ(f.Second(), 10 * 3600 + 30 * 60 + 15);
  test::PressKey(f.time.m_hWnd, VK_DOWN);
  test::PressKey(f.time.m_hWnd, VK_DOWN);
  EXPECT_EQ(f.Second(), 8 * 3600 + 30 * 60 + 15);

  // A notch of the wheel away from the user is one step up, towards the user one down.
  test::Wheel(f.time.m_hWnd, 20, 12, 120);
  EXPECT_EQ(f.Second(), 9 * 3600 + 30 * 60 + 15);
  // -240 is two notches toward the user: the hour goes from 9 to 7.
  test::Wheel(f.time.m_hWnd, 20, 12, -240);
  EXPECT_EQ(f.Second(), 7 * 3600 + 30 * 60 + 15);

  // The spin buttons at the right edge: the upper half steps up, the lower half down.
  test::Click(f.time.m_hWnd, 143, 6);
  EXPECT_EQ(f.Second(), 8 * 3600 + 30 * 60 + 15);
  // y 19 is in the lower half, so two clicks take the hour from 8 to 6.
  test::Click(f.time.m_hWnd, 143, 19);
  test::Click(f.time.m_hWnd, 143, 19);
  EXPECT_EQ(f.Second(), 6 * 3600 + 30 * 60 + 15);
}

// Each text gets a fresh picker. Whatever the control keeps, the shown text must be HH:MM:SS
// within range and agree with GetTime.
TEST_F(ControlsTest, TimePickerNeverHoldsTextThatIsNoTimeOfDay) {
  const char* const typed[] = {"0100:00:00", "25:61:99", "ab:cd:ef", "99"};
  for (const char* text : typed) {
    PickerFixture f;
    test::Click(f.time.m_hWnd, 4, 12);
    test::TypeText(f.time.m_hWnd, text);
    test::ProcessEventsUntilIdle();
    const std::string shown = f.time.GetWindowText();
    ASSERT_EQ(shown.size(), 8u) << text << " -> " << shown;
    const int h = std::stoi(shown.substr(0, 2));
    const int m = std::stoi(shown.substr(3, 2));
    const int s = std::stoi(shown.substr(6, 2));
    EXPECT_TRUE(h < 24 && m < 60 && s < 60 && shown[2] == ':' && shown[5] == ':') << text << " -> " << shown;
    EXPECT_EQ(f.Second(), h * 3600 + m * 60 + s) << text;
  }
}

TEST_F(ControlsTest, DatePickerTakesTypingKeysTheWheelAndItsDropDownCalendar) {
  PickerFixture f;
  test::Click(f.date.m_hWnd, 4, 12);
  test::TypeText(f.date.m_hWnd, "20261130");
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(f.Day(), "2026-11-30");
  // End puts the caret in the days: up turns the day, the wheel too.
  test::PressKey(f.date.m_hWnd, VK_END);
  // End put the caret on the day, so up from the month's last day wraps to its first, and one
  // notch toward the user wraps back.
  test::PressKey(f.date.m_hWnd, VK_UP);
  EXPECT_EQ(f.Day(), "2026-11-01") << "the day wraps within its month, as the control does";
  test::Wheel(f.date.m_hWnd, 20, 12, -120);
  EXPECT_EQ(f.Day(), "2026-11-30");

  // The drop-down arrow at the right edge opens the month; a day picked with the keys (Enter)
  // or the mouse becomes the date and closes it.
  test::Click(f.date.m_hWnd, 143, 12);
  // Lets the calendar open before the keys go to it.
  test::ProcessEventsUntilIdle();
  // Left moves one day back in the calendar, and Enter makes that day the date.
  test::PressKey(f.date.m_hWnd, VK_LEFT);
  test::PressKey(f.date.m_hWnd, VK_RETURN);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(f.Day(), "2026-11-29");
  platform::win::SystemTime back;
  ASSERT_TRUE(f.date.GetTime(back));
  EXPECT_EQ(back.day, 29);
}

// Under a modal dialog the owner is disabled; its buttons still look as they did, and only a
// button disabled itself looks disabled.
TEST_F(ControlsTest, ButtonsOfADisabledOwnerKeepTheirLook) {
  Owner owner;
  CButton button;
  button.Create("登录", WS_VISIBLE | BS_PUSHBUTTON, RECT{10, 10, 110, 36}, &owner, 1016);
  // Forces a repaint and collects every pixel row by row, so two looks are equal only if every
  // pixel matches.
  const auto look = [&] {
    button.RedrawWindow();
    test::ProcessEventsUntilIdle();
    const test::WindowPixels pixels = test::GrabWindow(button.m_hWnd);
    std::vector<COLORREF> out;
    for (int y = 0; y < pixels.Height(); ++y) {
      for (int x = 0; x < pixels.Width(); ++x) out.push_back(pixels.At(x, y));
    }
    return out;
  };
  const auto enabled = look();
  ASSERT_FALSE(enabled.empty());
  owner.EnableWindow(FALSE);
  EXPECT_EQ(look(), enabled);
  owner.EnableWindow(TRUE);
  button.EnableWindow(FALSE);
  EXPECT_NE(look(), enabled);
}

// Records, for each press, the hit row's check state before and after the base class handles it; a
// press on no row records (FALSE, FALSE).
class CheckWatchingList : public CListCtrl {
 public:
  std::vector<std::pair<BOOL, BOOL>> seen;

 protected:
  void OnLButtonDown(UINT flags, CPoint point) override {
    const int row = HitTest(point);
    const BOOL before = row >= 0 ? GetCheck(row) : FALSE;
    CListCtrl::OnLButtonDown(flags, point);
    seen.emplace_back(before, row >= 0 ? GetCheck(row) : FALSE);
  }
};

struct ListFixture {
  Owner owner;
  CheckWatchingList list;
  // Row i holds text rowi, address 10.0.0.i and data 100 + i, so a sort can be checked through the
  // data.
  explicit ListFixture(int rows = 3) {
    list.Create(WS_VISIBLE | LVS_REPORT, RECT{0, 0, 360, 240}, &owner, 1300);
    list.SetExtendedStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    list.InsertColumn(0, "name", LVCFMT_LEFT, 120);
    list.InsertColumn(1, "address", LVCFMT_LEFT, 120);
    for (int i = 0; i < rows; ++i) {
      list.InsertItem(i, "row" + std::to_string(i));
      list.SetItemText(i, 1, "10.0.0." + std::to_string(i));
      list.SetItemData(i, static_cast<DWORD_PTR>(100 + i));
    }
  }
  // 6 pixels in from the row's left edge is the check box, as the test's hit test confirms.
  CPoint CheckBoxOf(int row) {
    CRect r;
    list.GetItemRect(row, &r, LVIR_BOUNDS);
    return CPoint(r.left + 6, r.CenterPoint().y);
  }
  // 30 pixels into a column's label, past the check box in column 0.
  CPoint LabelOf(int row, int column) {
    CRect r;
    list.GetSubItemRect(row, column, LVIR_LABEL, r);
    return CPoint(r.left + 30, r.CenterPoint().y);
  }
};

TEST_F(ControlsTest, ListCheckBoxTogglesInsideTheDefaultPressBeforeTheOwnerCompares) {
  ListFixture f;
  ASSERT_EQ(f.list.GetCheck(1), FALSE);
  test::MessageSpy spy;
  const CPoint box = f.CheckBoxOf(1);
  UINT flags = 0;
  ASSERT_EQ(f.list.HitTest(box, &flags), 1);
  ASSERT_EQ(flags, LVHT_ONITEMSTATEICON);
  test::Click(f.list.m_hWnd, box.x, box.y);
  ASSERT_EQ(f.list.seen.size(), 1u);
  // (FALSE, TRUE) shows the box turned inside the base press handling, so a derived handler can
  // compare the state before and after it.
  EXPECT_EQ(f.list.seen[0], std::make_pair(FALSE, TRUE));
  EXPECT_EQ(spy.NotifyCodes(f.owner.m_hWnd), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
  EXPECT_EQ(f.list.GetSelectedCount(), 0u) << "the check box alone changes";

  spy.Clear();
  // A label click in column 1 selects and focuses row 2 without checking it, and only one
  // LVN_ITEMCHANGED comes because no other row was selected.
  const CPoint label = f.LabelOf(2, 1);
  test::Click(f.list.m_hWnd, label.x, label.y);
  EXPECT_EQ(f.list.GetCheck(2), FALSE);
  EXPECT_EQ(f.list.GetNextItem(-1, LVNI_SELECTED), 2);
  EXPECT_EQ(f.list.GetNextItem(-1, LVNI_FOCUSED), 2);
  const auto codes = spy.NotifyCodes(f.owner.m_hWnd);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), NM_CLICK);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), LVN_ITEMCHANGED), 1);
}

TEST_F(ControlsTest, ListHeaderClickReportsTheColumn) {
  ListFixture f;
  CRect second;
  ASSERT_TRUE(f.list.GetHeaderCtrl()->GetItemRect(1, &second));
  EXPECT_EQ(f.list.GetHeaderCtrl()->GetItemCount(), 2);
  std::vector<int> clicked;
  f.owner.MapNotify(1300, LVN_COLUMNCLICK, [&](NMHDR* h, LRESULT*) {
    // iSubItem carries the clicked column's index: 1 for the second header item.
    clicked.push_back(reinterpret_cast<NMLISTVIEW*>(h)->iSubItem);
  });
  test::Click(f.list.m_hWnd, second.left + 10, second.CenterPoint().y);
  EXPECT_EQ(clicked, (std::vector<int>{1}));
  EXPECT_TRUE(f.list.GetHeaderCtrl()->GetStyle() & HDS_BUTTONS);
}

// Data 100 to 105 ends as 105 to 100.
int CALLBACK_ByData(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }  // descending
int CALLBACK_Liar(LPARAM, LPARAM, LPARAM) { return -1; }  // says "less" both ways
// A fixed seed makes the noisy comparator the same on every run.
std::mt19937 g_noise(7);
int CALLBACK_Noise(LPARAM, LPARAM, LPARAM) { return static_cast<int>(g_noise() % 3) - 1; }
// CALLBACK_ByText reaches the list through this.
CListCtrl* g_sorted = nullptr;
// Reads the rows by their index before the sort, which must not move under it.
int CALLBACK_ByText(LPARAM a, LPARAM b, LPARAM column) {
  // With SortItemsEx the arguments are row indices, compared by their text in the given column.
  return g_sorted->GetItemText(static_cast<int>(a), static_cast<int>(column))
      .compare(g_sorted->GetItemText(static_cast<int>(b), static_cast<int>(column)));
}

TEST_F(ControlsTest, SortItemsIsStableAndSafeWithAnyComparator) {
  ListFixture f(6);
  // Row 4 holds data 104; sorting by data descending puts it at index 1, where its check must
  // follow.
  f.list.SetCheck(4, TRUE);
  ASSERT_TRUE(f.list.SortItems(CALLBACK_ByData, 0));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.list.GetItemData(i), static_cast<DWORD_PTR>(105 - i));
  EXPECT_EQ(f.list.GetItemText(0, 1), "10.0.0.5") << "cells move with their row";
  EXPECT_EQ(f.list.GetCheck(1), TRUE) << "check boxes move with their row";

  // Neither comparator is consistent; the rows must still be a permutation of the original data.
  for (PFNLVCOMPARE bad : {CALLBACK_Liar, CALLBACK_Noise}) {
    ASSERT_TRUE(f.list.SortItems(bad, 0));
    std::vector<DWORD_PTR> data;
    for (int i = 0; i < f.list.GetItemCount(); ++i) data.push_back(f.list.GetItemData(i));
    std::sort(data.begin(), data.end());
    EXPECT_EQ(data, (std::vector<DWORD_PTR>{100, 101, 102, 103, 104, 105})) << "still a permutation";
  }

  // Column 1 becomes f down to a on rows 0 to 5, so sorting by text turns it into a to f.
  for (int i = 0; i < 6; ++i) f.list.SetItemText(i, 1, std::string(1, static_cast<char>('f' - i)));
  g_sorted = &f.list;
  ASSERT_TRUE(f.list.SortItemsEx(CALLBACK_ByText, 1));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.list.GetItemText(i, 1), std::string(1, static_cast<char>('a' + i)));
}

TEST_F(ControlsTest, ListWithOneRowHitTestsAndSelects) {
  ListFixture f(1);
  const CPoint label = f.LabelOf(0, 0);
  EXPECT_EQ(f.list.HitTest(label), 0);
  test::Click(f.list.m_hWnd, label.x, label.y);
  EXPECT_EQ(f.list.GetSelectedCount(), 1u);
  // The single row ends well above y 230, so that point hits no row.
  EXPECT_EQ(f.list.HitTest(CPoint(label.x, 230)), -1);
  // The iterator yields row 0 and then becomes null.
  POSITION pos = f.list.GetFirstSelectedItemPosition();
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(f.list.GetNextSelectedItem(pos), 0);
  EXPECT_EQ(pos, nullptr);
}

// ---- buttons and routing ---------------------------------------------------------------------

TEST_F(ControlsTest, ButtonsNotifyTheirParentAndKeepTheirGroup) {
  Owner owner;
  CButton push, check, radioA, radioB, radioC;
  push.Create("确定", WS_VISIBLE | BS_PUSHBUTTON, RECT{10, 10, 90, 40}, &owner, 1);
  check.Create("自动", WS_VISIBLE | BS_AUTOCHECKBOX, RECT{10, 50, 90, 70}, &owner, 1090);
  // WS_GROUP on A starts a group of A and B, and C starts its own, so checking B clears A but
  // leaves C checked.
  radioA.Create("A", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, RECT{10, 80, 90, 100}, &owner, 1201);
  radioB.Create("B", WS_VISIBLE | BS_AUTORADIOBUTTON, RECT{10, 110, 90, 130}, &owner, 1202);
  radioC.Create("C", WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON, RECT{10, 140, 90, 160}, &owner, 1203);
  radioC.SetCheck(BST_CHECKED);
  test::Click(push.m_hWnd, 5, 5);
  test::Click(check.m_hWnd, 5, 5);
  test::Click(radioA.m_hWnd, 5, 5);
  test::Click(radioB.m_hWnd, 5, 5);
  EXPECT_EQ(owner.commands, (std::vector<std::pair<UINT, UINT>>{{1, BN_CLICKED}, {1090, BN_CLICKED},
                                                                {1201, BN_CLICKED}, {1202, BN_CLICKED}}));
  EXPECT_EQ(check.GetCheck(), BST_CHECKED);
  EXPECT_EQ(radioA.GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(radioB.GetCheck(), BST_CHECKED);
  EXPECT_EQ(radioC.GetCheck(), BST_CHECKED) << "another group";

  // Pressed, then released outside: no click.
  owner.commands.clear();
  // The press sets the state bit tested here; moving out before releasing clears it without a
  // BN_CLICKED.
  test::MouseDown(push.m_hWnd, 5, 5);
  EXPECT_EQ(push.GetState() & 0x4, 0x4u);
  test::MouseMove(push.m_hWnd, 200, 200, MK_LBUTTON);
  test::MouseUp(push.m_hWnd, 200, 200);
  EXPECT_TRUE(owner.commands.empty());
  EXPECT_EQ(push.GetState() & 0x4, 0u);
}

// A button that reports press and release itself, without the button's own capture.
class HoldButton : public CButton {
 public:
  HWND target = nullptr;

 protected:
  // The press is reported as message 301 with lParam 7 and the release as 300; the owner turns
  // them into 7301 and 300.
  void OnLButtonDown(UINT, CPoint) override { ::SendMessage(target, 301, 0, 7); }
  void OnLButtonUp(UINT, CPoint) override { ::SendMessage(target, 300, 0, 0); }
};

// A child window that records the mouse messages it gets; with capture set it captures on the
// press and releases on the release.
class Pane : public CWnd {
 public:
  Pane(CWnd* parent, RECT r, bool capture) : capture_(capture) { Create(nullptr, WS_CHILD | WS_VISIBLE, r, parent, 0); }
  std::vector<UINT> got;

 protected:
  void OnLButtonDown(UINT, CPoint) override {
    got.push_back(WM_LBUTTONDOWN);
    if (capture_) SetCapture();
  }
  void OnMouseMove(UINT, CPoint) override { got.push_back(WM_MOUSEMOVE); }
  void OnLButtonUp(UINT, CPoint) override {
    got.push_back(WM_LBUTTONUP);
    if (capture_) ReleaseCapture();
  }

 private:
  bool capture_;
};

// Without capture the press goes to source and the move and release to the window under the point;
// with capture source gets all three and other none.
TEST_F(ControlsTest, MouseGoesToTheWindowUnderItUnlessCaptured) {
  struct Case {
    bool capture;
    std::vector<UINT> source;
    std::vector<UINT> other;
  } cases[] = {
      {false, {WM_LBUTTONDOWN}, {WM_MOUSEMOVE, WM_LBUTTONUP}},
      {true, {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP}, {}},
  };
  for (const Case& c : cases) {
    Owner owner;
    Pane source(&owner, RECT{0, 0, 100, 100}, c.capture);
    // 150 pixels to the right, so its point (50, 50) lies outside source.
    Pane other(&owner, RECT{150, 0, 250, 100}, false);
    test::MouseDown(source.m_hWnd, 50, 50);
    test::MouseMove(other.m_hWnd, 50, 50, MK_LBUTTON);
    test::MouseUp(other.m_hWnd, 50, 50);
    EXPECT_EQ(source.got, c.source) << "capture " << c.capture;
    EXPECT_EQ(other.got, c.other) << "capture " << c.capture;
  }
}

// The button takes no capture, so a release over another pane does not reach it: only 7301. A
// plain click then adds 7301 and 300.
TEST_F(ControlsTest, PressHoldButtonReleasedOverAnotherWindowSendsNoRelease) {
  Owner owner;
  std::vector<UINT> got;
  // 301 + lParam * 1000 encodes the lParam: 7 gives 7301.
  owner.MapMessage(301, [&](WPARAM, LPARAM lp) -> LRESULT { got.push_back(301 + static_cast<UINT>(lp) * 1000); return 0; });
  owner.MapMessage(300, [&](WPARAM, LPARAM) -> LRESULT { got.push_back(300); return 0; });
  HoldButton button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{0, 0, 40, 40}, &owner, 1021);
  button.target = owner.m_hWnd;
  Pane elsewhere(&owner, RECT{100, 100, 200, 200}, false);
  test::MouseDown(button.m_hWnd, 10, 10);
  test::MouseUp(elsewhere.m_hWnd, 10, 10);
  EXPECT_EQ(got, (std::vector<UINT>{7301}));
  test::Click(button.m_hWnd, 10, 10);
  EXPECT_EQ(got, (std::vector<UINT>{7301, 7301, 300}));
}

// Without SS_NOTIFY the click goes through to the owner at the label's origin plus the click, (10,
// 10) + (5, 5) = (15, 15); with it the label keeps the click.
TEST_F(ControlsTest, StaticWithoutNotifyPassesTheMouseToItsParent) {
  for (DWORD style : {DWORD{0}, SS_NOTIFY}) {
    Owner owner;
    CStatic label;
    label.Create("video", WS_VISIBLE | style, RECT{10, 10, 110, 60}, &owner, 1001);
    test::Click(label.m_hWnd, 5, 5);
    if (style == SS_NOTIFY) {
      EXPECT_TRUE(owner.mouse.empty());
    } else {
      ASSERT_EQ(owner.mouse.size(), 1u);
      EXPECT_EQ(owner.mouse[0], MAKELPARAM(15, 15)) << "in the parent's coordinates";
    }
  }
}

TEST_F(ControlsTest, ComboTabAndProgress) {
  Owner owner;
  CComboBox combo;
  combo.Create(WS_VISIBLE | CBS_DROPDOWNLIST, RECT{10, 10, 150, 200}, &owner, 1150);
  EXPECT_EQ(combo.AddString("sub"), 0);
  EXPECT_EQ(combo.AddString("main"), 1);
  // No item is selected until one is set.
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  combo.SetItemData(1, 77);
  EXPECT_EQ(combo.SetCurSel(1), 1);
  EXPECT_TRUE(owner.commands.empty()) << "a selection set by the program is not reported";
  test::ChooseComboItem(combo.m_hWnd, 0);
  EXPECT_EQ(owner.commands, (std::vector<std::pair<UINT, UINT>>{{1150, CBN_SELCHANGE}}));
  EXPECT_EQ(combo.GetLBText(1), "main");
  EXPECT_EQ(combo.GetItemData(1), 77u);
  // The exact-match search ignores case: MAIN finds main.
  EXPECT_EQ(combo.FindStringExact(-1, "MAIN"), 1);

  CTabCtrl tabs;
  tabs.Create(WS_VISIBLE, RECT{0, 220, 300, 250}, &owner, 1160);
  tabs.InsertItem(0, "设备");
  tabs.InsertItem(1, "软件");
  test::MessageSpy spy;
  CRect second;
  ASSERT_TRUE(tabs.GetItemRect(1, &second));
  test::Click(tabs.m_hWnd, second.CenterPoint().x, second.CenterPoint().y);
  EXPECT_EQ(tabs.GetCurSel(), 1);
  EXPECT_EQ(spy.NotifyCodes(owner.m_hWnd), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));

  CProgressCtrl progress;
  progress.Create(WS_VISIBLE, RECT{0, 260, 200, 280}, &owner, 1170);
  // Range 0 to 50 with step 20: 20, 40, then a step past the end wraps to 10.
  progress.SetRange32(0, 50);
  progress.SetStep(20);
  progress.StepIt();
  progress.StepIt();
  EXPECT_EQ(progress.GetPos(), 40);
  progress.StepIt();
  EXPECT_EQ(progress.GetPos(), 10) << "stepping past the end wraps";
  // SetPos returns the previous position, 10, and clamps 99 to the top of the range, 50.
  EXPECT_EQ(progress.SetPos(99), 10);
  EXPECT_EQ(progress.GetPos(), 50);
}

TEST_F(ControlsTest, ListSelectionMovedByKeyboardIsReported) {
  ListFixture f;
  const CPoint first = f.LabelOf(0, 0);
  test::Click(f.list.m_hWnd, first.x, first.y);
  test::MessageSpy spy;
  test::PressKey(f.list.m_hWnd, VK_DOWN);
  EXPECT_EQ(f.list.GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_EQ(f.list.GetSelectedCount(), 1u);
  const auto codes = spy.NotifyCodes(f.owner.m_hWnd);
  // At least two changes: row 0 losing the selection and row 1 gaining it.
  EXPECT_GE(std::count(codes.begin(), codes.end(), LVN_ITEMCHANGED), 2) << "row 0 left, row 1 came";
}

// Records the state each owner draw saw.
class OwnerDrawn : public CButton {
 public:
  std::vector<UINT> states;

 protected:
  // Keeps only the selected and disabled bits, so focus or other state bits cannot change the
  // recorded sequence.
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    states.push_back(item->itemState & (ODS_SELECTED | ODS_DISABLED));
    CDC::FromHandle(item->hDC)->FillSolidRect(&item->rcItem, RGB(0, 0, 255));
  }
};

// Each grab paints the button, so DrawItem runs once per grab: at rest, pressed, released and
// disabled, with one BN_CLICKED from the release.
TEST_F(ControlsTest, OwnerDrawnButtonDrawsWithItsPressedState) {
  Owner owner;
  OwnerDrawn button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 50}, &owner, 1129);
  test::GrabWindow(button.m_hWnd);
  test::MouseDown(button.m_hWnd, 5, 5);
  test::GrabWindow(button.m_hWnd);
  test::MouseUp(button.m_hWnd, 5, 5);
  test::GrabWindow(button.m_hWnd);
  button.EnableWindow(FALSE);
  test::GrabWindow(button.m_hWnd);
  EXPECT_EQ(button.states, (std::vector<UINT>{0, ODS_SELECTED, 0, ODS_DISABLED}));
  EXPECT_EQ(owner.commands, (std::vector<std::pair<UINT, UINT>>{{1129, BN_CLICKED}}));
}

TEST_F(ControlsTest, BitmapButtonShowsItsFocusPictureWhileFocused) {
  Owner owner;
  const COLORREF up = RGB(255, 0, 0);
  const COLORREF focus = RGB(0, 0, 255);
  // Solid red up picture and solid blue focus picture; the pixel at (20, 15) shows which is drawn.
  platform::ui::RegisterBitmapPixels(61101, 40, 30, std::vector<COLORREF>(40 * 30, up));
  platform::ui::RegisterBitmapPixels(61102, 40, 30, std::vector<COLORREF>(40 * 30, focus));
  CBitmapButton button;
  button.Create("", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 50, 40}, &owner, 1130);
  ASSERT_TRUE(button.LoadBitmaps(61101, 0, 61102));
  CEdit other;
  other.Create(WS_VISIBLE, RECT{100, 10, 180, 30}, &owner, 1131);
  // Lets the creation messages run before the focus moves.
  test::ProcessEventsUntilIdle();
  other.SetFocus();
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(CWnd::GetFocus(), &other);
  EXPECT_EQ(test::GrabWindow(button.m_hWnd).At(20, 15), up);
  button.SetFocus();
  test::ProcessEventsUntilIdle();
  ASSERT_EQ(CWnd::GetFocus(), &button);
  EXPECT_EQ(test::GrabWindow(button.m_hWnd).At(20, 15), focus);
  other.SetFocus();
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(test::GrabWindow(button.m_hWnd).At(20, 15), up);
}

// The elliptic region leaves out the corner at (1, 1), so that click falls through to the owner;
// the pane sits at the owner's origin, so it arrives as MAKELPARAM(1, 1).
TEST_F(ControlsTest, WindowRegionDecidesWhereTheMouseLands) {
  Owner owner;
  Pane round(&owner, RECT{0, 0, 40, 40}, false);
  CRgn region;
  region.CreateEllipticRgn(0, 0, 40, 40);
  round.SetWindowRgn(region, TRUE);
  test::Click(round.m_hWnd, 20, 20);
  test::Click(round.m_hWnd, 1, 1);  // a corner outside the ellipse: the parent's
  EXPECT_EQ(round.got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  EXPECT_EQ(owner.mouse, (std::vector<LPARAM>{MAKELPARAM(1, 1)}));
}

// Asks to hear when the mouse leaves, as a hover button does.
class HoverPane : public Pane {
 public:
  using Pane::Pane;
  int leaves = 0;
  int hovers = 0;

 protected:
  // Asks again on every move, since each request reports one leave.
  void OnMouseMove(UINT flags, CPoint point) override {
    Pane::OnMouseMove(flags, point);
    TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_HOVER, m_hWnd, 1};
    TrackMouseEvent(&track);
  }
  void OnMouseLeave() override { ++leaves; }
  void OnMouseHover(UINT, CPoint) override { ++hovers; }
};

TEST_F(ControlsTest, MouseLeaveAndHoverAreReportedWhenAsked) {
  Owner owner;
  HoverPane hover(&owner, RECT{0, 0, 40, 40}, false);
  Pane other(&owner, RECT{100, 0, 140, 40}, false);
  test::MouseMove(hover.m_hWnd, 10, 10);
  test::ProcessEventsUntilIdle();
  // One pass of ProcessEventsUntilIdle is enough for the hover to be reported once.
  EXPECT_EQ(hover.hovers, 1);
  EXPECT_EQ(hover.leaves, 0);
  test::MouseMove(other.m_hWnd, 10, 10);
  EXPECT_EQ(hover.leaves, 1);
  test::MouseMove(other.m_hWnd, 12, 10);
  EXPECT_EQ(hover.leaves, 1) << "one leave per request";
}

}  // namespace

namespace {

// ---- keyboard in the tree --------------------------------------------------------------------

TEST_F(ControlsTest, TreeKeysMoveTheCaretAndOpenItemsWithNotifications) {
  // Each step is checked for the notifications it causes, the selection afterwards and the open
  // state of group and recorder; each step starts from the state the one before it left.
  TreeFixture f;
  std::vector<std::pair<HTREEITEM, UINT>> expanding;  // (item, action)
  f.owner.MapNotify(1000, TVN_ITEMEXPANDING, [&](NMHDR* h, LRESULT* result) {
    const auto* tv = reinterpret_cast<NMTREEVIEW*>(h);
    expanding.emplace_back(tv->itemNew.hItem, tv->action);
    *result = 0;
  });
  f.tree.SelectItem(f.group);
  const std::vector<UINT> kExpand{TVN_ITEMEXPANDING, TVN_ITEMEXPANDED};
  const std::vector<UINT> kMove{TVN_SELCHANGING, TVN_SELCHANGED};
  struct Step {
    UINT vk;
    std::vector<UINT> codes;
    // Points to the fixture's item; null stands for channel, which has no member.
    HTREEITEM TreeFixture::*caret;
    bool group_open;
    bool recorder_open;
  };
  const Step steps[] = {
      {VK_RIGHT, kExpand, &TreeFixture::group, true, false},   // opens a closed item
      {VK_RIGHT, kMove, &TreeFixture::camera, true, false},    // then goes to its first child
      {VK_DOWN, kMove, &TreeFixture::recorder, true, false},
      {VK_ADD, kExpand, &TreeFixture::recorder, true, true},
      {VK_SUBTRACT, kExpand, &TreeFixture::recorder, true, false},
      {VK_LEFT, kMove, &TreeFixture::group, true, false},      // a closed item: to its parent
      {VK_LEFT, kExpand, &TreeFixture::group, false, false},   // an open item closes
      {VK_LEFT, {}, &TreeFixture::group, false, false},        // the top: nothing
      {VK_MULTIPLY, {TVN_ITEMEXPANDING, TVN_ITEMEXPANDED, TVN_ITEMEXPANDING, TVN_ITEMEXPANDED},
       &TreeFixture::group, true, true},                       // the whole branch
      {VK_UP, {}, &TreeFixture::group, true, true},
      {VK_END, kMove, nullptr, true, true},                    // the last visible item
      {VK_HOME, kMove, &TreeFixture::group, true, true},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    test::MessageSpy spy;
    test::PressKey(f.tree.m_hWnd, s.vk);
    EXPECT_EQ(spy.NotifyCodes(f.owner.m_hWnd), s.codes) << i;
    // Looked up after each key, because channel has no fixture member.
    const HTREEITEM channel = f.tree.GetChildItem(f.recorder);
    EXPECT_EQ(f.tree.GetSelectedItem(), s.caret != nullptr ? f.*s.caret : channel) << i;
    EXPECT_EQ(f.tree.GetItemState(f.group, TVIS_EXPANDED) != 0, s.group_open) << i;
    EXPECT_EQ(f.tree.GetItemState(f.recorder, TVIS_EXPANDED) != 0, s.recorder_open) << i;
  }
  // The first three expansions are group opened, recorder opened and recorder closed; later ones
  // are not checked.
  ASSERT_GE(expanding.size(), 3u);
  EXPECT_EQ(expanding[0], std::make_pair(f.group, TVE_EXPAND));
  EXPECT_EQ(expanding[1], std::make_pair(f.recorder, TVE_EXPAND));
  EXPECT_EQ(expanding[2], std::make_pair(f.recorder, TVE_COLLAPSE));
}

// Whatever moves the caret moves it the way a click does: type-ahead letters, the page keys,
// collapsing the branch that holds it and deleting it each ask the owner (TVN_SELCHANGING,
// which may refuse), put the one highlight on the new selection in place of the drop highlight
// a click leaves, and report TVN_SELCHANGED with the item the owner then acts on.
TEST_F(ControlsTest, EveryMoveOfTheCaretIsAskedShownAndReported) {
  struct Case {
    const char* what;
    HTREEITEM TreeFixture::*start;  // chosen and drop-highlighted, as a click on the item leaves it
    std::function<void(TreeFixture&)> act;
    HTREEITEM TreeFixture::*chosen;  // null: nothing
    std::vector<UINT> codes;
    bool refuse = false;
  };
  const std::vector<UINT> kMove{TVN_SELCHANGING, TVN_SELCHANGED};
  const Case cases[] = {
      {"type r", &TreeFixture::camera, [](TreeFixture& f) { test::TypeText(f.tree.m_hWnd, "r"); },
       &TreeFixture::recorder, kMove},
      {"type c", &TreeFixture::recorder, [](TreeFixture& f) { test::TypeText(f.tree.m_hWnd, "c"); },
       &TreeFixture::camera, kMove},
      {"type g", &TreeFixture::camera, [](TreeFixture& f) { test::TypeText(f.tree.m_hWnd, "g"); },
       &TreeFixture::group, kMove},
      {"type the chosen item's letter", &TreeFixture::camera,
       [](TreeFixture& f) { test::TypeText(f.tree.m_hWnd, "c"); }, &TreeFixture::camera, {}},
      {"type r, refused", &TreeFixture::camera, [](TreeFixture& f) { test::TypeText(f.tree.m_hWnd, "r"); },
       &TreeFixture::camera, {TVN_SELCHANGING}, true},
      {"Page Down", &TreeFixture::camera, [](TreeFixture& f) { test::PressKey(f.tree.m_hWnd, VK_NEXT); },
       &TreeFixture::recorder, kMove},
      {"Page Up", &TreeFixture::recorder, [](TreeFixture& f) { test::PressKey(f.tree.m_hWnd, VK_PRIOR); },
       &TreeFixture::group, kMove},
      {"Page Up, refused", &TreeFixture::recorder, [](TreeFixture& f) { test::PressKey(f.tree.m_hWnd, VK_PRIOR); },
       &TreeFixture::recorder, {TVN_SELCHANGING}, true},
      {"the group closed over its chosen child", &TreeFixture::camera,
       [](TreeFixture& f) { f.tree.Expand(f.group, TVE_COLLAPSE); }, &TreeFixture::group, kMove},
      {"the chosen item deleted", &TreeFixture::camera, [](TreeFixture& f) { f.tree.DeleteItem(f.camera); },
       &TreeFixture::recorder, {TVN_DELETEITEM, TVN_SELCHANGING, TVN_SELCHANGED}},
      {"the focus arriving with nothing chosen", nullptr,
       [](TreeFixture& f) {
         f.owner.SetFocus();
         test::ProcessEventsUntilIdle();
         f.tree.SetFocus();
       },
       nullptr, {}},
  };
  // Each case gets a fresh fixture with the group open, its start item selected and
  // drop-highlighted, and the focus in the tree; the handlers are mapped after this setup, so the
  // setup's notifications are not heard.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeFixture f;
    f.tree.Expand(f.group, TVE_EXPAND);
    if (c.start != nullptr) {
      f.tree.SelectItem(f.*c.start);
      f.tree.SelectDropTarget(f.*c.start);
    }
    f.tree.SetFocus();
    test::ProcessEventsUntilIdle();
    std::vector<HTREEITEM> reported;  // TVN_SELCHANGED's new item
    f.owner.MapNotify(1000, TVN_SELCHANGING, [&](NMHDR*, LRESULT* result) { *result = c.refuse ? TRUE : FALSE; });
    f.owner.MapNotify(1000, TVN_SELCHANGED, [&](NMHDR* h, LRESULT* result) {
      reported.push_back(reinterpret_cast<NMTREEVIEW*>(h)->itemNew.hItem);
      *result = 0;
    });
    test::MessageSpy spy;
    c.act(f);
    test::ProcessEventsUntilIdle();
    std::vector<UINT> codes = spy.NotifyCodes(f.owner.m_hWnd);
    // Painting notifications vary with repaints, so they are removed before comparing.
    std::erase(codes, static_cast<UINT>(NM_CUSTOMDRAW));  // painting
    EXPECT_EQ(codes, c.codes);
    const HTREEITEM chosen = c.chosen != nullptr ? f.*c.chosen : nullptr;
    EXPECT_EQ(f.tree.GetSelectedItem(), chosen);
    if (!reported.empty()) {
      EXPECT_EQ(reported.back(), chosen);
    }
    // The screen highlights the chosen item alone.
    const auto pixels = test::GrabWindow(f.tree.m_hWnd);
    // An item counts as highlighted when the pixel one in from its label's left edge has the
    // system highlight colour.
    std::vector<HTREEITEM> shown;
    for (HTREEITEM item : {f.group, f.camera, f.recorder}) {
      CRect label;
      // Deleted items are skipped through ItemExists before their rectangle is asked for.
      if (f.tree.ItemExists(item) && f.tree.GetItemRect(item, &label, TRUE) &&
          pixels.At(label.left + 1, label.CenterPoint().y) == GetSysColor(COLOR_HIGHLIGHT)) {
        shown.push_back(item);
      }
    }
    EXPECT_EQ(shown, chosen != nullptr ? std::vector<HTREEITEM>{chosen} : std::vector<HTREEITEM>{});
  }
}

TEST_F(ControlsTest, TreeKeyboardExpansionCanBeRefused) {
  TreeFixture f;
  // Every expansion is refused by answering 1, so the group stays closed and no TVN_ITEMEXPANDED
  // follows.
  f.owner.MapNotify(1000, TVN_ITEMEXPANDING, [](NMHDR*, LRESULT* result) { *result = 1; });
  f.tree.SelectItem(f.group);
  test::MessageSpy spy;
  for (UINT vk : {VK_RIGHT, VK_ADD, VK_MULTIPLY}) test::PressKey(f.tree.m_hWnd, vk);
  EXPECT_EQ(f.tree.GetItemState(f.group, TVIS_EXPANDED), 0u);
  for (UINT code : spy.NotifyCodes(f.owner.m_hWnd)) EXPECT_NE(code, TVN_ITEMEXPANDED);
}

// ---- drag feedback ---------------------------------------------------------------------------

TEST_F(ControlsTest, DragImageFollowsTheDragAndLetsTheMouseThrough) {
  TreeFixture f;
  f.tree.Expand(f.group, TVE_EXPAND);
  std::unique_ptr<CImageList> image(f.tree.CreateDragImage(f.camera));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetImageCount(), 1);
  EXPECT_GE(image->ImageSize().cx, f.Label(f.camera).Width());
  // The hot spot (-15, -15) offsets the image, so an entry at (100, 100) shows it at (115, 115).
  ASSERT_TRUE(image->BeginDrag(0, CPoint(-15, -15)));
  ASSERT_TRUE(test::DragImage().has_value());
  EXPECT_FALSE(test::DragImage()->visible) << "shown once entered";

  CRect owner_rect;
  // The lock-window step's expected position is the owner's top-left corner plus 15 added to the
  // point.
  f.owner.GetWindowRect(&owner_rect);
  struct Step {
    std::function<void()> act;
    bool visible;
    int x;
    int y;
  };
  const Step steps[] = {
      {[] { CImageList::DragEnter(nullptr, CPoint(100, 100)); }, true, 115, 115},
      {[] { CImageList::DragMove(CPoint(200, 50)); }, true, 215, 65},
      {[] { CImageList::DragShowNolock(FALSE); }, false, 215, 65},
      {[] { CImageList::DragShowNolock(TRUE); }, true, 215, 65},
      {[] { CImageList::DragLeave(nullptr); }, false, 215, 65},
      // Relative to a lock window's top-left corner.
      {[&] { CImageList::DragEnter(&f.owner, CPoint(10, 20)); }, true, owner_rect.left + 25,
       owner_rect.top + 35},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].act();
    const auto shown = test::DragImage();
    ASSERT_TRUE(shown.has_value()) << i;
    EXPECT_EQ(shown->visible, steps[i].visible) << i;
    EXPECT_EQ(shown->x, steps[i].x) << i;
    EXPECT_EQ(shown->y, steps[i].y) << i;
  }
  // A click where the image floats lands on the tree below it.
  const CRect label = f.Label(f.recorder);
  CPoint at = label.CenterPoint();
  f.tree.ClientToScreen(&at);
  // Puts the image's corner 20 pixels up and left of the recorder's label centre, in owner
  // coordinates, so the click lands under the visible image.
  CImageList::DragMove(CPoint(at.x - owner_rect.left - 20, at.y - owner_rect.top - 20));
  ASSERT_TRUE(test::DragImage()->visible);
  test::Click(f.tree.m_hWnd, label.CenterPoint().x, label.CenterPoint().y);
  EXPECT_EQ(f.tree.GetSelectedItem(), f.recorder);

  CImageList::EndDrag();
  // After EndDrag there is no drag image at all, not merely a hidden one.
  EXPECT_FALSE(test::DragImage().has_value());
  // A null item gives no drag image.
  EXPECT_EQ(f.tree.CreateDragImage(nullptr), nullptr);
}

TEST_F(ControlsTest, StandardCursorsAreShownUntilReplaced) {
  // The scope's destructor restores the arrow, so each test starts with it as the current cursor.
  const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  const HCURSOR no = LoadCursor(nullptr, IDC_NO);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(no, nullptr);
  EXPECT_NE(arrow, no);
  EXPECT_EQ(LoadCursor(nullptr, IDC_NO), no);
  EXPECT_EQ(LoadCursor(nullptr, reinterpret_cast<const char*>(1)), nullptr);
  EXPECT_EQ(GetCursor(), arrow);
  // SetCursor returns the cursor it replaces.
  EXPECT_EQ(SetCursor(no), arrow);
  EXPECT_EQ(GetCursor(), no);
  EXPECT_EQ(SetCursor(arrow), no);
  EXPECT_EQ(GetCursor(), arrow);
}

// ---- tooltips --------------------------------------------------------------------------------

TEST_F(ControlsTest, TooltipsFollowTheirToolsText) {
  Owner owner;
  CButton record;
  CButton stop;
  record.Create("rec", WS_VISIBLE, RECT{0, 0, 40, 20}, &owner, 1);
  stop.Create("stop", WS_VISIBLE, RECT{50, 0, 90, 20}, &owner, 2);
  CToolTipCtrl tips;
  ASSERT_TRUE(tips.Create(&owner));
  EXPECT_TRUE(tips.AddTool(&record, "录像"));
  EXPECT_TRUE(tips.AddTool(&stop, "Stop"));
  CButton never;
  // A button that was never created has no window, so it cannot become a tool.
  EXPECT_FALSE(tips.AddTool(&never, "no window"));
  struct Step {
    std::function<void()> act;
    std::string record_tip;
    std::string stop_tip;
  };
  // Deactivating hides every tip and reactivating restores them; once stop is deleted, updating
  // its text has no effect.
  const Step steps[] = {
      {[] {}, "录像", "Stop"},
      {[&] { tips.UpdateTipText("Record", &record); }, "Record", "Stop"},
      {[&] { tips.Activate(FALSE); }, "", ""},
      {[&] { tips.Activate(TRUE); }, "Record", "Stop"},
      {[&] { tips.DelTool(&stop); }, "Record", ""},
      {[&] { tips.UpdateTipText("back?", &stop); }, "Record", ""},  // not a tool any more
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].act();
    EXPECT_EQ(test::ToolTipText(record.m_hWnd), steps[i].record_tip) << i;
    EXPECT_EQ(test::ToolTipText(stop.m_hWnd), steps[i].stop_tip) << i;
  }
  // Deleting stop leaves one tool.
  EXPECT_EQ(tips.GetToolCount(), 1);
  EXPECT_EQ(tips.GetToolText(&record), "Record");
}

}  // namespace
