// Center with its own windows against simulated devices on loopback, driven as the user does:
// what the device tree and the panes show while devices open at start, are edited in the
// device page while they play, and go away and come back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "center/container_live_view.h"
#include "center/mainwin/center_dlg.h"
#include "center/mainwin/center_resources.h"
#include "center/settings/config_dlg.h"
#include "center/settings/device_manage_dlg.h"
#include "center/settings/device_page_resources.h"
#include "center/sub_display_dlg.h"
#include "center/tests/center_run_check.h"
#include "center/tests/live_view_check.h"
#include "engine/protocol/commands.h"
#include "engine/render/video_render.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/timers.h"
#include "platform/win/tick_count.h"
#include "testing/harness/program_folder_fixture.h"
#include "testing/sim/device/sim_device.h"

namespace center {
namespace {

namespace test = platform::ui::test;
namespace proto = engine::protocol;

constexpr std::uint8_t kPtzCommand = 111;
// How long a device that does not answer holds a connect or a login here, and how soon Center
// has closed all the same.
constexpr std::chrono::seconds kNoAnswerWait{60};
constexpr std::chrono::seconds kClosingBound{5};

using run_check::Image;
using run_check::Reaches;
using run_check::Record;

// A port that accepts connections (the kernel does) and never answers.
struct SilentPort {
  int fd = -1;
  std::uint16_t port = 0;
  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd); }
};

class TreeSessions : public testing_support::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    test::SetScreenSize(1280, 1024);
    camera_ = pane_check::StartStreamingDevice(1, 100, "secret");
    ASSERT_NE(silent_.port, 0);
  }
  void TearDown() override {
    test::SetScreenSize(0, 0);
    ProgramFolderTest::TearDown();
  }

  // The device file: group "yard" with `devices`, group "hall" empty.
  void WriteDevices(const std::vector<proto::DeviceRecord>& devices) {
    DeviceFileImage image;
    image.group_count = 2;
    proto::SetText(image.groups[0].name, "yard");
    image.groups[0].count = static_cast<std::int32_t>(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) image.groups[0].devices[i] = devices[i];
    proto::SetText(image.groups[1].name, "hall");
    ASSERT_TRUE(SaveDeviceFile(folder() / "DeviceFile.cfg", image));
  }

  // Runs Center with `driver` inside its main window; a login waits at most `login_wait`, a
  // connect at most `connect_wait`.
  void Run(const std::string& config,
           const std::function<void(CCenterDlg&, CBriefModelDlg&)>& driver,
           std::chrono::milliseconds login_wait = std::chrono::milliseconds(3000),
           std::chrono::milliseconds connect_wait = std::chrono::milliseconds(2000)) {
    // The device page these tests open would probe the LAN once it has been shown a while.
    std::ofstream(folder() / "CenterFile.cfg") << config << "[trans]\nSupportprivate=0\n";
    run_check::RunCenter(settings_, ticks_, login_wait, driver, connect_wait);
  }

  // Runs Center with the camera "gate" alone in group "yard", opened from the tree and playing
  // in its pane, then `driver` with its item and that pane.
  void RunWithGatePlaying(
      const std::function<void(CCenterDlg&, CBriefModelDlg&, HTREEITEM, int)>& driver,
      std::chrono::milliseconds login_wait = std::chrono::milliseconds(3000),
      std::chrono::milliseconds connect_wait = std::chrono::milliseconds(2000)) {
    WriteDevices({Record("gate", camera_->port(), proto::kDeviceTypeIpCam)});
    Run(
        "[Model]\nbAutoPlay=0\n",
        [&](CCenterDlg& main, CBriefModelDlg& view) {
          HTREEITEM gate = Item(main.tree(), "yard", "gate");
          DoubleClickItem(main, gate);
          ASSERT_TRUE(Reaches(main, [&] { return gate; }, DeviceTreeItemData::kOpen));
          const int pane = main.ItemData(gate)->pane;
          ASSERT_TRUE(pane_check::PaneShowsClip(view, pane, 100));
          driver(main, view, gate, pane);
        },
        login_wait, connect_wait);
  }

  // `pairs` presses and releases of a PTZ button, on the pane selected by a click in it first.
  static void PressPtz(CCenterDlg& main, CBriefModelDlg& view, int pane, int pairs = 1) {
    const auto r = view.Renderer()->PaneRect(pane);
    test::Click(view.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    CWnd* up = main.GetDlgItem(kPtzUpId);
    ASSERT_NE(up, nullptr);
    for (int pair = 0; pair < pairs; ++pair) {
      test::MouseDown(up->m_hWnd, 4, 4);
      test::MouseUp(up->m_hWnd, 4, 4);
    }
  }
  // The actions of the PTZ commands the device got, in order.
  static std::vector<int> PtzActions(const sim::SimDevice& device) {
    std::vector<int> actions;
    for (const auto& message : device.Received()) {
      if (message.size() >= 10 && message[0] == kPtzCommand) {
        actions.push_back(message[6] | message[7] << 8 | message[8] << 16 | message[9] << 24);
      }
    }
    return actions;
  }
  static std::size_t Logins(const sim::SimDevice& device) {
    std::size_t logins = 0;
    for (const auto& message : device.Received()) logins += message.at(0) == 0 ? 1 : 0;
    return logins;
  }

  // The camera goes off while its picture still shows: its command port, taken over, accepts no
  // connection any more. The stand-in on that port.
  std::unique_ptr<sim::SimDevice> TakeCameraOff() {
    sim::SimDeviceOptions options;
    options.port = camera_->port();
    camera_->Stop();
    options.never_accept = true;
    return std::make_unique<sim::SimDevice>(options);
  }

  // The camera drops its command connection and holds its replies; a press on the up button,
  // with the pane selected by a click in it, opens the connection again, `meanwhile` runs while
  // that login waits, and then the release is made. The release follows its own press.
  void ExpectTheReleaseToFollowItsPress(CCenterDlg& main, CBriefModelDlg& view, int pane,
                                        const std::function<void()>& meanwhile) {
    const std::size_t logins = Logins(*camera_);
    camera_->HoldReplies(0);
    camera_->DropConnections();
    const auto r = view.Renderer()->PaneRect(pane);
    test::Click(view.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    CWnd* up = main.GetDlgItem(kPtzUpId);
    test::MouseDown(up->m_hWnd, 4, 4);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Logins(*camera_) > logins; }))
        << "the press did not open the command connection again";
    meanwhile();
    if (HasFatalFailure()) return;
    test::MouseUp(up->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
    camera_->ReleaseReplies();
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return PtzActions(*camera_).size() >= 2; }));
    EXPECT_EQ(PtzActions(*camera_), (std::vector<int>{0, kPtzStop}));
    EXPECT_EQ(view.PaneNotice(pane), "");
  }

  static HTREEITEM Item(CTreeCtrl& tree, const std::string& group, const std::string& name) {
    for (HTREEITEM g = tree.GetRootItem(); g; g = tree.GetNextSiblingItem(g)) {
      if (tree.GetItemText(g) != group) continue;
      if (name.empty()) return g;
      for (HTREEITEM d = tree.GetChildItem(g); d; d = tree.GetNextSiblingItem(d)) {
        if (tree.GetItemText(d) == name) return d;
      }
    }
    return nullptr;
  }
  // A double-click on the item's label, a second and a bit after the last one.
  static void DoubleClickItem(CCenterDlg& main, HTREEITEM item) {
    const std::uint64_t until = platform::ui::NowMs() + 1100;
    test::ProcessEventsUntil([&] { return platform::ui::NowMs() >= until; }, 2000);
    CRect label;
    main.tree().GetItemRect(item, &label, TRUE);
    test::DoubleClick(main.tree().m_hWnd, label.left + 2, label.top + 2);
  }

  // The settings button shows the settings dialog at its device page.
  static CDeviceManageDlg& DevicePage(CCenterDlg& main) {
    Press(main, kSettingsButtonId);
    auto* config = dynamic_cast<CConfigDlg*>(main.settings_dialog());
    EXPECT_NE(config, nullptr);
    return config->device_page();
  }
  static void Press(CWnd& window, UINT id) {
    test::Click(window.GetDlgItem(static_cast<int>(id))->m_hWnd, 4, 4);
    test::ProcessEventsUntilIdle();
  }
  static void ClickPageItem(CDeviceManageDlg& page, const std::string& group,
                            const std::string& name) {
    HTREEITEM item = Item(page.tree(), group, name);
    ASSERT_NE(item, nullptr) << name;
    RECT r{};
    ASSERT_TRUE(page.tree().GetItemRect(item, &r, TRUE));
    test::Click(page.tree().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    test::ProcessEventsUntilIdle();
  }

  test::UiTestScope ui_;
  AppSettings settings_;
  platform::win::VirtualTickClock ticks_{1000};
  std::unique_ptr<sim::SimDevice> camera_;
  SilentPort silent_;
};

// Start-up with automatic play opens the devices side by side: a device that never answers,
// listed first, keeps its pane but holds up none of the others.
TEST_F(TreeSessions, ADeviceThatNeverAnswersHoldsUpNoneAtStart) {
  WriteDevices({Record("mute", silent_.port, proto::kDeviceTypeIpCam),
                Record("gate", camera_->port(), proto::kDeviceTypeIpCam)});
  // The silent device's login waits far longer than the camera may take.
  Run("[Model]\nbAutoPlay=1\n", [&](CCenterDlg& main, CBriefModelDlg& view) {
    const std::uint64_t start = platform::ui::NowMs();
    CTreeCtrl& tree = main.tree();
    HTREEITEM gate = Item(tree, "yard", "gate");
    HTREEITEM mute = Item(tree, "yard", "mute");
    ASSERT_TRUE(Reaches(main, [&] { return gate; }, DeviceTreeItemData::kOpen, 3000))
        << "the camera waited for the silent device";
    // Panes in tree order: the silent device keeps the first one while it waits.
    EXPECT_EQ(main.ItemData(gate)->pane, 1);
    EXPECT_EQ(main.ItemData(mute)->state, DeviceTreeItemData::kOpening);
    EXPECT_EQ(view.KindOf(0), PaneKind::kReserved);
    const int left = 3000 - static_cast<int>(platform::ui::NowMs() - start);
    EXPECT_TRUE(pane_check::PaneShowsClip(view, 1, 100, std::max(left, 1)))
        << "no picture within 3 s of start";
    // Once its login gives up, the silent device shows offline and its pane is free.
    ASSERT_TRUE(Reaches(main, [&] { return mute; }, DeviceTreeItemData::kClosed, 15000));
    EXPECT_EQ(Image(main, mute), kImageOfflineDevice);
    EXPECT_EQ(view.KindOf(0), PaneKind::kEmpty);
  }, std::chrono::milliseconds(8000));
}

// A device moved to another group while it opens ends as its opening does.
TEST_F(TreeSessions, ADeviceMovedWhileItOpensEndsAsItsOpeningDoes) {
  WriteDevices({Record("mute", silent_.port, proto::kDeviceTypeIpCam),
                Record("gate", camera_->port(), proto::kDeviceTypeIpCam)});
  Run("[Model]\nbAutoPlay=0\n", [&](CCenterDlg& main, CBriefModelDlg&) {
    CTreeCtrl& tree = main.tree();
    DoubleClickItem(main, Item(tree, "yard", "mute"));
    ASSERT_EQ(main.ItemData(Item(tree, "yard", "mute"))->state, DeviceTreeItemData::kOpening);
    // Dragged into the other group in the device page while its login waits.
    CDeviceManageDlg& page = DevicePage(main);
    HTREEITEM from = Item(page.tree(), "yard", "mute");
    HTREEITEM to = Item(page.tree(), "hall", "");
    RECT a{}, b{};
    ASSERT_TRUE(page.tree().GetItemRect(from, &a, TRUE));
    test::MouseDown(page.tree().m_hWnd, a.left + 2, a.top + 2);
    test::MouseMove(page.tree().m_hWnd, a.left + 12, a.top + 4, MK_LBUTTON);
    ASSERT_TRUE(page.tree().GetItemRect(to, &b, TRUE));
    test::MouseMove(page.tree().m_hWnd, b.left + 2, b.top + 2, MK_LBUTTON);
    // The groups fold while a device is dragged: the target is found where it is now.
    ASSERT_TRUE(page.tree().GetItemRect(to, &b, TRUE));
    test::MouseUp(page.tree().m_hWnd, b.left + 2, b.top + 2);
    test::ProcessEventsUntilIdle();
    auto moved = [&] { return Item(tree, "hall", "mute"); };
    ASSERT_NE(moved(), nullptr);
    EXPECT_EQ(Image(main, moved()), kImageOpening);
    ASSERT_TRUE(Reaches(main, moved, DeviceTreeItemData::kClosed))
        << "the moved device stayed at opening";
    EXPECT_EQ(Image(main, moved()), kImageOfflineDevice);
  });
}

// A device deleted in the device page while the TV wall is shown stops its streams.
TEST_F(TreeSessions, ADeviceDeletedUnderTheTvWallIsClosed) {
  RunWithGatePlaying([&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM, int pane) {
    Press(main, kTvWallButtonId);
    ASSERT_EQ(main.view_mode(), 3);
    CDeviceManageDlg& page = DevicePage(main);
    ClickPageItem(page, "yard", "gate");
    Press(page, res::kDevDelete);
    EXPECT_EQ(Item(main.tree(), "yard", "gate"), nullptr);
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      return view.FindDevice("127.0.0.1", camera_->port()) == nullptr &&
             view.KindOf(pane) == PaneKind::kEmpty;
    })) << "the deleted camera kept playing behind the wall";
  });
}

// A port changed in the device page while the device plays: it is closed on the old port and
// plays from the new one; a second camera answers there.
TEST_F(TreeSessions, APortChangedWhileOpenReopensOnTheNewPort) {
  auto moved = pane_check::StartStreamingDevice(1, 300, "secret");
  RunWithGatePlaying([&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM gate, int) {
    CDeviceManageDlg& page = DevicePage(main);
    ClickPageItem(page, "yard", "gate");
    ASSERT_EQ(page.GetDlgItemText(res::kDevAddOrModify), "修改");
    page.SetDlgItemText(res::kDevPort, std::to_string(moved->port()));
    Press(page, res::kDevAddOrModify);
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
      return view.FindDevice("127.0.0.1", camera_->port()) == nullptr &&
             view.FindDevice("127.0.0.1", moved->port()) != nullptr;
    }, 10000)) << "the device still plays from its old port";
    ASSERT_TRUE(Reaches(main, [&] { return gate; }, DeviceTreeItemData::kOpen));
    EXPECT_EQ(Image(main, gate), kImageOpenDevice);
    EXPECT_TRUE(pane_check::PaneShowsClip(view, main.ItemData(gate)->pane, 300));
    // A double-click closes it for good, from the port it plays from.
    DoubleClickItem(main, gate);
    ASSERT_TRUE(Reaches(main, [&] { return gate; }, DeviceTreeItemData::kClosed));
    EXPECT_EQ(view.FindDevice("127.0.0.1", moved->port()), nullptr);
  });
}

// A camera renamed while it plays, then restarted: its item shows it offline under the new
// name, its pictures come back, and so do its commands (PTZ reaches the restarted camera).
// Commands to a camera that is gone say so in its pane.
TEST_F(TreeSessions, ARenamedCameraThatRestartsGetsItsIconsAndCommandsBack) {
  RunWithGatePlaying([&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM gate, int pane) {
    CDeviceManageDlg& page = DevicePage(main);
    ClickPageItem(page, "yard", "gate");
    page.SetDlgItemText(res::kDevName, "porch");
    Press(page, res::kDevAddOrModify);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return main.tree().GetItemText(gate) == "porch"; }));

    const std::uint16_t port = camera_->port();
    camera_.reset();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Image(main, gate) == kImageOfflineDevice; }))
        << "the renamed camera's loss did not reach its item";

    // With the camera gone a command cannot be sent, and its pane says so.
    PressPtz(main, view, pane);
    EXPECT_TRUE(test::ProcessEventsUntil(
        [&] { return view.PaneNotice(pane) == CBriefModelDlg::kCommandFailedText; }, 15000));

    camera_ = pane_check::StartStreamingDevice(1, 300, "secret", port);
    // Time goes on until the stream is back, whatever retry delay its failures have left.
    EXPECT_TRUE(test::ProcessEventsUntil(
        [&] {
          ticks_.Advance(500);
          const auto shown = pane_check::ShownFrameNumber(view, pane);
          return shown && *shown >= 300 && *shown < 300 + pane_check::kClipLength;
        },
        15000));
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return Image(main, gate) == kImageOpenDevice; }));

    // PTZ reaches the camera that came back.
    PressPtz(main, view, pane);
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      for (const auto& message : camera_->Received()) {
        if (!message.empty() && message[0] == kPtzCommand) return true;
      }
      return false;
    })) << "the restarted camera got no PTZ command";
  });
}

// PTZ on a camera gone off while its picture still shows (its command port takes no connection
// any more): one press opens the command connection again, which waits for its connect; the
// presses meanwhile say at once in the pane that they were not sent; and closing Center waits
// for none of them.
TEST_F(TreeSessions, PtzPressesOnACameraThatAcceptsNothingHoldUpNothing) {
  std::unique_ptr<sim::SimDevice> off;
  std::chrono::steady_clock::time_point closed;
  RunWithGatePlaying(
      [&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM, int pane) {
        const std::uint16_t port = camera_->port();
        off = TakeCameraOff();
        ASSERT_TRUE(off->listening());
        PressPtz(main, view, pane);
        const auto session = view.FindDevice("127.0.0.1", port);
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return session->IsReopening(); }));
        PressPtz(main, view, pane, 2);
        EXPECT_TRUE(test::ProcessEventsUntil(
            [&] { return view.PaneNotice(pane) == CBriefModelDlg::kCommandFailedText; }))
            << "the presses waited for the connect";
        closed = std::chrono::steady_clock::now();
      },
      std::chrono::milliseconds(3000), kNoAnswerWait);
  // Far below the connect's wait, which would hold the closing once per press.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, kClosingBound);
}

// A camera gone off with a PTZ press and its release queued (the press waits for the connect of
// the command connection): closing the device drops them, and closing Center afterwards waits
// for none of them.
TEST_F(TreeSessions, ADeviceClosedWithPtzQueuedHoldsUpNoClosing) {
  std::unique_ptr<sim::SimDevice> off;
  std::chrono::steady_clock::time_point closed;
  RunWithGatePlaying(
      [&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM gate, int pane) {
        const std::uint16_t port = camera_->port();
        off = TakeCameraOff();
        ASSERT_TRUE(off->listening());
        const auto session = view.FindDevice("127.0.0.1", port);
        ASSERT_NE(session, nullptr);
        PressPtz(main, view, pane);
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return session->IsReopening(); }));
        DoubleClickItem(main, gate);
        ASSERT_TRUE(Reaches(main, [&] { return gate; }, DeviceTreeItemData::kClosed));
        EXPECT_EQ(view.FindDevice("127.0.0.1", port), nullptr);
        closed = std::chrono::steady_clock::now();
      },
      std::chrono::milliseconds(3000), kNoAnswerWait);
  // Far below the connect's wait, which each queued command would hold the closing for.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, kClosingBound);
}

// Quick clicks on a PTZ button reach the camera as they were made: each move, then its stop.
TEST_F(TreeSessions, QuickPtzClicksReachTheCameraInOrder) {
  constexpr int kPairs = 30;
  RunWithGatePlaying([&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM, int pane) {
    PressPtz(main, view, pane, kPairs);
    ASSERT_TRUE(test::ProcessEventsUntil(
        [&] { return PtzActions(*camera_).size() >= 2 * kPairs; }));
    std::vector<int> expected;
    for (int pair = 0; pair < kPairs; ++pair) expected.insert(expected.end(), {0, kPtzStop});
    EXPECT_EQ(PtzActions(*camera_), expected);
  });
}

// A camera that restarts drops the command connection; the press after it opens a new one, and
// the release made while that login waits still stops the move, after it.
TEST_F(TreeSessions, APtzReleaseWhileTheConnectionReopensFollowsItsMove) {
  RunWithGatePlaying([&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM, int pane) {
    ExpectTheReleaseToFollowItsPress(main, view, pane, [] {});
  });
}

// A camera restarts: its command connection and its stream drop. The press after it opens the
// command connection again; while that login waits, the stream comes back, whose reconnection
// queues a command of its own (refused: the connection is being opened), and then the release
// is made. The release follows its own press, whatever command came between them.
TEST_F(TreeSessions, APtzReleaseFollowsItsMovePastTheReconnectionsCommand) {
  RunWithGatePlaying([&](CCenterDlg& main, CBriefModelDlg& view, HTREEITEM gate, int pane) {
    camera_->stream_port()->CloseConnections(sim::Ending::kReset);
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Image(main, gate) == kImageOfflineDevice; }))
        << "the stream's loss did not reach the item";
    ExpectTheReleaseToFollowItsPress(main, view, pane, [&] {
      // The stream is back once its retry delay has passed; the item shows it after the
      // reconnection has queued its command.
      ASSERT_TRUE(test::ProcessEventsUntil(
          [&] {
            ticks_.Advance(500);
            return Image(main, gate) == kImageOpenDevice;
          },
          15000))
          << "the stream did not come back";
    });
  });
}

// A camera and two recorders on 127.0.0.1, told apart by their ports: the channel items of the
// recorder whose streams do not open show closed, though the other recorder plays channels of
// the same numbers, and the camera's icon stays as it was.
TEST_F(TreeSessions, DevicesSharingAnAddressKeepTheirOwnIcons) {
  auto nvr = pane_check::StartStreamingDevice(2, 300, "secret");
  sim::SimDeviceOptions options;
  options.password = "secret";
  options.channels = 2;
  sim::SimDevice dvr(options);  // no stream port: its channels do not open
  WriteDevices({Record("gate", camera_->port(), proto::kDeviceTypeIpCam),
                Record("nvr", nvr->port(), proto::kDeviceTypeNvr),
                Record("dvr", dvr.port(), proto::kDeviceTypeDvr)});
  Run("[Model]\nbAutoPlay=0\n", [&](CCenterDlg& main, CBriefModelDlg& view) {
    CTreeCtrl& tree = main.tree();
    HTREEITEM gate = Item(tree, "yard", "gate");
    HTREEITEM recorder = Item(tree, "yard", "nvr");
    HTREEITEM other = Item(tree, "yard", "dvr");
    for (HTREEITEM item : {gate, recorder, other}) {
      DoubleClickItem(main, item);
      ASSERT_TRUE(Reaches(main, item, DeviceTreeItemData::kOpen));
    }
    ASSERT_NE(view.FindChannel(1, {"127.0.0.1", nvr->port()}), nullptr);
    std::vector<unsigned> images;
    for (HTREEITEM c = tree.GetChildItem(other); c; c = tree.GetNextSiblingItem(c)) {
      images.push_back(Image(main, c));
      EXPECT_NE(main.ItemData(c)->state, DeviceTreeItemData::kOpen);
    }
    EXPECT_EQ(images, (std::vector<unsigned>{kImageClosedChannel, kImageClosedChannel}));
    for (HTREEITEM c = tree.GetChildItem(recorder); c; c = tree.GetNextSiblingItem(c)) {
      EXPECT_EQ(Image(main, c), kImageOpenChannel);
    }
    EXPECT_EQ(Image(main, gate), kImageOpenDevice);
  });
}

// Center closed while the device page tests a changed device whose login is never answered:
// the closing waits for no such test.
TEST_F(TreeSessions, ClosingDuringADeviceTestWaitsForNoDevice) {
  const auto device = run_check::DeviceNeverAnsweringItsLogin();
  sim::SimDevice& silent = *device;
  std::chrono::steady_clock::time_point closed;
  RunWithGatePlaying(
      [&](CCenterDlg& main, CBriefModelDlg&, HTREEITEM, int) {
        CDeviceManageDlg& page = DevicePage(main);
        ClickPageItem(page, "yard", "gate");
        page.SetDlgItemText(res::kDevPort, std::to_string(silent.port()));
        Press(page, res::kDevAddOrModify);
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return !silent.Received().empty(); }))
            << "the changed device was not tested";
        closed = std::chrono::steady_clock::now();
      },
      kNoAnswerWait);
  // Far below the test's login wait.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, kClosingBound);
}

// Central management mode: a recorder handed to the single-device view lists its channels as
// opening until each has opened; a camera deleted meanwhile in the device page stops playing
// in the own split view behind it.
TEST_F(TreeSessions, HandedOverChannelsShowOpeningUntilTheyOpen) {
  auto recorder = pane_check::StartStreamingDevice(2, 300, "secret");
  WriteDevices({Record("gate", camera_->port(), proto::kDeviceTypeIpCam),
                Record("nvr", recorder->port(), proto::kDeviceTypeNvr)});
  Run("[Model]\nbAutoPlay=0\nmanagemodel=1\n", [&](CCenterDlg& main, CBriefModelDlg& split) {
    auto* single = dynamic_cast<ContainerLiveView*>(main.single_device_view());
    ASSERT_NE(single, nullptr);
    CSubDisplayDlg& sub = *single->single_device();
    CTreeCtrl& tree = main.tree();
    HTREEITEM gate = Item(tree, "yard", "gate");
    HTREEITEM nvr = Item(tree, "yard", "nvr");
    DoubleClickItem(main, gate);
    ASSERT_TRUE(Reaches(main, [&] { return gate; }, DeviceTreeItemData::kOpen));
    DoubleClickItem(main, nvr);
    ASSERT_TRUE(Reaches(main, [&] { return nvr; }, DeviceTreeItemData::kOpen));
    const int recorder_pane = main.ItemData(nvr)->pane;
    ASSERT_TRUE(pane_check::PaneShowsClip(split, recorder_pane, 300));

    const auto r = split.Renderer()->PaneRect(recorder_pane);
    test::DoubleClick(split.VideoArea().m_hWnd, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_EQ(main.view_mode(), 2);
    std::vector<HTREEITEM> channels;
    for (HTREEITEM c = tree.GetChildItem(nvr); c; c = tree.GetNextSiblingItem(c)) {
      channels.push_back(c);
      EXPECT_EQ(main.ItemData(c)->state, DeviceTreeItemData::kOpening);
      EXPECT_EQ(Image(main, c), kImageOpening);
    }
    ASSERT_EQ(channels.size(), 2u);
    for (HTREEITEM c : channels) {
      EXPECT_TRUE(Reaches(main, [c] { return c; }, DeviceTreeItemData::kOpen));
      EXPECT_EQ(Image(main, c), kImageOpenChannel);
    }
    EXPECT_TRUE(pane_check::PaneShowsClip(sub, 0, 300));

    // The camera, deleted while the single-device view shows, stops in the split view behind.
    CDeviceManageDlg& page = DevicePage(main);
    ClickPageItem(page, "yard", "gate");
    Press(page, res::kDevDelete);
    EXPECT_TRUE(test::ProcessEventsUntil(
        [&] { return split.FindDevice("127.0.0.1", camera_->port()) == nullptr; }))
        << "the deleted camera kept playing in the hidden split view";
    EXPECT_EQ(main.view_mode(), 2);
  });
}

}  // namespace
}  // namespace center
