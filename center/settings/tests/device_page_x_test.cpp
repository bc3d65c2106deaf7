// The device page's tree as a real X server shows it: xdotool clicks the tree and the page's
// buttons, the test reads which item the screen highlights and which device 删除 takes away.
// Runs on a virtual screen of its own (testing/harness/run-on-x-screen.sh).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "center/settings/device_manage_dlg.h"
#include "center/settings/device_page_resources.h"
#include "center/settings/tests/device_page_fixture.h"
#include "center/mainwin/center_resources.h"
#include "platform/ui/test_hooks.h"
#include "testing/harness/x_input.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;
using device_page_test::Record;
using testing_support::ScreenPoint;

class DevicePageOnX : public device_page_test::DeviceFileTest {
 protected:
  void SetUp() override {
    DeviceFileTest::SetUp();
    owner_.Create("settings", WS_OVERLAPPED | WS_VISIBLE, RECT{20, 20, 620, 500}, nullptr);
    Open();
  }
  void TearDown() override {
    Close();
    DeviceFileTest::TearDown();
  }
  // The page anew on "yard" with cam1 and rec1, and an empty "hall".
  void Open() {
    Close();
    ASSERT_TRUE(SaveYard(Record("cam1", "127.0.0.5"), Record("rec1", "127.0.0.6", proto::kDeviceTypeDvr, 5500),
                         "hall"));
    // Without a main window the page takes a device without testing it first.
    page_ = std::make_unique<CDeviceManageDlg>(settings_, nullptr);
    ASSERT_TRUE(page_->Create(&owner_));
    page_->MoveWindow(0, 0, 570, 440);
    page_->ShowWindow(SW_SHOW);
    ASSERT_TRUE(test::ProcessEventsUntil([this] {
      if (test::ShownAndActive(owner_.m_hWnd)) return true;
      owner_.SetForegroundWindow();
      return false;
    }, 20000)) << "the page never came up on the X screen";
  }
  void Close() {
    if (page_) page_->DestroyWindow();
    page_.reset();
  }

  CGroupTreeCtrl& Tree() { return page_->tree(); }
  // Every item of the tree as "group" or "group/device", in order.
  std::vector<HTREEITEM> Items() {
    std::vector<HTREEITEM> items;
    for (HTREEITEM g = Tree().GetRootItem(); g != nullptr; g = Tree().GetNextSiblingItem(g)) {
      items.push_back(g);
      for (HTREEITEM d = Tree().GetChildItem(g); d != nullptr; d = Tree().GetNextSiblingItem(d)) items.push_back(d);
    }
    return items;
  }
  std::string Name(HTREEITEM item) {
    if (item == nullptr) return "";
    HTREEITEM group = Tree().GetParentItem(item);
    return group == nullptr ? Tree().GetItemText(item) : Tree().GetItemText(group) + "/" + Tree().GetItemText(item);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (HTREEITEM item : Items()) names.push_back(Name(item));
    return names;
  }
  HTREEITEM Find(const std::string& name) {
    for (HTREEITEM item : Items()) {
      if (Name(item) == name) return item;
    }
    return nullptr;
  }
  // The items whose label the screen shows on the highlight colour.
  std::vector<std::string> HighlightedOnScreen() {
    const auto pixels = test::ShownPixels(Tree().m_hWnd);
    std::vector<std::string> shown;
    for (HTREEITEM item : Items()) {
      CRect label;
      if (!Tree().GetItemRect(item, &label, TRUE)) continue;
      if (pixels.At(label.left + 1, label.CenterPoint().y) == GetSysColor(COLOR_HIGHLIGHT)) shown.push_back(Name(item));
    }
    return shown;
  }
  CPoint ItemOnScreen(const std::string& name) {
    CRect label;
    EXPECT_TRUE(Tree().GetItemRect(Find(name), &label, TRUE)) << name;
    return ScreenPoint(Tree(), label.CenterPoint());
  }
  // Waits until the window has had the button go up.
  static void Released(const CWnd& wnd, const test::MessageSpy& spy) {
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !spy.Of(wnd.m_hWnd, WM_LBUTTONUP).empty(); }, 5000))
        << "the click never arrived";
    test::ProcessEventsUntilIdle();
  }
  void ClickItem(const std::string& name) {
    test::MessageSpy spy;
    ASSERT_TRUE(testing_support::XClick(ItemOnScreen(name)));
    Released(Tree(), spy);
  }
  void DragItem(const std::string& name, const std::string& onto) {
    test::MessageSpy spy;
    ASSERT_TRUE(testing_support::XPressAndRelease(ItemOnScreen(name), ItemOnScreen(onto)));
    Released(Tree(), spy);
  }
  // A drag as a hand makes it, the pointer moving over the tree in steps (the first moves start
  // the drag and close the groups); `onto` is asked for where the button goes up once they did.
  void DragInSteps(const std::string& name, const std::function<CPoint()>& onto) {
    const CPoint from = ItemOnScreen(name);
    test::MessageSpy spy;
    auto moved = [&](std::size_t count) {
      return test::ProcessEventsUntil([&] { return spy.Of(Tree().m_hWnd, WM_MOUSEMOVE).size() >= count; }, 5000);
    };
    ASSERT_TRUE(testing_support::XPress(from));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !spy.Of(Tree().m_hWnd, WM_LBUTTONDOWN).empty(); }, 5000));
    for (int step = 1; step <= 3; ++step) {
      ASSERT_TRUE(testing_support::XMoveTo(CPoint(from.x + 4 * step, from.y + 3 * step)));
      ASSERT_TRUE(moved(static_cast<std::size_t>(step))) << "the pointer never moved over the tree";
    }
    test::ProcessEventsUntilIdle();
    ASSERT_TRUE(Tree().dragging()) << "no drag began";
    const CPoint to = onto();
    ASSERT_TRUE(testing_support::XMoveTo(to));
    ASSERT_TRUE(moved(4));
    ASSERT_TRUE(testing_support::XRelease(to));
    Released(Tree(), spy);
  }
  // A point of the tree below every item.
  CPoint EmptySpace() {
    CRect client;
    Tree().GetClientRect(&client);
    return ScreenPoint(Tree(), CPoint(40, client.bottom - 12));
  }
  // Keys pressed while the tree has the focus, by their X names or typed as text.
  void Keys(const std::string& keys, bool typed) {
    test::MessageSpy spy;
    ASSERT_TRUE(typed ? testing_support::XType(keys) : testing_support::XKey(keys));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !spy.Of(Tree().m_hWnd, WM_KEYUP).empty(); }, 5000))
        << "the keys never reached the tree";
    test::ProcessEventsUntilIdle();
  }
  // What the form offers: "添加", or "修改 <the device it shows>".
  std::string Form() {
    const std::string button = page_->GetDlgItemText(res::kDevAddOrModify);
    return button == "修改" ? button + " " + page_->GetDlgItemText(res::kDevName) : button;
  }
  // The items whose label the screen shows highlighted, waited for until they are `expected`.
  bool Shows(const std::vector<std::string>& expected, std::vector<std::string>* shown) {
    return test::ProcessEventsUntil([&] {
      *shown = HighlightedOnScreen();
      return *shown == expected;
    }, 3000);
  }
  void Press(UINT id) {
    CWnd* button = page_->GetDlgItem(static_cast<int>(id));
    ASSERT_NE(button, nullptr);
    CRect r;
    button->GetClientRect(&r);
    test::MessageSpy spy;
    ASSERT_TRUE(testing_support::XClick(ScreenPoint(*button, r.CenterPoint())));
    Released(*button, spy);
  }

  test::UiTestScope ui_;
  test::VirtualClock clock_;  // the page's first search never starts
  CWnd owner_;
  std::unique_ptr<CDeviceManageDlg> page_;
};

// Clicks on the tree, 清空, 添加, 删除, a drag to another group, 修改 and the page's refresh,
// one after another: after each, the item the screen highlights is the tree's selection, the
// one 删除 takes away next. A device deleted with none before it leaves its group chosen.
TEST_F(DevicePageOnX, TheHighlightIsTheItemTheButtonsActOn) {
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> items;  // the tree once the step is done
    const char* highlighted;         // "" for none
  };
  const std::vector<Step> steps = {
      {"click cam1", [&] { ClickItem("yard/cam1"); }, {"yard", "yard/cam1", "yard/rec1", "hall"}, "yard/cam1"},
      {"清空", [&] { Press(res::kDevClear); }, {"yard", "yard/cam1", "yard/rec1", "hall"}, "yard/cam1"},
      {"add newcam",
       [&] {
         page_->SetDlgItemText(res::kDevName, "newcam");
         page_->SetDlgItemText(res::kDevAddress, "127.0.0.9");
         Press(res::kDevAddOrModify);
       },
       {"yard", "yard/cam1", "yard/rec1", "yard/newcam", "hall"},
       "yard/newcam"},
      {"删除", [&] { Press(res::kDevDelete); }, {"yard", "yard/cam1", "yard/rec1", "hall"}, "yard/rec1"},
      {"删除 again", [&] { Press(res::kDevDelete); }, {"yard", "yard/cam1", "hall"}, "yard/cam1"},
      {"drag cam1 to hall",
       [&] { DragItem("yard/cam1", "hall"); },
       {"yard", "hall", "hall/cam1"},
       "hall/cam1"},
      {"click yard", [&] { ClickItem("yard"); }, {"yard", "hall", "hall/cam1"}, "yard"},
      {"click cam1 and rename it",
       [&] {
         ClickItem("hall/cam1");
         page_->SetDlgItemText(res::kDevName, "cam9");
         Press(res::kDevAddOrModify);
       },
       {"yard", "hall", "hall/cam9"},
       "hall/cam9"},
      {"refresh",
       [&] {
         page_->SetImage(page_->image());
         page_->Refresh();
       },
       {"yard", "hall", "hall/cam9"},
       ""},
      {"删除 with nothing chosen", [&] { Press(res::kDevDelete); }, {"yard", "hall", "hall/cam9"}, ""},
      {"click cam9, 删除", [&] {
         ClickItem("hall/cam9");
         Press(res::kDevDelete);
       },
       {"yard", "hall"},
       "hall"},
      {"删除 on the group", [&] { Press(res::kDevDelete); }, {"yard"}, "yard"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    if (HasFatalFailure()) return;
    // The buttons act on the selection.
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
      return Names() == step.items && Name(Tree().GetSelectedItem()) == step.highlighted;
    }, 5000)) << testing::PrintToString(Names()) << ", selected " << Name(Tree().GetSelectedItem())
              << ", messages " << (test::MessageBoxes().empty() ? std::string() : test::MessageBoxes().back().text);
    const std::vector<std::string> expected =
        *step.highlighted != '\0' ? std::vector<std::string>{step.highlighted} : std::vector<std::string>{};
    std::vector<std::string> shown;
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      shown = HighlightedOnScreen();
      return shown == expected;
    }, 3000)) << "the screen highlights " << testing::PrintToString(shown);
  }
  // The device file lost exactly what 删除 was pressed on.
  auto saved = LoadDeviceFile(DeviceFilePath());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->group_count, 1);
  EXPECT_EQ(GroupName(saved->groups[0]), "yard");
  EXPECT_EQ(saved->groups[0].count, 0);
}

// Whatever moves the selection, keys and drags included, moves the one highlight and the form
// with it: type-ahead letters, the arrows, Home and End, the page keys, a drag ending on empty
// space, on the device's own group or on another group, a click on a group after a device.
// Each case starts on a page of its own, a device chosen by a click; the screen then
// highlights one item, the form shows that device for 修改 (a group or nothing: it adds), and
// the next button acts on what is highlighted.
TEST_F(DevicePageOnX, KeysAndDragsMoveTheHighlightAndTheForm) {
  const std::vector<std::string> kWhole = {"yard", "yard/cam1", "yard/rec1", "hall"};
  const std::vector<std::string> kWithoutCam1 = {"yard", "yard/rec1", "hall"};
  const std::vector<std::string> kWithoutRec1 = {"yard", "yard/cam1", "hall"};
  const std::vector<std::string> kWithoutYard = {"hall"};
  const std::vector<std::string> kWithoutHall = {"yard", "yard/cam1", "yard/rec1"};
  struct Case {
    const char* what;
    const char* clicked;  // null: the drag's own press chooses the device
    std::function<void()> act;
    std::vector<std::string> items;  // the tree once done
    const char* highlighted;
    const char* form;
    std::vector<std::string> deleted;  // the tree once 删除 (or `then`) acted
    std::function<void()> then = nullptr;  // in place of 删除
  };
  auto typed = [this](const char* text) { return [this, text] { Keys(text, true); }; };
  auto key = [this](const char* name) { return [this, name] { Keys(name, false); }; };
  const std::vector<Case> cases = {
      {"type r", "yard/cam1", typed("r"), kWhole, "yard/rec1", "修改 rec1", kWithoutRec1},
      {"type c", "yard/rec1", typed("c"), kWhole, "yard/cam1", "修改 cam1", kWithoutCam1},
      {"type y", "yard/cam1", typed("y"), kWhole, "yard", "添加", kWithoutYard},
      {"Down", "yard/cam1", key("Down"), kWhole, "yard/rec1", "修改 rec1", kWithoutRec1},
      {"Up", "yard/rec1", key("Up"), kWhole, "yard/cam1", "修改 cam1", kWithoutCam1},
      {"Left", "yard/cam1", key("Left"), kWhole, "yard", "添加", kWithoutYard},
      {"Home", "yard/rec1", key("Home"), kWhole, "yard", "添加", kWithoutYard},
      {"End", "yard/cam1", key("End"), kWhole, "hall", "添加", kWithoutHall},
      {"Page Down", "yard/cam1", key("Next"), kWhole, "hall", "添加", kWithoutHall},
      {"Page Up", "yard/rec1", key("Prior"), kWhole, "yard", "添加", kWithoutYard},
      {"drop on empty space", nullptr, [this] { DragInSteps("yard/cam1", [this] { return EmptySpace(); }); },
       kWhole, "yard", "添加", kWithoutYard},
      {"drop on its own group", nullptr,
       [this] { DragInSteps("yard/cam1", [this] { return ItemOnScreen("yard"); }); }, kWhole, "yard", "添加",
       kWithoutYard},
      {"drop on the other group", nullptr,
       [this] { DragInSteps("yard/cam1", [this] { return ItemOnScreen("hall"); }); },
       {"yard", "yard/rec1", "hall", "hall/cam1"}, "hall/cam1", "修改 cam1", {"yard", "yard/rec1", "hall"}},
      {"click the group, add", "yard/cam1", [this] { ClickItem("yard"); }, kWhole, "yard", "添加",
       {"yard", "yard/cam1", "yard/rec1", "yard/cam5", "hall"},
       [this] {
         page_->SetDlgItemText(res::kDevName, "cam5");
         page_->SetDlgItemText(res::kDevAddress, "127.0.0.8");
         Press(res::kDevAddOrModify);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    if (HasFatalFailure()) return;
    if (c.clicked != nullptr) ClickItem(c.clicked);
    c.act();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Names(), c.items);
    EXPECT_EQ(Name(Tree().GetSelectedItem()), c.highlighted);
    std::vector<std::string> shown;
    EXPECT_TRUE(Shows({c.highlighted}, &shown)) << "the screen highlights " << testing::PrintToString(shown);
    EXPECT_EQ(Form(), c.form);
    if (c.then) {
      c.then();
    } else {
      Press(res::kDevDelete);
    }
    if (HasFatalFailure()) return;
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return Names() == c.deleted; }, 5000))
        << testing::PrintToString(Names());
    // The device file holds what the tree shows.
    auto saved = LoadDeviceFile(DeviceFilePath());
    ASSERT_TRUE(saved);
    std::vector<std::string> kept;
    for (std::size_t g = 0; g < saved->GroupCount(); ++g) {
      kept.push_back(GroupName(saved->groups[g]));
      for (std::size_t d = 0; d < DeviceFileImage::DeviceCount(saved->groups[g]); ++d) {
        kept.push_back(kept[kept.size() - 1 - d] + "/" + DeviceName(saved->groups[g].devices[d]));
      }
    }
    EXPECT_EQ(kept, c.deleted);
  }
}

}  // namespace
}  // namespace center
