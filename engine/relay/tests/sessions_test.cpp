/*
 * Drives CUdpSession, CUdtSession and CUdtStreamClient against simulated devices on loopback. The
 * UDP tests check how login fills the channel table, how channel counts are clamped, the retry and
 * sender rules for commands, and Query's argument checks. The UDT tests check the hello and long
 * login, refusal, answers of any length, cancelling a blocked login and a missing device. A death
 * test checks that the UDT library's threads are gone before exit reaches its globals, and the
 * stream-client tests follow a stream from hello and start request through records and keep-alives
 * to its close. Fast shortens every wait so that retries finish quickly.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/protocol/result_codes.h"
#include "engine/relay/udt_session.h"
#include "engine/relay/udt_stream_client.h"
#include "platform/net/address.h"
#include "platform/net/udp.h"
#include "testing/sim/cloud/sim_udp_device.h"
#include "testing/sim/cloud/sim_udt_device.h"

namespace engine::relay {
namespace {

using namespace std::chrono_literals;
using platform::net::ParseIPv4;
namespace pr = engine::protocol;

// With these short waits, ten unanswered login or command attempts take about a second;
// udt_timeout_ms bounds each UDT exchange.
SessionTimings Fast() {
  SessionTimings t;
  t.login_wait = 100ms;
  t.command_wait = 50ms;
  t.udt_timeout_ms = 1000;
  return t;
}

// Members are built in declaration order, so the socket and the simulated device exist before the
// session, and the constructor's Init can point the session at the device.
struct UdpFixture {
  explicit UdpFixture(sim::cloud::SimUdpDeviceOptions o) : device(std::move(o)) {
    session.Init(socket.fd(), device.endpoint(), "AB12CD34");
  }
  platform::net::Socket socket = platform::net::OpenUdp(*ParseIPv4("127.0.0.1"), 0);
  sim::cloud::SimUdpDevice device;
  CUdpSession session{Fast()};
};

TEST(UdpSession, LoginFillsTheTableWithTheOnlineMask) {
  sim::cloud::SimUdpDeviceOptions o;
  // Bits 0 and 2 are set, which marks rows 0 and 2 online and gives the 1, 0, 1, 0 checked below.
  o.online_mask = 0x5;
  UdpFixture f(o);
  ASSERT_EQ(f.session.Login("AB12CD34", "admin", "1234", false, f.device.endpoint()), pr::kResultOk);
  pr::ChannelTable table;
  f.session.GetChannelList(&table);
  ASSERT_EQ(table.count, 4);
  const int online[] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(table.rows[i].index, i);
    EXPECT_EQ(table.rows[i].online, online[i]);
  }
  EXPECT_EQ(pr::TextOf(table.rows[3].name), "Cam4");
  ASSERT_EQ(f.device.Log().logins.size(), 1u);
  // A direct login (via_server false) sends the short form; the simulator saw exactly one login,
  // 30 bytes long.
  EXPECT_EQ(f.device.Log().logins[0].size(), 30u);
}

TEST(UdpSession, LoginCountsAreClampedToTheReplyAndToSixtyFourRows) {
  struct Case {
    std::int8_t a, b;
    int rows;
  };
  // 127 x 127 names are more than a datagram holds: the table keeps what arrived, at most 64.
  for (const Case c : {Case{8, 8, 64}, Case{9, 8, 64}, Case{-1, 4, 0}, Case{0, 4, 0}}) {
    sim::cloud::SimUdpDeviceOptions o;
    o.count_a = c.a;
    o.count_b = c.b;
    UdpFixture f(o);
    ASSERT_EQ(f.session.Login("ID", "u", "p", false, f.device.endpoint()), pr::kResultOk);
    pr::ChannelTable table;
    f.session.GetChannelList(&table);
    EXPECT_EQ(table.count, c.rows) << int(c.a) << "x" << int(c.b);
  }
}

TEST(UdpSession, AbsentDeviceAndSilence) {
  sim::cloud::SimUdpDeviceOptions o;
  o.absent = true;
  UdpFixture f(o);
  // An absent-device reply ends both Login and SendCommand at once with kResultDeviceUnknown
  // instead of retrying.
  EXPECT_EQ(f.session.Login("ID", "u", "p", false, f.device.endpoint()), pr::kResultDeviceUnknown);
  std::uint8_t result[14];
  EXPECT_EQ(f.session.SendCommand("ID", 3, 0, result, 0, nullptr), pr::kResultDeviceUnknown);

  // This socket is bound but never reads or answers, so all ten login attempts time out and Login
  // reports kResultNoAnswer.
  platform::net::Socket quiet = platform::net::OpenUdp(*ParseIPv4("127.0.0.6"), 0);
  CUdpSession lonely(Fast());
  const sockaddr_in nobody =
      platform::net::MakeAddress(*ParseIPv4("127.0.0.6"), platform::net::LocalPort(quiet.fd()));
  lonely.Init(f.socket.fd(), nobody, "ID");
  EXPECT_EQ(lonely.Login("ID", "u", "p", false, nobody), pr::kResultNoAnswer);
}

TEST(UdpSession, CommandAnswersMustEchoTheCodeAndComeFromThePeer) {
  sim::cloud::SimUdpDeviceOptions o;
  UdpFixture good(o);
  std::uint8_t result[14] = {};
  // The answer's first byte echoes the command code 3; result[3] shows what the simulator put
  // there for request value 102.
  ASSERT_EQ(good.session.SendCommand("ID", 3, 1, result, 102, nullptr), pr::kResultOk);
  EXPECT_EQ(result[0], 3);
  EXPECT_EQ(result[3], 104);

  o.wrong_code = true;
  UdpFixture wrong(o);
  // Every answer carries another code, so all ten attempts are spent and the session gives up with
  // kResultRecvFailed.
  EXPECT_EQ(wrong.session.SendCommand("ID", 3, 1, result, 0, nullptr), pr::kResultRecvFailed);
  EXPECT_EQ(wrong.device.Log().commands.size(), 10u);

  // The same device answering, but the session was told another port: nothing counts.
  UdpFixture elsewhere(sim::cloud::SimUdpDeviceOptions{});
  sockaddr_in other = elsewhere.device.endpoint();
  // The session is told a port one past the device's own. The device still answers, but from an
  // endpoint that does not match the session's peer, so every answer is dropped.
  other.sin_port = htons(ntohs(other.sin_port) + 1);
  elsewhere.session.Init(elsewhere.socket.fd(), other, "ID");
  platform::net::SendTo(elsewhere.socket.fd(), elsewhere.device.endpoint(), "\x0b", 1);
  EXPECT_EQ(elsewhere.session.SendCommand("ID", 3, 1, result, 0, nullptr), pr::kResultRecvFailed);
}

TEST(UdpSession, QueryNeedsATextAndASize) {
  UdpFixture f(sim::cloud::SimUdpDeviceOptions{});
  std::uint8_t buffer[64];
  std::uint8_t* answer = buffer;
  std::size_t size = 0;
  // A null text is refused before anything is sent, and *answer is still reset to nullptr.
  EXPECT_EQ(f.session.Query(1, nullptr, buffer, sizeof buffer, &answer, &size),
            pr::kResultBadArgument);
  EXPECT_EQ(answer, nullptr);
  // A zero-sized buffer is refused the same way.
  EXPECT_EQ(f.session.Query(1, "x", buffer, 0, &answer, &size), pr::kResultBadArgument);
}

// Only the address matters here; the port stays zero because a CUdtSession receives the device's
// command port in its constructor.
sockaddr_in UdtAt(const char* ip) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = *ParseIPv4(ip);
  return a;
}

TEST(UdtSession, LoginCommandsAndRefusal) {
  sim::cloud::SimUdtDeviceOptions o;
  sim::cloud::SimUdtDevice device(o);
  CUdtSession session(device.command_port(), Fast());
  // -1 means no UDP socket is given to a UDT session.
  ASSERT_TRUE(session.Init(-1, UdtAt("127.0.0.4"), "AB12CD34"));
  ASSERT_EQ(session.Login("AB12CD34", "admin", "pw", true, UdtAt("127.0.0.4")), pr::kResultOk);
  pr::ChannelTable table;
  session.GetChannelList(&table);
  EXPECT_EQ(table.count, 4);
  std::uint8_t result[14] = {};
  ASSERT_EQ(session.SendCommand("AB12CD34", 2, 1, result, 102, nullptr), pr::kResultOk);
  EXPECT_EQ(result[0], 2);
  EXPECT_EQ(result[3], 104);
  std::uint8_t* answer = result;
  // Query is not served over UDT: it fails and still clears *answer.
  EXPECT_EQ(session.Query(1, "x", result, sizeof result, &answer, nullptr), pr::kResultFailed);
  EXPECT_EQ(answer, nullptr);
  const auto log = device.Log().command_port;
  ASSERT_GE(log.size(), 3u);
  // The first message on the command port is the 14-byte hello: a leading byte, the length 14 in
  // bytes 4 and 5, then the eight-character id.
  EXPECT_EQ(log[0], (std::vector<std::uint8_t>{100, 0, 0, 0, 14, 0, 'A', 'B', '1', '2', 'C', 'D',
                                               '3', '4'}));
  EXPECT_EQ(log[1].size(), 182u);  // always the long login over UDT

  o.refuse_commands = true;
  sim::cloud::SimUdtDevice refusing(o);
  CUdtSession refused(refusing.command_port(), Fast());
  ASSERT_TRUE(refused.Init(-1, UdtAt("127.0.0.4"), "ID"));
  // A device that refuses commands makes SendCommand report kResultDeviceUnknown.
  EXPECT_EQ(refused.SendCommand("ID", 2, 1, result, 0, nullptr), pr::kResultDeviceUnknown);
}

TEST(UdtSession, AnAnswerOfAnyLengthIsDrainedWhole) {
  // Junk of six bytes, over ten thousand bytes and 65,535 bytes precedes the answer; each time the
  // session must consume all of it and still find the answer that echoes code 5.
  for (std::size_t junk : {std::size_t{6}, std::size_t{10'300}, std::size_t{65'535}}) {
    sim::cloud::SimUdtDeviceOptions o;
    o.junk_before_answer = junk;
    sim::cloud::SimUdtDevice device(o);
    CUdtSession session(device.command_port(), Fast());
    ASSERT_TRUE(session.Init(-1, UdtAt("127.0.0.4"), "ID"));
    std::uint8_t result[14] = {};
    EXPECT_EQ(session.SendCommand("ID", 5, 0, result, 0, nullptr), pr::kResultOk) << junk;
    EXPECT_EQ(result[0], 5) << junk;
  }
}

// A cancel from another thread while the login waits on a device that never answers it ends the
// login within a slice, not at the attempt's own time-out (the protocol's 5 s here).
TEST(UdtSession, CancelEndsALoginThatWaitsForItsAnswer) {
  sim::cloud::SimUdtDeviceOptions o;
  o.silent_login = true;
  sim::cloud::SimUdtDevice device(o);
  SessionTimings timings = Fast();
  timings.udt_timeout_ms = 5000;
  CUdtSession session(device.command_port(), timings);
  std::atomic<bool> cancelled{false};
  session.SetCancelFlag(&cancelled);
  ASSERT_TRUE(session.Init(-1, UdtAt("127.0.0.4"), "ID"));
  std::atomic<int> result{0};
  std::thread login([&] { result = session.Login("ID", "u", "p", true, UdtAt("127.0.0.4")); });
  // The hello, then the login the device keeps unanswered.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  // Polls until the device has logged both the hello and the login, or until 5 s pass.
  while (device.Log().command_port.size() < 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(device.Log().command_port.size(), 2u) << "the login never reached the device";
  const auto cancel = std::chrono::steady_clock::now();
  cancelled = true;
  login.join();
  // Once the flag is set, the login must return within a second instead of running to its 5 s
  // time-out, and it reports kResultRecvFailed.
  EXPECT_LT(std::chrono::steady_clock::now() - cancel, 1s);
  EXPECT_EQ(result.load(), pr::kResultRecvFailed);
}

TEST(UdtSession, NoDeviceMeansNoAnswer) {
  // Nothing is expected to listen on command port 9, so Init fails and a later Login gets
  // kResultRecvFailed instead of hanging.
  CUdtSession session(9, Fast());
  EXPECT_FALSE(session.Init(-1, UdtAt("127.0.0.4"), "ID"));
  EXPECT_EQ(session.Login("ID", "u", "p", true, UdtAt("127.0.0.4")), pr::kResultRecvFailed);
}

// Linux lists one directory per thread of the process under /proc/self/task.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    n += task.is_directory() ? 1 : 0;
  }
  return n;
}

// The process ends after a UDT session (the device simulator and the engine both started the
// library): the library's threads are stopped before its own globals are destroyed, so none of
// them walks freed socket tables while the process exits.
TEST(UdtLibraryDeathTest, ProcessEndStopsTheLibrarysThreadsBeforeItsGlobalsGo) {
  // The threadsafe style re-runs the test binary for the child, so the count below starts from a
  // fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 5 would mean the exit never reached the handler below, and 9 that the session could
  // not start.
  EXPECT_EXIT(
      {
        // A thread started and ended first: a sanitizer may start a thread of its own with the
        // process's first thread (ThreadSanitizer does), which then stays out of the count.
        std::thread([] {}).join();
        static const std::size_t before = ThreadCount();
        // Registered before the library starts, so it runs after what is registered later (the
        // library's cleanup) and before the library's globals, which were made at load.
        std::atexit([] {
          // A thread just joined may stay listed for a moment.
          const auto deadline = std::chrono::steady_clock::now() + 2s;
          while (ThreadCount() > before) {
            // Exit code 4 means library threads were still listed 2 s after the library's cleanup
            // ran.
            if (std::chrono::steady_clock::now() > deadline) std::_Exit(4);
            std::this_thread::sleep_for(5ms);
          }
          // _Exit skips the handlers and destructors still to come, and code 0 shows that this
          // handler ran only after the threads were gone.
          std::_Exit(0);
        });
        {
          sim::cloud::SimUdtDevice device({});
          CUdtSession session(device.command_port(), Fast());
          if (!session.Init(-1, UdtAt("127.0.0.4"), "ID")) std::_Exit(9);
        }
        std::exit(5);
      },
      testing::ExitedWithCode(0), "");
}

TEST(UdtStreamClient, HelloStartRecordsKeepAliveAndTheEnd) {
  sim::cloud::SimUdtDeviceOptions o;
  // Three numbered frames of 2500 bytes each; the device closes the stream once they are sent.
  for (std::uint32_t i = 0; i < 3; ++i) o.stream.frames.push_back(sim::cloud::NumberedFrame(i, i == 0, 2500));
  o.close_after_media = true;
  sim::cloud::SimUdtDevice device(o);

  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> records;
  int failures = 0;
  {
    CUdtStreamClient client(device.stream_port(), 100ms);
    // The callback runs on the client's threads, so the shared vector and counter are guarded by
    // the mutex; ok false reports the end of the stream, not a record.
    client.SetCallback([&](const UdtRecord* r, bool ok) {
      std::lock_guard<std::mutex> hold(lock);
      if (!ok) {
        ++failures;
        return;
      }
      records.emplace_back(r->data.begin(), r->data.begin() + r->length);
    });
    ASSERT_TRUE(client.Connect(*ParseIPv4("127.0.0.4"), "AB12CD34", 1, 3));
    ASSERT_TRUE(client.Start());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 10 ms until the end is reported, failing after 10 s.
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (failures > 0) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the end was never reported";
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(client.ReceivedCount(), 9);
    const auto log = device.Log().stream_port;
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(log[0].begin(), log[0].begin() + 6),
              (std::vector<std::uint8_t>{0x64, 0x01, 0x03, 0x00, 0x12, 0x00}));
    EXPECT_EQ(log[0][6], client.Tag() & 0xFF);
    // The keep-alive thread runs before the start request goes out, so keep-alives may come
    // first; apart from them the start request follows the hello.
    std::size_t next = 1;
    while (next < log.size() && log[next].size() == 10 && log[next][0] == 20) ++next;
    ASSERT_LT(next, log.size()) << "no start request";
    // The start request is 182 bytes long, with leading byte 12.
    EXPECT_EQ(log[next].size(), 182u);
    EXPECT_EQ(log[next][0], 12);
  }
  // The client has been destroyed by now, so no more callbacks arrive and the checks below see
  // final counts; the destruction did not report a second end.
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(failures, 1);
  ASSERT_EQ(records.size(), 9u);  // 3 frames of 3 fragments
  EXPECT_EQ(records[0][0], 0x80 | 29);
  // Byte 4 of the ninth record is the low byte of 1008, which is 0xF0 (1008 = 3 x 256 + 240).
  EXPECT_EQ(records[8][4], (1000 + 8) & 0xFF);
}

TEST(UdtStreamClient, KeepAliveReportsTheLastSequence) {
  sim::cloud::SimUdtDeviceOptions o;
  o.stream.frames.push_back(sim::cloud::NumberedFrame(0, true, 100));
  sim::cloud::SimUdtDevice device(o);
  // Keep-alives go out every 50 ms.
  CUdtStreamClient client(device.stream_port(), 50ms);
  client.SetCallback([](const UdtRecord*, bool) {});
  ASSERT_TRUE(client.Connect(*ParseIPv4("127.0.0.4"), "ID", 0, 1));
  ASSERT_TRUE(client.Start());
  // Six messages on the stream port are enough for the hello, the start request and several
  // keep-alives.
  ASSERT_TRUE(device.WaitForStreamMessages(6, 5s));
  std::vector<std::uint32_t> reported;
  for (const auto& m : device.Log().stream_port) {
    // Keep-alives are 10 bytes long with leading byte 20; bytes 6 and 7 hold the sequence, low
    // byte first.
    if (m.size() == 10 && m[0] == 20) reported.push_back(m[6] | (m[7] << 8));
  }
  ASSERT_FALSE(reported.empty());
  // The first keep-alive may go out before any record arrived, reporting 0, or after it, reporting
  // the single frame's 1000.
  EXPECT_TRUE(reported.front() == 0 || reported.front() == 1000);
  EXPECT_EQ(reported.back(), 1000u);
}

}  // namespace
}  // namespace engine::relay
