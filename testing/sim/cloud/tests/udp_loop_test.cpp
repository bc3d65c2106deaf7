// The simulators' UDP loop: its handler runs only once the owner started it, so a handler that
// answers through the owner's pointer to the loop never finds that pointer unset.

#include "testing/sim/cloud/udp_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace sim::cloud {
namespace {

using std::chrono::milliseconds;

bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// An echo whose handler answers through its own loop pointer, as the simulators do.
struct Echo {
  Echo()
      : loop(std::make_unique<UdpLoop>("127.0.0.1", 0, [this](const Bytes& d,
                                                              const sockaddr_in& from) {
          ++handled;
          if (loop) loop->Send(from, d);
        })) {}
  std::atomic<int> handled{0};
  std::unique_ptr<UdpLoop> loop;
};

TEST(UdpLoop, HandlesNothingBeforeStartAndWhatWaitedAfter) {
  Echo echo;
  ASSERT_TRUE(echo.loop->ok());
  platform::net::Socket client =
      platform::net::OpenUdp(*platform::net::ParseIPv4("127.0.0.1"), 0);
  ASSERT_TRUE(client.valid());
  const Bytes ping{1, 2, 3};
  ASSERT_TRUE(platform::net::SendTo(client.fd(), echo.loop->endpoint(), ping.data(), ping.size()));
  // Time enough for a running loop to have taken it.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(echo.handled.load(), 0);

  echo.loop->Start();
  ASSERT_TRUE(WaitFor([&] { return echo.handled.load() == 1; }));
  Bytes answer(16);
  std::size_t got = 0;
  ASSERT_TRUE(WaitFor([&] {
    const ssize_t n = ::recv(client.fd(), answer.data(), answer.size(), MSG_DONTWAIT);
    if (n > 0) got = static_cast<std::size_t>(n);
    return n > 0;
  }));
  answer.resize(got);
  EXPECT_EQ(answer, ping);
  echo.loop->Stop();
}

}  // namespace
}  // namespace sim::cloud
