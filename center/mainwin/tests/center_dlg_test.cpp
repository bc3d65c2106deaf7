/*
 * Tests the main window by running CCenterDlg modally, with a driver that acts from inside the
 * modal loop and then ends the dialog. The fixture writes a device file with two groups, and every
 * view the dialog creates is a ScriptedLiveView writing to one Shared record, or a NotingTvWall
 * writing to wall_calls_. Device opening runs on worker threads, so Shared guards its call list
 * with a mutex and tracks in-progress connects with atomics. After Run returns, the checks read
 * the noted calls, tree state images, item data, the log file and the stored settings.
 */
#include "center/mainwin/center_dlg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "center/mainwin/center_resources.h"
#include "engine/protocol/result_codes.h"
#include "platform/ui/test_hooks.h"
#include "platform/win/gbk.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/device/sim_device.h"

namespace center {
namespace {

namespace test = platform::ui::test;
using engine::protocol::DeviceRecord;
using engine::protocol::SetText;
using engine::protocol::TextOf;

// The live view as the tree drives it, answering from a script.
class ScriptedLiveView : public LiveView {
 public:
  // One record shared by every ScriptedLiveView the dialog makes, including the main and
  // single-device views, and by the test. Held through shared_ptr so the test can still read it
  // after the dialog and its views are gone.
  struct Shared {
    std::vector<std::string> calls;  // guarded by lock
    std::mutex lock;
    // Counts ConnectDevice calls in progress; the destructor reads it to detect a view destroyed
    // while an opening thread is still inside it.
    std::atomic<int> in_call{0};
    std::atomic<bool> destroyed_during_call{false};
    // A non-zero delay keeps an item in the opening state long enough for the tests to act on it
    // meanwhile.
    std::chrono::milliseconds connect_delay{0};
    // The kind GetDeviceState reports; a test sets 3 to make the cloud recorder show the relay
    // image.
    int relay_kind = 1;
    engine::protocol::ChannelTable recorder_channels;
    // Empty unless a test sets it; FindSession hands it to the dialog.
    std::shared_ptr<engine::CDevice> session;  // what FindSession answers
    void Note(std::string call) {
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back(std::move(call));
    }
    std::vector<std::string> Calls() {
      std::lock_guard<std::mutex> hold(lock);
      return calls;
    }
  };
  // `who` names a second view in the calls (and makes it note its hiding and showing).
  explicit ScriptedLiveView(std::shared_ptr<Shared> shared, std::string who = {})
      : s_(std::move(shared)), who_(std::move(who)) {}
  // Fails ShutdownWaitsForADeviceStillOpening if the dialog frees its view before an opening
  // thread has left ConnectDevice.
  ~ScriptedLiveView() override {
    if (s_->in_call.load() != 0) s_->destroyed_during_call = true;
  }

  HWND Window() const override { return nullptr; }
  void SetPosition(const RECT&, bool) override {}
  // Runs on the dialog's opening thread, hence the locked Note and the atomic counter around the
  // optional delay.
  int ConnectDevice(const DeviceRecord& r, int, int type, engine::protocol::ChannelTable* channels,
                    int* pane) override {
    ++s_->in_call;
    std::this_thread::sleep_for(s_->connect_delay);
    s_->Note("connect " + std::string(TextOf(r.name)));
    // Only types other than an IP camera receive the scripted channel table; every device lands in
    // pane 3.
    if (type != engine::protocol::kDeviceTypeIpCam) *channels = s_->recorder_channels;
    *pane = 3;
    --s_->in_call;
    return std::string(TextOf(r.address)) == "127.0.0.9" ? 0 : 1;
  }
  int OpenDeviceChannels(const DeviceRecord& r) override {
    s_->Note("open channels " + std::string(TextOf(r.name)));
    return 1;
  }
  int GetDeviceState(const DeviceRecord& r, int* kind) override {
    s_->Note("state " + std::string(TextOf(r.name)));
    *kind = s_->relay_kind;
    return 1;
  }
  int OpenRecorderChannel(int index, int* pane, const DeviceRecord&) override {
    s_->Note("open channel " + std::to_string(index));
    *pane = 5;
    return 1;
  }
  void CloseDevice(const DeviceRecord& r) override { s_->Note("close " + std::string(TextOf(r.name))); }
  void CloseChannel(int number, const DeviceRecord& r) override {
    s_->Note("close channel " + std::to_string(number) + " " + std::string(TextOf(r.address)));
  }
  // Only channel number 2 is reported as not open, so a recorder's second channel item starts with
  // the closed-channel image.
  bool FindChannel(int number, const DeviceKey&) override { return number != 2; }
  void SendPtz(int action) override { s_->Note(who_ + "ptz " + std::to_string(action)); }
  int GetSplit() const override { return 3; }
  void SetSplit(int n) override { s_->Note("split " + std::to_string(n)); }
  void OnFullScreen() override { s_->Note("full screen"); }
  void ToggleRolling() override { s_->Note("rolling"); }
  // Only a named view notes hiding and showing, so the main view's hide and show calls never
  // appear in the expected lists.
  void HideAll() override {
    if (!who_.empty()) s_->Note(who_ + "hide");
  }
  void ShowAll() override {
    if (!who_.empty()) s_->Note(who_ + "show");
  }
  int ShowDevice(std::shared_ptr<engine::CDevice>, const DeviceRecord& r, const RECT&,
                 bool) override {
    s_->Note(who_ + "show device " + std::string(TextOf(r.name)));
    return 1;
  }
  void OpenSdCardFolder(const DeviceRecord&) override {}
  // Notes the lookup and answers with whatever session the test placed in Shared, possibly none.
  std::shared_ptr<engine::CDevice> FindSession(const DeviceRecord& r) const override {
    s_->Note("find session " + std::string(TextOf(r.name)));
    return s_->session;
  }

 private:
  std::shared_ptr<Shared> s_;
  std::string who_;
};

// The TV wall as the main window drives it: a plain child window that notes every call.
class NotingTvWall : public CWnd, public TvWallView {
 public:
  // calls_ points at the fixture's wall_calls_, which outlives the dialog that owns the wall.
  explicit NotingTvWall(std::vector<std::string>* calls) : calls_(calls) {}
  HWND Window() const override { return m_hWnd; }
  // Only the width is noted; with the 1280-pixel screen a test expects 1280 - 196.
  void SetPosition(const RECT& area) override {
    calls_->push_back("position " + std::to_string(area.right - area.left));
  }
  void LoadTvFile() override { calls_->push_back("load"); }
  void StartDrag(const DeviceRecord& camera) override {
    calls_->push_back("drag " + std::string(TextOf(camera.name)) + " " +
                      std::string(TextOf(camera.address)) + ":" + std::to_string(camera.port) +
                      " " + std::string(TextOf(camera.user)));
  }
  void CloseDecoderSockets() override { calls_->push_back("close sockets"); }

 private:
  std::vector<std::string>* calls_;
};

// Every record made here uses port 5500 and leaves user and password at their defaults.
DeviceRecord Record(const char* name, const char* address, int type) {
  DeviceRecord r;
  r.device_type = type;
  SetText(r.name, name);
  SetText(r.address, address);
  r.port = 5500;
  return r;
}

class MainWindow : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    RegisterCenterResources();
    test::SetScreenSize(1280, 1024);
    settings_.program_folder = folder().string() + "/";
    settings_.settings_path = settings_.program_folder + kSettingsFileName;
    DeviceFileImage image;
    image.group_count = 2;
    SetText(image.groups[0].name, "yard");
    image.groups[0].count = 3;
    image.groups[0].devices[0] = Record("gate", "127.0.0.1", engine::protocol::kDeviceTypeIpCam);
    image.groups[0].devices[1] = Record("nvr", "127.0.0.2", engine::protocol::kDeviceTypeNvr);
    image.groups[0].devices[2] = Record("cloud", "ABCDEFGHJ", engine::protocol::kDeviceTypeDvr);
    SetText(image.groups[1].name, platform::win::Utf8ToGbk("大厅"));
    image.groups[1].count = 1;
    image.groups[1].devices[0] = Record("dead", "127.0.0.9", engine::protocol::kDeviceTypeIpCam);
    ASSERT_TRUE(SaveDeviceFile(DeviceFilePath(), image));
    // The recorder's table has three rows with index 2 offline, so opening it yields two child
    // items; only row 0 is named, and the tests expect the unnamed one to show "NULL".
    shared_->recorder_channels.count = 3;
    for (std::uint8_t i = 0; i < 3; ++i) {
      shared_->recorder_channels.rows[i].index = i;
      shared_->recorder_channels.rows[i].online = i != 2;
    }
    SetText(shared_->recorder_channels.rows[0].name, "front");
  }
  void TearDown() override {
    // Zero sizes drop the screen size fixed in SetUp before the folder fixture is torn down.
    test::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  // Runs the main window modally with `driver` inside; the driver ends it.
  void Run(std::function<void(CCenterDlg&)> driver) {
    // Both view factories share the test's Shared record; the single-device view is named "single
    // " so its calls can be told apart.
    CCenterDlg::Views views;
    views.make_live_view = [this](CCenterDlg&) { return std::make_unique<ScriptedLiveView>(shared_); };
    views.make_single_device_view = [this](CCenterDlg&) {
      return std::make_unique<ScriptedLiveView>(shared_, "single ");
    };
    views.audio_device = platform::audio::MakeNullAudioDevice();
    views.show_about = [this](CWnd&) { ++abouts_; };
    // The wall is created hidden as a child of the main window, and a failed Create gives the
    // dialog no wall at all.
    views.make_tv_wall = [this](CCenterDlg& main) -> std::unique_ptr<TvWallView> {
      auto wall = std::make_unique<NotingTvWall>(&wall_calls_);
      if (!wall->Create("wall", WS_CHILD, RECT{0, 0, 10, 10}, &main)) return nullptr;
      wall->ShowWindow(SW_HIDE);
      return wall;
    };
    CCenterDlg dlg(settings_, views);
    // The driver is handed to the modal hook before DoModal, so it runs once the dialog's modal
    // loop is going; result_ keeps the end code.
    test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog&) { driver(dlg); });
    result_ = static_cast<int>(dlg.DoModal());
  }

  // An empty device name returns the group item itself; the first matching group and device win,
  // and nullptr means no match.
  HTREEITEM Find(CCenterDlg& dlg, const std::string& group, const std::string& device) {
    CTreeCtrl& tree = dlg.tree();
    for (HTREEITEM g = tree.GetRootItem(); g; g = tree.GetNextSiblingItem(g)) {
      if (tree.GetItemText(g) != group) continue;
      if (device.empty()) return g;
      for (HTREEITEM d = tree.GetChildItem(g); d; d = tree.GetNextSiblingItem(d)) {
        if (tree.GetItemText(d) == device) return d;
      }
    }
    return nullptr;
  }

  static unsigned Image(CCenterDlg& dlg, HTREEITEM item) {
    // The state-image index sits in bits 12 to 15 of the item state, which TVIS_STATEIMAGEMASK
    // selects, so shifting by 12 gives the image number.
    return dlg.tree().GetItemState(item, TVIS_STATEIMAGEMASK) >> 12;
  }

  // A closing item never shows the opening state, so the wait is for the threads; each posts its
  // outcome before it ends, and the outcome is handled before the item is looked at.
  static bool Settled(CCenterDlg& dlg, HTREEITEM item) {
    // Also false while the item has no data, so a deleted or not yet created item never counts as
    // settled.
    const bool settled = test::ProcessEventsUntil([&] {
      const DeviceTreeItemData* d = dlg.ItemData(item);
      return dlg.OpeningThreads() == 0 && d != nullptr && d->state != DeviceTreeItemData::kOpening;
    });
    test::ProcessEventsUntilIdle();
    return settled;
  }

  // Keeps the text after each "--- " marker in Center_log.txt; lines without a marker are skipped.
  std::vector<std::string> LogSteps() {
    std::ifstream in(folder() / "Center_log.txt");
    std::vector<std::string> steps;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("--- ");
      if (at != std::string::npos) steps.push_back(line.substr(at + 4));
    }
    return steps;
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  std::shared_ptr<ScriptedLiveView::Shared> shared_ = std::make_shared<ScriptedLiveView::Shared>();
  int result_ = 0;
  int abouts_ = 0;
  std::vector<std::string> wall_calls_;
};

// The expected log lists the start-up steps in the order the dialog runs them, ending with the
// exit line written when it closes.
TEST_F(MainWindow, StartsInOrderFillsTheTreeAndLogsTheExit) {
  Run([&](CCenterDlg& dlg) {
    EXPECT_EQ(CCenterDlg::Instance(), &dlg);
    EXPECT_EQ(dlg.view_mode(), 1);
    EXPECT_TRUE(dlg.audio_ready());
    HTREEITEM yard = Find(dlg, "yard", "");
    HTREEITEM hall = Find(dlg, "大厅", "");
    ASSERT_NE(yard, nullptr);
    ASSERT_NE(hall, nullptr);
    EXPECT_TRUE(dlg.tree().GetItemState(yard, TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_FALSE(dlg.tree().GetItemState(hall, TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_EQ(Image(dlg, yard), kImageNone);
    HTREEITEM gate = Find(dlg, "yard", "gate");
    EXPECT_EQ(Image(dlg, gate), kImageClosedDevice);
    EXPECT_EQ(dlg.ItemData(gate)->kind, DeviceTreeItemData::kDevice);
    EXPECT_EQ(dlg.ItemData(gate)->pane, DeviceTreeItemData::kNoPane);
    // A group added later shows the closed-device image.
    HTREEITEM added = dlg.AddGroupNode("new");
    EXPECT_EQ(Image(dlg, added), kImageClosedDevice);
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(LogSteps(), (std::vector<std::string>{"InitPromptData", "StartTimeTimer", "InitAudio",
                                                  "InitBriefModelDlg", "InitDialogData",
                                                  "InitTvDld", "OnCreatConfig", "exit center!!"}));
}

// Removing the file before Run checks that a missing device file is not an error and leaves the
// tree empty.
TEST_F(MainWindow, WithoutADeviceFileTheTreeStartsEmpty) {
  // A first start: the user adds devices on the settings dialog's device page.
  ASSERT_TRUE(std::filesystem::remove(DeviceFilePath()));
  Run([&](CCenterDlg& dlg) {
    EXPECT_EQ(dlg.tree().GetCount(), 0u);
    EXPECT_EQ(dlg.tree().GetRootItem(), nullptr);
    dlg.EndDialog(IDOK);
  });
}

// One narrow size (1024) and one wide (1920) around the 1400 threshold; left and bottom are
// compared in client coordinates against the computed layout.
TEST_F(MainWindow, ControlsFollowTheScreenLayout) {
  for (auto [w, h] : {std::pair{1024, 768}, std::pair{1920, 1080}}) {
    test::SetScreenSize(w, h);
    Run([&](CCenterDlg& dlg) {
      EXPECT_EQ(dlg.layout().wide, w >= 1400);
      for (UINT id : {kTreeId, kExitButtonId, kPtzDownId, kFullScreenButtonId}) {
        CRect placed;
        dlg.GetDlgItem(static_cast<int>(id))->GetWindowRect(&placed);
        dlg.ScreenToClient(&placed);
        const RECT want = dlg.layout().controls.at(id);
        EXPECT_EQ(placed.left, want.left) << id << " at " << w;
        EXPECT_EQ(placed.bottom, want.bottom) << id << " at " << w;
      }
      dlg.EndDialog(IDOK);
    });
  }
}

// The expected calls show that opening the second channel passes row index 1, while closing it
// passes channel number 2 with the recorder's address; GetDeviceState is asked only for the cloud
// device, and the failed and the already closed devices get no close.
TEST_F(MainWindow, TreeOpensAndClosesDevicesAndChannels) {
  Run([&](CCenterDlg& dlg) {
    HTREEITEM gate = Find(dlg, "yard", "gate");
    dlg.ToggleTreeItem(gate, false);
    ASSERT_TRUE(Settled(dlg, gate));
    EXPECT_EQ(dlg.ItemData(gate)->state, DeviceTreeItemData::kOpen);
    EXPECT_EQ(dlg.ItemData(gate)->pane, 3);
    EXPECT_EQ(Image(dlg, gate), kImageOpenDevice);

    // A recorder gets its online channels; the live view tells which are open.
    HTREEITEM nvr = Find(dlg, "yard", "nvr");
    dlg.ToggleTreeItem(nvr, false);
    ASSERT_TRUE(Settled(dlg, nvr));
    std::vector<std::string> names;
    for (HTREEITEM c = dlg.tree().GetChildItem(nvr); c; c = dlg.tree().GetNextSiblingItem(c)) {
      names.push_back(dlg.tree().GetItemText(c));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"front", "NULL"}));
    HTREEITEM second = dlg.tree().GetNextSiblingItem(dlg.tree().GetChildItem(nvr));
    EXPECT_EQ(Image(dlg, dlg.tree().GetChildItem(nvr)), kImageOpenChannel);
    EXPECT_EQ(Image(dlg, second), kImageClosedChannel);  // channel 2 is not open

    // A closed channel opens on its own; an open one closes.
    dlg.ToggleTreeItem(second, false);
    ASSERT_TRUE(Settled(dlg, second));
    EXPECT_EQ(dlg.ItemData(second)->pane, 5);
    dlg.ToggleTreeItem(second, false);
    ASSERT_TRUE(Settled(dlg, second));
    EXPECT_EQ(Image(dlg, second), kImageClosedChannel);
    EXPECT_EQ(dlg.ItemData(second)->pane, DeviceTreeItemData::kNoPane);

    // Cloud-reached recorder through the relay server.
    shared_->relay_kind = 3;
    HTREEITEM cloud = Find(dlg, "yard", "cloud");
    dlg.ToggleTreeItem(cloud, false);
    ASSERT_TRUE(Settled(dlg, cloud));
    EXPECT_EQ(Image(dlg, cloud), kImageRelayDevice);

    // A device that does not open stays closed and shows offline.
    HTREEITEM dead = Find(dlg, "大厅", "dead");
    dlg.ToggleTreeItem(dead, false);
    ASSERT_TRUE(Settled(dlg, dead));
    EXPECT_EQ(dlg.ItemData(dead)->state, DeviceTreeItemData::kClosed);
    EXPECT_EQ(Image(dlg, dead), kImageOfflineDevice);
    // The 0 is the value ConnectDevice returned for 127.0.0.9.
    EXPECT_EQ(dlg.last_open_result(), 0);

    // Closing a recorder removes its channels.
    dlg.ToggleTreeItem(nvr, false);
    ASSERT_TRUE(Settled(dlg, nvr));
    EXPECT_EQ(dlg.tree().GetChildItem(nvr), nullptr);
    EXPECT_EQ(Image(dlg, nvr), kImageClosedDevice);
    // Close only leaves a closed device closed.
    dlg.ToggleTreeItem(nvr, true);
    EXPECT_EQ(dlg.OpeningThreads(), 0);
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(shared_->Calls(),
            (std::vector<std::string>{"connect gate", "connect nvr", "open channels nvr",
                                      "open channel 1", "close channel 2 127.0.0.2",
                                      "connect cloud", "state cloud", "connect dead", "close nvr"}));
}

TEST_F(MainWindow, AnItemAlreadyOpeningIsNotOpenedTwice) {
  // The 200 ms delay keeps the first open running while the second toggle comes in, so exactly one
  // connect must be noted.
  shared_->connect_delay = std::chrono::milliseconds(200);
  Run([&](CCenterDlg& dlg) {
    HTREEITEM gate = Find(dlg, "yard", "gate");
    dlg.ToggleTreeItem(gate, false);
    EXPECT_EQ(dlg.ItemData(gate)->state, DeviceTreeItemData::kOpening);
    dlg.ToggleTreeItem(gate, false);
    ASSERT_TRUE(Settled(dlg, gate));
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(shared_->Calls(), (std::vector<std::string>{"connect gate"}));
}

TEST_F(MainWindow, DoubleClicksCountOncePerSecond) {
  test::VirtualClock clock;
  Run([&](CCenterDlg& dlg) {
    HTREEITEM gate = Find(dlg, "yard", "gate");
    CRect label;
    dlg.tree().GetItemRect(gate, &label, TRUE);
    // The second double-click comes 1000 ms after the first: ignored; the third is 1001 ms
    // after the first and is taken.
    const struct {
      std::uint64_t step;
      std::vector<std::string> calls;
    } steps[] = {{0, {"connect gate"}},
                 {1000, {"connect gate"}},
                 {1, {"connect gate", "close gate"}}};
    // The clock advances are cumulative: double-clicks at 0, 1000 and 1001 ms, so only the first
    // and third reach the tree, opening and then closing the gate.
    for (const auto& s : steps) {
      clock.Advance(s.step);
      test::DoubleClick(dlg.tree().m_hWnd, label.left + 2, label.top + 2);
      ASSERT_TRUE(Settled(dlg, gate));
      EXPECT_EQ(shared_->Calls(), s.calls) << "after " << s.step;
    }
    dlg.EndDialog(IDOK);
  });
}

TEST_F(MainWindow, PtzButtonsSendTheirActionThenStop) {
  Run([&](CCenterDlg& dlg) {
    // Each click sends the button's action and then 10: up gives 0, near 5 and the toggle 999.
    for (UINT id : {kPtzUpId, kPtzNearId, kPtzToggleId}) {
      test::Click(dlg.GetDlgItem(static_cast<int>(id))->m_hWnd, 5, 5);
    }
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(shared_->Calls(), (std::vector<std::string>{"ptz 0", "ptz 10", "ptz 5", "ptz 10",
                                                        "ptz 999", "ptz 10"}));
}

TEST_F(MainWindow, ExitAsksAndOnlyOkCloses) {
  bool still_running_after_cancel = false;
  Run([&](CCenterDlg& dlg) {
    test::AnswerMessageBox(IDCANCEL);
    // Cancel on the confirmation leaves the modal loop running; the second, answered with OK, ends
    // it with IDCANCEL as the result.
    dlg.SendMessage(WM_COMMAND, kCmdQuit, 0);
    still_running_after_cancel = dlg.RunningModal();
    test::AnswerMessageBox(IDOK);
    dlg.SendMessage(WM_COMMAND, kCmdQuit, 0);
  });
  EXPECT_TRUE(still_running_after_cancel);
  EXPECT_EQ(result_, IDCANCEL);
  ASSERT_EQ(test::MessageBoxes().size(), 2u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "确定要退出程序？");
  EXPECT_EQ(test::MessageBoxes()[0].caption, "退出");
  EXPECT_EQ(test::MessageBoxes()[0].type & MB_TYPEMASK, MB_OKCANCEL);
}

TEST_F(MainWindow, SplitChangesAreStoredAndHandedToTheLiveView) {
  Run([&](CCenterDlg& dlg) {
    // Split command offset 3 stands for four panes: it is stored in the settings, written as
    // ModeShow=4 and passed to the live view.
    dlg.SendMessage(WM_COMMAND, kCmdSplitFirst + 3, 0);
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(settings_.split, 4);
  EXPECT_EQ(shared_->Calls(), (std::vector<std::string>{"split 4"}));
  std::ifstream in(settings_.settings_path);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("ModeShow=4"), std::string::npos);
}

TEST_F(MainWindow, ShutdownWaitsForADeviceStillOpening) {
  // With a 300 ms connect delay both opens are still running when EndDialog comes, so shutdown
  // must wait for them before freeing the view.
  shared_->connect_delay = std::chrono::milliseconds(300);
  Run([&](CCenterDlg& dlg) {
    dlg.ToggleTreeItem(Find(dlg, "yard", "gate"), false);
    dlg.ToggleTreeItem(Find(dlg, "yard", "nvr"), false);
    dlg.EndDialog(IDOK);
  });
  EXPECT_FALSE(shared_->destroyed_during_call.load());
  EXPECT_EQ(shared_->in_call.load(), 0);
  const auto calls = shared_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "connect gate"), calls.end());
  EXPECT_EQ(LogSteps().back(), "exit center!!");
}

TEST_F(MainWindow, AnItemDeletedWhileItsDeviceOpensClosesTheDeviceOnceItOpened) {
  shared_->connect_delay = std::chrono::milliseconds(300);
  Run([&](CCenterDlg& dlg) {
    // The item is deleted while the gate still connects; once the connect succeeds, the device
    // must be closed, since no item is left to show it.
    dlg.ToggleTreeItem(Find(dlg, "yard", "gate"), false);
    dlg.DeleteDeviceNode("yard", "gate");
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      const auto calls = shared_->Calls();
      return std::find(calls.begin(), calls.end(), "close gate") != calls.end();
    })) << "the device stayed open with no item";
    dlg.EndDialog(IDOK);
  });
}

TEST_F(MainWindow, AnOpeningItemShowsItsOwnImage) {
  shared_->connect_delay = std::chrono::milliseconds(200);
  Run([&](CCenterDlg& dlg) {
    HTREEITEM gate = Find(dlg, "yard", "gate");
    dlg.ToggleTreeItem(gate, false);
    EXPECT_EQ(Image(dlg, gate), kImageOpening);
    ASSERT_TRUE(Settled(dlg, gate));
    EXPECT_EQ(Image(dlg, gate), kImageOpenDevice);
    dlg.EndDialog(IDOK);
  });
}

// Reports name the device by address and port; channel number 1 is the first child item, and
// channel 0 reports the device itself.
TEST_F(MainWindow, LiveViewReportsReachTheTree) {
  Run([&](CCenterDlg& dlg) {
    HTREEITEM nvr = Find(dlg, "yard", "nvr");
    dlg.ToggleTreeItem(nvr, false);
    ASSERT_TRUE(Settled(dlg, nvr));
    HTREEITEM first = dlg.tree().GetChildItem(nvr);
    ASSERT_NE(first, nullptr);
    // A lost stream leaves its item open (it comes back by itself); only the icon changes. The
    // view names the device by the address and port it was opened with.
    const DeviceKey key{"127.0.0.2", 5500};
    dlg.OnStreamState(key, 1, true);
    EXPECT_EQ(Image(dlg, first), kImageLostChannel);
    EXPECT_EQ(dlg.ItemData(nvr)->state, DeviceTreeItemData::kOpen);
    dlg.OnStreamState(key, 1, false);
    EXPECT_EQ(Image(dlg, first), kImageOpenChannel);
    // A rename in the device page leaves the reports finding it.
    DeviceRecord renamed = Record("hall recorder", "127.0.0.2", engine::protocol::kDeviceTypeNvr);
    dlg.RenameDeviceNode("yard", "nvr", renamed);
    ASSERT_EQ(dlg.tree().GetItemText(nvr), "hall recorder");
    dlg.OnStreamState(key, 0, true);
    EXPECT_EQ(Image(dlg, nvr), kImageOfflineDevice);
    dlg.OnStreamState(key, 0, false);
    EXPECT_EQ(Image(dlg, nvr), kImageOpenDevice);
    // The same address with port 5501 matches no item, so the recorder's image stays unchanged.
    dlg.OnStreamState(DeviceKey{"127.0.0.2", 5501}, 0, true);
    EXPECT_EQ(Image(dlg, nvr), kImageOpenDevice) << "another port is another device";
    // A closed device turns offline, drops back to the closed state and loses its channel items.
    dlg.OnDeviceClosed(key);
    EXPECT_EQ(Image(dlg, nvr), kImageOfflineDevice);
    EXPECT_EQ(dlg.ItemData(nvr)->state, DeviceTreeItemData::kClosed);
    EXPECT_EQ(dlg.tree().GetChildItem(nvr), nullptr);
    dlg.EndDialog(IDOK);
  });
}

TEST_F(MainWindow, DevicePageOperationsRenameAndMoveItemsWithTheirData) {
  // Two channel rows, both online, so the moved recorder carries channel items along.
  shared_->recorder_channels.count = 2;
  Run([&](CCenterDlg& dlg) {
    HTREEITEM nvr = Find(dlg, "yard", "nvr");
    dlg.ToggleTreeItem(nvr, false);
    ASSERT_TRUE(Settled(dlg, nvr));
    ASSERT_NE(dlg.tree().GetChildItem(nvr), nullptr);
    // Renamed from the name the window's image still has.
    dlg.RenameDeviceNode("yard", "gate",
                         Record("porch", "127.0.0.1", engine::protocol::kDeviceTypeIpCam));
    EXPECT_EQ(Find(dlg, "yard", "gate"), nullptr);
    EXPECT_NE(Find(dlg, "yard", "porch"), nullptr);
    // A device name missing from the group leaves the tree as it was.
    dlg.RenameDeviceNode("yard", "nobody",
                         Record("anybody", "127.0.0.77", engine::protocol::kDeviceTypeIpCam));
    EXPECT_EQ(Find(dlg, "yard", "anybody"), nullptr);

    // The moved item goes after the target group's last device, keeps its open state, image and
    // channel data, and expands the target group.
    dlg.MoveDeviceNode("nvr", "yard", "大厅");
    EXPECT_EQ(Find(dlg, "yard", "nvr"), nullptr);
    HTREEITEM moved = Find(dlg, "大厅", "nvr");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(dlg.tree().GetNextSiblingItem(Find(dlg, "大厅", "dead")), moved);
    ASSERT_NE(dlg.ItemData(moved), nullptr);
    EXPECT_EQ(dlg.ItemData(moved)->state, DeviceTreeItemData::kOpen);
    EXPECT_EQ(Image(dlg, moved), kImageOpenDevice);
    HTREEITEM channel = dlg.tree().GetChildItem(moved);
    ASSERT_NE(channel, nullptr);
    ASSERT_NE(dlg.ItemData(channel), nullptr);
    EXPECT_EQ(dlg.ItemData(channel)->kind, DeviceTreeItemData::kChannel);
    EXPECT_TRUE(dlg.tree().GetItemState(Find(dlg, "大厅", ""), TVIS_EXPANDED) & TVIS_EXPANDED);
    // The stale handle of the old item has no data left.
    EXPECT_EQ(dlg.ItemData(nvr), nullptr);
    // A target group that does not exist leaves the item where it is.
    dlg.MoveDeviceNode("nvr", "大厅", "nowhere");
    EXPECT_EQ(Find(dlg, "大厅", "nvr"), moved);
    dlg.EndDialog(IDOK);
  });
}

TEST_F(MainWindow, DeviceTestRunsOnAWorkerAndReportsOnTheWindowThread) {
  Run([&](CCenterDlg& dlg) {
    std::vector<int> results;
    // The two records differ only in address length; both callbacks come back in either order,
    // hence the sort, with one success and one failure and no message box.
    dlg.TestDevice(Record("short", "abc", 0), [&](bool ok) { results.push_back(ok); });
    dlg.TestDevice(Record("long id", "ABCDEFGHJK", 0), [&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return results.size() == 2; }));
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{0, 1}));
    EXPECT_TRUE(test::MessageBoxes().empty());
    dlg.EndDialog(IDOK);
  });
}

TEST_F(MainWindow, AboutBoxOpensFromItsCommandAndTheSystemMenu) {
  Run([&](CCenterDlg& dlg) {
    // Both the dialog command and the system-menu entry reach the same about hook, hence the count
    // of two.
    dlg.SendMessage(WM_COMMAND, kCmdAbout, 0);
    dlg.SendMessage(WM_SYSCOMMAND, kSysCmdAbout, 0);
    dlg.EndDialog(IDOK);
  });
  EXPECT_EQ(abouts_, 2);
}

}  // namespace
}  // namespace center

namespace center {
namespace {

// Opening the wall sets view mode 3, shows it, relabels the button, places the wall beside the
// 196-pixel right column (width 1284) and loads its file.
TEST_F(MainWindow, TvWallButtonShowsTheWallAndReturnsToTheView) {
  Run([&](CCenterDlg& dlg) {
    ASSERT_NE(dlg.tv_wall(), nullptr);
    EXPECT_FALSE(::IsWindowVisible(dlg.tv_wall()->Window()));
    CWnd* button = dlg.GetDlgItem(kTvWallButtonId);
    dlg.SendMessage(WM_COMMAND, kTvWallButtonId, 0);
    EXPECT_EQ(dlg.view_mode(), 3);
    EXPECT_TRUE(::IsWindowVisible(dlg.tv_wall()->Window()));
    EXPECT_EQ(button->GetWindowText(), "退出电视墙设置");
    ASSERT_EQ(wall_calls_.size(), 2u);
    EXPECT_EQ(wall_calls_[0], "position " + std::to_string(1280 - 196));
    EXPECT_EQ(wall_calls_[1], "load");
    // Split changes wait until the wall is gone.
    dlg.SetSplitMode(3);
    dlg.SendMessage(WM_COMMAND, kTvWallButtonId, 0);
    EXPECT_EQ(dlg.view_mode(), 1);
    EXPECT_FALSE(::IsWindowVisible(dlg.tv_wall()->Window()));
    EXPECT_EQ(button->GetWindowText(), "电视墙设置");
    // Leaving the wall closes its decoder sockets, goes back to view mode 1 and hides the wall
    // again.
    EXPECT_EQ(wall_calls_.back(), "close sockets");
    const auto calls = shared_->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "split 3"), 0);
    dlg.EndDialog(IDCANCEL);
  });
}

// The TV-wall button works from the single-device view and back to it; PTZ buttons steer the
// single-device view there and the own split view's selected pane while the wall shows.
TEST_F(MainWindow, TheWallComesFromTheSingleDeviceViewAndPtzWorksWhileItShows) {
  // Manage mode 1 together with a handed-over recorder gives view mode 2, the single-device view.
  settings_.manage_mode = 1;
  Run([&](CCenterDlg& dlg) {
    const DeviceRecord recorder = Record("nvr", "127.0.0.2", engine::protocol::kDeviceTypeNvr);
    dlg.HandOverRecorder(std::make_shared<engine::CDevice>(recorder, nullptr), recorder);
    ASSERT_EQ(dlg.view_mode(), 2);
    auto press_up = [&] {
      test::Click(dlg.GetDlgItem(static_cast<int>(kPtzUpId))->m_hWnd, 5, 5);
      test::ProcessEventsUntilIdle();
    };
    auto wall_button = [&] {
      test::Click(dlg.GetDlgItem(kTvWallButtonId)->m_hWnd, 5, 5);
      test::ProcessEventsUntilIdle();
    };
    press_up();
    wall_button();
    EXPECT_EQ(dlg.view_mode(), 3);
    EXPECT_TRUE(::IsWindowVisible(dlg.tv_wall()->Window()));
    press_up();
    wall_button();
    EXPECT_EQ(dlg.view_mode(), 2);
    EXPECT_FALSE(::IsWindowVisible(dlg.tv_wall()->Window()));
    press_up();
    dlg.EndDialog(IDCANCEL);
  });
  const auto calls = shared_->Calls();
  // Only the calls from the first single-device show onward are compared, so calls made earlier
  // during start-up are left out.
  const std::vector<std::string> from_show(
      std::find(calls.begin(), calls.end(), "single show device nvr"), calls.end());
  // With the wall up, the single view hides and PTZ goes to the main view's pane ("ptz 0"); back
  // from the wall, the single view shows and takes PTZ again.
  EXPECT_EQ(from_show, (std::vector<std::string>{"single show device nvr", "single ptz 0",
                                                 "single ptz 10", "single hide", "ptz 0",
                                                 "ptz 10", "single show", "single ptz 0",
                                                 "single ptz 10"}));
}

TEST_F(MainWindow, TreeClicksHandCamerasAndRecorderChannelsToTheWall) {
  // The recorder's channel table as its configuration query returns it.
  std::vector<std::uint8_t> config(engine::protocol::kDeviceConfigSize, 0);
  // Byte 0 holds two slots; each slot is 340 bytes after a 4-byte head, and slot 1 gets a name at
  // 18, an address at 54, a port at 102 and a user at 114.
  config[0] = 2;
  auto put = [&](std::size_t slot, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), config.begin() + 4 + slot * 340 + at);
  };
  put(1, 18, "porch");
  put(1, 54, "10.7.0.5");
  // The port is stored low byte first, so 0x7D then 0x15 read as 0x157D, which is 5501.
  config[4 + 340 + 102] = 0x7D;  // port 5501
  config[4 + 340 + 103] = 0x15;
  put(1, 114, "viewer");
  sim::SimDeviceOptions nvr_options;
  nvr_options.config_block = config;
  sim::SimDevice nvr(nvr_options);
  DeviceRecord nvr_record = Record("nvr", "127.0.0.1", engine::protocol::kDeviceTypeNvr);
  nvr_record.port = nvr.port();
  // A session really connected to the simulated recorder; FindSession returns it, so a channel's
  // camera comes from this configuration block.
  shared_->session = std::make_shared<engine::CDevice>(nvr_record, nullptr);
  ASSERT_EQ(shared_->session->Connect(), engine::protocol::kResultOk);

  Run([&](CCenterDlg& dlg) {
    HTREEITEM gate = Find(dlg, "yard", "gate");
    HTREEITEM nvr_item = Find(dlg, "yard", "nvr");
    dlg.ToggleTreeItem(nvr_item, false);
    ASSERT_TRUE(Settled(dlg, nvr_item));
    HTREEITEM first = dlg.tree().GetChildItem(nvr_item);
    HTREEITEM second = dlg.tree().GetNextSiblingItem(first);
    ASSERT_NE(second, nullptr);

    // Outside the wall a click hands nothing over.
    dlg.SendMessage(WM_TREE_ITEM_CLICK, 0, reinterpret_cast<LPARAM>(gate));
    EXPECT_TRUE(wall_calls_.empty());

    dlg.SendMessage(WM_COMMAND, kTvWallButtonId, 0);
    wall_calls_.clear();
    // The camera goes over with its own record; the cloud device and the group hand nothing over;
    // the second channel (slot 1) hands over the camera named in the recorder's configuration.
    dlg.SendMessage(WM_TREE_ITEM_CLICK, 0, reinterpret_cast<LPARAM>(gate));
    dlg.SendMessage(WM_TREE_ITEM_CLICK, 0, reinterpret_cast<LPARAM>(Find(dlg, "yard", "cloud")));
    dlg.SendMessage(WM_TREE_ITEM_CLICK, 0, reinterpret_cast<LPARAM>(Find(dlg, "yard", "")));
    dlg.SendMessage(WM_TREE_ITEM_CLICK, 0, reinterpret_cast<LPARAM>(second));
    EXPECT_EQ(wall_calls_, (std::vector<std::string>{"drag gate 127.0.0.1:5500 ",
                                                     "drag porch 10.7.0.5:5501 viewer"}));
    dlg.EndDialog(IDCANCEL);
  });
}

}  // namespace
}  // namespace center
