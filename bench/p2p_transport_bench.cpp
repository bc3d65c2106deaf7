// Reliable-UDP session of libcrnat against UDT in message mode and TCP with a per-message
// acknowledgement, on loopback, through the same lossy proxy for the two UDP transports.
// One message in flight at a time for all three: a message counts when the receiver confirmed it.
#include <arpa/inet.h>
#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/rudp_session.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "testing/sim/p2p/device_sim.h"
#include "testing/sim/p2p/impair_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBudget = std::chrono::seconds(3);

struct Result {
  bool valid = false;
  int messages = 0;
  double mb_per_s = 0;
  double messages_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  long long retransmissions = -1;
};

Result Summarize(std::vector<double> latencies, std::size_t size, double seconds,
                 long long retransmissions) {
  Result r;
  if (latencies.empty() || seconds <= 0) return r;
  std::sort(latencies.begin(), latencies.end());
  r.valid = true;
  r.messages = static_cast<int>(latencies.size());
  r.mb_per_s = static_cast<double>(size) * r.messages / seconds / 1e6;
  r.messages_per_s = r.messages / seconds;
  r.p50_us = latencies[latencies.size() / 2];
  r.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  r.retransmissions = retransmissions;
  return r;
}

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

template <class SendOne>
Result Measure(std::size_t size, int max_messages, SendOne send_one, long long* retrans) {
  std::vector<double> latencies;
  const auto start = Clock::now();
  while (static_cast<int>(latencies.size()) < max_messages && Clock::now() - start < kBudget) {
    const auto t0 = Clock::now();
    if (!send_one()) break;
    latencies.push_back(Micros(Clock::now() - t0));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return Summarize(std::move(latencies), size, seconds, *retrans);
}

Result RunRudp(std::size_t size, int count, double loss, std::uint32_t seed) {
  sim::DeviceSim::Options options;
  options.retransmit_ms = 100;
  sim::DeviceSim device(options);
  sim::ImpairProxy proxy(device.endpoint(), {loss}, seed);
  crnat::CRudpSession session{crnat::Timings{}};
  if (session.Connect("127.0.0.1", ntohs(proxy.endpoint().sin_port)) != 0) return {};
  const std::string message(size, 'r');
  long long retrans = 0;
  Result r = Measure(size, count, [&] {
    const bool ok = session.SendData(message.data(), static_cast<unsigned>(message.size())) == 0;
    retrans = static_cast<long long>(session.retransmissions());
    return ok;
  }, &retrans);
  r.retransmissions = static_cast<long long>(session.retransmissions());
  session.Close();
  return r;
}

Result RunUdt(std::size_t size, int count, double loss, std::uint32_t seed) {
  UDTSOCKET server = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = platform::net::MakeAddress(*platform::net::ParseIPv4("127.0.0.1"), 0);
  if (UDT::bind(server, reinterpret_cast<sockaddr*>(&any), sizeof any) == UDT::ERROR ||
      UDT::listen(server, 1) == UDT::ERROR) {
    return {};
  }
  sockaddr_in bound{};
  int bound_len = sizeof bound;
  UDT::getsockname(server, reinterpret_cast<sockaddr*>(&bound), &bound_len);
  sim::ImpairProxy proxy(bound, {loss}, seed);
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    sockaddr_in peer{};
    int len = sizeof peer;
    UDTSOCKET conn = UDT::accept(server, reinterpret_cast<sockaddr*>(&peer), &len);
    if (conn == UDT::INVALID_SOCK) return;
    std::vector<char> buffer(size + 16);
    const int timeout = 500;
    UDT::setsockopt(conn, 0, UDT_RCVTIMEO, &timeout, sizeof timeout);
    while (!stop.load()) {
      if (UDT::recvmsg(conn, buffer.data(), static_cast<int>(buffer.size())) <= 0) continue;
      UDT::sendmsg(conn, "k", 1, -1, true);
    }
    UDT::close(conn);
  });
  UDTSOCKET client = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  const int timeout = 10000;
  UDT::setsockopt(client, 0, UDT_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to = proxy.endpoint();
  Result r;
  if (UDT::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != UDT::ERROR) {
    const std::string message(size, 'u');
    long long retrans = 0;
    r = Measure(size, count, [&] {
      char ack = 0;
      return UDT::sendmsg(client, message.data(), static_cast<int>(size), -1, true) ==
                 static_cast<int>(size) &&
             UDT::recvmsg(client, &ack, 1) == 1;
    }, &retrans);
    UDT::TRACEINFO perf{};
    UDT::perfmon(client, &perf);
    r.retransmissions = perf.pktRetransTotal;
  }
  stop = true;
  UDT::close(client);
  UDT::close(server);
  receiver.join();
  return r;
}

Result RunTcp(std::size_t size, int count) {
  std::uint16_t port = 0;
  platform::net::Socket listener =
      platform::net::ListenTcp(*platform::net::ParseIPv4("127.0.0.1"), 0, &port);
  std::thread receiver([&] {
    platform::net::Socket conn(::accept(listener.fd(), nullptr, nullptr));
    conn.SetNoDelay(true);
    std::vector<char> buffer(size);
    while (platform::net::RecvAll(conn.fd(), buffer.data(), size, std::chrono::seconds(5)) ==
           platform::net::IoStatus::kOk) {
      platform::net::SendAll(conn.fd(), "k", 1);
    }
  });
  auto client = platform::net::ConnectTcp("127.0.0.1", port, std::chrono::seconds(2));
  Result r;
  if (client.error == platform::net::ConnectError::kNone) {
    client.socket.SetNoDelay(true);
    const std::string message(size, 't');
    long long retrans = -1;
    r = Measure(size, count, [&] {
      char ack = 0;
      return platform::net::SendAll(client.socket.fd(), message.data(), size) ==
                 platform::net::IoStatus::kOk &&
             platform::net::RecvAll(client.socket.fd(), &ack, 1, std::chrono::seconds(5)) ==
                 platform::net::IoStatus::kOk;
    }, &retrans);
  }
  client.socket.Shutdown();
  client.socket.reset();
  receiver.join();
  return r;
}

void Print(const char* name, std::size_t size, double loss, const Result& r) {
  if (!r.valid) {
    std::printf("%-5s %4zu KB loss %2.0f%%  n/a\n", name, size / 1024, loss * 100);
    return;
  }
  std::printf("%-5s %4zu KB loss %2.0f%%  %9.2f MB/s %9.1f msg/s  p50 %9.0f us  p99 %9.0f us  "
              "retrans %lld  (%d msgs)\n",
              name, size / 1024, loss * 100, r.mb_per_s, r.messages_per_s, r.p50_us, r.p99_us,
              r.retransmissions, r.messages);
}

}  // namespace

int main() {
  UDT::startup();
  std::printf("one message in flight; each run stops after %lld s or its message count\n",
              static_cast<long long>(kBudget.count()));
  const std::pair<std::size_t, int> sizes[] = {{1024, 3000}, {16 * 1024, 1000}, {64 * 1024, 300},
                                               {256 * 1024, 100}};
  for (const auto& [size, count] : sizes) {
    for (double loss : {0.0, 0.01, 0.05}) {
      const Result rudp = RunRudp(size, count, loss, 17);
      const Result udt = RunUdt(size, count, loss, 17);
      Print("rudp", size, loss, rudp);
      Print("udt", size, loss, udt);
      if (loss == 0.0) {
        const Result tcp = RunTcp(size, count);
        Print("tcp", size, loss, tcp);
        if (rudp.valid && tcp.valid) {
          std::printf("ratio rudp/tcp MB/s %.3f\n", rudp.mb_per_s / tcp.mb_per_s);
        }
      }
      if (rudp.valid && udt.valid) {
        std::printf("ratio rudp/udt MB/s %.3f  p50 latency %.3f\n", rudp.mb_per_s / udt.mb_per_s,
                    rudp.p50_us / udt.p50_us);
      }
    }
  }
  UDT::cleanup();
  return 0;
}
