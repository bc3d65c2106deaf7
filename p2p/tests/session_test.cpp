/*
 * Drives CRudpSession end to end against the device simulator, the impairing proxy and RawPeer, a
 * socket that writes each datagram by hand. Hooks registers callbacks that record delivered
 * messages, count endings and answer send-timeout questions. Tests poll those results with
 * DeviceSim::WaitFor wherever they arrive without a call of the test's own. Every test runs inside
 * LibraryInUse, with ScaledTimings unless it changes fields before it constructs the session.
 * RawPeer answers the handshake itself, so RawPeerSession and ConnectRaw run Connect on another
 * thread while the peer accepts.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/rudp_session.h"
#include "p2p/tests/p2p_fixture.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace crnat {
namespace {

using namespace std::chrono_literals;
using sim::DeviceSim;

// What the session's hooks saw.
struct Hooks {
  std::mutex lock;  // guards messages
  std::vector<std::string> messages;
  // The counters are atomics, so the test thread reads them without taking lock.
  std::atomic<int> ended{0};
  std::atomic<int> timeouts_asked{0};
  std::atomic<int> extend_rounds{0};

  void Install(CRudpSession& s) {
    // The hook's pointer argument carries a MessageInfo; its bytes are copied into a string under
    // the lock.
    s.SetEventProc(CRudpSession::kEventMessage, [](int, void* p, int, void* u) {
      auto* h = static_cast<Hooks*>(u);
      const auto* m = static_cast<CRudpSession::MessageInfo*>(p);
      std::lock_guard g(h->lock);
      h->messages.emplace_back(reinterpret_cast<const char*>(m->data), static_cast<std::size_t>(m->length));
      return 0;
    }, this);
    s.SetEventProc(CRudpSession::kEventEnded, [](int, void*, int, void* u) {
      ++static_cast<Hooks*>(u)->ended;
      return 0;
    }, this);
    s.SetEventProc(CRudpSession::kEventSendTimeout, [](int, void* p, int, void* u) {
      auto* h = static_cast<Hooks*>(u);
      auto* info = static_cast<CRudpSession::SendTimeoutInfo*>(p);
      ++h->timeouts_asked;
      // Setting cont keeps the send waiting. Rounds up to extend_rounds are extended; a later
      // round is let stand.
      if (static_cast<int>(info->rounds) <= h->extend_rounds.load()) info->cont = 1;
      return 0;
    }, this);
  }
  std::vector<std::string> Messages() {
    std::lock_guard g(lock);
    return messages;
  }
};

// Connect takes the peer as dotted text and a host-order port, hence this helper and the ntohs
// calls.
std::string Dotted(const sockaddr_in& a) { return platform::net::ToString(a.sin_addr); }

class SessionTest : public p2p_test::LibraryInUse {
 protected:
  Timings timings_ = p2p_test::ScaledTimings();
};

TEST_F(SessionTest, CarriesMessagesBothWaysAndClosesWithTheDevice) {
  DeviceSim device({});
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  ASSERT_EQ(session.Connect(Dotted(device.endpoint()).c_str(), ntohs(device.endpoint().sin_port)), 0);
  // A second Connect on a connected session is refused with kRudpAlreadyConnected.
  EXPECT_EQ(session.Connect("127.0.0.1", 1), kRudpAlreadyConnected);
  const std::string big(5000, 'q');
  EXPECT_EQ(session.SendData("hello", 5), 0);
  // 5000 bytes needs four 1320-byte sub-packs, so this message goes through splitting and
  // reassembly.
  EXPECT_EQ(session.SendData(big.data(), static_cast<unsigned>(big.size())), 0);
  EXPECT_EQ(session.SendData("", 0), 0);
  // The device already holds all three messages, in sending order, when the last SendData returns;
  // the empty one arrives as an empty string.
  EXPECT_EQ(device.messages(), (std::vector<std::string>{"hello", big, ""}));
  device.SendToAll("from device");
  ASSERT_TRUE(DeviceSim::WaitFor([&] { return hooks.Messages().size() == 1; }));
  EXPECT_EQ(hooks.Messages()[0], "from device");
  // By the time Close returns, the device has counted one close and the ended hook has fired once.
  EXPECT_EQ(session.Close(), 0);
  EXPECT_EQ(device.closes(), 1);
  EXPECT_EQ(hooks.ended.load(), 1);
  EXPECT_EQ(session.state(), CRudpSession::kIdle);
  EXPECT_EQ(session.SendData("x", 1), kRudpNotWorking);
}

struct HandshakeCase {
  const char* name;
  DeviceSim::Reply reply;
  int result;
};

class Handshake : public SessionTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, FailureGivesItsCode) {
  DeviceSim::Options o;
  o.reply = GetParam().reply;
  DeviceSim device(o);
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  // A wrong echo or an error reply gives 15 and a silent device gives 13; every failure still
  // fires ended once.
  EXPECT_EQ(session.Connect(Dotted(device.endpoint()).c_str(), ntohs(device.endpoint().sin_port)),
            GetParam().result);
  EXPECT_EQ(hooks.ended.load(), 1);
  EXPECT_EQ(session.SendData("x", 1), kRudpNotWorking);
}

INSTANTIATE_TEST_SUITE_P(Cases, Handshake,
                         ::testing::Values(HandshakeCase{"WrongEcho", DeviceSim::Reply::kWrongEcho, 15},
                                           HandshakeCase{"ErrorReply", DeviceSim::Reply::kError, 15},
                                           HandshakeCase{"Silent", DeviceSim::Reply::kSilent, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, BadPeerAddressIsRefusedBeforeAnySocket) {
  CRudpSession session(timings_);
  // A null peer and unparsable text both give kRudpBadPeer.
  EXPECT_EQ(session.Connect(nullptr, 1), kRudpBadPeer);
  EXPECT_EQ(session.Connect("not-an-address", 1), kRudpBadPeer);
}

TEST_F(SessionTest, HeartbeatsKeepItAliveAndSilenceEndsIt) {
  DeviceSim device({});
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  ASSERT_EQ(session.Connect(Dotted(device.endpoint()).c_str(), ntohs(device.endpoint().sin_port)), 0);
  // The device sends nothing but answers; heartbeats alone do not keep the session: only the
  // peer's packets do. Keep the device talking for a while, then silence it.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(session.SendData("ping", 4), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(timings_.heartbeat_ms));
  }
  EXPECT_EQ(hooks.ended.load(), 0);
  // Six rounds of heartbeat_ms must have produced at least three heartbeats.
  EXPECT_GE(device.heartbeats(), 3);
  device.GoSilent();
  ASSERT_TRUE(DeviceSim::WaitFor([&] { return hooks.ended.load() == 1; },
                                 std::chrono::milliseconds(timings_.dead_peer_ms * 3)));
  EXPECT_EQ(session.SendData("x", 1), kRudpNotWorking);
}

TEST_F(SessionTest, DeviceClosingEndsTheSession) {
  DeviceSim device({});
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  ASSERT_EQ(session.Connect(Dotted(device.endpoint()).c_str(), ntohs(device.endpoint().sin_port)), 0);
  device.CloseAll();
  ASSERT_TRUE(DeviceSim::WaitFor([&] { return hooks.ended.load() == 1; }));
  EXPECT_EQ(device.active_sessions(), 0);
}

TEST_F(SessionTest, UnacknowledgedSendTimesOutAsksTheHookAndStopsRetransmitting) {
  DeviceSim device({});
  sim::ImpairProxy proxy(device.endpoint(), {}, 1);
  timings_.dead_peer_ms = 60000;  // the silent path must not end the session first
  timings_.send_timeout_ms = 300;
  CRudpSession session(timings_);
  Hooks hooks;
  // The first timeout round is extended, so the send lasts at least two send_timeout_ms intervals.
  hooks.extend_rounds = 1;
  hooks.Install(session);
  ASSERT_EQ(session.Connect("127.0.0.1", ntohs(proxy.endpoint().sin_port)), 0);
  // The impairment is set only after Connect succeeds, so the handshake is unaffected and the send
  // that follows goes unacknowledged.
  proxy.SetImpairment({1.0});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.SendData("lost", 4), kRudpTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(2 * timings_.send_timeout_ms));
  // Two asks, the first extended and the second let stand, hence at least 2·300 ms elapsed.
  EXPECT_EQ(hooks.timeouts_asked.load(), 2);
  const auto after = session.retransmissions();
  EXPECT_GT(after, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(timings_.retransmit_ms * 4));
  // Once the send has timed out, the retransmission count must stay flat for four intervals.
  EXPECT_EQ(session.retransmissions(), after);
  session.Close();
}

TEST_F(SessionTest, ImpairedPathDeliversEveryMessageOnceAndInOrder) {
  DeviceSim device({});
  // Seed 77 makes the proxy's choices repeat from run to run.
  sim::ImpairProxy proxy(device.endpoint(), {0.1, 0.1, 0.2, 0, 10}, 77);
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  ASSERT_EQ(session.Connect("127.0.0.1", ntohs(proxy.endpoint().sin_port)), 0);
  std::vector<std::string> up, down;
  for (int i = 0; i < 30; ++i) {
    // Sizes grow by 211 bytes per message, past 6100 bytes, so later messages split into several
    // sub-packs.
    up.push_back("up" + std::to_string(i) + std::string(static_cast<std::size_t>(i * 211), 'u'));
    down.push_back("down" + std::to_string(i) + std::string(static_cast<std::size_t>(i * 173), 'd'));
    // The device's messages are queued before the session sends, so both directions run at once.
    device.SendToAll(down.back());
  }
  for (const auto& m : up) ASSERT_EQ(session.SendData(m.data(), static_cast<unsigned>(m.size())), 0);
  ASSERT_TRUE(DeviceSim::WaitFor([&] { return hooks.Messages().size() >= down.size(); }));
  // The extra 100 ms lets any duplicate arrive before the lists are compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(device.messages(), up);
  EXPECT_EQ(hooks.Messages(), down);
  // Confirms the proxy really lost packets, so the recovery path was exercised.
  EXPECT_GT(proxy.stats().dropped, 0u);
  session.Close();
}

// A peer written packet by packet, to send what a well-behaved device never would.
class RawPeer {
 public:
  RawPeer() : socket_(platform::net::OpenUdp(sim::Loopback(1), 0)) {}
  std::uint16_t port() const { return platform::net::LocalPort(socket_.fd()); }
  // Answers the new-session request; returns the session's address.
  sockaddr_in Accept(std::uint32_t session_id) {
    std::uint8_t buf[2048];
    sockaddr_in from{};
    for (;;) {
      // Each receive waits up to 2 s; on a timeout it returns whatever from holds, which stays
      // zeroed if nothing arrived.
      const auto n = platform::net::RecvFrom(socket_.fd(), buf, sizeof buf, &from, 2s);
      if (!n) return from;
      // A new-session request is 36 bytes with command 1 in the low byte at offset 28; other
      // datagrams are skipped.
      if (*n == 36 && buf[28] == 1) {
        std::string body(reinterpret_cast<char*>(buf + 32), 4);
        // Replies with ticket 1 and command 2, naming session_id and echoing the proposed id from
        // bytes 32 to 35 as its body.
        Send(from, session_id, 1, 2, body);
        return from;
      }
    }
  }
  void Send(const sockaddr_in& to, std::uint32_t session, std::uint32_t ticket,
            std::uint32_t command, const std::string& body, int fd = -1) const {
    std::string p;
    // These words and the twelve zeros below make the 32-byte head, ahead of ticket, command and
    // body.
    for (std::uint32_t w : {0xFF9A1234u, 0x01000000u, session}) Put(&p, w);
    p.append(12, '\0');
    Put(&p, ticket);
    Put(&p, command);
    p += body;
    // A caller's fd sends the same bytes from another socket.
    platform::net::SendTo(fd < 0 ? socket_.fd() : fd, to, p.data(), p.size());
  }
  static std::string SubPack(std::uint32_t pack, std::uint32_t index, std::uint32_t count,
                             const std::string& data) {
    std::string b;
    for (std::uint32_t w : {pack, index, count, static_cast<std::uint32_t>(data.size())}) Put(&b, w);
    return b + data;
  }
  // The next datagram within the wait.
  std::optional<std::string> Receive(std::chrono::milliseconds wait) {
    std::uint8_t buf[4096];
    const auto n = platform::net::RecvFrom(socket_.fd(), buf, sizeof buf, nullptr, wait);
    if (!n) return std::nullopt;
    return std::string(reinterpret_cast<char*>(buf), *n);
  }
  // Every acknowledgement datagram received within the wait.
  std::vector<std::string> Acks(std::chrono::milliseconds wait) {
    std::vector<std::string> acks;
    std::uint8_t buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto n = platform::net::RecvFrom(socket_.fd(), buf, sizeof buf, nullptr, 20ms);
      // Only acks are kept, which need command 5 and at least the head plus the pack id; all other
      // datagrams are read and dropped.
      if (n && *n >= 36 && buf[28] == 5) acks.emplace_back(reinterpret_cast<char*>(buf), *n);
    }
    return acks;
  }

 private:
  static void Put(std::string* s, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(w >> (8 * i)));
  }
  platform::net::Socket socket_;
};

class RawPeerSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    hooks_.Install(session_);
    // Connect blocks until the handshake completes, which needs peer_.Accept on this thread, so it
    // runs asynchronously.
    auto connected = std::async(std::launch::async, [this] {
      return session_.Connect("127.0.0.1", peer_.port());
    });
    address_ = peer_.Accept(kId);
    ASSERT_EQ(connected.get(), 0);
  }
  void TearDown() override {
    session_.Close();
    SessionTest::TearDown();
  }
  void Deliver(std::uint32_t ticket, std::uint32_t pack, std::uint32_t index, std::uint32_t count,
               const std::string& data) {
    peer_.Send(address_, kId, ticket, 4, RawPeer::SubPack(pack, index, count, data));
  }
  // What the session delivered, once `count` messages have arrived (or seconds passed) and a
  // short pause more has let any message that ought to be dropped show up.
  std::vector<std::string> Settle(std::size_t count = 0) {
    DeviceSim::WaitFor([&] { return hooks_.Messages().size() >= count; }, 10s);
    std::this_thread::sleep_for(60ms);
    return hooks_.Messages();
  }

  static constexpr std::uint32_t kId = 0x77;
  // timings_ lives in the base class, so it is initialised before session_ is built from it.
  CRudpSession session_{timings_};
  Hooks hooks_;
  RawPeer peer_;
  sockaddr_in address_{};
};

TEST_F(RawPeerSession, OlderMessageStartingAfterANewerOneIsDropped) {
  // Pack 2 opens at ticket 100. Pack 1 at ticket 99 is older yet begins after it, so it is
  // dropped, while ticket 101 completes "new-tail".
  Deliver(100, 2, 0, 2, "new-");
  Deliver(99, 1, 0, 1, "old");
  Deliver(101, 2, 1, 2, "tail");
  EXPECT_EQ(Settle(1), std::vector<std::string>{"new-tail"});
}

TEST_F(RawPeerSession, TicketComparisonWrapsAround) {
  Deliver(0xFFFFFFF0u, 1, 0, 1, "before");
  // Ticket 5 follows 0xFFFFFFF0 once the counter wraps, so it counts as newer and both messages
  // are delivered.
  Deliver(5, 2, 0, 1, "after wrap");
  EXPECT_EQ(Settle(2), (std::vector<std::string>{"before", "after wrap"}));
}

TEST_F(RawPeerSession, SubPackDisagreeingWithTheMessageCountIsDropped) {
  Deliver(10, 4, 0, 2, "a");
  // Pack 4 was opened with count 2, so a piece claiming count 3 is dropped; the later piece with
  // count 2 completes "ac".
  Deliver(11, 4, 1, 3, "b");
  EXPECT_TRUE(Settle().empty());
  Deliver(12, 4, 1, 2, "c");
  EXPECT_EQ(Settle(1), std::vector<std::string>{"ac"});
}

TEST_F(RawPeerSession, PacketsFromAnotherSourceAreIgnored) {
  platform::net::Socket stranger = platform::net::OpenUdp(sim::Loopback(1), 0);
  // This datagram has the right session id but comes from another port; the next has the right
  // port but the wrong session id.
  peer_.Send(address_, kId, 10, 4, RawPeer::SubPack(1, 0, 1, "forged"), stranger.fd());
  peer_.Send(address_, kId + 1, 11, 4, RawPeer::SubPack(2, 0, 1, "other session"));
  EXPECT_TRUE(Settle().empty());
  Deliver(12, 3, 0, 1, "real");
  EXPECT_EQ(Settle(1), std::vector<std::string>{"real"});
}

TEST_F(RawPeerSession, LongAcknowledgementsAreSplitToFitAPacket) {
  constexpr std::uint32_t kCount = 600;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // 600 pieces need more index words than the 503 one ack can hold, so the acks must be split.
    // The pause every 16 sends paces the burst.
    Deliver(1000 + i, 9, i, kCount, std::string(1320, 'z'));
    if (i % 16 == 15) std::this_thread::sleep_for(2ms);
  }
  // Acknowledgements are gathered until every piece is acknowledged or seconds have passed.
  std::vector<bool> seen(kCount, false);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::count(seen.begin(), seen.end(), true) < static_cast<long>(kCount) &&
         std::chrono::steady_clock::now() < deadline) {
    for (const auto& a : peer_.Acks(50ms)) {
      EXPECT_LE(a.size(), 2048u);
      // Index words start at offset 36, after the 32-byte head and the pack id.
      for (std::size_t at = 36; at + 4 <= a.size(); at += 4) {
        std::uint32_t index = 0;
        std::memcpy(&index, a.data() + at, 4);
        ASSERT_LT(index, kCount);
        seen[index] = true;
      }
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kCount));
  ASSERT_TRUE(DeviceSim::WaitFor([&] { return hooks_.Messages().size() == 1; }));
  // The reassembled message is 1320 · 600 = 792000 bytes.
  EXPECT_EQ(hooks_.Messages()[0].size(), 1320u * kCount);
}

TEST_F(RawPeerSession, PeerErrorCodeOneEndsTheSession) {
  std::string code;
  code.push_back(1);
  code.append(3, '\0');
  peer_.Send(address_, kId, 5, 6, code);
  ASSERT_TRUE(DeviceSim::WaitFor([this] { return hooks_.ended.load() == 1; }));
}

std::uint32_t WordAt(const std::string& p, std::size_t at) {
  std::uint32_t w = 0;
  std::memcpy(&w, p.data() + at, 4);
  return w;
}

// Opens a session with a raw peer.
sockaddr_in ConnectRaw(CRudpSession& session, RawPeer& peer, std::uint32_t id) {
  auto connected = std::async(std::launch::async, [&] {
    return session.Connect("127.0.0.1", peer.port());
  });
  const sockaddr_in address = peer.Accept(id);
  EXPECT_EQ(connected.get(), 0);
  return address;
}

// A peer sends a whole message in one burst and retransmits only after its interval: the
// burst must wait in the socket while the session thread is busy, not be dropped.
TEST_F(SessionTest, BurstOfAWholeMessageIsKeptWhileTheSessionIsBusy) {
  struct Gate {
    std::mutex lock;  // guards held and open
    std::condition_variable cv;
    bool held = false;
    bool open = false;
  } gate;
  RawPeer peer;
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  // The first sub-pack keeps the session thread in hook 4 until the burst has been sent.
  session.SetEventProc(CRudpSession::kEventReceived, [](int, void* p, int, void* u) {
    auto* g = static_cast<Gate*>(u);
    const auto* info = static_cast<CRudpSession::ReceiveInfo*>(p);
    // Only sub-packs, by the command at offset 28, hold the thread; handshake and other packets
    // pass through.
    if (info->length < 32 || info->packet[28] != kCmdSubPack) return 0;
    std::unique_lock l(g->lock);
    g->held = true;
    g->cv.notify_all();
    g->cv.wait_for(l, 5s, [g] { return g->open; });
    return 0;
  }, &gate);
  constexpr std::uint32_t kId = 0x91;
  const sockaddr_in address = ConnectRaw(session, peer, kId);
  // 199 · 1320 = 262680 bytes.
  constexpr std::uint32_t kCount = 199;  // a message of 256 KB
  std::string whole;
  for (std::uint32_t i = 0; i < kCount; ++i) {
    const std::string part(1320, static_cast<char>('a' + i % 26));
    whole += part;
    peer.Send(address, kId, 100 + i, 4, RawPeer::SubPack(5, i, kCount, part));
    // After the first piece the test waits until the session thread is held, so the other 198
    // arrive while it is busy.
    if (i == 0) {
      std::unique_lock l(gate.lock);
      ASSERT_TRUE(gate.cv.wait_for(l, 2s, [&] { return gate.held; }));
    }
  }
  {
    std::lock_guard l(gate.lock);
    gate.open = true;
  }
  gate.cv.notify_all();
  ASSERT_TRUE(DeviceSim::WaitFor([&] { return hooks.Messages().size() == 1; }));
  EXPECT_EQ(hooks.Messages()[0], whole);
  // The test expects a receive buffer of at least 1 MiB, room for such a burst.
  EXPECT_GE(session.receive_buffer_bytes(), 1 << 20);
  session.Close();
}

// Toward a peer that acknowledges late, a long message goes out a window at a time, each
// sub-pack once: the rest waits for acknowledgements, not for the retransmission interval.
TEST_F(SessionTest, LongMessageGoesOutAWindowAtATime) {
  timings_.send_pace_ms = 60000;  // only acknowledgements open the window
  // Retransmission and the dead-peer limit are pushed out, so neither can add packets or end the
  // session during the test.
  timings_.retransmit_ms = 60000;
  timings_.dead_peer_ms = 60000;
  RawPeer peer;
  CRudpSession session(timings_);
  constexpr std::uint32_t kId = 0x92;
  const sockaddr_in address = ConnectRaw(session, peer, kId);
  constexpr std::uint32_t kCount = 100;
  // 100 · 1320 − 7 = 131993 bytes still needs 100 sub-packs, the last one carrying 1313 bytes.
  const std::string message(kCount * 1320 - 7, 'w');
  auto sent = std::async(std::launch::async, [&] {
    return session.SendData(message.data(), static_cast<unsigned>(message.size()));
  });
  std::vector<int> copies(kCount, 0);
  std::vector<std::uint32_t> unacknowledged;
  std::uint32_t received = 0;
  std::uint32_t pack = 0;
  std::uint32_t ticket = 1;
  // The ack body follows the builder's layout: the pack id, then every index not yet acknowledged;
  // each ack takes the next ticket.
  auto acknowledge = [&] {
    std::string body;
    for (std::uint32_t w : unacknowledged) body.append(reinterpret_cast<const char*>(&w), 4);
    body.insert(0, reinterpret_cast<const char*>(&pack), 4);
    peer.Send(address, kId, ticket++, 5, body);
    unacknowledged.clear();
  };
  // Heartbeats keep coming: quiet means no sub-pack for a while.
  auto last_sub_pack = std::chrono::steady_clock::now();
  int quiet_rounds = 0;
  while (received < kCount && quiet_rounds < 20) {
    const auto p = peer.Receive(20ms);
    // After 150 ms without a new sub-pack, the peer acknowledges what it holds, which should open
    // the next window; 20 such rounds end the loop.
    if (std::chrono::steady_clock::now() - last_sub_pack > 150ms) {
      ++quiet_rounds;
      acknowledge();
      last_sub_pack = std::chrono::steady_clock::now();
    }
    // Heartbeats and anything shorter than a 48-byte sub-pack head are skipped.
    if (!p || p->size() < 48 || WordAt(*p, 28) != kCmdSubPack) continue;
    last_sub_pack = std::chrono::steady_clock::now();
    pack = WordAt(*p, 32);
    const std::uint32_t index = WordAt(*p, 36);
    ASSERT_LT(index, kCount);
    // Only the first copy of an index counts and is queued for acknowledgement.
    if (copies[index]++ == 0) {
      ++received;
      unacknowledged.push_back(index);
    }
    // No more than kSendWindow pieces may ever be outstanding.
    ASSERT_LE(unacknowledged.size(), CRudpSession::kSendWindow);
  }
  acknowledge();
  EXPECT_EQ(received, kCount);
  EXPECT_EQ(sent.get(), kRudpOk);
  EXPECT_EQ(std::count(copies.begin(), copies.end(), 1), static_cast<long>(kCount));
  // With retransmission pushed to 60 s, each piece went out exactly once.
  EXPECT_EQ(session.retransmissions(), 0u);
  session.Close();
}

// The one run at the real protocol timings: a heartbeat goes out after ten seconds of quiet.
using SessionRealTime = p2p_test::LibraryInUse;

TEST_F(SessionRealTime, HeartbeatAfterTenSeconds) {
  DeviceSim device({});
  // Timings{} holds the protocol's unscaled defaults.
  CRudpSession session(Timings{});
  ASSERT_EQ(session.Connect("127.0.0.1", ntohs(device.endpoint().sin_port)), 0);
  // No heartbeat may have gone out by 9.5 s, and one must by 11 s.
  std::this_thread::sleep_for(9500ms);
  EXPECT_EQ(device.heartbeats(), 0);
  EXPECT_TRUE(DeviceSim::WaitFor([&] { return device.heartbeats() == 1; }, 1500ms));
  session.Close();
}

// The session ends (the peer's error code 1) while SendData builds a message: the session id
// that SendData stamps on the sub-packs is read while the session thread clears it.
TEST_F(SessionTest, SessionEndingWhileAMessageIsBuiltIsNoDataRace) {
  struct Trigger {
    std::thread::id sender;
    RawPeer* peer;
    Hooks* hooks;
    sockaddr_in address{};
    bool fired = false;
  };
  RawPeer peer;
  CRudpSession session(timings_);
  Hooks hooks;
  hooks.Install(session);
  Trigger trigger{std::this_thread::get_id(), &peer, &hooks};
  // Asked for the head room on the sender's thread just before the sub-packs are built.
  session.SetEventProc(CRudpSession::kEventHeadRoom, [](int, void*, int, void* user) {
    auto* t = static_cast<Trigger*>(user);
    // Acts only on the sending thread and only once.
    if (std::this_thread::get_id() != t->sender || t->fired) return 0;
    t->fired = true;
    const std::string code_one("\x01\0\0\0", 4);
    // Sends error code 1 as command 6, then blocks until the session has ended, so SendData
    // resumes on an ended session.
    t->peer->Send(t->address, 0x77, 5, 6, code_one);
    EXPECT_TRUE(DeviceSim::WaitFor([t] { return t->hooks->ended.load() == 1; }));
    return 0;
  }, &trigger);
  // address is filled in before SendData, the call that triggers the hook.
  trigger.address = ConnectRaw(session, peer, 0x77);
  // SendData must fail rather than report success on the ended session.
  EXPECT_NE(session.SendData("late", 4), kRudpOk);
  EXPECT_TRUE(trigger.fired);
  EXPECT_EQ(hooks.ended.load(), 1);
}

}  // namespace
}  // namespace crnat
