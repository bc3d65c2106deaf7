// Devices reached by ID: the main view connects through the simulated relay server to the
// simulated device on loopback, shows its online cameras, plays them and lets them go.
#include <gtest/gtest.h>

#include <set>

#include "browsercontrol/connect_dlg.h"
#include "browsercontrol/tests/screen_test_support.h"
#include "browsercontrol/tests/vantor_fixture.h"
#include "browsercontrol/vantor_globals.h"
#include "browsercontrol/vantor_resources.h"
#include "engine/clouddevice/tests/cloud_test_support.h"
#include "platform/ui/test_hooks.h"
#include "testing/sim/cloud/sim_relay_server.h"
#include "testing/sim/cloud/sim_udp_device.h"

namespace {

namespace test = platform::ui::test;
using vantor::CMainViewDlg;

constexpr const char* kId = "AB12CD34";

struct RelayedDevice {
  explicit RelayedDevice(sim::cloud::SimUdpDeviceOptions options) : device(std::move(options)), server(Relay(device)) {}
  static sim::cloud::SimRelayOptions Relay(sim::cloud::SimUdpDevice& d) {
    sim::cloud::SimRelayOptions o;
    o.devices[kId] = {true, d.endpoint(), {}, {}};
    return o;
  }
  sim::cloud::SimUdpDevice device;
  sim::cloud::SimRelayServer server;
};

// Four cameras, 1 and 3 online; one stream of numbered pictures to whoever starts first.
sim::cloud::SimUdpDeviceOptions Device() {
  sim::cloud::SimUdpDeviceOptions o;
  o.count_a = 4;
  o.online_mask = 0b0101;
  o.check_login = true;
  o.numbered_cameras = true;
  o.stream.frames = engine::cloud_test::ClipFrames(75, 300);
  o.stream.tail = 90;
  return o;
}

class RelayTest : public screen_test::EmbeddedViewTest {
 protected:
  // The relay server of the settings, and a LAN probe that goes to a loopback port where nobody
  // answers.
  void UseRelay(const RelayedDevice& d) {
    vantor::CConfigFile* config = View().Config();
    config->WriteStringAnsi("relay", "server", "127.0.0.2");
    config->WriteStringAnsi("relay", "port", std::to_string(d.server.port()));
    config->WriteStringAnsi("relay", "langroup", "127.0.0.1");
    config->WriteStringAnsi("relay", "lanport", "9");
    config->WriteStringAnsi("relay", "lanwait", "50");
  }
  std::vector<std::string> Children(HTREEITEM parent) {
    std::vector<std::string> texts;
    for (HTREEITEM i = Tree().GetChildItem(parent); i != nullptr; i = Tree().GetNextSiblingItem(i)) {
      texts.push_back(Tree().GetItemText(i).substr(0, 8));
    }
    return texts;
  }
  bool WaitForState(int screen, int state, int timeout_ms = 15000) {
    return test::ProcessEventsUntil(
        [&] { return View().GetScreenState(screen) == state && !View().IsScreenOpening(screen); }, timeout_ms);
  }

};

// The device's online cameras come into the tree and open by themselves; the one the device
// streams to draws its pictures; removing the server stops them and frees the ID.
TEST_F(RelayTest, ConnectByIdShowsAndPlaysTheOnlineCamerasAndRemovalLetsThemGo) {
  RelayedDevice d(Device());
  UseRelay(d);
  SetAutoPlay(true);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  // The ID is taken from the moment its connect starts.
  EXPECT_FALSE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  const HTREEITEM server = Tree().GetRootItem();
  EXPECT_EQ(Tree().GetItemText(server), kId);
  EXPECT_EQ(Children(server), (std::vector<std::string>{"Cam 01--", "Cam 03--"}));
  EXPECT_EQ(View().RelayConnectorCount(), 1);
  ASSERT_NE(View().FindRelayConnector(kId), nullptr);
  EXPECT_FALSE(View().ConnectById(kId, "admin", "1234"));
  EXPECT_EQ(d.device.Log().logins.size(), 1u);

  ASSERT_TRUE(WaitForState(0, vantor::kScreenLive));
  ASSERT_TRUE(WaitForState(1, vantor::kScreenLive));
  EXPECT_EQ(View().GetScreenState(2), vantor::kScreenIdle);
  std::set<int> cameras;
  for (HTREEITEM i = Tree().GetChildItem(server); i != nullptr; i = Tree().GetNextSiblingItem(i)) {
    EXPECT_EQ(View().ItemData(i)->playing, 1);
    cameras.insert(View().ItemData(i)->screen);
  }
  EXPECT_EQ(cameras, (std::set<int>{0, 1}));
  // Both asked for their stream (kind 102, camera number, sub-stream); the device streams to
  // the first that started its media.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return d.device.Log().commands.size() >= 2; }, 5000));
  std::set<int> channels;
  for (const auto& c : d.device.Log().commands) {
    EXPECT_EQ(sim::cloud::GetLe32(c.data() + 6), vantor::kLiveStreamKind);
    channels.insert(c[6 + 4]);
    EXPECT_EQ(sim::cloud::GetLe32(c.data() + 6 + 8), 1u);
  }
  EXPECT_EQ(channels, (std::set<int>{1, 3}));
  // A live stream is drawn as it arrives: the screen it reached drew every picture of the clip,
  // and shows its last one.
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    for (int screen : {0, 1}) {
      const vantor::CStreamClient* client = View().LiveClient(screen);
      if (client != nullptr && client->FramesDrawn() >= 75 && screen_test::NumberIn(View(), screen) == 374) {
        return true;
      }
    }
    return false;
  }, 15000));

  vantor::g_ListenScreen = 1;
  View().RemoveServer(server, true);
  EXPECT_EQ(Tree().GetRootItem(), nullptr);
  EXPECT_EQ(View().RelayConnectorCount(), 0);
  EXPECT_EQ(View().FindRelayConnector(kId), nullptr);
  for (int screen : {0, 1}) {
    EXPECT_EQ(View().GetScreenState(screen), vantor::kScreenIdle);
    EXPECT_EQ(View().LiveClient(screen), nullptr);
  }
  EXPECT_EQ(vantor::g_ListenScreen.load(), -1);

  // The ID is free again.
  SetAutoPlay(false);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  EXPECT_EQ(View().RelayConnectorCount(), 1);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// A recording of a device reached by ID plays through its connector: the device is asked for the
// file by its path on the recorder, and the screen draws the file's pictures.
TEST_F(RelayTest, ARecordingOfTheDevicePlaysThroughTheConnector) {
  RelayedDevice d(Device());
  UseRelay(d);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  const std::string file = "20261213080000.dvf";
  int screen = -1;
  ASSERT_TRUE(View().PlayRemoteRecording(kId, "Cam 03", "D", file, &screen));
  ASSERT_TRUE(WaitForState(screen, vantor::kScreenRemoteFile));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !d.device.Log().commands.empty(); }, 5000));
  const auto command = d.device.Log().commands[0];
  EXPECT_EQ(sim::cloud::GetLe32(command.data() + 6), vantor::kFileStreamKind);
  EXPECT_EQ(command[6 + 4], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(command.data() + 6 + 16)),
            "D:\\DVRfiles\\20261213\\camera 03\\" + file);
  EXPECT_TRUE(test::ProcessEventsUntil([&] {
    const vantor::CStreamClient* client = View().RemoteClient(screen);
    return client != nullptr && client->FramesDrawn() >= 75 && screen_test::NumberIn(View(), screen) == 374;
  }, 15000));
  const HTREEITEM item = View().FindItemOfScreen(screen);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Tree().GetItemText(item), file);
  EXPECT_EQ(View().ItemData(item)->playing, 1);
}

// A double click on a camera of a device reached by ID opens it through the connector; enlarged,
// its screen asks the device for the main stream (ten times, sent by the client's own thread);
// a second double click stops it.
TEST_F(RelayTest, DoubleClickPlaysAndStopsACameraOfTheDevice) {
  RelayedDevice d(Device());
  UseRelay(d);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  const HTREEITEM camera = Tree().GetNextSiblingItem(Tree().GetChildItem(Tree().GetRootItem()));
  ASSERT_NE(camera, nullptr);
  CRect r;
  ASSERT_TRUE(Tree().GetItemRect(camera, &r, TRUE));
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  ASSERT_TRUE(WaitForState(0, vantor::kScreenLive));
  EXPECT_EQ(View().ItemData(camera)->screen, 0);
  EXPECT_EQ(View().ItemData(camera)->playing, 1);
  ASSERT_EQ(d.device.Log().commands.size(), 1u);
  EXPECT_EQ(d.device.Log().commands[0][6 + 4], 3);
  View().ToggleEnlarge(&View().VideoArea(), 10, 10);
  ASSERT_TRUE(View().IsEnlarged());
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return d.device.Log().choices.size() >= 10; }, 5000));
  for (const auto& choice : d.device.Log().choices) {
    EXPECT_EQ(choice[6 + 4], 3);
    EXPECT_EQ(choice[6 + 8], 0);  // the main stream
  }
  View().ToggleEnlarge(&View().VideoArea(), 10, 10);
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_EQ(View().ItemData(camera)->playing, 0);
}

// A relayed camera whose media stop arriving says so after 10 s: its screen shows "连接中断"
// and the tree no longer shows it playing (it may be opened again). It leaves the device's
// stream with a goodbye then, while the screen still says the link is lost.
TEST_F(RelayTest, ARelayedCameraThatGoesSilentSaysTheLinkIsLostAndLeaves) {
  RelayedDevice d(Device());
  UseRelay(d);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  const HTREEITEM camera = Tree().GetChildItem(Tree().GetRootItem());
  CRect r;
  ASSERT_TRUE(Tree().GetItemRect(camera, &r, TRUE));
  test::DoubleClick(Tree().m_hWnd, r.CenterPoint().x, r.CenterPoint().y);
  ASSERT_TRUE(WaitForState(0, vantor::kScreenLive));
  EXPECT_EQ(View().GetScreenLinkState(0), 3);
  // The device's clip is short: the media stop once it is sent, after its last picture.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return screen_test::NumberIn(View(), 0) == 374; }, 15000));
  stream_clock_.Advance(9999);
  test::ProcessEventsUntil([] { return false; }, 100);
  EXPECT_EQ(View().GetScreenLinkState(0), 3);
  // Then the clock goes on, a second at a look, until the link is lost.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    stream_clock_.Advance(1000);
    return View().GetScreenLinkState(0) == 2;
  }, 30000));
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return View().Renderer()->PaneTitle(0) == std::optional<std::string>("连接中断"); }, 5000));
  EXPECT_EQ(View().ItemData(camera)->playing, 0);
  EXPECT_EQ(View().ItemData(camera)->screen, 255);
  EXPECT_EQ(Tree().GetItemState(camera, TVIS_STATEIMAGEMASK) >> 12, static_cast<UINT>(vantor::kImageCameraIdle));
  EXPECT_TRUE(d.device.WaitForBye(std::chrono::seconds(10)));
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().Renderer()->PaneTitle(0), std::optional<std::string>("连接中断"));
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenLive);
  EXPECT_TRUE(test::MessageBoxes().empty());
}

// A relayed recording that played to its end (its sender left with a BYE) ends as one over TCP
// does: the screen is freed and the recording's item is stopped.
TEST_F(RelayTest, ARelayedRecordingThatPlayedToItsEndFreesItsScreen) {
  auto options = Device();
  options.bye_after_file = true;
  RelayedDevice d(options);
  UseRelay(d);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  int screen = -1;
  ASSERT_TRUE(View().PlayRemoteRecording(kId, "Cam 03", "D", "20261213080000.dvf", &screen));
  ASSERT_TRUE(WaitForState(screen, vantor::kScreenRemoteFile));
  const HTREEITEM item = View().FindItemOfScreen(screen);
  ASSERT_NE(item, nullptr);
  // The streams' clock stands: no silence is ever long enough to lose the link, only the end frees
  // the screen.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return View().GetScreenState(screen) == vantor::kScreenIdle; }, 30000));
  EXPECT_EQ(View().ItemData(item)->playing, 0);
  EXPECT_EQ(View().ItemData(item)->screen, 255);
  EXPECT_EQ(View().Renderer()->PaneTitle(screen), std::optional<std::string>("空闲"));
}

// A connect by device ID that fails brings the connect dialog back with what was typed, the
// password cleared.
TEST_F(RelayTest, AFailedConnectByIdBringsTheConnectDialogBack) {
  RelayedDevice d(Device());
  UseRelay(d);
  vantor::CConnectDlg& dialog = *View().ConnectDialog();
  test::Click(View().GetDlgItem(static_cast<int>(vantor::IDC_CONNECT))->m_hWnd, 5, 5);
  ASSERT_TRUE(dialog.IsWindowVisible());
  auto field = [&](UINT id) { return dialog.GetDlgItem(static_cast<int>(id))->m_hWnd; };
  dialog.SetDlgItemText(static_cast<int>(vantor::IDC_CONNECT_ADDRESS), "");
  test::TypeText(field(vantor::IDC_CONNECT_ADDRESS), kId);
  test::TypeText(field(vantor::IDC_CONNECT_USER), "admin");
  test::TypeText(field(vantor::IDC_CONNECT_PASSWORD), "wrong");
  ASSERT_EQ(dialog.GetDlgItemText(static_cast<int>(vantor::IDC_CONNECT_ADDRESS)), kId);
  test::Click(field(vantor::IDC_CONNECT_GO), 5, 5);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !test::MessageBoxes().empty(); }, 15000));
  EXPECT_EQ(test::MessageBoxes()[0].text, "Username and password not match!");
  test::ProcessEventsUntilIdle();
  EXPECT_TRUE(dialog.IsWindowVisible());
  EXPECT_FALSE(View().IsWindowEnabled());
  EXPECT_EQ(dialog.GetDlgItemText(static_cast<int>(vantor::IDC_CONNECT_ADDRESS)), kId);
  EXPECT_EQ(dialog.GetDlgItemText(static_cast<int>(vantor::IDC_CONNECT_USER)), "admin");
  EXPECT_EQ(dialog.GetDlgItemText(static_cast<int>(vantor::IDC_CONNECT_PASSWORD)), "");
  EXPECT_TRUE(dialog.GetDlgItem(static_cast<int>(vantor::IDC_CONNECT_GO))->IsWindowEnabled());
  // Typing the password again connects.
  test::TypeText(field(vantor::IDC_CONNECT_PASSWORD), "1234");
  test::Click(field(vantor::IDC_CONNECT_GO), 5, 5);
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
  EXPECT_FALSE(dialog.IsWindowVisible());
  EXPECT_EQ(test::MessageBoxes().size(), 1u);
}

// A device that refuses its streams refuses the automatic play of every camera: one message.
TEST_F(RelayTest, ARefusedAutomaticPlayShowsOneMessage) {
  auto options = Device();
  // Its stream answers describe no picture.
  options.stream.sub_width = options.stream.sub_height = 0;
  options.stream.main_width = options.stream.main_height = 0;
  RelayedDevice d(options);
  UseRelay(d);
  SetAutoPlay(true);
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return d.device.Log().commands.size() >= 2; }, 15000));
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return !View().IsScreenOpening(0) && !View().IsScreenOpening(1); }, 15000));
  test::ProcessEventsUntilIdle();
  EXPECT_EQ(View().GetScreenState(0), vantor::kScreenIdle);
  EXPECT_EQ(View().GetScreenState(1), vantor::kScreenIdle);
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_EQ(test::MessageBoxes()[0].text, "初始化流客户端失败！");
  for (HTREEITEM i = Tree().GetChildItem(Tree().GetRootItem()); i != nullptr; i = Tree().GetNextSiblingItem(i)) {
    EXPECT_EQ(View().ItemData(i)->playing, 0);
  }
}

// A refused connect says why, keeps no connector and puts nothing in the tree.
TEST_F(RelayTest, AFailedConnectSaysWhyAndKeepsNothing) {
  struct Case {
    const char* what;
    const char* id;
    const char* password;
    const char* text;
  } cases[] = {
      {"wrong password", kId, "wrong", "Username and password not match!"},
      {"ID unknown to the relay server", "ZZ99ZZ99", "1234", "Connect failed!"},
  };
  RelayedDevice d(Device());
  UseRelay(d);
  std::size_t boxes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(View().ConnectById(c.id, "admin", c.password));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return test::MessageBoxes().size() > boxes; }, 15000));
    EXPECT_EQ(test::MessageBoxes()[boxes].text, c.text);
    ++boxes;
    EXPECT_EQ(Tree().GetRootItem(), nullptr);
    EXPECT_EQ(View().RelayConnectorCount(), 0);
    // The ID may be tried again.
    EXPECT_EQ(View().FindRelayConnector(c.id), nullptr);
  }
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
}

// Without a relay server in the settings nothing is sent, and the user is told.
TEST_F(RelayTest, NoRelayServerSendsNothing) {
  RelayedDevice d(Device());
  EXPECT_FALSE(View().ConnectById(kId, "admin", "1234"));
  ASSERT_EQ(test::MessageBoxes().size(), 1u);
  EXPECT_NE(test::MessageBoxes()[0].text.find("relay server"), std::string::npos);
  EXPECT_EQ(View().RelayConnectorCount(), 0);
  // A later connect with the server set goes through: the failed one took no ID.
  UseRelay(d);
  EXPECT_TRUE(d.server.Requests().empty());
  EXPECT_TRUE(d.device.Log().logins.empty());
  ASSERT_TRUE(View().ConnectById(kId, "admin", "1234"));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return Tree().GetRootItem() != nullptr; }, 10000));
}

}  // namespace
