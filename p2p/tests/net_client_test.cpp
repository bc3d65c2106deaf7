/*
 * Tests the TCP way to a device in two layers. Pure functions build frames and bodies, a
 * FrameReader reassembles frames from arbitrary reads, and parsers check inner lengths and
 * classify the device's HTTP probe answer. CNetClientInst, wrapped by RecordingClient, is then run
 * against DeviceTcpSim. ConnectToServer probes the device over HTTP, after which framed traffic
 * carries heartbeats, login, stream and channel opens, and commands from a bounded queue sent by a
 * socket thread. Disconnect reasons and reconnects are reported back.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p/device_probe.h"
#include "p2p/net_client_inst.h"
#include "p2p/tcp_frame.h"
#include "p2p/tests/p2p_fixture.h"
#include "testing/sim/p2p/device_sim.h"
#include "testing/sim/p2p/device_tcp_sim.h"
#include "testing/sim/p2p/udp_endpoint.h"
#include "platform/net/tcp.h"

namespace p2p_test {
namespace {

using crnat::Bytes;

// Copies the bytes into a string so gtest can compare and print them.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(TcpFrame, FramesAsSent) {
  const std::uint32_t tick = 0x01020304u;
  struct Case {
    const char* name;
    Bytes frame;
    std::string expected;
  };
  const std::uint8_t cmd[3] = {9, 8, 7};
  // Each builder's output is pinned byte for byte; the explicit lengths keep the zero bytes inside
  // the expected literals.
  const Case cases[] = {
      {"heartbeat", crnat::HeartbeatFrame(2, tick),
       std::string("\xAA\0\0\0\x06\x02\x01\x02\x03\x04\x02", 11)},
      {"heartbeat mode 3", crnat::HeartbeatFrame(3, tick),
       std::string("\xAB\0\0\0\x06\x07\x01\x02\x03\x04\x02", 11)},
      {"command message", crnat::CommandMessageFrame(2, tick, cmd, 3),
       std::string("\xAA\0\0\0\x0C\x00\x01\x02\x03\x04\0\0\0\x03\x09\x08\x07", 17)},
      {"channel open", crnat::ChannelOpenFrame(2, tick, 5, true),
       std::string("\xAA\0\0\0\x07\x04\x01\x02\x03\x04\x05\x01", 12)},
      {"bind", crnat::BindFrame(2, tick, 0x0A0B0C0Du),
       std::string("\xAA\0\0\0\x09\x05\x01\x02\x03\x04\x0A\x0B\x0C\x0D", 14)},
      {"stream open, little-endian body, 0xAA even in mode 3", crnat::StreamOpenFrame(tick, 2, 1, true),
       std::string("\xAA\0\0\0\x15\x0A\x01\x02\x03\x04\x02\0\0\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 26)},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(c.frame), c.expected) << c.name;
}

TEST(TcpFrame, LoginAndPtzBodies) {
  // Both names sit in fixed 20-byte fields after four zero bytes. admin is padded with 15 zeros,
  // and the 26-character password is cut to its first 20 characters with no terminator.
  const auto login = crnat::LoginRequestBody("admin", "a-password-of-more-than-20");
  EXPECT_EQ(std::string(login.begin(), login.end()),
            std::string("\0\0\0\0admin", 9) + std::string(15, '\0') + "a-password-of-more-t");
  const auto ptz = crnat::PtzBody(3, 7, true, 5);
  EXPECT_EQ(std::string(ptz.begin(), ptz.end()), std::string("\x02\0\0\0\x03\x07\x01\x05", 8));
}

struct Collected {
  std::vector<std::pair<int, std::string>> frames;  // type, body
  bool ok = true;
};

// One FrameReader sees every chunk in turn, so frames split across chunks must be joined. Bodies
// are copied out inside the callback, and feeding stops at the first chunk the reader refuses,
// leaving ok false.
Collected Feed(const std::vector<std::string>& reads) {
  crnat::FrameReader reader;
  Collected c;
  for (const std::string& r : reads) {
    c.ok = reader.Feed(reinterpret_cast<const std::uint8_t*>(r.data()), r.size(),
                       [&c](const crnat::Frame& f) {
                         c.frames.emplace_back(f.type, std::string(reinterpret_cast<const char*>(f.body), f.length));
                       });
    if (!c.ok) break;
  }
  return c;
}

TEST(TcpFrame, ReaderReassemblesAcrossAndWithinReads) {
  const std::string a = sim::DeviceFrame(2, 1, "\x02");
  const std::string b = sim::DeviceFrame(0, 2, std::string("\0\0\0\x02xy", 6));
  const std::string both = a + b;
  std::vector<std::string> bytes;
  // One byte per read is the hardest split, since every header and body boundary falls between
  // reads.
  for (char ch : both) bytes.emplace_back(1, ch);
  const std::vector<std::pair<int, std::string>> expected = {{2, "\x02"}, {0, std::string("\0\0\0\x02xy", 6)}};
  EXPECT_EQ(Feed(bytes).frames, expected) << "one byte at a time";
  EXPECT_EQ(Feed({both}).frames, expected) << "two in one read";
  // Bytes ahead of the first start byte are discarded, so the frames after them still parse.
  EXPECT_EQ(Feed({"junk\x01", both}).frames, expected) << "bytes before a start byte are skipped";
  // The cuts at 3 and 12 bytes fall at arbitrary points in the stream rather than on frame
  // boundaries.
  EXPECT_EQ(Feed({both.substr(0, 3), both.substr(3, 9), both.substr(12)}).frames, expected);
}

TEST(TcpFrame, ReaderRefusesLengthsOutsideFiveToTheMaximum) {
  struct Case {
    std::uint32_t length;
    bool ok;
  };
  // Each frame is the 0xAA start byte plus a 32-bit length written most significant byte first.
  // Lengths 5 and 0x7FFFF are accepted and merely wait for a body; 0, 4, 0x80000 and 0xFFFFFFFF
  // make Feed fail.
  for (const Case c : {Case{4, false}, Case{0, false}, Case{5, true}, Case{0x7FFFF, true},
                       Case{0x80000, false}, Case{0xFFFFFFFFu, false}}) {
    std::string frame = "\xAA";
    for (int i = 3; i >= 0; --i) frame += static_cast<char>(c.length >> (8 * i));
    EXPECT_EQ(Feed({frame}).ok, c.ok) << c.length;
  }
}

TEST(TcpFrame, InnerLengthsAreCheckedAgainstTheBody) {
  struct Case {
    std::string body;
    bool message_ok;
    bool data_ok;
  };
  // Each body starts with a four-byte big-endian count. A message needs at most that many bytes to
  // follow: counts of 2 or 3 with four bytes after them pass, but 3 with two bytes does not. The
  // data form needs two more bytes ahead of the counted ones, so only a count of 2 over 01 02 x y
  // fits. A huge count or a two-byte body fails both.
  const Case cases[] = {
      {std::string("\0\0\0\x02xy", 6), true, false},
      {std::string("\0\0\0\x03xy", 6), false, false},
      {std::string("\0\0\0\x02\x01\x02xy", 8), true, true},
      {std::string("\0\0\0\x03\x01\x02xy", 8), true, false},
      {std::string("\xFF\xFF\xFF\xFF\x01\x02xy", 8), false, false},
      {std::string("\0\0", 2), false, false},
  };
  for (const Case& c : cases) {
    const crnat::Frame f{1, 0, reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size()};
    EXPECT_EQ(crnat::ParseCommandMessage(f).has_value(), c.message_ok);
    EXPECT_EQ(crnat::ParseCommandData(f).has_value(), c.data_ok);
  }
}

TEST(DeviceProbe, ReadsTheAnswer) {
  using V = crnat::ProbeVerdict;
  // The 1100-byte padding carries answers past 1024 bytes, which a 200 answer needs before it is
  // judged complete.
  const std::string pad(1100, ' ');
  struct Case {
    const char* name;
    std::string text;
    V::Kind kind;
    int streams;
  };
  // A 200 is kOk only with an ended header (CRLF or bare LF), at least 1024 bytes and a closed
  // root element; vin0's stream attribute gives the count, or -1 when absent. A 404 is kStreamType
  // when a header line names the bubble or flv type in any letter case, and kRefused when the type
  // appears only in the body.
  const Case cases[] = {
      {"200 with vin0", "HTTP/1.1 200 OK\r\n\r\n<d><vin0 stream=\"3\"/></d>" + pad, V::kOk, 3},
      {"LF separators", "HTTP/1.1 200 OK\n\n<d><x/><vin0 stream=\"1\"/></d>" + pad, V::kOk, 1},
      {"200 without vin0", "HTTP/1.1 200 OK\r\n\r\n<d/>" + pad, V::kOk, -1},
      {"200 short of 1024 bytes", "HTTP/1.1 200 OK\r\n\r\n<d><vin0 stream=\"3\"/></d>", V::kIncomplete, -1},
      {"200 without a root", "HTTP/1.1 200 OK\r\n\r\n" + pad, V::kIncomplete, -1},
      {"200 with a cut root", "HTTP/1.1 200 OK\r\n\r\n<d><vin0 stream=\"3\"/>" + pad, V::kIncomplete, -1},
      {"header not ended", "HTTP/1.1 200 OK\r\nServer: x\r\n" + pad, V::kIncomplete, -1},
      {"404", "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", V::kRefused, -1},
      {"404 bubble type", "HTTP/1.1 404 Not Found\r\ncOnTeNt-TyPe: bubble\r\n\r\n", V::kStreamType, -1},
      {"404 flv type", "HTTP/1.1 404 X\r\nContent-Type: flv-application/octet-stream\r\n\r\n",
       V::kStreamType, -1},
      {"type in the body only", "HTTP/1.1 404 X\r\n\r\nContent-Type: bubble\r\n", V::kRefused, -1},
  };
  for (const Case& c : cases) {
    const V v = crnat::ReadProbeAnswer(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(v.stream_count, c.streams) << c.name;
  }
}

// A user of the engine that records what the socket thread hands it.
class RecordingClient : public crnat::CNetClientInst {
 public:
  // The data callback runs on the socket thread with this object as its user pointer. It packs the
  // two type bytes as type1 | type2 << 8 and copies the bytes under lock.
  explicit RecordingClient(const crnat::Timings& t) : CNetClientInst(t) {
    SetDataCallback(
        [](const CommandData& d, void* user) {
          auto* self = static_cast<RecordingClient*>(user);
          std::lock_guard g(self->lock);
          self->data.emplace_back(d.type1 | d.type2 << 8,
                                  std::string(reinterpret_cast<const char*>(d.bytes), d.n));
        },
        this);
  }
  // CloseAll runs while lock and data still exist; the base class destructor runs only after this
  // class's members are gone.
  ~RecordingClient() override { CloseAll(); }
  // Returns a copy, so callers can inspect it while the socket thread keeps appending.
  std::vector<std::pair<int, std::string>> Data() {
    std::lock_guard g(lock);
    return data;
  }
  std::mutex lock;  // guards data
  std::vector<std::pair<int, std::string>> data;
};

class NetClient : public LibraryInUse {
 protected:
  void Start(sim::DeviceTcpSim::Options options) {
    device_ = std::make_unique<sim::DeviceTcpSim>(std::move(options));
  }
  int Connect() { return client_.ConnectToServer("127.0.0.1", device_->port(), 2); }
  std::vector<sim::DeviceTcpSim::Received> FramesOfType(int type) {
    std::vector<sim::DeviceTcpSim::Received> out;
    for (auto& f : device_->frames()) {
      if (f.type == type) out.push_back(f);
    }
    return out;
  }

  // timings_ is declared before client_ because client_ is built from it. Declared last, client_
  // is also destroyed first, before device_.
  crnat::Timings timings_ = ScaledTimings();
  std::unique_ptr<sim::DeviceTcpSim> device_;
  RecordingClient client_{timings_};
};

TEST_F(NetClient, ConnectsLogsInSendsHeartbeatsAndReceivesStreamData) {
  // The single probe reports two streams; login then succeeds with the right password and gives -1
  // with a wrong one.
  Start({});
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(client_.GetConnectStatus(), 1);
  EXPECT_EQ(client_.stream_count(), 2);
  EXPECT_EQ(device_->probes(), 1);
  EXPECT_EQ(client_.CheckUser("admin", "secret"), 0);
  EXPECT_EQ(client_.CheckUser("admin", "wrong"), -1);

  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return FramesOfType(2).size() >= 2; }));
  // Every raw frame whose sixth byte is 2 is checked as a full 11-byte heartbeat with the fixed
  // head and last byte.
  for (const auto& raw : device_->raw_frames()) {
    if (static_cast<std::uint8_t>(raw[5]) != 2) continue;
    EXPECT_EQ(raw.size(), 11u);
    EXPECT_EQ(raw.substr(0, 6), std::string("\xAA\0\0\0\x06\x02", 6));
    EXPECT_EQ(raw[10], '\x02');
  }

  EXPECT_EQ(client_.OpenStreamEx(1, 1, true), 0);  // below the stream count: a stream open
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return client_.Data().size() == 3; }));
  // Stream data comes back as type 0x0201, with 100, 101 and 102 bytes of a, b and c.
  EXPECT_EQ(client_.Data()[0], std::make_pair(0x0201, std::string(100, 'a')));
  EXPECT_EQ(client_.Data()[2], std::make_pair(0x0201, std::string(102, 'c')));
  EXPECT_EQ(client_.OpenStreamEx(1, 2, true), 0);  // not below it: a channel open
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return !FramesOfType(4).empty(); }));
  // Only the first open went out as a stream open; the second became a channel open whose two-byte
  // body is pinned.
  EXPECT_EQ(FramesOfType(10).size(), 1u);
  EXPECT_EQ(FramesOfType(4)[0].body, std::string("\x01\x01", 2));
  // CloseAll returns 0 and the status drops from the connected 1 back to 0.
  EXPECT_EQ(client_.CloseAll(), 0);
  EXPECT_EQ(client_.GetConnectStatus(), 0);
}

TEST_F(NetClient, FramesDribbledOneByteAtATimeArriveWhole) {
  sim::DeviceTcpSim::Options options;
  // dribble makes the device write its frames one byte at a time, so the reader must join them.
  options.dribble = true;
  Start(options);
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(client_.CheckUser("admin", "secret"), 0);
  EXPECT_EQ(client_.OpenId(0, true), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return client_.Data().size() == 3; }));
  EXPECT_EQ(client_.Data()[1], std::make_pair(0x0201, std::string(101, 'b')));
}

TEST_F(NetClient, LoginWithoutAnswerGivesMinus3AndWithoutConnectionMinus2) {
  // Before any connection, login fails with -2; with a device that never answers it, login fails
  // with -3.
  EXPECT_EQ(client_.CheckUser("admin", "secret"), -2);
  sim::DeviceTcpSim::Options options;
  options.answer_login = false;
  Start(options);
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(client_.CheckUser("admin", "secret"), -3);
}

TEST_F(NetClient, QueueRefusesFramesBeyond101) {
  const std::uint8_t command[2] = {0x42, 0x43};
  // The queue takes 101 commands while nothing is connected and refuses the next with -1. After
  // the connect, all 101 reach the device as type-0 frames, and the 50 ms pause would expose any
  // extra one.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(client_.SendCmdToServer(command, 2), 0) << i;
  EXPECT_EQ(client_.SendCmdToServer(command, 2), -1);
  Start({});
  ASSERT_EQ(Connect(), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return FramesOfType(0).size() >= 101; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(FramesOfType(0).size(), 101u);
}

// A device that answers the probe and then reads nothing more: what the client sends piles up.
class StalledDevice {
 public:
  // Listens on an ephemeral loopback port and serves one connection on its own thread. It reads
  // the probe up to the blank line and sends a 200 answer with a root and padding past 1024 bytes.
  // It then blocks without reading, so the client's later sends fill the socket buffers.
  StalledDevice() {
    listener_ = platform::net::ListenTcp(sim::Loopback(1), 0, &port_);
    thread_ = std::thread([this] {
      // Each wait is bounded at ten seconds, so the thread returns instead of hanging if the
      // client never connects or stops sending.
      if (!platform::net::WaitReadable(listener_.fd(), std::chrono::seconds(10))) return;
      platform::net::Socket peer(::accept(listener_.fd(), nullptr, nullptr));
      std::string request;
      char buffer[256];
      while (request.find("\r\n\r\n") == std::string::npos) {
        std::size_t got = 0;
        if (platform::net::RecvSome(peer.fd(), buffer, sizeof buffer, &got,
                                    std::chrono::seconds(10)) != platform::net::IoStatus::kOk) {
          return;
        }
        request.append(buffer, got);
      }
      const std::string answer = "HTTP/1.1 200 OK\r\n\r\n<d><vin0 stream=\"1\"/></d>" +
                                 std::string(1100, ' ');
      platform::net::SendAll(peer.fd(), answer.data(), answer.size());
      std::unique_lock lock(lock_);
      // The thread holds the connection open until the destructor sets done_.
      done_cv_.wait(lock, [this] { return done_; });
    });
  }
  // done_ is set under the lock before notifying, so the waiting thread cannot miss it; join then
  // waits for that thread to end.
  ~StalledDevice() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  platform::net::Socket listener_;
  std::uint16_t port_ = 0;
  std::mutex lock_;  // guards done_
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

using NetClientLogin = LibraryInUse;

TEST_F(NetClientLogin, RequestRefusedByAFullQueueIsASendFailureNotAMissingReply) {
  StalledDevice device;
  crnat::Timings timings = ScaledTimings();
  timings.tcp_connect_ms = 10000;  // the socket thread's blocked send must outlast the test
  RecordingClient client(timings);
  ASSERT_EQ(client.ConnectToServer("127.0.0.1", device.port(), 2), 0);
  // Large frames fill the kernel's buffers; the socket thread then waits inside one send while
  // the rest stay queued, until the queue refuses.
  const std::vector<std::uint8_t> big(256 * 1024, 0x55);
  int queued = 0;
  // Each 256 KiB command is queued until the queue refuses one; the cap of 1000 ends the loop if
  // it never does, which the assertion then reports.
  while (queued < 1000 && client.SendRecCmdToServer(9, big.data(), static_cast<std::uint32_t>(big.size())) == 0) {
    ++queued;
  }
  ASSERT_LT(queued, 1000);
  // Login now fails with -4, because its request cannot be queued, rather than -3 as for a missing
  // reply.
  EXPECT_EQ(client.CheckUser("admin", "secret"), -4);
  client.CloseAll();
}

// result is what Connect must return, and connections is how many connections the device must have
// accepted.
struct ProbeCase {
  const char* name;
  sim::DeviceTcpSim::Probe probe;
  int result;
  int connections;
};

class ProbeAnswers : public NetClient, public testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeAnswers, DecideTheConnect) {
  sim::DeviceTcpSim::Options options;
  options.probe = GetParam().probe;
  Start(options);
  EXPECT_EQ(Connect(), GetParam().result);
  // Counted when the device has accepted, which may come after the client's connect.
  EXPECT_TRUE(sim::DeviceSim::WaitFor(
      [this] { return device_->connections() == GetParam().connections; }));
  if (GetParam().result == 0) {
    // Only a real 200 answer with vin0 sets the stream count. After the other accepted answers the
    // client still connects with a count of -1, and the framed connection carries a login.
    EXPECT_EQ(client_.stream_count(), GetParam().probe == sim::DeviceTcpSim::Probe::kOk ? 2 : -1);
    EXPECT_EQ(client_.CheckUser("admin", "secret"), 0);  // the framed connection works
  }
}

// Answers that are not a 200 with a root go on (on a fresh connection) after the deadline or at
// once for a stream-type answer; any other status fails.
const ProbeCase kProbeCases[] = {
    {"Ok", sim::DeviceTcpSim::Probe::kOk, 0, 1},
    {"NotFound", sim::DeviceTcpSim::Probe::kNotFound, -1, 1},
    {"StreamType", sim::DeviceTcpSim::Probe::kStreamType, 0, 2},
    {"Silent", sim::DeviceTcpSim::Probe::kSilent, 0, 2},
    {"Junk", sim::DeviceTcpSim::Probe::kJunk, 0, 2},
    {"OkWithoutRoot", sim::DeviceTcpSim::Probe::kOkNoRoot, 0, 2},
};
INSTANTIATE_TEST_SUITE_P(Cases, ProbeAnswers, testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetClient, OversizeFrameEndsTheConnectionWithReason4) {
  Start({});
  // Static because the captureless callback cannot capture; it is reset here since its value
  // outlasts earlier runs.
  static std::atomic<int> reason{0};
  reason = 0;
  client_.RegDisConnectCallback(
      [](int mode, int r, void*) {
        EXPECT_EQ(mode, 2);
        reason = r;
        return false;
      },
      nullptr);
  ASSERT_EQ(Connect(), 0);
  // Waiting for a heartbeat ensures the framed connection is up before the bad header is sent.
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return !FramesOfType(2).empty(); }));
  // The length field reads 0x80000, one past the largest length FrameReader accepts, so the client
  // ends the connection with reason 4 and status 0.
  device_->SendRaw(std::string("\xAA\x00\x08\x00\x00", 5));
  ASSERT_TRUE(sim::DeviceSim::WaitFor([] { return reason.load() != 0; }));
  EXPECT_EQ(reason.load(), 4);
  EXPECT_TRUE(sim::DeviceSim::WaitFor([this] { return client_.GetConnectStatus() == 0; }));
}

TEST_F(NetClient, ReconnectsAfterADropAndReopensTheChannel) {
  Start({});
  ASSERT_EQ(Connect(), 0);
  // Channel 3 delivers three data entries. After the device drops every connection, the client
  // reconnects by itself, reopens channel 3, and three more entries arrive.
  EXPECT_EQ(client_.OpenId(3, true), 0);
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return client_.Data().size() == 3; }));
  device_->DropAll();
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return device_->connections() == 2; }));
  ASSERT_TRUE(sim::DeviceSim::WaitFor([this] { return client_.Data().size() == 6; }));
  const auto opens = FramesOfType(4);
  ASSERT_EQ(opens.size(), 2u);
  // The second channel open is the one sent on the new connection.
  EXPECT_EQ(opens[1].body, std::string("\x03\x01", 2));
}

}  // namespace
}  // namespace p2p_test
