/*
 * Tests the direct way a mode-0 connect takes, reported as "bubble". The device's TCP address
 * comes from the cloud server's relay lookup or from a LAN answer, and login, PTZ, channel opening
 * and vcons then travel over TCP to a simulated device. Vcons are followed through their
 * per-request connections, a send blocked by a peer that does not read, closing on idleness, and
 * being ended by cv_p2p_close; cv_p2p_exit is shown ending a device connect that would otherwise
 * wait. Two plain tests check the vcon list's records and status values, and the PTZ code table.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "p2p/bubble.h"
#include "p2p/crnat.h"
#include "p2p/tests/p2p_fixture.h"
#include "p2p/vcon_record.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "testing/harness/unanswered_port.h"
#include "testing/sim/p2p/device_tcp_sim.h"

namespace p2p_test {
namespace {

// Only casts away const for the char* parameters of the C entry points.
char* Text(const char* s) { return const_cast<char*>(s); }

class DirectWay : public P2PWorld {
 protected:
  void SetUp() override {
    P2PWorld::SetUp();
    // One TCP device simulator per test, to which the cloud server's lookup then points.
    tcp_ = std::make_unique<sim::DeviceTcpSim>(sim::DeviceTcpSim::Options{});
    cloud_->SetDevice(tcp_->endpoint());  // what the relay lookup answers
  }
  void TearDown() override {
    // The P2P world is torn down before the device simulator it was pointed at is freed.
    P2PWorld::TearDown();
    tcp_.reset();
  }
  std::vector<sim::DeviceTcpSim::Received> Commands(std::uint8_t message_type) {
    std::vector<sim::DeviceTcpSim::Received> out;
    for (auto& f : tcp_->frames()) {
      // Keeps type-0 frames whose body byte after the four-byte count equals the message type; PTZ
      // uses 2.
      if (f.type == 0 && f.body.size() > 4 && static_cast<std::uint8_t>(f.body[4]) == message_type) {
        out.push_back(f);
      }
    }
    return out;
  }
  static bool Gone(int id) {
    // Waits until the vcon list no longer finds the id.
    return sim::DeviceSim::WaitFor([id] { return vcon_qfind(id) == nullptr; });
  }
  std::unique_ptr<sim::DeviceTcpSim> tcp_;
};

TEST_F(DirectWay, ThroughTheRelayLookup) {
  void* h = cv_p2p_connect(kDeviceId, 0);
  ASSERT_NE(h, nullptr);
  // Mode 0 connects by the direct way, and only one relay lookup is made.
  EXPECT_EQ(Recorded().connects, std::vector<std::string>{"bubble"});
  EXPECT_EQ(cloud_->lookups(), 1);
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  // A wrong password yields 2 rather than -1.
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("wrong")), 2);

  // Action 11 starting, action 11 stopping and action 4 starting, all on channel 1 with param1 6:
  // the device receives codes 0x07, 0x0B and 0xFF, the last matching the table's 255 for an
  // unmapped action.
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 1, 11, 1, 6, 0), 0);
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 1, 11, 0, 6, 0), 0);
  EXPECT_EQ(cv_p2p_ptz_ctrl(h, 1, 4, 1, 6, 0), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return Commands(2).size() == 3; }));
  const auto ptz = Commands(2);
  // Body: n, then type 2, three zeros, channel, code, start, param1.
  EXPECT_EQ(ptz[0].body.substr(8), std::string("\x01\x07\x01\x06", 4));
  EXPECT_EQ(ptz[1].body.substr(8), std::string("\x01\x0B\x00\x06", 4));
  EXPECT_EQ(ptz[2].body.substr(8), std::string("\x01\xFF\x01\x06", 4));

  EXPECT_EQ(cv_p2p_open_channel(h, 0, 0, 1), 0);
  // Opening the channel brings three frames to the recording callbacks; the first carries 100 'a'
  // bytes.
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] {
    std::lock_guard g(Recorded().lock);
    return Recorded().frames.size() == 3;
  }));
  {
    std::lock_guard g(Recorded().lock);
    EXPECT_EQ(Recorded().frames[0], std::make_pair(0x0201, std::string(100, 'a')));
  }
  EXPECT_EQ(cv_p2p_send(h, "x", 1), -1);  // raw sends are not offered on this way
  cv_p2p_close(h);
  EXPECT_EQ(Recorded().statuses, std::vector<int>{4});
}

TEST_F(DirectWay, ThroughTheLanAnswer) {
  sim::LanResponderSim lan(sim::Loopback(3), 0, kDeviceId, "127.0.0.1", tcp_->port());
  WriteConfig("lan_search_address = 127.0.0.3\nlan_search_port = " + std::to_string(lan.port()) + "\n");
  void* h = cv_p2p_connect(kDeviceId, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Recorded().connects, std::vector<std::string>{"bubble"});
  EXPECT_EQ(lan.probes(), 1);
  EXPECT_EQ(cloud_->lookups(), 0);
  EXPECT_EQ(cv_p2p_login(h, Text("admin"), Text("secret")), 0);
  cv_p2p_close(h);
}

TEST_F(DirectWay, AsksTheServerItsOwnDiscoveryFoundNotTheLastOneOfTheProcess) {
  // Another connect's discovery found another server meanwhile, whose relay service knows
  // another device.
  sim::DeviceTcpSim other_device(sim::DeviceTcpSim::Options{});
  sim::CloudServerSim other(sim::Loopback(3), cloud_->port(), cloud_->lookup_port());
  ASSERT_TRUE(other.valid());
  other.SetDevice(other_device.endpoint());
  gateway_->SetMode(sim::GatewaySim::Mode::kServer, "127.0.0.3");
  ASSERT_EQ(util_GWReq("7654321"), static_cast<int>(sim::Loopback(3).s_addr));

  crnat::CBubbleProtocol way(crnat::LoadSettings());
  ASSERT_EQ(way.ConnectToServer("127.0.0.2", cloud_->port(), kDeviceId), 0);
  EXPECT_EQ(cloud_->lookups(), 1);
  EXPECT_EQ(other.lookups(), 0);
  EXPECT_EQ(tcp_->probes(), 1);
  EXPECT_EQ(other_device.probes(), 0);
  way.Close();
}

TEST_F(DirectWay, VconsOpenAConnectionPerTextRequestAndCarryBinaryOnTheLastOne) {
  void* h = cv_p2p_connect(kDeviceId, 0);
  ASSERT_NE(h, nullptr);
  cv_p2p_vcon* fresh = cr_nat_vcon_create(h, Text("web"), 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(cv_p2p_vcon_send(fresh, 2, "\x01\x02"), -1);  // binary with no connection yet

  cv_p2p_vcon* vcon = cr_nat_vcon_create(h, Text("web"), 4096);  // port 0: the device's port
  ASSERT_NE(vcon, nullptr);
  ASSERT_NE(vcon->id, fresh->id);
  const std::string a = "GET /a HTTP/1.0\r\n\r\n";
  // Each text request opens its own connection to the application (the check below counts two),
  // and each reply comes back as vcon data.
  ASSERT_EQ(cv_p2p_vcon_send(vcon, static_cast<int>(a.size()), a.data()), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return Recorded().VconData().size() == 1; }));
  const std::string b = "GET /b HTTP/1.0\r\n\r\n";
  ASSERT_EQ(cv_p2p_vcon_send(vcon, static_cast<int>(b.size()), b.data()), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return Recorded().VconData().size() == 2; }));
  EXPECT_EQ(tcp_->app_requests(), 2);
  // Binary bytes go on the last connection, and the device echoes them with its prefix.
  ASSERT_EQ(cv_p2p_vcon_send(vcon, 3, "\x07\x08\x09"), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return Recorded().VconData().size() == 3; }));
  EXPECT_EQ(Recorded().VconData(),
            (std::vector<std::string>{"HTTP/1.0 200 OK\r\n\r\n/a", "HTTP/1.0 200 OK\r\n\r\n/b",
                                      "echo:\x07\x08\x09"}));

  const int id = vcon->id;
  // Destroy removes the id from the list; the first vcon, never used, also destroys with 0.
  EXPECT_EQ(cv_p2p_vcon_destroy(vcon), 0);
  EXPECT_TRUE(Gone(id));
  EXPECT_EQ(cv_p2p_vcon_destroy(fresh), 0);
  cv_p2p_close(h);
}

// An application port of the device that reads nothing: what a vcon sends it piles up.
class QuietApp {
 public:
  QuietApp() {
    listener_ = platform::net::ListenTcp(sim::Loopback(1), 0, &port_);
    listener_.SetReceiveBuffer(64 * 1024);  // inherited: the sender fills it soon
  }
  std::uint16_t port() const { return port_; }
  bool Accept() {
    if (!platform::net::WaitReadable(listener_.fd(), std::chrono::seconds(5))) return false;
    peer_ = platform::net::Socket(::accept(listener_.fd(), nullptr, nullptr));
    return peer_.valid();
  }
  // Bytes received and not read.
  int Waiting() const {
    int n = 0;
    // FIONREAD gives the count of unread bytes, or -1 when the ioctl fails.
    return ::ioctl(peer_.fd(), FIONREAD, &n) == 0 ? n : -1;
  }
  void Write(const std::string& bytes) {
    platform::net::SendAll(peer_.fd(), bytes.data(), bytes.size());
  }
  // Closed with bytes unread: the sender's connection is reset.
  void Close() { peer_.reset(); }

 private:
  platform::net::Socket listener_;
  std::uint16_t port_ = 0;
  platform::net::Socket peer_;
};

TEST_F(DirectWay, VconReceivesWhileItsSendWaitsOnAPeerThatDoesNotRead) {
  timings_.vcon_round_ms = 100;  // the vcon must not close itself (idle) before the send starts
  WriteConfig();
  QuietApp app;
  void* h = cv_p2p_connect(kDeviceId, 0);
  ASSERT_NE(h, nullptr);
  cv_p2p_vcon* vcon = cv_p2p_vcon_create(h, Text("app"), 4096, app.port());
  ASSERT_NE(vcon, nullptr);
  const int id = vcon->id;
  const std::string request = "GET /stall HTTP/1.0\r\n\r\n";
  ASSERT_EQ(cv_p2p_vcon_send(vcon, static_cast<int>(request.size()), request.data()), 0);
  ASSERT_TRUE(app.Accept());

  // 64 MiB is far beyond what the socket buffers hold, so vcon_send must block.
  const std::vector<char> bulk(64 << 20, '\x01');
  std::atomic<bool> send_done{false};
  std::thread sender([&] {
    vcon_send(id, bulk.data(), static_cast<int>(bulk.size()));
    send_done = true;
  });
  // The sender waits inside its send once what the peer has not read (beyond the request)
  // stops growing.
  const bool blocked = sim::DeviceSim::WaitFor(
      [&] {
        const int before = app.Waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return before > static_cast<int>(request.size()) && app.Waiting() == before;
      },
      std::chrono::seconds(8));
  EXPECT_TRUE(blocked);
  if (blocked) {
    // Bytes from the application must reach the vcon callback while the sender is still blocked in
    // its send.
    app.Write("reply");
    EXPECT_TRUE(sim::DeviceSim::WaitFor([] {
      const auto data = Recorded().VconData();
      return std::find(data.begin(), data.end(), "reply") != data.end();
    }));
    EXPECT_FALSE(send_done.load());
  }
  // The reset ends the blocked send, so the sender thread can be joined.
  app.Close();
  sender.join();
  // vcon_destroy by id ends the record; destroying the handle afterwards still returns 0.
  vcon_destroy(id);
  EXPECT_TRUE(Gone(id));
  EXPECT_EQ(cv_p2p_vcon_destroy(vcon), 0);
  cv_p2p_close(h);
}

TEST_F(DirectWay, QuietVconClosesItselfAndALaterDestroyIsSafe) {
  void* h = cv_p2p_connect(kDeviceId, 0);
  ASSERT_NE(h, nullptr);
  cv_p2p_vcon* vcon = cr_nat_vcon_create(h, Text("web"), 512);
  ASSERT_NE(vcon, nullptr);
  const int id = vcon->id;
  const std::string a = "GET /quiet HTTP/1.0\r\n\r\n";
  ASSERT_EQ(cv_p2p_vcon_send(vcon, static_cast<int>(a.size()), a.data()), 0);
  // 100 quiet rounds (of 5 ms here) after the answer.
  EXPECT_TRUE(Gone(id));
  // Once the vcon has closed itself, a send on the old handle is refused, while destroying it
  // still returns 0.
  EXPECT_EQ(cv_p2p_vcon_send(vcon, static_cast<int>(a.size()), a.data()), -1);
  EXPECT_EQ(cv_p2p_vcon_destroy(vcon), 0);
  cv_p2p_close(h);
}

TEST_F(DirectWay, CloseEndsItsVconsAndJoinsTheirThreads) {
  void* h = cv_p2p_connect(kDeviceId, 0);
  ASSERT_NE(h, nullptr);
  cv_p2p_vcon* one = cr_nat_vcon_create(h, Text("a"), 0);
  cv_p2p_vcon* two = cr_nat_vcon_create(h, Text("b"), 0);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  const int ids[] = {one->id, two->id};
  ASSERT_NE(vcon_qfind(ids[0]), nullptr);
  // Closing the handle removes both vcons from the list before returning.
  cv_p2p_close(h);
  EXPECT_EQ(vcon_qfind(ids[0]), nullptr);
  EXPECT_EQ(vcon_qfind(ids[1]), nullptr);
  EXPECT_EQ(cv_p2p_vcon_destroy(one), -1);  // the handle is gone; the vcon handle is freed
  EXPECT_EQ(cv_p2p_vcon_destroy(two), -1);
}

// cv_p2p_exit while the direct way's connect waits on a device whose accept queue is full (it
// never completes the connect), with a connect time-out far beyond the bound: the connect gives up
// at once.
TEST_F(DirectWay, LeavingTheLibraryEndsItsDeviceConnect) {
  // The relay lookup names this port, and with a 30 s connect time-out only cv_p2p_exit can end
  // the wait within the 1 s checked below.
  const testing_support::UnansweredTcpPort device;
  ASSERT_TRUE(device.valid());
  cloud_->SetDevice(platform::net::MakeAddress(in_addr{htonl(INADDR_LOOPBACK)}, device.port()));
  timings_.tcp_connect_ms = 30000;
  WriteConfig();
  std::atomic<bool> returned{false};
  void* handle = reinterpret_cast<void*>(1);
  std::thread connect([&] {
    handle = cv_p2p_connect(kDeviceId, 0);
    returned = true;
  });
  // The lookup's answer is the last thing before the connect to the device.
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return cloud_->lookups() > 0; }));
  const auto left = std::chrono::steady_clock::now();
  EXPECT_EQ(cv_p2p_exit(), 0);
  connect.join();
  EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(1));
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(handle, nullptr);
  // Leaves the library initialized again after the exit.
  ASSERT_EQ(cv_p2p_init(&RecordingTable()), 0);
}

TEST(VconList, RecordsAndStatus) {
  // The 67-character name is kept to its first 64 characters, the size of app, compared with no
  // terminator.
  vcon_record* r = vcon_create(nullptr, 424242, "a-name-longer-than-sixty-four-characters-is-cut-at-sixty-four-xxxxx",
                               0, 0x0100007F, 80);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bufsz, 2048u);  // 0 means the default size
  EXPECT_EQ(std::string(r->app, sizeof r->app),
            "a-name-longer-than-sixty-four-characters-is-cut-at-sixty-four-xx");
  for (const auto& s : r->sockets) EXPECT_EQ(s, nullptr);  // every slot free
  EXPECT_EQ(vcon_create(nullptr, 424242, "again", 100, 0, 0), nullptr);  // ids are unique
  // Status acts as bits in these checks: 1 at creation, 3 after setting 2, back to 1 after
  // unsetting it, and 5 after destroy.
  EXPECT_EQ(vcon_get_status(r), 1);
  EXPECT_EQ(vcon_set_status(r, 2), 1);
  EXPECT_EQ(vcon_get_status(r), 3);
  EXPECT_EQ(vcon_unset_status(r, 2), 1);
  EXPECT_EQ(vcon_destroy(424242), 0);
  EXPECT_EQ(vcon_get_status(r), 5);
  EXPECT_EQ(vcon_set_status(r, 2), 0);  // closing: no more sends
  EXPECT_EQ(vcon_send(424242, "GET", 3), -1);
  // After qpop the id is gone, and destroying it again still returns 0.
  vcon_qpop(424242);
  EXPECT_EQ(vcon_qfind(424242), nullptr);
  EXPECT_EQ(vcon_destroy(424242), 0);
  EXPECT_EQ(vcon_get_status(nullptr), -1);
}

TEST(BubblePtz, CodeTable) {
  // Actions 4, 15 and 25 have no code and map to 255; the others map as listed, e.g. 11 to 7.
  const std::pair<int, int> table[] = {{0, 0},  {1, 1},  {2, 2},  {3, 3},  {8, 4},  {9, 9},
                                       {10, 10}, {11, 7}, {12, 8}, {13, 5}, {14, 6}, {26, 11},
                                       {4, 255}, {15, 255}, {25, 255}};
  for (const auto& [action, code] : table) EXPECT_EQ(crnat::BubblePtzCode(action), code) << action;
}

}  // namespace
}  // namespace p2p_test
