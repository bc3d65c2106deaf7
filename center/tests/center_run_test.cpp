// Center as it runs: the application object with the program's own windows, a program folder
// with CenterFile.cfg and DeviceFile.cfg listing a simulated camera and recorder on loopback; the
// user double-clicks them in the device tree and the panes show their pictures.

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "center/center_windows.h"
#include "center/container_live_view.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/resources/container_resources.h"
#include "center/settings/device_page_resources.h"
#include "center/tests/center_run_check.h"
#include "center/tests/live_view_check.h"
#include "center/sub_display_dlg.h"
#include "center/tests/p2p_rig.h"
#include "engine/channel/stream_channel.h"
#include "engine/protocol/commands.h"
#include "engine/render/video_render.h"
#include "platform/gfx/image_target.h"
#include "platform/ui/app.h"
#include "platform/ui/resources.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/timers.h"
#include "platform/win/single_instance.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/device/sim_device.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;

using run_check::Image;
using run_check::Reaches;
using run_check::Record;

// Runs `driver` inside Center's main window, once the program runs it, with the live-view
// container it shows.
void DriveMainWindow(std::function<void(CCenterDlg&, CBriefModelDlg&)> driver) {
  test::DriveModal(IDD_CENTER_DIALOG, [driver = std::move(driver)](CDialog& dialog) {
    auto& main = dynamic_cast<CCenterDlg&>(dialog);
    auto* live = dynamic_cast<ContainerLiveView*>(main.live_view());
    ASSERT_NE(live, nullptr);
    driver(main, live->container());
  });
}

class CenterRun : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    test::SetScreenSize(1280, 1024);
    camera_ = pane_check::StartStreamingDevice(1, 100, "secret");
    recorder_ = pane_check::StartStreamingDevice(2, 300, "secret");
    // Auto-login stays at its default; nothing opens before the user asks.
    std::ofstream(folder() / "CenterFile.cfg") << "[Model]\nbAutoPlay=0\n";
    DeviceFileImage image;
    image.group_count = 1;
    proto::SetText(image.groups[0].name, "yard");
    image.groups[0].count = 2;
    image.groups[0].devices[0] = Record("gate", camera_->port(), proto::kDeviceTypeIpCam);
    image.groups[0].devices[1] = Record("nvr", recorder_->port(), proto::kDeviceTypeNvr);
    ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  }
  void TearDown() override {
    test::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  static HTREEITEM Child(CTreeCtrl& tree, HTREEITEM parent, const std::string& text) {
    for (HTREEITEM c = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); c;
         c = tree.GetNextSiblingItem(c)) {
      if (tree.GetItemText(c) == text) return c;
    }
    return nullptr;
  }

  // A double-click on the item's label, as the user gives it, a second after the last one; then
  // waits until the item has reached `state`.
  void DoubleClickItem(CCenterDlg& main, HTREEITEM item, std::uint8_t state) {
    clock_.Advance(1001);
    CRect label;
    main.tree().GetItemRect(item, &label, TRUE);
    test::DoubleClick(main.tree().m_hWnd, label.left + 2, label.top + 2);
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
          const DeviceTreeItemData* d = main.ItemData(item);
          return main.OpeningThreads() == 0 && d != nullptr && d->state == state;
        },
        15000));
  }


  // Opens the camera "gate" from the tree; `pane` is the pane it plays in, once it shows its
  // pictures there.
  void PlayGate(CCenterDlg& main, CBriefModelDlg& view, int& pane) {
    HTREEITEM gate = Child(main.tree(), Child(main.tree(), nullptr, "yard"), "gate");
    ASSERT_NE(gate, nullptr);
    DoubleClickItem(main, gate, DeviceTreeItemData::kOpen);
    pane = main.ItemData(gate)->pane;
    ASSERT_TRUE(pane_check::PaneShowsClip(view, pane, 100));
  }

  test::UiTestScope ui_;
  test::VirtualClock clock_;
  AppSettings settings_;
  std::unique_ptr<sim::SimDevice> camera_;
  std::unique_ptr<sim::SimDevice> recorder_;
};

TEST_F(CenterRun, DevicesOfTheDeviceFileOpenFromTheTreeAndPlay) {
  bool driven = false;
  test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog& dialog) {
    auto& main = dynamic_cast<CCenterDlg&>(dialog);
    auto* live = dynamic_cast<ContainerLiveView*>(main.live_view());
    ASSERT_NE(live, nullptr) << "simple mode shows the live-view container";
    CBriefModelDlg& view = live->container();
    CTreeCtrl& tree = main.tree();
    HTREEITEM yard = Child(tree, nullptr, "yard");
    HTREEITEM gate = Child(tree, yard, "gate");
    HTREEITEM nvr = Child(tree, yard, "nvr");
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(nvr, nullptr);

    // The camera opens into the first pane and plays there.
    DoubleClickItem(main, gate, DeviceTreeItemData::kOpen);
    EXPECT_EQ(Image(main, gate), kImageOpenDevice);
    const int camera_pane = main.ItemData(gate)->pane;
    EXPECT_EQ(view.KindOf(camera_pane), PaneKind::kCameraSession);
    EXPECT_TRUE(pane_check::PaneShowsClip(view, camera_pane, 100)) << "camera pane";

    // A second double-click closes it and frees the pane.
    DoubleClickItem(main, gate, DeviceTreeItemData::kClosed);
    EXPECT_EQ(Image(main, gate), kImageClosedDevice);
    EXPECT_EQ(view.KindOf(camera_pane), PaneKind::kEmpty);
    EXPECT_EQ(view.ChannelOfPane(camera_pane), nullptr);

    // The recorder lists its online channels under it and plays each in a pane of its own.
    DoubleClickItem(main, nvr, DeviceTreeItemData::kOpen);
    std::vector<std::string> names;
    for (HTREEITEM c = tree.GetChildItem(nvr); c; c = tree.GetNextSiblingItem(c)) {
      names.push_back(tree.GetItemText(c));
      EXPECT_EQ(Image(main, c), kImageOpenChannel) << names.back();
    }
    EXPECT_EQ(names, (std::vector<std::string>{sim::SimChannelName(0), sim::SimChannelName(1)}));
    std::vector<int> panes;
    for (int number : {1, 2}) {
      const auto channel = view.FindChannel(number, {"127.0.0.1", recorder_->port()});
      ASSERT_NE(channel, nullptr) << "channel " << number;
      panes.push_back(channel->GetPane());
      EXPECT_TRUE(pane_check::PaneShowsClip(view, channel->GetPane(), 300)) << "channel " << number;
    }
    EXPECT_NE(panes[0], panes[1]);

    // A channel closes on its own from its tree item.
    HTREEITEM second = tree.GetNextSiblingItem(tree.GetChildItem(nvr));
    DoubleClickItem(main, second, DeviceTreeItemData::kClosed);
    EXPECT_EQ(Image(main, second), kImageClosedChannel);
    EXPECT_EQ(view.FindChannel(2, {"127.0.0.1", recorder_->port()}), nullptr);
    EXPECT_NE(view.FindChannel(1, {"127.0.0.1", recorder_->port()}), nullptr);

    driven = true;
    main.EndDialog(IDOK);
  });
  CCenterApp app(settings_, MakeCenterWindows());
  app.InitInstance();
  app.ExitInstance({});
  EXPECT_TRUE(driven);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// From the main window's close until the program has ended, a new start finds this copy ending
// (and waits for it), not running.
TEST_F(CenterRun, AClosedMainWindowMarksTheCopyEnding) {
  const std::string folder_text = folder().string() + "/";
  const auto another_start = [&] {
    return platform::win::SingleInstanceLock(folder_text, CCenterApp::kInstanceName,
                                             std::chrono::milliseconds(0))
        .state();
  };
  using State = platform::win::SingleInstanceLock::State;
  State while_open = State::kUnavailable;
  DriveMainWindow([&](CCenterDlg& main, CBriefModelDlg&) {
    while_open = another_start();
    main.EndDialog(IDOK);
  });
  // As the program has it: the application object whose main window Center's window is.
  CWinApp app_object("Center");
  CCenterApp app(settings_, MakeCenterWindows());
  app.InitInstance();
  EXPECT_EQ(while_open, State::kHeldByAnother);
  EXPECT_EQ(another_start(), State::kHeldByAnEndingCopy);
  app.ExitInstance({});
  EXPECT_EQ(another_start(), State::kOwned);
  // The main window's end asked the program's loop to quit: a loop takes the request, so that
  // it ends no loop of a later test.
  QTimer quit;
  quit.setSingleShot(true);
  QObject::connect(&quit, &QTimer::timeout, [] { QCoreApplication::exit(0); });
  quit.start(0);
  QCoreApplication::exec();
}

// Told to end (a logout, `kill`) while it records, Center closes as when its window is closed:
// the recording's header holds the time of its last frame.
TEST_F(CenterRun, TheProgramToldToEndClosesItsRecordingWhole) {
  bool driven = false;
  DriveMainWindow([&](CCenterDlg& main, CBriefModelDlg& view) {
    int pane = -1;
    ASSERT_NO_FATAL_FAILURE(PlayGate(main, view, pane));
    pane_check::PaneMenu(view, pane, res::kCmdRecord);
    ASSERT_TRUE(view.ChannelOfPane(pane)->IsRecording());
    // Past the first refresh of the header made while recording.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return run_check::RecordingUnderWay(folder()); },
                                         30000));
    driven = true;
    ::raise(SIGTERM);
    // The signal's wake-up waits on the window thread's loop: one pass of it takes it.
    QCoreApplication::processEvents();
  });
  CCenterApp app(settings_, MakeCenterWindows());
  app.InitInstance();
  app.ExitInstance({});
  ASSERT_TRUE(driven);
  EXPECT_TRUE(test::ModalsLeftOpen().empty()) << "the signal did not end the main window";
  run_check::ExpectOneRecordingClosedWhole(folder());
}

// Relative media folders in the settings take recordings and snapshots alike, below the
// program's media folder (a relative record folder made every recording fail).
TEST_F(CenterRun, RelativeMediaFoldersTakeRecordingsAndSnapshotsAlike) {
  std::ofstream(folder() / "CenterFile.cfg") << "[Model]\nbAutoPlay=0\n[path]\nphoto=shots\nrecord=takes\n";
  bool driven = false;
  DriveMainWindow([&](CCenterDlg& main, CBriefModelDlg& view) {
    int pane = -1;
    ASSERT_NO_FATAL_FAILURE(PlayGate(main, view, pane));
    pane_check::PaneMenu(view, pane, res::kCmdRecord);
    EXPECT_TRUE(view.ChannelOfPane(pane)->IsRecording());
    pane_check::PaneMenu(view, pane, res::kCmdSnapshot);
    pane_check::PaneMenu(view, pane, res::kCmdRecord);
    driven = true;
    main.EndDialog(IDOK);
  });
  CCenterApp app(settings_, MakeCenterWindows());
  app.InitInstance();
  app.ExitInstance({});
  ASSERT_TRUE(driven);
  EXPECT_TRUE(test::MessageBoxes().empty()) << test::MessageBoxes()[0].text;
  EXPECT_EQ(pane_check::FilesIn(folder() / "takes", ".dvf").size(), 1u);
  EXPECT_EQ(pane_check::FilesIn(folder() / "shots", ".bmp").size(), 1u);
}

// Every window of the program is made from its own template: a dialog id shared by two
// templates gives whichever was registered last to both, so a view made after the settings
// dialog had been opened came up without its video area.
TEST(CenterResources, TheOwnSplitViewAndTheDevicePageKeepTheirOwnTemplates) {
  res::RegisterContainerResources();
  res::RegisterDevicePageResources();
  const auto has_control = [](UINT dialog, UINT control) {
    const platform::ui::DialogTemplate* t = platform::ui::FindDialog(dialog);
    return t != nullptr && std::any_of(t->controls.begin(), t->controls.end(),
                                       [&](const auto& c) { return c.id == control; });
  };
  EXPECT_TRUE(has_control(res::kOwnSplitDialog, res::kVideoArea));
  EXPECT_TRUE(has_control(res::kDevicePageDialog, res::kDevTree));
}

// The mode in CenterFile.cfg decides the window at start: the live-view container in simple
// mode, the own split view with the single-device view beside it in central management mode.
TEST_F(CenterRun, TheManagementModeOfTheSettingsFileGivesItsWindowAtStart) {
  for (const int mode : {1, 0}) {
    std::ofstream(folder() / "CenterFile.cfg")
        << "[Model]\nbAutoPlay=0\nmanagemodel=" << mode << "\n";
    AppSettings settings;
    bool driven = false;
    test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog& dialog) {
      auto& main = dynamic_cast<CCenterDlg&>(dialog);
      auto* live = dynamic_cast<ContainerLiveView*>(main.live_view());
      ASSERT_NE(live, nullptr);
      EXPECT_EQ(main.view_mode(), mode == 1 ? 0 : 1) << mode;
      EXPECT_EQ(live->container().role().recorder_own_stream, mode == 1) << mode;
      EXPECT_EQ(live->container().role().network_addresses_only, mode == 1) << mode;
      EXPECT_EQ(main.single_device_view() != nullptr, mode == 1) << mode;
      if (auto* single = dynamic_cast<ContainerLiveView*>(main.single_device_view())) {
        EXPECT_NE(single->single_device(), nullptr);
        EXPECT_FALSE(::IsWindowVisible(single->Window())) << "made hidden";
      }
      // The split view shows; the TV wall waits for its button.
      EXPECT_TRUE(::IsWindowVisible(live->Window())) << mode;
      ASSERT_NE(main.tv_wall(), nullptr);
      EXPECT_FALSE(::IsWindowVisible(main.tv_wall()->Window())) << mode;
      driven = true;
      main.EndDialog(IDOK);
    });
    CCenterApp app(settings, MakeCenterWindows());
    app.InitInstance();
    app.ExitInstance({});
    EXPECT_TRUE(driven) << mode;
  }
}

// Central management mode: devices open in the own split view (a recorder by its own output in
// one pane, a cloud ID not at all); a double-click on the recorder's pane hands it to the
// single-device view with its channels in the tree, and Return brings the own split view back.
TEST_F(CenterRun, ManagementModeHandsARecorderToTheSingleDeviceViewAndBack) {
  std::ofstream(folder() / "CenterFile.cfg")
      << "[Model]\nbAutoPlay=0\nmanagemodel=1\nAssociateDVR=1\n";
  DeviceFileImage image = *LoadDeviceFile(folder() / "DeviceFile.cfg");
  image.groups[0].count = 3;
  image.groups[0].devices[2] = Record("cloud", 6001, proto::kDeviceTypeIpCam);
  proto::SetText(image.groups[0].devices[2].address, "AB12CD34");
  ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  bool driven = false;
  test::DriveModal(IDD_CENTER_DIALOG, [&](CDialog& dialog) {
    auto& main = dynamic_cast<CCenterDlg&>(dialog);
    auto* own = dynamic_cast<ContainerLiveView*>(main.live_view());
    auto* single = dynamic_cast<ContainerLiveView*>(main.single_device_view());
    ASSERT_NE(own, nullptr);
    ASSERT_NE(single, nullptr);
    CBriefModelDlg& split = own->container();
    CSubDisplayDlg& sub = *single->single_device();
    CTreeCtrl& tree = main.tree();
    HTREEITEM yard = Child(tree, nullptr, "yard");
    HTREEITEM gate = Child(tree, yard, "gate");
    HTREEITEM nvr = Child(tree, yard, "nvr");
    HTREEITEM cloud = Child(tree, yard, "cloud");
    ASSERT_NE(cloud, nullptr);

    DoubleClickItem(main, gate, DeviceTreeItemData::kOpen);
    EXPECT_EQ(split.KindOf(0), PaneKind::kCameraSession);
    EXPECT_TRUE(pane_check::PaneShowsClip(split, 0, 100)) << "camera pane";

    // The recorder plays its own output (camera 255) in a pane; its channels stay off the tree.
    DoubleClickItem(main, nvr, DeviceTreeItemData::kOpen);
    EXPECT_EQ(main.ItemData(nvr)->pane, 1);
    EXPECT_EQ(tree.GetChildItem(nvr), nullptr);
    EXPECT_TRUE(pane_check::PaneShowsClip(split, 1, 300)) << "recorder pane";
    const auto requests = recorder_->stream_port()->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().camera, 255);

    // A cloud ID is not opened in this mode.
    DoubleClickItem(main, cloud, DeviceTreeItemData::kClosed);
    EXPECT_EQ(split.KindOf(2), PaneKind::kEmpty);

    // The recorder's pane, double-clicked: the single-device view shows its two channels.
    clock_.Advance(2001);
    const auto r = split.Renderer()->PaneRect(1);
    test::DoubleClick(split.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    test::ProcessEventsUntilIdle();
    ASSERT_EQ(main.view_mode(), 2);
    EXPECT_FALSE(split.IsWindowVisible());
    EXPECT_TRUE(sub.IsWindowVisible());
    std::vector<std::string> names;
    for (HTREEITEM c = tree.GetChildItem(nvr); c; c = tree.GetNextSiblingItem(c)) {
      names.push_back(tree.GetItemText(c));
    }
    EXPECT_EQ(names, (std::vector<std::string>{sim::SimChannelName(0), sim::SimChannelName(1)}));
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return sub.ChannelOfPane(0) && sub.ChannelOfPane(1); }, 15000));
    EXPECT_TRUE(pane_check::PaneShowsClip(sub, 0, 300));
    EXPECT_TRUE(pane_check::PaneShowsClip(sub, 1, 300));

    // In this view the tree's channel items close and open its channels.
    HTREEITEM second = tree.GetNextSiblingItem(tree.GetChildItem(nvr));
    DoubleClickItem(main, second, DeviceTreeItemData::kClosed);
    EXPECT_EQ(sub.ChannelOfPane(1), nullptr);
    DoubleClickItem(main, second, DeviceTreeItemData::kOpen);
    EXPECT_NE(sub.FindChannel(2, {"127.0.0.1", recorder_->port()}), nullptr);

    // A channel lost in this view shows so in its tree item, and comes back by itself.
    recorder_->stream_port()->CloseConnections(sim::Ending::kFin);
    HTREEITEM first = tree.GetChildItem(nvr);
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
          clock_.Advance(500);
          return Image(main, first) == kImageLostChannel;
        },
        10000));
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
          clock_.Advance(500);
          return Image(main, first) == kImageOpenChannel;
        },
        15000));
    EXPECT_TRUE(pane_check::PaneShowsClip(sub, 0, 300)) << "back after the loss";

    // Return: the own split view again, the recorder's pane playing, its channels off the tree.
    sub.OnReturn();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return main.view_mode() == 0; }, 15000));
    EXPECT_EQ(tree.GetChildItem(nvr), nullptr);
    EXPECT_TRUE(split.IsWindowVisible());
    EXPECT_FALSE(sub.IsWindowVisible());
    EXPECT_TRUE(pane_check::PaneShowsClip(split, 1, 300)) << "recorder pane after the return";
    EXPECT_TRUE(pane_check::PaneShowsClip(split, 0, 100)) << "camera pane after the return";

    // The recorder's item deleted while the single-device view shows it: the view goes back
    // first, and the recorder is then closed in the own split view.
    clock_.Advance(2001);
    test::DoubleClick(split.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    test::ProcessEventsUntilIdle();
    ASSERT_EQ(main.view_mode(), 2);
    main.DeleteDeviceNode("yard", "nvr");
    EXPECT_EQ(Child(tree, yard, "nvr"), nullptr);
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] {
          return main.view_mode() == 0 && main.OpeningThreads() == 0 &&
                 split.KindOf(1) == PaneKind::kEmpty;
        },
        15000));
    EXPECT_EQ(split.FindDevice("127.0.0.1", recorder_->port()), nullptr);
    EXPECT_EQ(split.KindOf(0), PaneKind::kCameraSession) << "the camera plays on";

    driven = true;
    main.EndDialog(IDOK);
  });
  CCenterApp app(settings_, MakeCenterWindows());
  app.InitInstance();
  app.ExitInstance({});
  EXPECT_TRUE(driven);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// Center on the real clock, with a camera that plays and a device that accepts the connection
// and never answers: what the window shows, and how soon it answers, while devices misbehave.
class CenterLive : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    test::SetScreenSize(1280, 1024);
    camera_ = pane_check::StartStreamingDevice(1, 100, "secret");
    silent_.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(silent_.fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(silent_.fd, 4), 0);  // the kernel accepts; nobody ever answers
    ASSERT_EQ(::getsockname(silent_.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::ofstream(folder() / "CenterFile.cfg") << "[Model]\nbAutoPlay=0\n";
    DeviceFileImage image;
    image.group_count = 1;
    proto::SetText(image.groups[0].name, "yard");
    image.groups[0].count = 2;
    image.groups[0].devices[0] = Record("gate", camera_->port(), proto::kDeviceTypeIpCam);
    image.groups[0].devices[1] = Record("mute", ntohs(address.sin_port), proto::kDeviceTypeIpCam);
    ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  }
  void TearDown() override {
    test::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  // How long a login waits for a device's answer.
  static constexpr std::chrono::milliseconds kLoginWait{3000};

  // Runs Center with `driver` inside its main window; logins wait at most kLoginWait.
  void Run(const std::function<void(CCenterDlg&, CBriefModelDlg&)>& driver) {
    run_check::RunCenter(settings_, ticks_, kLoginWait, driver);
  }

  static HTREEITEM Item(CCenterDlg& main, const std::string& name) {
    CTreeCtrl& tree = main.tree();
    for (HTREEITEM d = tree.GetChildItem(tree.GetRootItem()); d; d = tree.GetNextSiblingItem(d)) {
      if (tree.GetItemText(d) == name) return d;
    }
    return nullptr;
  }

  struct Listener {
    int fd = -1;
    ~Listener() {
      if (fd >= 0) ::close(fd);
    }
  };

  test::UiTestScope ui_;
  AppSettings settings_;
  platform::win::VirtualTickClock ticks_{1000};
  std::unique_ptr<sim::SimDevice> camera_;
  Listener silent_;
};

// Counts the window thread's timer ticks and the longest gap between two.
class TimerProbe : public CWnd {
 public:
  std::uint64_t longest_gap = 0;
  int ticks = 0;

 protected:
  void OnTimer(UINT_PTR) override {
    const std::uint64_t now = platform::ui::NowMs();
    if (ticks++ > 0) longest_gap = std::max(longest_gap, now - last_);
    last_ = now;
  }

 private:
  std::uint64_t last_ = 0;
};

TEST_F(CenterLive, ADeviceThatNeverAnswersDoesNotHoldTheWindow) {
  Run([&](CCenterDlg& main, CBriefModelDlg& view) {
    HTREEITEM gate = Item(main, "gate");
    HTREEITEM mute = Item(main, "mute");
    main.ToggleTreeItem(gate, false);
    ASSERT_TRUE(Reaches(main, gate, DeviceTreeItemData::kOpen, 10000));
    const int pane = main.ItemData(gate)->pane;
    ASSERT_TRUE(pane_check::PaneShowsClip(view, pane, 100));

    TimerProbe probe;
    ASSERT_TRUE(probe.CreateEx(0, "probe", WS_OVERLAPPED, CRect(0, 0, 10, 10), nullptr, 0));
    probe.SetTimer(1, 20);
    main.ToggleTreeItem(mute, false);
    EXPECT_EQ(Image(main, mute), kImageOpening);
    // While its login waits for an answer that never comes the window keeps its timers, and the
    // camera keeps presenting pictures that the window shows.
    auto* picture = dynamic_cast<platform::gfx::ImagePresentTarget*>(view.VideoArea().Target());
    ASSERT_NE(picture, nullptr);
    const auto presents = picture->PresentCount();
    const auto repaints = view.VideoArea().PictureRepaints();
    // The clip loops every second and the login waits whole seconds, so the numbers shown are
    // sampled along the wait rather than compared at its two ends.
    std::set<int> shown;
    std::uint64_t next_sample = 0;
    test::ProcessEventsUntil(
        [&] {
          const std::uint64_t now = platform::ui::NowMs();
          if (now >= next_sample) {
            next_sample = now + 100;
            if (const auto n = pane_check::ShownFrameNumber(view, pane)) shown.insert(*n);
          }
          return main.ItemData(mute)->state != DeviceTreeItemData::kOpening;
        },
        10000);
    // The timer kept ticking through the wait.
    EXPECT_GT(probe.ticks, 2);
    // A login holds its thread for its whole wait: a window thread that waited for the device
    // shows one gap that long. A slow or busy machine delays a 20 ms tick by far less.
    EXPECT_LT(probe.longest_gap, static_cast<std::uint64_t>(kLoginWait.count()))
        << "the window thread waited for the device";
    // Over the login's whole wait: a window or play thread held by the login would show at
    // most one more picture. How many more depends on the machine's speed and load (75 pictures
    // at 25 a second, far fewer under a sanitizer on a busy machine), so no count is demanded.
    EXPECT_GT(picture->PresentCount(), presents + 2) << "the camera stopped drawing";
    EXPECT_GT(view.VideoArea().PictureRepaints(), repaints + 2) << "the window stopped showing it";
    EXPECT_GT(shown.size(), 2u) << "the pane did not move on";
    EXPECT_EQ(main.ItemData(mute)->state, DeviceTreeItemData::kClosed);
    EXPECT_EQ(Image(main, mute), kImageOfflineDevice);
    probe.DestroyWindow();
  });
}

// Closed right after the start, while a device that reads its login and never answers is
// still logging in: the exit button's quit command and its confirmation close the window and
// end Center at once, whatever the login's own wait.
TEST_F(CenterLive, ClosingDuringALoginWithoutAnswerWaitsForNoDevice) {
  constexpr std::chrono::seconds kLoginWithoutAnswer{60};
  const auto device = run_check::DeviceNeverAnsweringItsLogin();
  sim::SimDevice& silent = *device;
  DeviceFileImage image;
  image.group_count = 1;
  proto::SetText(image.groups[0].name, "yard");
  image.groups[0].count = 2;
  image.groups[0].devices[0] = Record("gate", camera_->port(), proto::kDeviceTypeIpCam);
  image.groups[0].devices[1] = Record("mute", silent.port(), proto::kDeviceTypeIpCam);
  ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  std::ofstream(folder() / "CenterFile.cfg") << "[Model]\nbAutoPlay=1\n";
  std::chrono::steady_clock::time_point closed;
  run_check::RunCenter(
      settings_, ticks_, kLoginWithoutAnswer, [&](CCenterDlg& main, CBriefModelDlg&) {
        // The start opens both devices; the silent one has its login request.
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return !silent.Received().empty(); }));
        EXPECT_EQ(main.ItemData(Item(main, "mute"))->state, DeviceTreeItemData::kOpening);
        test::ChoosePopupItem(kCmdQuit);
        test::AnswerMessageBox(IDOK);
        closed = std::chrono::steady_clock::now();
        test::Click(main.GetDlgItem(static_cast<int>(kExitButtonId))->m_hWnd, 4, 4);
        test::ProcessEventsUntilIdle();
      });
  // Far below the login's wait, which the closing would sit out.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  ASSERT_FALSE(test::MessageBoxes().empty());
  EXPECT_EQ(test::MessageBoxes().back().text, "确定要退出程序？");
}

TEST_F(CenterLive, ADeviceKilledMidStreamShowsOfflineAndComesBackWhenItRestarts) {
  Run([&](CCenterDlg& main, CBriefModelDlg& view) {
    HTREEITEM gate = Item(main, "gate");
    main.ToggleTreeItem(gate, false);
    ASSERT_TRUE(Reaches(main, gate, DeviceTreeItemData::kOpen, 10000));
    const int pane = main.ItemData(gate)->pane;
    ASSERT_TRUE(pane_check::PaneShowsClip(view, pane, 100));

    const std::uint16_t port = camera_->port();
    camera_.reset();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Image(main, gate) == kImageOfflineDevice; }));
    EXPECT_EQ(main.ItemData(gate)->state, DeviceTreeItemData::kOpen) << "it comes back by itself";
    EXPECT_EQ(view.Renderer()->PaneTitle(pane), std::optional<std::string>("连接中断"));
    EXPECT_EQ(pane_check::ShownFrameNumber(view, pane), std::nullopt);
    EXPECT_EQ(view.KindOf(pane), PaneKind::kCameraSession);

    camera_ = pane_check::StartStreamingDevice(1, 300, "secret", port);
    ticks_.Advance(4000);
    EXPECT_TRUE(pane_check::PaneShowsClip(view, pane, 300));
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return Image(main, gate) == kImageOpenDevice; }));
  });
}

// A recorder with a long cloud ID, in a second group, reached through the real P2P library and
// its simulated peers.
class CenterRunP2P : public CenterRun {
 protected:
  void SetUp() override {
    CenterRun::SetUp();
    rig_ = std::make_unique<p2p_rig::P2PCloudRig>(folder(), settings_);
    ASSERT_TRUE(rig_->valid());
    sim::AppServerOptions login;
    login.count_a = 1;
    login.count_b = 2;
    login.online_mask = 0x1;  // the second channel is offline
    rig_->StartCamera(login);
    // The program reads its settings afresh: its LAN lookup stays on loopback too.
    std::ofstream(folder() / "CenterFile.cfg", std::ios::app)
        << "[endpoint]\nlookupgroup=127.0.0.1\nlookupport=9\n";
    const auto image = LoadDeviceFile(folder() / "DeviceFile.cfg");
    ASSERT_NE(image, nullptr);
    image->group_count = 2;
    proto::SetText(image->groups[1].name, "remote");
    image->groups[1].count = 1;
    image->groups[1].devices[0] = Record("far", 6001, proto::kDeviceTypeDvr);
    proto::SetText(image->groups[1].devices[0].address, p2p_rig::kLongId);
    ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", *image));
  }
  void TearDown() override {
    CenterRun::TearDown();
    rig_.reset();
  }

  std::unique_ptr<p2p_rig::P2PCloudRig> rig_;
};

TEST_F(CenterRunP2P, LongIdRecorderListsItsChannelsOnceItsLoginArrivesAndTheyPlay) {
  bool driven = false;
  DriveMainWindow([&](CCenterDlg& main, CBriefModelDlg& view) {
    CTreeCtrl& tree = main.tree();
    HTREEITEM remote = Child(tree, nullptr, "remote");
    HTREEITEM far = Child(tree, remote, "far");
    ASSERT_NE(far, nullptr);
    tree.Expand(remote, TVE_EXPAND);  // only the first group starts expanded

    // The opening ends before the table comes; the channels follow with the login.
    DoubleClickItem(main, far, DeviceTreeItemData::kOpen);
    EXPECT_EQ(Image(main, far), kImageOpenDevice);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return tree.GetChildItem(far) != nullptr; }, 10000))
        << "the login's channel table never reached the tree";
    test::ProcessEventsUntilIdle();
    std::vector<std::string> names;
    for (HTREEITEM c = tree.GetChildItem(far); c; c = tree.GetNextSiblingItem(c)) {
      names.push_back(tree.GetItemText(c));
      EXPECT_EQ(Image(main, c), kImageClosedChannel) << names.back();
      EXPECT_EQ(main.ItemData(c)->kind, DeviceTreeItemData::kChannel);
    }
    EXPECT_EQ(names, std::vector<std::string>{"cam1"}) << "only the online channel is listed";

    // Its channel opens from the tree and plays.
    HTREEITEM channel = tree.GetChildItem(far);
    DoubleClickItem(main, channel, DeviceTreeItemData::kOpen);
    EXPECT_EQ(Image(main, channel), kImageOpenChannel);
    const int pane = main.ItemData(channel)->pane;
    EXPECT_TRUE(pane_check::PaneShowsClip(view, pane, 500));

    driven = true;
    main.EndDialog(IDOK);
  });
  CCenterApp app(settings_, MakeCenterWindows());
  app.InitInstance();
  app.ExitInstance({});
  EXPECT_TRUE(driven);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

}  // namespace
}  // namespace center
