/*
 * Drives ConnectTcp, SendAll and RecvAll against real loopback listeners and AF_UNIX socket pairs.
 * It covers a plain connect with a byte exchange, a connect to a closed port, a connect that gets
 * no answer and one cancelled from another thread, and reads that must loop, time out, see the
 * peer close, or be woken by a shutdown. Each test holds its descriptors in Socket objects.
 */
#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace platform::net {
namespace {

using namespace std::chrono_literals;

in_addr Loopback() { return *ParseIPv4("127.0.0.1"); }

TEST(ConnectTcp, ConnectsToListenerAndMovesBytesBothWays) {
  std::uint16_t port = 0;
  Socket listener = ListenTcp(Loopback(), 0, &port);
  ASSERT_TRUE(listener.valid());
  ConnectResult c = ConnectTcp("127.0.0.1", port, 2s);
  ASSERT_EQ(c.error, ConnectError::kNone);
  Socket server(::accept(listener.fd(), nullptr, nullptr));
  ASSERT_TRUE(server.valid());

  const char hello[] = "hello";
  ASSERT_EQ(SendAll(c.socket.fd(), hello, 5), IoStatus::kOk);
  char got[5] = {};
  ASSERT_EQ(RecvAll(server.fd(), got, 5, 1s), IoStatus::kOk);
  EXPECT_EQ(std::string(got, 5), "hello");
}

TEST(ConnectTcp, RefusedPortIsReportedAsRefusedNotLaterFailure) {
  std::uint16_t port = 0;
  { Socket probe = ListenTcp(Loopback(), 0, &port); }  // port now closed
  // The probe listener closed at the end of its block, so nothing listens on the port and the
  // loopback peer answers with a reset.
  ConnectResult c = ConnectTcp("127.0.0.1", port, 2s);
  EXPECT_EQ(c.error, ConnectError::kRefused);
  EXPECT_FALSE(c.socket.valid());
}

TEST(ConnectTcp, SilentPeerTimesOutAndCancelStopsEarly) {
  // A listener whose accept queue is full drops further handshakes: the connect gets no answer.
  std::uint16_t port = 0;
  // A backlog of 0 lets the accept queue fill after very few connects; the four fillers stay in
  // the vector so their connections keep holding it.
  Socket listener = ListenTcp(Loopback(), 0, &port, 0);
  ASSERT_TRUE(listener.valid());
  std::vector<ConnectResult> fillers;
  for (int i = 0; i < 4; ++i) fillers.push_back(ConnectTcp("127.0.0.1", port, 200ms));

  auto started = std::chrono::steady_clock::now();
  ConnectResult c = ConnectTcp("127.0.0.1", port, 300ms);
  EXPECT_EQ(c.error, ConnectError::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  started = std::chrono::steady_clock::now();
  // Cancellation comes back as kTimeout, the same code as an expired time-out; the 5 s bound only
  // shows the connect stopped long before its 10 s.
  c = ConnectTcp("127.0.0.1", port, 10s, &cancel);
  canceller.join();
  EXPECT_EQ(c.error, ConnectError::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(StreamIo, RecvAllLoopsOverShortWritesAndReportsCloseAndTimeout) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket a(pair[0]), b(pair[1]);
  // One byte every 5 ms makes RecvAll gather the six bytes from several short reads.
  std::thread writer([&] {
    for (char ch : std::string("abcdef")) {
      ::send(b.fd(), &ch, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(5ms);
    }
  });
  char got[6];
  EXPECT_EQ(RecvAll(a.fd(), got, 6, 2s), IoStatus::kOk);
  writer.join();
  EXPECT_EQ(std::string(got, 6), "abcdef");

  EXPECT_EQ(RecvAll(a.fd(), got, 1, 50ms), IoStatus::kTimeout);
  b.reset();
  // With b closed, the read sees end of stream, not another time-out.
  EXPECT_EQ(RecvAll(a.fd(), got, 1, 1s), IoStatus::kClosed);
  // Sending to the closed peer is an error, never SIGPIPE.
  EXPECT_NE(SendAll(a.fd(), "x", 1, 1s), IoStatus::kOk);
}

TEST(StreamIo, ShutdownWakesABlockedReader) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Socket a(pair[0]), b(pair[1]);
  IoStatus status = IoStatus::kOk;
  std::thread reader([&] {
    char c;
    status = RecvAll(a.fd(), &c, 1, 30s);
  });
  std::this_thread::sleep_for(50ms);
  a.Shutdown();
  reader.join();
  EXPECT_EQ(status, IoStatus::kClosed);
}

}  // namespace
}  // namespace platform::net
