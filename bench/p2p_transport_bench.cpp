// Reliable-UDP session of libcrnat against UDT in message mode and TCP with a per-message
// acknowledgement, on loopback, through the same lossy proxy for the two UDP transports.
// One message in flight at a time for all three: a message counts when the receiver confirmed it.
// Then the idle behaviour of a session: its thread's CPU while nothing is sent, and the latency
// of a small message sent now and then. Ends with the targets and whether each is met.
//
// Arguments (all optional) narrow the run: rudp, udt, tcp pick transports; a number is a
// message size in KB; "loss=P" (P in percent) picks one loss rate; "idle" runs only the idle part;
// "direct" sends the lossless runs of the UDP transports straight to their peer, without the
// proxy, to show what the proxy costs. Runs without loss are repeated and the median is kept:
// the machine is shared, and one preempted run says little.
#include <arpa/inet.h>
#include <dirent.h>
#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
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
using namespace std::chrono_literals;
// Each Measure call stops after this long or after its message count, whichever comes first; the
// 256 KB runs (100 messages) and the 1 KB runs (3000) rely on the same budget.
constexpr auto kBudget = std::chrono::seconds(3);
// Lossless runs are repeated this many times and Median keeps the middle one by throughput; lossy
// runs happen once.
constexpr int kCleanRepeats = 3;
// Set only by the "direct" argument before any run; RunRudp and RunUdt read it, RunTcp never goes
// through a proxy anyway.
bool g_direct = false;  // lossless runs skip the proxy

// A run that could not connect or sent nothing stays invalid, and Print shows it as n/a.
struct Result {
  bool valid = false;
  int messages = 0;
  double mb_per_s = 0;
  double messages_per_s = 0;
  double p50_us = 0;
  double p99_us = 0;
  // -1 means the transport reports no count (TCP); Median keeps -1 instead of summing it.
  long long retransmissions = -1;
  long long kernel_drops = 0;  // datagrams the kernel dropped on full receive buffers meanwhile
};

// Every UDP receive-buffer overflow of this network namespace so far.
long long KernelUdpDrops() {
  // /proc/net/snmp has two "Udp:" lines, the first naming the fields and the second holding their
  // values; the position of RcvbufErrors in the first picks the value in the second. A missing
  // file or field gives 0.
  std::ifstream in("/proc/net/snmp");
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test.
    if (line.rfind("Udp:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (names.empty()) {
      names = words;
      continue;
    }
    for (std::size_t i = 0; i < names.size() && i < words.size(); ++i) {
      if (names[i] == "RcvbufErrors") return std::atoll(words[i].c_str());
    }
  }
  return 0;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Nearest rank by index size*percent/100, clamped to the last element: for 100 values p99 is index
// 99, the largest; for 10 values p50 is index 5, the sixth smallest. The vector is taken by value,
// so the caller's order is kept.
double Percentile(std::vector<double> v, int percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(percent) / 100)];
}

template <class SendOne>
Result Measure(std::size_t size, int max_messages, SendOne send_one) {
  std::vector<double> latencies;
  const long long drops = KernelUdpDrops();
  const auto start = Clock::now();
  // A failed send ends the run early, but the messages confirmed before it still count.
  while (static_cast<int>(latencies.size()) < max_messages && Clock::now() - start < kBudget) {
    const auto t0 = Clock::now();
    if (!send_one()) break;
    latencies.push_back(Micros(Clock::now() - t0));
  }
  // Wall time includes the failed attempt, if any, so throughput is taken over the whole run.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Result r;
  if (latencies.empty() || seconds <= 0) return r;
  r.valid = true;
  r.messages = static_cast<int>(latencies.size());
  // Decimal megabytes: 300 messages of 64 KiB in 2 s give 65536*300/2/1e6, about 9.83 MB/s.
  r.mb_per_s = static_cast<double>(size) * r.messages / seconds / 1e6;
  r.messages_per_s = r.messages / seconds;
  r.p50_us = Percentile(latencies, 50);
  r.p99_us = Percentile(latencies, 99);
  // The counter covers the whole namespace, so drops from other traffic during the run are
  // included too.
  r.kernel_drops = KernelUdpDrops() - drops;
  return r;
}

// Overwritten by every RunRudp that connects; main prints the last value once, after all runs.
int g_receive_buffer = 0;  // granted to the last session

// RunRudp and RunIdle both build their simulated device from these options, so the two talk to the
// same kind of peer.
sim::DeviceSim::Options DeviceOptions() {
  sim::DeviceSim::Options options;
  options.retransmit_ms = 100;
  return options;
}

Result RunRudp(std::size_t size, int count, double loss, std::uint32_t seed) {
  sim::DeviceSim device(DeviceOptions());
  sim::ImpairProxy proxy(device.endpoint(), {loss}, seed);
  crnat::CRudpSession session{crnat::Timings{}};
  // Only lossless runs may bypass the proxy; with loss the proxy is always in the path.
  const sockaddr_in to = g_direct && loss == 0 ? device.endpoint() : proxy.endpoint();
  // A failed connect returns an invalid Result, which makes Median return it unchanged.
  if (session.Connect(platform::net::ToString(to.sin_addr).c_str(), ntohs(to.sin_port)) != 0) {
    return {};
  }
  g_receive_buffer = session.receive_buffer_bytes();
  const std::string message(size, 'r');
  // Measure times each SendData call as one message; any nonzero return ends the run.
  Result r = Measure(size, count, [&] {
    return session.SendData(message.data(), static_cast<unsigned>(message.size())) == 0;
  });
  // Read before Close, while the session still exists.
  r.retransmissions = static_cast<long long>(session.retransmissions());
  session.Close();
  return r;
}

// UDT's blocking receive now and then misses the wake-up of a message that has arrived and
// sleeps its whole time-out: short waits, repeated, keep that from being charged to UDT.
constexpr int kUdtWaitMs = 2;

Result RunUdt(std::size_t size, int count, double loss, std::uint32_t seed) {
  // The server listens on an ephemeral loopback port; getsockname then finds that port so the
  // proxy can forward to it.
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
    // The receiver thread accepts one connection and answers each message with a one-byte
    // acknowledgement.
    UDTSOCKET conn = UDT::accept(server, reinterpret_cast<sockaddr*>(&peer), &len);
    if (conn == UDT::INVALID_SOCK) return;
    // 16 bytes of slack over the message size, so one message always fits the buffer.
    std::vector<char> buffer(size + 16);
    UDT::setsockopt(conn, 0, UDT_RCVTIMEO, &kUdtWaitMs, sizeof kUdtWaitMs);
    while (!stop.load()) {
      // A timeout also returns <= 0: the loop just retries, and the short receive time-out lets it
      // notice stop within a few milliseconds.
      if (UDT::recvmsg(conn, buffer.data(), static_cast<int>(buffer.size())) <= 0) continue;
      UDT::sendmsg(conn, "k", 1, -1, true);
    }
    UDT::close(conn);
  });
  UDTSOCKET client = UDT::socket(AF_INET, SOCK_DGRAM, 0);
  UDT::setsockopt(client, 0, UDT_RCVTIMEO, &kUdtWaitMs, sizeof kUdtWaitMs);
  sockaddr_in to = g_direct && loss == 0 ? bound : proxy.endpoint();
  Result r;
  if (UDT::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != UDT::ERROR) {
    const std::string message(size, 'u');
    // After each message the client polls for the acknowledgement in kUdtWaitMs slices, giving up
    // after 10 s.
    r = Measure(size, count, [&] {
      if (UDT::sendmsg(client, message.data(), static_cast<int>(size), -1, true) !=
          static_cast<int>(size)) {
        return false;
      }
      char ack = 0;
      const auto deadline = Clock::now() + 10s;
      while (Clock::now() < deadline) {
        if (UDT::recvmsg(client, &ack, 1) == 1) return true;
      }
      return false;
    });
    UDT::TRACEINFO perf{};
    UDT::perfmon(client, &perf);
    // Taken from the client's socket only, so this counts retransmissions of the sending side.
    r.retransmissions = perf.pktRetransTotal;
  }
  // stop is raised before the sockets are closed and the thread joined last, so the receiver
  // leaves its loop at its next timeout.
  stop = true;
  UDT::close(client);
  UDT::close(server);
  receiver.join();
  return r;
}

// TCP runs only without loss and straight to its peer; Nagle is off on both ends so the one-byte
// acknowledgement is not held back.
Result RunTcp(std::size_t size, int count) {
  std::uint16_t port = 0;
  platform::net::Socket listener =
      platform::net::ListenTcp(*platform::net::ParseIPv4("127.0.0.1"), 0, &port);
  std::thread receiver([&] {
    platform::net::Socket conn(::accept(listener.fd(), nullptr, nullptr));
    conn.SetNoDelay(true);
    std::vector<char> buffer(size);
    // The receiver reads exactly one message per loop and stops when the client shuts down or
    // after 5 s without data.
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
    r = Measure(size, count, [&] {
      char ack = 0;
      return platform::net::SendAll(client.socket.fd(), message.data(), size) ==
                 platform::net::IoStatus::kOk &&
             platform::net::RecvAll(client.socket.fd(), &ack, 1, std::chrono::seconds(5)) ==
                 platform::net::IoStatus::kOk;
    });
  }
  // Shutting down the client ends the receiver's RecvAll, so the join below can return.
  client.socket.Shutdown();
  client.socket.reset();
  receiver.join();
  return r;
}

// Threads of this process, by id.
std::set<int> Threads() {
  std::set<int> ids;
  // Entries other than "." and ".." are thread ids.
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
    }
    ::closedir(dir);
  }
  return ids;
}

// Time a thread of this process spent on a CPU, in ns.
long long ThreadCpuNs(int tid) {
  // The first field of schedstat is time spent on a CPU in ns; an unreadable file, such as that of
  // a thread that has exited, gives 0.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns;
}

struct IdleResult {
  bool valid = false;
  double cpu_percent = 0;  // the session's threads while nothing is sent
  double p50_us = 0;       // a small message sent on a session idle for a while
  double p99_us = 0;
  int messages = 0;
};

IdleResult RunIdle() {
  sim::DeviceSim device(DeviceOptions());
  sim::ImpairProxy proxy(device.endpoint(), {0.0}, 17);
  crnat::CRudpSession session{crnat::Timings{}};
  // Threads started by Connect are taken to be the session's: any other thread that appears in
  // that window is counted too, while the device's and proxy's, already running, are not.
  const std::set<int> before = Threads();
  if (session.Connect("127.0.0.1", ntohs(proxy.endpoint().sin_port)) != 0) return {};
  std::vector<int> own;
  for (int tid : Threads()) {
    if (before.count(tid) == 0) own.push_back(tid);
  }
  auto cpu = [&] {
    long long ns = 0;
    for (int tid : own) ns += ThreadCpuNs(tid);
    return ns;
  };
  IdleResult r;
  const long long cpu0 = cpu();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2s);
  const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  // Percent of one CPU: 20 ms of CPU over 2 s of wall time gives 1%.
  r.cpu_percent = static_cast<double>(cpu() - cpu0) / wall_ns * 100;

  std::vector<double> latencies;
  const std::string small(100, 's');
  // Up to 100 small messages, each after 20 ms of silence; a failed send stops the series early.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(20ms);
    const auto s0 = Clock::now();
    if (session.SendData(small.data(), static_cast<unsigned>(small.size())) != 0) break;
    latencies.push_back(Micros(Clock::now() - s0));
  }
  session.Close();
  r.valid = !latencies.empty();
  r.messages = static_cast<int>(latencies.size());
  r.p50_us = Percentile(latencies, 50);
  r.p99_us = Percentile(latencies, 99);
  return r;
}

// Size is printed in whole KB and loss as a percentage: 0.05 prints as 5%.
void Print(const char* name, std::size_t size, double loss, const Result& r) {
  if (!r.valid) {
    std::printf("%-5s %4zu KB loss %2.0f%%  n/a\n", name, size / 1024, loss * 100);
    return;
  }
  std::printf("%-5s %4zu KB loss %2.0f%%  %9.2f MB/s %9.1f msg/s  p50 %9.0f us  p99 %9.0f us  "
              "retrans %lld  kernel drops %lld  (%d msgs)\n",
              name, size / 1024, loss * 100, r.mb_per_s, r.messages_per_s, r.p50_us, r.p99_us,
              r.retransmissions, r.kernel_drops, r.messages);
}

struct Filter {
  std::set<std::string> transports;
  std::set<std::size_t> sizes_kb;
  std::optional<double> loss;
  bool idle_only = false;

  bool Transport(const char* name) const {
    // "idle" suppresses every transport; otherwise no transport named means all of them.
    return !idle_only && (transports.empty() || transports.count(name) != 0);
  }
  // Compared in KB: a size of 16384 bytes matches the argument 16.
  bool Size(std::size_t size) const { return sizes_kb.empty() || sizes_kb.count(size / 1024); }
  bool Loss(double l) const { return !loss || *loss == l; }
  // The idle part runs on "idle" or when no filter at all was given.
  bool Idle() const { return idle_only || (transports.empty() && sizes_kb.empty() && !loss); }
};

Filter ParseArguments(int argc, char** argv) {
  Filter f;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "rudp" || a == "udt" || a == "tcp") {
      f.transports.insert(a);
    } else if (a == "direct") {
      g_direct = true;
    } else if (a == "idle") {
      f.idle_only = true;
    } else if (a.rfind("loss=", 0) == 0) {
      // "loss=5" gives 0.05; only values that equal one of main's rates 0, 0.01 or 0.05 select
      // anything.
      f.loss = std::atof(a.c_str() + 5) / 100;
    } else {
      // Any other argument is taken as a size in KB; a non-number gives 0, which matches no size,
      // so no transport run takes place.
      f.sizes_kb.insert(static_cast<std::size_t>(std::atoi(a.c_str())));
    }
  }
  return f;
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

// The run of median throughput among `repeats`; retransmissions and drops are summed over all.
template <class Run>
Result Median(int repeats, Run run) {
  std::vector<Result> runs;
  for (int i = 0; i < repeats; ++i) runs.push_back(run());
  long long retrans = 0;
  long long drops = 0;
  for (const Result& r : runs) {
    // One invalid run makes the whole result invalid.
    if (!r.valid) return r;
    retrans += std::max(0LL, r.retransmissions);
    drops += r.kernel_drops;
  }
  std::sort(runs.begin(), runs.end(),
            [](const Result& a, const Result& b) { return a.mb_per_s < b.mb_per_s; });
  Result m = runs[runs.size() / 2];
  // Only transports that report retransmissions get the sum; TCP's -1 survives.
  if (m.retransmissions >= 0) m.retransmissions = retrans;
  m.kernel_drops = drops;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const Filter filter = ParseArguments(argc, argv);
  UDT::startup();
  std::printf("one message in flight; each run stops after %lld s or its message count; "
              "without loss the median of %d runs (retransmissions and drops summed)%s\n",
              static_cast<long long>(kBudget.count()), kCleanRepeats,
              g_direct ? "; lossless UDP runs without the proxy" : "");
  // Message counts shrink as sizes grow, so the larger sizes are mostly bounded by the count
  // rather than the budget.
  const std::pair<std::size_t, int> sizes[] = {{1024, 3000}, {16 * 1024, 1000}, {64 * 1024, 300},
                                               {256 * 1024, 100}};
  // (size, loss) -> result, per transport
  std::map<std::pair<std::size_t, double>, Result> rudp_results, udt_results;
  for (const auto& [size, count] : sizes) {
    if (!filter.Size(size)) continue;
    for (double loss : {0.0, 0.01, 0.05}) {
      if (!filter.Loss(loss)) continue;
      Result rudp, udt, tcp;
      const int repeats = loss == 0.0 ? kCleanRepeats : 1;
      if (filter.Transport("rudp")) {
        // Every run uses seed 17 for the proxy.
        rudp = Median(repeats, [&] { return RunRudp(size, count, loss, 17); });
        Print("rudp", size, loss, rudp);
        rudp_results[{size, loss}] = rudp;
      }
      if (filter.Transport("udt")) {
        udt = Median(repeats, [&] { return RunUdt(size, count, loss, 17); });
        Print("udt", size, loss, udt);
        udt_results[{size, loss}] = udt;
      }
      if (loss == 0.0 && filter.Transport("tcp")) {
        tcp = Median(repeats, [&] { return RunTcp(size, count); });
        Print("tcp", size, loss, tcp);
        if (rudp.valid && tcp.valid) {
          // The ratio needs rudp from this same size and loss; with rudp filtered out, it is
          // skipped.
          std::printf("ratio rudp/tcp MB/s %.3f\n", rudp.mb_per_s / tcp.mb_per_s);
        }
      }
      if (rudp.valid && udt.valid) {
        std::printf("ratio rudp/udt MB/s %.3f  p50 latency %.3f\n", rudp.mb_per_s / udt.mb_per_s,
                    rudp.p50_us / udt.p50_us);
      }
    }
  }
  if (g_receive_buffer > 0) {
    std::printf("rudp socket receive buffer granted by the kernel: %d bytes\n", g_receive_buffer);
  }
  std::optional<IdleResult> idle;
  if (filter.Idle()) {
    idle = RunIdle();
    if (idle->valid) {
      std::printf("rudp idle: session threads %.3f%% CPU; 100 B message after 20 ms idle: "
                  "p50 %.0f us  p99 %.0f us  (%d msgs)\n",
                  idle->cpu_percent, idle->p50_us, idle->p99_us, idle->messages);
    } else {
      std::printf("rudp idle: n/a\n");
    }
  }
  // Called after every UDT run; the idle part uses only the rudp session.
  UDT::cleanup();

  std::printf("targets:\n");
  long long clean_retrans = 0;
  bool clean_measured = false;
  // Sums the lossless rudp runs at every size; each value is already the sum over its repeats from
  // Median.
  for (const auto& [key, r] : rudp_results) {
    if (key.second != 0.0 || !r.valid) continue;
    clean_measured = true;
    clean_retrans += r.retransmissions;
  }
  if (clean_measured) {
    std::printf("  no retransmission at 0%% loss: %lld retransmissions  %s\n", clean_retrans,
                Verdict(clean_retrans == 0));
  }
  if (idle && idle->valid) {
    std::printf("  idle session under 1%% CPU: %.3f%%  %s\n", idle->cpu_percent,
                Verdict(idle->cpu_percent < 1.0));
    std::printf("  small message on an idle session under 5 ms at p99: %.2f ms  %s\n",
                idle->p99_us / 1000, Verdict(idle->p99_us < 5000));
  }
  // This target is judged only when both rudp and UDT were measured at 64 KB without loss.
  const auto key64 = std::make_pair<std::size_t, double>(64 * 1024, 0.0);
  if (rudp_results.count(key64) && udt_results.count(key64) && rudp_results[key64].valid &&
      udt_results[key64].valid) {
    const double ratio = rudp_results[key64].mb_per_s / udt_results[key64].mb_per_s;
    std::printf("  64 KB at 0%% loss at least half of UDT's throughput: %.3f of UDT  %s\n", ratio,
                Verdict(ratio >= 0.5));
  }
  // Verdicts are only printed; the exit status is 0 whether the targets were met or not.
  return 0;
}
