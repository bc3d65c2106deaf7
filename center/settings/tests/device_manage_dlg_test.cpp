// The device page with the real main window and a simulated device: every edit reaches the
// main window's tree and copy and is written to DeviceFile.cfg, which the device-file reader
// reads back.

#include "center/settings/device_manage_dlg.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/resources/container_resources.h"
#include "center/settings/device_page_resources.h"
#include "center/settings/tests/device_page_fixture.h"
#include "platform/audio/wave_device.h"
#include "platform/net/address.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/gbk.h"
#include "testing/sim/device/sim_device.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;
using device_page_test::Record;

// Each test starts from a device file whose first group "yard" holds "gate" and an ONVIF camera,
// followed by a second group. A simulated device with password "pw" listens on loopback as the one
// reachable device.
class DevicePage : public device_page_test::DeviceFileTest {
 protected:
  void SetUp() override {
    DeviceFileTest::SetUp();
    // A fixed screen size for the test's windows, cleared again in TearDown.
    test::SetScreenSize(1280, 1024);
    ASSERT_TRUE(SaveYard(Record("gate", "127.0.0.5"),
                         Record("onvif cam", "127.0.0.6", proto::kDeviceTypeIpCam, 5505, proto::kProtocolOnvif),
                         platform::win::Utf8ToGbk("大厅")));
    sim::SimDeviceOptions options;
    options.password = "pw";
    device_ = std::make_unique<sim::SimDevice>(options);
    ASSERT_TRUE(device_->listening());
  }
  void TearDown() override {
    test::SetScreenSize(0, 0);
    DeviceFileTest::TearDown();
  }

  // Builds the real main window with a null audio device and runs it modally. The driver is called
  // from inside DriveModal's hook once the main dialog is up, with the page created as its child;
  // afterwards the page is destroyed and the main dialog ended, so DoModal returns.
  void Run(const std::function<void(CCenterDlg&, CDeviceManageDlg&)>& driver) {
    CCenterDlg::Views views;
    views.audio_device = platform::audio::MakeNullAudioDevice();
    CCenterDlg main(settings_, views);
    test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog&) {
      // The page gets the main window, so its edits reach the main window's tree and copy.
      CDeviceManageDlg page(settings_, &main, search_options_);
      ASSERT_TRUE(page.Create(&main));
      page.MoveWindow(0, 0, 570, 440);
      page.ShowWindow(SW_SHOW);
      page.BringWindowToTop();
      test::ProcessEventsUntilIdle();
      driver(main, page);
      page.DestroyWindow();
      main.EndDialog(IDOK);
    });
    main.DoModal();
  }

  static void Fill(CDeviceManageDlg& page, const std::string& name, const std::string& address, int port,
                   const std::string& password) {
    page.SetDlgItemText(res::kDevName, name);
    page.SetDlgItemText(res::kDevAddress, address);
    page.SetDlgItemText(res::kDevPort, std::to_string(port));
    page.SetDlgItemText(res::kDevPassword, password);
  }
  static void Press(CDeviceManageDlg& page, UINT id) {
    test::Click(page.GetDlgItem(static_cast<int>(id))->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
  }
  // Adding starts a device test that runs on its own; this waits until the page reports no test in
  // progress, then pumps the remaining messages.
  static void AddAndWait(CDeviceManageDlg& page) {
    Press(page, res::kDevAddOrModify);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !page.testing(); }));
    test::ProcessEventsUntilIdle();
  }
  // Finds a group by its text, and with an empty device name returns the group itself; returns
  // null when nothing matches.
  static HTREEITEM FindIn(CTreeCtrl& tree, const std::string& group, const std::string& device) {
    for (HTREEITEM g = tree.GetRootItem(); g; g = tree.GetNextSiblingItem(g)) {
      if (tree.GetItemText(g) != group) continue;
      if (device.empty()) return g;
      for (HTREEITEM d = tree.GetChildItem(g); d; d = tree.GetNextSiblingItem(d)) {
        if (tree.GetItemText(d) == device) return d;
      }
    }
    return nullptr;
  }
  static void ClickItem(CTreeCtrl& tree, HTREEITEM item) {
    RECT r{};
    // TRUE asks for the text's rectangle only, so the click lands on the label.
    ASSERT_TRUE(tree.GetItemRect(item, &r, TRUE));
    test::Click(tree.m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    test::ProcessEventsUntilIdle();
  }
  // Drags a device onto a group in the page's tree, as the user does.
  static void Drag(CTreeCtrl& tree, HTREEITEM from, HTREEITEM to) {
    RECT a{};
    ASSERT_TRUE(tree.GetItemRect(from, &a, TRUE));
    test::MouseDown(tree.m_hWnd, a.left + 2, a.top + 2);
    // A small move with the button held starts the drag before the pointer travels to the target.
    test::MouseMove(tree.m_hWnd, a.left + 12, a.top + 4, MK_LBUTTON);
    RECT b{};
    ASSERT_TRUE(tree.GetItemRect(to, &b, TRUE));
    test::MouseMove(tree.m_hWnd, b.left + 2, b.top + 2, MK_LBUTTON);
    // The target's rectangle is read again before the release, in case the drag moved it.
    ASSERT_TRUE(tree.GetItemRect(to, &b, TRUE));
    test::MouseUp(tree.m_hWnd, b.left + 2, b.top + 2);
    test::ProcessEventsUntilIdle();
  }
  // Reads the file back through the device-file reader, so checks see what was written to disk.
  std::unique_ptr<DeviceFileImage> Saved() { return LoadDeviceFile(DeviceFilePath()); }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& box : test::MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  test::UiTestScope ui_;
  test::VirtualClock clock_;  // the page's first search never starts
  lansearch::LanSearchOptions search_options_;
  std::unique_ptr<sim::SimDevice> device_;
};

TEST_F(DevicePage, AddTestsTheDeviceAndKeepsTreeCopyAndFileInStep) {
  Run([&](CCenterDlg& main, CDeviceManageDlg& page) {
    ASSERT_NE(FindIn(page.tree(), "yard", "gate"), nullptr);
    // A new device's name starts with the page's suggestion.
    EXPECT_EQ(page.GetDlgItemText(res::kDevName), "设备3");
    Fill(page, "porch", "127.0.0.1", device_->port(), "pw");
    AddAndWait(page);
    EXPECT_TRUE(Messages().empty());
    EXPECT_GE(device_->connections(), 1);
    EXPECT_NE(FindIn(page.tree(), "yard", "porch"), nullptr);
    EXPECT_NE(FindIn(main.tree(), "yard", "porch"), nullptr);
    // The main window's copy counts the new device along with the two from the file.
    EXPECT_EQ(main.device_image().groups[0].count, 3);
    auto saved = Saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(DeviceName(saved->groups[0].devices[2]), "porch");
    EXPECT_EQ(saved->groups[0].devices[2].port, device_->port());
    // The file and the page's image encode to the same bytes.
    EXPECT_EQ(*Encode(*saved), *Encode(page.image()));

    // A device that does not answer: the test says so and nothing is added.
    Fill(page, "shed", "127.0.0.2", 9, "pw");
    AddAndWait(page);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "无法连接到设备！");
    EXPECT_EQ(page.image().groups[0].count, 3);

    // An address or a name already listed is refused before any test.
    const int connections = device_->connections();
    Fill(page, "other", "127.0.0.1", device_->port(), "pw");
    AddAndWait(page);
    Fill(page, "gate", "127.0.0.9", device_->port(), "pw");
    AddAndWait(page);
    Fill(page, "edge", "127.0.0.9", 65535, "pw");
    AddAndWait(page);
    Fill(page, "", "127.0.0.9", 5500, "pw");
    AddAndWait(page);
    const auto texts = Messages();
    // Only the last four messages belong to this block; earlier ones come from the failed add
    // above.
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[texts.size() - 4], "设备已经存在!");
    EXPECT_EQ(texts[texts.size() - 3], "设备已经存在!");
    EXPECT_EQ(texts[texts.size() - 2], "请输入端口值!");
    EXPECT_EQ(texts[texts.size() - 1], "请输入名称!");
    EXPECT_EQ(device_->connections(), connections);
    EXPECT_EQ(Saved()->groups[0].count, 3);
  });
}

TEST_F(DevicePage, WrongPasswordIsReportedAndNothingAdded) {
  Run([&](CCenterDlg& main, CDeviceManageDlg& page) {
    Fill(page, "porch", "127.0.0.1", device_->port(), "wrong");
    AddAndWait(page);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "用户名密码错误!");
    EXPECT_EQ(FindIn(main.tree(), "yard", "porch"), nullptr);
    EXPECT_EQ(Saved()->groups[0].count, 2);
  });
}

TEST_F(DevicePage, ModifyKeepsAddressGroupAndProtocolAndChecksTheName) {
  Run([&](CCenterDlg& main, CDeviceManageDlg& page) {
    // An ONVIF device is changed without a private-protocol test and stays ONVIF.
    ClickItem(page.tree(), FindIn(page.tree(), "yard", "onvif cam"));
    ASSERT_TRUE(page.modify_mode());
    EXPECT_EQ(page.GetDlgItemText(res::kDevAddress), "127.0.0.6");
    EXPECT_FALSE(page.GetDlgItem(res::kDevAddress)->IsWindowEnabled());
    EXPECT_EQ(page.GetDlgItemText(res::kDevAddOrModify), "修改");
    page.SetDlgItemText(res::kDevName, "garden");
    page.SetDlgItemText(res::kDevPort, "8080");
    AddAndWait(page);
    // No connection was made: an ONVIF device is modified without a private-protocol test.
    EXPECT_EQ(device_->connections(), 0);
    const auto saved = Saved();
    EXPECT_EQ(DeviceName(saved->groups[0].devices[1]), "garden");
    EXPECT_EQ(saved->groups[0].devices[1].port, 8080);
    EXPECT_EQ(saved->groups[0].devices[1].protocol, proto::kProtocolOnvif);
    EXPECT_NE(FindIn(page.tree(), "yard", "garden"), nullptr);
    EXPECT_NE(FindIn(main.tree(), "yard", "garden"), nullptr);
    EXPECT_EQ(FindIn(main.tree(), "yard", "onvif cam"), nullptr);

    // Taking another device's name is refused like an add.
    ClickItem(page.tree(), FindIn(page.tree(), "yard", "garden"));
    page.SetDlgItemText(res::kDevName, "gate");
    AddAndWait(page);
    EXPECT_EQ(Messages().back(), "设备已经存在!");
    EXPECT_EQ(DeviceName(Saved()->groups[0].devices[1]), "garden");

    // Clearing leaves modify mode and unlocks the address again.
    Press(page, res::kDevClear);
    EXPECT_FALSE(page.modify_mode());
    EXPECT_TRUE(page.GetDlgItem(res::kDevAddress)->IsWindowEnabled());
  });
}

// A camera and a recorder on one host, as the demonstration session lists them: 修改 on either,
// unchanged or renamed, changes that device alone, in the page, the main window and the file.
TEST_F(DevicePage, DevicesSharingAnAddressAreEachModifiedOnTheirOwn) {
  sim::SimDeviceOptions options;
  options.password = "pw";
  sim::SimDevice recorder(options);
  ASSERT_TRUE(recorder.listening());
  DeviceFileImage image;
  image.group_count = 1;
  proto::SetText(image.groups[0].name, "yard");
  image.groups[0].count = 2;
  image.groups[0].devices[0] = Record("camera", "127.0.0.1");
  image.groups[0].devices[0].port = device_->port();
  image.groups[0].devices[1] = Record("recorder", "127.0.0.1");
  image.groups[0].devices[1].device_type = proto::kDeviceTypeDvr;
  image.groups[0].devices[1].port = recorder.port();
  for (int d = 0; d < 2; ++d) proto::SetText(image.groups[0].devices[d].password, "pw");
  ASSERT_TRUE(SaveDeviceFile(DeviceFilePath(), image));
  Run([&](CCenterDlg& main, CDeviceManageDlg& page) {
    ClickItem(page.tree(), FindIn(page.tree(), "yard", "camera"));
    ASSERT_TRUE(page.modify_mode());
    // Even a modify with nothing changed tests the device again, so the connection count must
    // rise.
    const int camera_connections = device_->connections();
    AddAndWait(page);
    EXPECT_TRUE(Messages().empty());
    EXPECT_GT(device_->connections(), camera_connections) << "the camera was not tested";

    ClickItem(page.tree(), FindIn(page.tree(), "yard", "recorder"));
    EXPECT_EQ(page.GetDlgItemText(res::kDevPort), std::to_string(recorder.port()));
    // Typing appends " hall" to the shown name "recorder".
    test::TypeText(page.GetDlgItem(res::kDevName)->m_hWnd, " hall");
    const int recorder_connections = recorder.connections();
    AddAndWait(page);
    EXPECT_TRUE(Messages().empty());
    EXPECT_GT(recorder.connections(), recorder_connections) << "the recorder was not tested";
    for (CTreeCtrl* tree : std::initializer_list<CTreeCtrl*>{&page.tree(), &main.tree()}) {
      EXPECT_NE(FindIn(*tree, "yard", "camera"), nullptr);
      EXPECT_NE(FindIn(*tree, "yard", "recorder hall"), nullptr);
      EXPECT_EQ(FindIn(*tree, "yard", "recorder"), nullptr);
    }
    const auto saved = Saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(DeviceName(saved->groups[0].devices[0]), "camera");
    EXPECT_EQ(saved->groups[0].devices[0].port, device_->port());
    EXPECT_EQ(DeviceName(saved->groups[0].devices[1]), "recorder hall");
    EXPECT_EQ(saved->groups[0].devices[1].port, recorder.port());
    EXPECT_EQ(*Encode(main.device_image()), *Encode(page.image()));

    // The camera taken onto the recorder's port would be the same device twice.
    ClickItem(page.tree(), FindIn(page.tree(), "yard", "camera"));
    // The same address on the recorder's port would duplicate the recorder, so the change is
    // refused and the file keeps the camera's port.
    page.SetDlgItemText(res::kDevPort, "");
    test::TypeText(page.GetDlgItem(res::kDevPort)->m_hWnd, std::to_string(recorder.port()));
    AddAndWait(page);
    EXPECT_EQ(Messages(), std::vector<std::string>{"设备已经存在!"});
    EXPECT_EQ(Saved()->groups[0].devices[0].port, device_->port());
  });
}

TEST_F(DevicePage, GroupsMovesAndDeletesReachTheMainWindowAndTheFile) {
  Run([&](CCenterDlg& main, CDeviceManageDlg& page) {
    // The add-group dialog is answered by a driver registered before the button that opens it is
    // pressed.
    test::DriveModal(res::kAddGroupDialog, [](CDialog& ask) {
      ask.SetDlgItemText(res::kGroupNameEdit, "garage");
      ask.SendMessage(WM_COMMAND, res::kGroupAdd, 0);
    });
    Press(page, res::kDevAddGroup);
    ASSERT_NE(FindIn(page.tree(), "garage", ""), nullptr);
    EXPECT_NE(FindIn(main.tree(), "garage", ""), nullptr);
    // "yard", the second group from the file, and the new "garage".
    EXPECT_EQ(Saved()->group_count, 3);

    Drag(page.tree(), FindIn(page.tree(), "yard", "gate"), FindIn(page.tree(), "大厅", ""));
    EXPECT_NE(FindIn(page.tree(), "大厅", "gate"), nullptr);
    EXPECT_NE(FindIn(main.tree(), "大厅", "gate"), nullptr);
    EXPECT_EQ(FindIn(main.tree(), "yard", "gate"), nullptr);
    auto saved = Saved();
    EXPECT_EQ(saved->groups[0].count, 1);
    EXPECT_EQ(saved->groups[1].count, 1);
    EXPECT_EQ(DeviceName(saved->groups[1].devices[0]), "gate");

    // Delete a device, then a whole group.
    page.tree().SelectItem(FindIn(page.tree(), "大厅", "gate"));
    Press(page, res::kDevDelete);
    EXPECT_EQ(FindIn(main.tree(), "大厅", "gate"), nullptr);
    EXPECT_EQ(Saved()->groups[1].count, 0);
    // Selecting a group and deleting removes the whole group.
    page.tree().SelectItem(FindIn(page.tree(), "yard", ""));
    Press(page, res::kDevDelete);
    EXPECT_EQ(FindIn(main.tree(), "yard", ""), nullptr);
    saved = Saved();
    EXPECT_EQ(saved->group_count, 2);
    EXPECT_EQ(GroupName(saved->groups[0]), "大厅");
    EXPECT_EQ(GroupName(saved->groups[1]), "garage");
    EXPECT_EQ(*Encode(main.device_image()), *Encode(page.image()));

    // Sixteen groups at most.
    for (int i = 0; i < 14; ++i) {
      const std::string name = "g" + std::to_string(i);
      test::DriveModal(res::kAddGroupDialog, [name](CDialog& ask) {
        ask.SetDlgItemText(res::kGroupNameEdit, name);
        ask.SendMessage(WM_COMMAND, res::kGroupAdd, 0);
      });
      Press(page, res::kDevAddGroup);
    }
    EXPECT_EQ(Saved()->group_count, 16);
    Press(page, res::kDevAddGroup);
    EXPECT_EQ(Messages().back(), "组的个数达到已能设置的最大值!");
  });
}

// Keys and drags move the selection the way clicks do: the form follows it, and 删除 takes away
// the chosen item from the page, the main window and the file. Each case from the file as it
// was, a device chosen by a click first (or by the drag's own press).
TEST_F(DevicePage, KeysAndDragsChooseWhatTheFormShowsAndDeleteTakes) {
  const std::string hall = "大厅";  // as the trees show it; the file holds it in GBK
  struct Case {
    const char* what;
    const char* clicked;  // in "yard"; null for none
    std::function<void(CTreeCtrl&)> act;
    std::string chosen;  // "group/device" or "group"
    bool modify;
    std::vector<std::string> kept;  // the main window's tree once 删除 acted
  };
  // Each case starts from a click (or the drag's own press) and then acts. Typing "o" from "gate"
  // moves to "onvif cam" and "y" to the "yard" group; Home goes to "yard"; Page Down goes to the
  // last group; Down goes from "gate" to "onvif cam". A drag dropped on empty space leaves "yard"
  // chosen. A device chosen puts the form in modify mode, a group does not.
  const Case cases[] = {
      {"type o", "gate", [](CTreeCtrl& tree) { test::TypeText(tree.m_hWnd, "o"); }, "yard/onvif cam", true,
       {"yard", "yard/gate", hall}},
      {"type y", "gate", [](CTreeCtrl& tree) { test::TypeText(tree.m_hWnd, "y"); }, "yard", false, {hall}},
      {"Home", "onvif cam", [](CTreeCtrl& tree) { test::PressKey(tree.m_hWnd, VK_HOME); }, "yard", false, {hall}},
      {"Page Down", "gate", [](CTreeCtrl& tree) { test::PressKey(tree.m_hWnd, VK_NEXT); }, hall, false,
       {"yard", "yard/gate", "yard/onvif cam"}},
      {"Down", "gate", [](CTreeCtrl& tree) { test::PressKey(tree.m_hWnd, VK_DOWN); }, "yard/onvif cam", true,
       {"yard", "yard/gate", hall}},
      {"drop on empty space", nullptr,
       [](CTreeCtrl& tree) {
         RECT r{};
         ASSERT_TRUE(tree.GetItemRect(FindIn(tree, "yard", "gate"), &r, TRUE));
         test::MouseDown(tree.m_hWnd, r.left + 2, r.top + 2);
         for (int step = 1; step <= 3; ++step) {
           test::MouseMove(tree.m_hWnd, r.left + 2 + 4 * step, r.top + 2 + 3 * step, MK_LBUTTON);
         }
         CRect client;
         tree.GetClientRect(&client);
         test::MouseMove(tree.m_hWnd, 40, client.bottom - 12, MK_LBUTTON);
         test::MouseUp(tree.m_hWnd, 40, client.bottom - 12);
       },
       "yard", false, {hall}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rewritten for every case, because the previous case's delete changed the file.
    ASSERT_TRUE(SaveYard(Record("gate", "127.0.0.5"),
                         Record("onvif cam", "127.0.0.6", proto::kDeviceTypeIpCam, 5505, proto::kProtocolOnvif),
                         platform::win::Utf8ToGbk(hall)));
    Run([&](CCenterDlg& main, CDeviceManageDlg& page) {
      CTreeCtrl& tree = page.tree();
      if (c.clicked != nullptr) ClickItem(tree, FindIn(tree, "yard", c.clicked));
      c.act(tree);
      test::ProcessEventsUntilIdle();
      HTREEITEM chosen = tree.GetSelectedItem();
      HTREEITEM group = chosen != nullptr ? tree.GetParentItem(chosen) : nullptr;
      // Formats the selection as "group/device" or "group" to compare with chosen.
      const std::string name = chosen == nullptr ? std::string()
                               : group == nullptr ? tree.GetItemText(chosen)
                                                  : tree.GetItemText(group) + "/" + tree.GetItemText(chosen);
      EXPECT_EQ(name, c.chosen);
      // The drag must not leave a drop highlight on a second item.
      EXPECT_EQ(tree.GetDropHilightItem(), nullptr) << "a second item marked";
      EXPECT_EQ(page.modify_mode(), c.modify);
      EXPECT_EQ(page.GetDlgItemText(res::kDevAddOrModify), c.modify ? "修改" : "添加");
      if (c.modify) {
        // In modify mode the name field shows the device part of "group/device".
        EXPECT_EQ(page.GetDlgItemText(res::kDevName), c.chosen.substr(c.chosen.find('/') + 1));
      }
      Press(page, res::kDevDelete);
      std::vector<std::string> kept;
      for (HTREEITEM g = main.tree().GetRootItem(); g; g = main.tree().GetNextSiblingItem(g)) {
        kept.push_back(main.tree().GetItemText(g));
        for (HTREEITEM d = main.tree().GetChildItem(g); d; d = main.tree().GetNextSiblingItem(d)) {
          kept.push_back(main.tree().GetItemText(g) + "/" + main.tree().GetItemText(d));
        }
      }
      EXPECT_EQ(kept, c.kept);
      EXPECT_EQ(*Encode(*Saved()), *Encode(page.image()));
      EXPECT_EQ(*Encode(main.device_image()), *Encode(page.image()));
    });
  }
}

TEST_F(DevicePage, AHiddenPageDoesNotSearchTheLan) {
  Run([&](CCenterDlg&, CDeviceManageDlg& page) {
    page.ShowWindow(SW_HIDE);
    // Ten seconds pass on the virtual clock while the page is hidden, and no search may have
    // started.
    clock_.Advance(10000);
    test::ProcessEventsUntilIdle();
    EXPECT_FALSE(page.search()->answer_window_open());
    EXPECT_FALSE(page.search()->busy());
  });
}

// While a search runs (here its ONVIF part, whose probe goes to a loopback port nobody answers)
// the button says so, and a click on it says the search is still running; afterwards the
// button is back to its label.
TEST_F(DevicePage, TheSearchButtonSaysWhileASearchRuns) {
  // Only the ONVIF search runs; its probe goes to port 9 on loopback, where nothing answers, for
  // one cycle with a 1.5-second receive timeout.
  settings_.support_private = 0;
  settings_.support_onvif = 1;
  search_options_.onvif.group = *platform::net::ParseIPv4("127.0.0.1");
  search_options_.onvif.port = 9;
  search_options_.onvif.cycles = 1;
  search_options_.onvif.receive_timeout = std::chrono::milliseconds(1500);
  std::vector<std::string> labels;
  Run([&](CCenterDlg&, CDeviceManageDlg& page) {
    CWnd* button = page.GetDlgItem(res::kDevSearch);
    labels.push_back(button->GetWindowText());
    test::Click(button->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
    labels.push_back(button->GetWindowText());
    // A second click while the search runs must only show the busy message.
    test::Click(button->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
    // Waits up to 10000 for the search to finish, then reads the label once more.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !page.search()->searching(); }, 10000));
    test::ProcessEventsUntilIdle();
    labels.push_back(button->GetWindowText());
  });
  EXPECT_EQ(labels, (std::vector<std::string>{"搜索", "搜索中...", "搜索"}));
  EXPECT_EQ(Messages(), (std::vector<std::string>{CDeviceManageDlg::kSearchBusyText}));
}

}  // namespace
}  // namespace center
