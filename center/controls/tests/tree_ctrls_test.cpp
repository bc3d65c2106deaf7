/*
 * Tests the device tree and the group tree by sending them mouse input and checking selection,
 * owner messages, pixels and drag state. Owner collects the item handle of each WM_TREE_ITEM_CLICK
 * it receives. GroupTreeFixture builds a tree with group yard holding gate and door, plus an empty
 * group lobby, and installs a move operation that records each request and answers with `answer`.
 * Its Drag helper presses on an item, moves past the start threshold, moves over the target and
 * releases, measuring the target again because groups collapse while a drag runs.
 */
#include <vector>

#include <gtest/gtest.h>

#include "center/controls/device_tree_ctrl.h"
#include "center/controls/group_tree_ctrl.h"
#include "platform/ui/test_hooks.h"

namespace center {
namespace {

namespace test = platform::ui::test;

class Owner : public CWnd {
 public:
  Owner() {
    Create("owner", WS_OVERLAPPED | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr);
    // The LPARAM is kept as the item handle; the device tree test expects a null entry for a click
    // on empty space.
    MapMessage(WM_TREE_ITEM_CLICK, [this](WPARAM, LPARAM lp) -> LRESULT {
      clicks.push_back(reinterpret_cast<HTREEITEM>(lp));
      return 0;
    });
  }
  std::vector<HTREEITEM> clicks;
};

class TreeControls : public testing::Test {
 protected:
  test::UiTestScope ui_;
};

// Passing TRUE asks for the rectangle of the label text alone, so points like left + 2 land on the
// text and not on the expand button or the indent.
CRect LabelOf(const CTreeCtrl& tree, HTREEITEM item) {
  CRect r;
  tree.GetItemRect(item, &r, TRUE);
  return r;
}

// One click on the group label both selects and expands it. A click on empty space still reports
// to the owner, with a null item, but does not change the selection.
TEST_F(TreeControls, DeviceTreeClickSelectsTogglesAndTellsTheOwner) {
  Owner owner;
  CDeviceTreeCtrl tree;
  tree.Create(WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 300, 250}, &owner, 1000);
  tree.SetOwnerWindow(owner.m_hWnd);
  HTREEITEM group = tree.InsertItem("group");
  HTREEITEM camera = tree.InsertItem("camera", group);

  const CRect g = LabelOf(tree, group);
  test::Click(tree.m_hWnd, g.left + 2, g.top + 2);
  EXPECT_EQ(tree.GetSelectedItem(), group);
  EXPECT_TRUE(tree.GetItemState(group, TVIS_EXPANDED) & TVIS_EXPANDED);
  const CRect c = LabelOf(tree, camera);
  test::Click(tree.m_hWnd, c.left + 2, c.top + 2);
  EXPECT_EQ(tree.GetSelectedItem(), camera);
  test::Click(tree.m_hWnd, 200, 240);  // empty space
  EXPECT_EQ(owner.clicks, (std::vector<HTREEITEM>{group, camera, nullptr}));
  EXPECT_EQ(tree.GetSelectedItem(), camera);
}

TEST_F(TreeControls, DeviceTreeIsDarkWithItsOwnTextColour) {
  Owner owner;
  CDeviceTreeCtrl tree;
  tree.Create(WS_VISIBLE, RECT{0, 0, 300, 250}, &owner, 1000);
  tree.InsertItem("WWWWWWWWWW");
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(tree.m_hWnd);
  // (250, 200) lies well below the only item, so this pixel is plain background.
  EXPECT_EQ(pixels.At(250, 200), RGB(0, 0, 0));
  const CRect label = LabelOf(tree, tree.GetRootItem());
  bool text_colour_seen = false;
  for (int y = label.top; y < label.bottom; ++y) {
    // The whole label is scanned because glyph edges are blended; only some pixels carry the exact
    // text colour.
    for (int x = label.left; x < label.right; ++x) {
      text_colour_seen = text_colour_seen || pixels.At(x, y) == CDeviceTreeCtrl::kTextColour;
    }
  }
  EXPECT_TRUE(text_colour_seen);
}

struct GroupTreeFixture {
  Owner owner;
  CGroupTreeCtrl tree;
  HTREEITEM yard = nullptr;
  HTREEITEM gate = nullptr;
  HTREEITEM door = nullptr;
  HTREEITEM lobby = nullptr;
  std::vector<std::pair<HTREEITEM, HTREEITEM>> moves;
  bool answer = true;

  // gate is added first and creates yard, since AddDevice creates a missing group; lobby comes
  // after it, so yard is the first root item. The item data 0x5151 on gate lets the drag test
  // check that a moved device keeps its data.
  GroupTreeFixture() {
    tree.Create(WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 300, 250}, &owner, 1113);
    tree.SetMoveOperation([this](HTREEITEM d, HTREEITEM g) {
      moves.emplace_back(d, g);
      return answer;
    });
    gate = tree.AddDevice("gate", "yard");
    door = tree.AddDevice("door", "yard");
    lobby = tree.AddGroup("lobby");
    yard = tree.FindGroup("yard");
    tree.SetItemData(gate, 0x5151);
  }

  // Presses on `from`, drags past the start threshold, moves over `to` and releases there.
  void Drag(HTREEITEM from, HTREEITEM to) {
    const CRect a = LabelOf(tree, from);
    test::MouseDown(tree.m_hWnd, a.left + 2, a.top + 2);
    test::MouseMove(tree.m_hWnd, a.left + 12, a.top + 4, MK_LBUTTON);
    // Groups collapse while a drag runs: find the target where it is now.
    const CRect b = LabelOf(tree, to);
    test::MouseMove(tree.m_hWnd, b.left + 2, b.top + 2, MK_LBUTTON);
    const CRect c = LabelOf(tree, to);
    test::MouseUp(tree.m_hWnd, c.left + 2, c.top + 2);
  }
};

// An item the program selects shows the selection behind its text, and nowhere else on its
// row: left of the label the row looks as an unselected one does.
TEST_F(TreeControls, AProgramSelectionIsDrawnBehindTheTextOnly) {
  // Rows left of the door label are compared column by column with the unselected gate row, which
  // must be identical. At least one pixel inside the label must be the system highlight colour.
  GroupTreeFixture f;
  f.tree.SetFocus();
  f.tree.SelectItem(f.door);
  test::ProcessEventsUntilIdle();
  const auto pixels = test::GrabWindow(f.tree.m_hWnd);
  const CRect door = LabelOf(f.tree, f.door);
  const CRect gate = LabelOf(f.tree, f.gate);
  // A label that starts this far in leaves an indent wide enough for the column comparison to mean
  // something.
  ASSERT_GT(door.left, 4);
  for (int x = 0; x < door.left - 1; ++x) {
    EXPECT_EQ(pixels.At(x, (door.top + door.bottom) / 2), pixels.At(x, (gate.top + gate.bottom) / 2))
        << "column " << x;
  }
  bool highlight_behind_text = false;
  for (int x = door.left; x < door.right; ++x) {
    highlight_behind_text = highlight_behind_text ||
                            pixels.At(x, door.top + 1) == ::GetSysColor(COLOR_HIGHLIGHT);
  }
  EXPECT_TRUE(highlight_behind_text);
}

TEST_F(TreeControls, GroupTreeRefusesDuplicates) {
  GroupTreeFixture f;
  // yard already exists, and gate already sits in yard, so both calls must return null even though
  // lobby holds no gate. The original gate item must stay findable.
  EXPECT_EQ(f.tree.AddGroup("yard"), nullptr);
  EXPECT_EQ(f.tree.AddDevice("gate", "lobby"), nullptr);  // names are unique across groups
  EXPECT_EQ(f.tree.FindDevice("gate"), f.gate);
  HTREEITEM created = f.tree.AddDevice("hall", "new group");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(f.tree.GetItemText(f.tree.GetParentItem(created)), "new group");
  EXPECT_EQ(f.tree.FindGroup("Yard"), nullptr);  // case-sensitive
}

// Runs once with the owner refusing and once with it agreeing. Each time the move operation must
// be called exactly once with (gate, lobby).
TEST_F(TreeControls, DraggedDeviceMovesOnlyWhenTheOwnerAgrees) {
  for (bool answer : {false, true}) {
    GroupTreeFixture f;
    f.answer = answer;
    f.Drag(f.gate, f.lobby);
    ASSERT_EQ(f.moves.size(), 1u) << answer;
    EXPECT_EQ(f.moves[0], std::make_pair(f.gate, f.lobby));
    // The device is looked up again by name, not through f.gate, and its item data checked. The
    // test therefore holds whether a move keeps the item or inserts a new one carrying the data.
    HTREEITEM now = f.tree.FindDevice("gate");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(f.tree.GetParentItem(now), answer ? f.lobby : f.yard);
    EXPECT_EQ(f.tree.GetItemData(now), 0x5151u);
    EXPECT_FALSE(f.tree.dragging());
  }
}

// Traces one drag step by step. A press alone shows no drag image. After the threshold move the
// image appears, offset by 15 pixels. Over a device the cursor is the no-drop one and no drop
// highlight is shown. Over a group the cursor is the arrow and the group is drop-highlighted.
// Release removes the image and the highlight and performs the move.
TEST_F(TreeControls, DragShowsTheDevicesImageAndTheNoDropCursorOverDevices) {
  GroupTreeFixture f;
  const HCURSOR arrow = ::LoadCursor(nullptr, IDC_ARROW);
  const HCURSOR no_drop = ::LoadCursor(nullptr, IDC_NO);
  const CRect gate = LabelOf(f.tree, f.gate);
  const CRect door = LabelOf(f.tree, f.door);
  // DragImage reports its position in screen coordinates, so the expected client points are
  // converted before comparing.
  auto screen = [&](int x, int y) {
    CPoint p(x, y);
    f.tree.ClientToScreen(&p);
    return p;
  };
  test::MouseDown(f.tree.m_hWnd, gate.left + 2, gate.top + 2);
  EXPECT_FALSE(test::DragImage().has_value());
  test::MouseMove(f.tree.m_hWnd, gate.left + 12, gate.top + 4, MK_LBUTTON);
  ASSERT_TRUE(f.tree.dragging());
  auto shown = test::DragImage();
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->visible);
  // The image hangs 15 pixels right of and below where the drag started.
  EXPECT_EQ(CPoint(shown->x, shown->y), screen(gate.left + 2 + 15, gate.top + 2 + 15));

  test::MouseMove(f.tree.m_hWnd, door.left + 2, door.top + 2, MK_LBUTTON);
  EXPECT_EQ(::GetCursor(), no_drop);
  EXPECT_EQ(f.tree.GetDropHilightItem(), nullptr);
  shown = test::DragImage();
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(CPoint(shown->x, shown->y), screen(door.left + 2 + 15, door.top + 2 + 15));

  const CRect lobby = LabelOf(f.tree, f.lobby);  // groups have collapsed meanwhile
  test::MouseMove(f.tree.m_hWnd, lobby.left + 2, lobby.top + 2, MK_LBUTTON);
  EXPECT_EQ(::GetCursor(), arrow);
  EXPECT_EQ(f.tree.GetDropHilightItem(), f.lobby);

  test::MouseUp(f.tree.m_hWnd, lobby.left + 2, lobby.top + 2);
  EXPECT_FALSE(test::DragImage().has_value());
  EXPECT_EQ(f.tree.GetDropHilightItem(), nullptr);
  EXPECT_EQ(f.tree.GetParentItem(f.tree.FindDevice("gate")), f.lobby);
}

TEST_F(TreeControls, DropsThatMoveNothing) {
  // Members are named by pointer-to-member so that each iteration builds a fresh fixture and reads
  // its handles after construction.
  struct Case {
    const char* what;
    HTREEITEM GroupTreeFixture::*from;
    HTREEITEM GroupTreeFixture::*to;
  };
  // None of these drops may call the move operation: a drop onto a device, a drop onto the
  // device's own group, and dragging a group. gate must stay in yard, and yard must remain the
  // first root.
  for (const Case& c : {Case{"onto_a_device", &GroupTreeFixture::gate, &GroupTreeFixture::door},
                        Case{"onto_own_group", &GroupTreeFixture::gate, &GroupTreeFixture::yard},
                        Case{"a_group", &GroupTreeFixture::yard, &GroupTreeFixture::lobby}}) {
    GroupTreeFixture f;
    f.Drag(f.*c.from, f.*c.to);
    EXPECT_TRUE(f.moves.empty()) << c.what;
    EXPECT_EQ(f.tree.GetParentItem(f.tree.FindDevice("gate")), f.yard) << c.what;
    EXPECT_EQ(f.tree.GetItemText(f.tree.GetRootItem()), "yard") << c.what;
  }
}

}  // namespace
}  // namespace center
