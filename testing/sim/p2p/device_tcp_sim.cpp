/*
 * Simulates a device's TCP port on loopback: an acceptor thread takes connections and gives each
 * its own Serve thread. Serve checks the first bytes. Anything not starting with 'G' goes to the
 * framed protocol. A request head that is a single line starting with the probe line gets the
 * chosen ProbeAnswer and, except for the 404 variants, continues framed. Any other GET gets its
 * path back and is then echoed. Framed connections parse frames, log them, and OnFrame answers
 * logins, keep-alives and data requests. lock_ guards the lists and logs; write_lock_ serialises
 * every write.
 */
#include "testing/sim/p2p/device_tcp_sim.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "testing/sim/p2p/udp_endpoint.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// Big-endian: 0x01020304 gives bytes 01 02 03 04.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::uint32_t ReadBe32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

std::string ProbeAnswer(DeviceTcpSim::Probe probe, int streams) {
  switch (probe) {
    case DeviceTcpSim::Probe::kOk: {
      std::string body = "<device><vin0 stream=\"" + std::to_string(streams) + "\"/></device>";
      body.append(1100, ' ');  // the client wants at least 1024 bytes of a 200 answer
      return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body;
    }
    case DeviceTcpSim::Probe::kOkNoRoot:
      // kOkNoRoot is a 200 made only of spaces, kStreamType a 404 with a lowercase content-type,
      // kSilent writes nothing, and kJunk sends 217 bytes that are not HTTP.
      return "HTTP/1.1 200 OK\r\n\r\n" + std::string(1100, ' ');
    case DeviceTcpSim::Probe::kNotFound: return "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n";
    case DeviceTcpSim::Probe::kStreamType:
      return "HTTP/1.1 404 Not Found\r\ncontent-type: bubble\r\n\r\n";
    case DeviceTcpSim::Probe::kSilent: return {};
    case DeviceTcpSim::Probe::kJunk: return std::string("\x01\x02no answer here ", 17) + std::string(200, 'x');
  }
  return {};
}

}  // namespace

// Start byte, then a big-endian length counting type, tick and body, then type, big-endian tick
// and body; a 1-byte body gives an 11-byte frame with length 6.
std::string DeviceFrame(int type, std::uint32_t tick, const std::string& body, std::uint8_t start) {
  return std::string(1, static_cast<char>(start)) + Be32(static_cast<std::uint32_t>(5 + body.size())) +
         std::string(1, static_cast<char>(type)) + Be32(tick) + body;
}

DeviceTcpSim::DeviceTcpSim(Options options) : options_(std::move(options)) {
  // Port 0 leaves the pick to the system; the chosen port comes back through port_, which
  // endpoint() reports.
  listener_ = platform::net::ListenTcp(Loopback(1), 0, &port_);
  acceptor_ = std::thread([this] {
    while (!stop_.load()) {
      // The 20 ms wait lets the loop notice stop_ instead of blocking in accept.
      if (!platform::net::WaitReadable(listener_.fd(), 20ms)) continue;
      auto client = std::make_unique<platform::net::Socket>(::accept(listener_.fd(), nullptr, nullptr));
      if (!client->valid()) continue;
      client->SetNoDelay(true);
      ++connections_;
      std::lock_guard guard(lock_);
      // clients_ owns the socket and the thread keeps only the raw pointer; clients_ only grows,
      // so the pointer lives as long as the simulator.
      platform::net::Socket* raw = client.get();
      clients_.push_back(std::move(client));
      threads_.emplace_back([this, raw] { Serve(raw); });
    }
  });
}

// The acceptor is joined first so no more threads get added; shutting clients down ends blocked
// reads; the threads are joined outside the lock because Serve takes lock_ itself.
DeviceTcpSim::~DeviceTcpSim() {
  stop_ = true;
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    for (auto& c : clients_) c->Shutdown();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

sockaddr_in DeviceTcpSim::endpoint() const { return platform::net::MakeAddress(Loopback(1), port_); }

std::vector<DeviceTcpSim::Received> DeviceTcpSim::frames() const {
  std::lock_guard guard(lock_);
  return frames_;
}

std::vector<std::string> DeviceTcpSim::raw_frames() const {
  std::lock_guard guard(lock_);
  return raw_;
}

// Goes only to connections now inside ServeFrames; the fds are copied under lock_ and written to
// after it is released.
void DeviceTcpSim::SendRaw(const std::string& bytes) {
  std::vector<int> fds;
  {
    std::lock_guard guard(lock_);
    fds = framed_;
  }
  for (int fd : fds) Write(fd, bytes);
}

void DeviceTcpSim::DropAll() {
  std::lock_guard guard(lock_);
  for (auto& c : clients_) c->Shutdown();
}

// write_lock_ keeps writes from different threads from interleaving; with dribble each byte goes
// alone, 200 µs apart, and the first failed send ends the write.
void DeviceTcpSim::Write(int fd, const std::string& bytes) {
  std::lock_guard guard(write_lock_);
  if (!options_.dribble) {
    platform::net::SendAll(fd, bytes.data(), bytes.size(), 1s);
    return;
  }
  for (char c : bytes) {
    if (platform::net::SendAll(fd, &c, 1, 1s) != platform::net::IoStatus::kOk) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void DeviceTcpSim::Serve(platform::net::Socket* socket) {
  const int fd = socket->fd();
  std::string pending;
  char buffer[4096];
  // The first bytes tell a web request from a framed connection.
  while (!stop_.load() && pending.empty()) {
    std::size_t got = 0;
    const auto st = platform::net::RecvSome(fd, buffer, sizeof buffer, &got, 50ms);
    if (st == platform::net::IoStatus::kTimeout) continue;
    if (st != platform::net::IoStatus::kOk) return;
    pending.append(buffer, got);
  }
  if (pending.empty() || pending[0] != 'G') return ServeFrames(fd, std::move(pending));
  // Reads until the request head ends; a stop or a read error before that closes the connection.
  while (!stop_.load() && pending.find("\r\n\r\n") == std::string::npos) {
    std::size_t got = 0;
    const auto st = platform::net::RecvSome(fd, buffer, sizeof buffer, &got, 50ms);
    if (st == platform::net::IoStatus::kTimeout) continue;
    if (st != platform::net::IoStatus::kOk) return;
    pending.append(buffer, got);
  }
  const auto end = pending.find("\r\n\r\n");
  if (end == std::string::npos) return;
  const std::string request = pending.substr(0, end);
  pending.erase(0, end + 4);
  // Any request whose head is not exactly one line starting with the probe line is treated as an
  // app request.
  if (request.rfind("GET /bubble/live?ch=0&stream=0 HTTP/1.1", 0) != 0 || request.find('\n') != std::string::npos) {
    ++app_requests_;
    // Sends back the path between "GET " and the next space: "GET /x HTTP/1.1" gets "/x".
    Write(fd, "HTTP/1.0 200 OK\r\n\r\n" + request.substr(4, request.find(' ', 4) - 4));
    return ServeApp(fd, std::move(pending));
  }
  ++probes_;
  Write(fd, ProbeAnswer(options_.probe, options_.streams));
  // Both 404 variants close the connection; the other answers go on as framed, keeping any bytes
  // left after the head.
  if (options_.probe == Probe::kNotFound || options_.probe == Probe::kStreamType) return;
  ServeFrames(fd, std::move(pending));
}

// Echoes each chunk read with an "echo:" prefix, starting with the bytes that followed the request
// head.
void DeviceTcpSim::ServeApp(int fd, std::string pending) {
  char buffer[4096];
  for (;;) {
    if (!pending.empty()) Write(fd, "echo:" + pending);
    pending.clear();
    std::size_t got = 0;
    const auto st = platform::net::RecvSome(fd, buffer, sizeof buffer, &got, 50ms);
    if (stop_.load()) return;
    if (st == platform::net::IoStatus::kTimeout) continue;
    if (st != platform::net::IoStatus::kOk) return;
    pending.assign(buffer, got);
  }
}

void DeviceTcpSim::ServeFrames(int fd, std::string pending) {
  {
    std::lock_guard guard(lock_);
    // The fd stays listed for SendRaw while this loop runs and is removed on exit.
    framed_.push_back(fd);
  }
  char buffer[4096];
  for (;;) {
    // Frames as the device reads them: skip to a start byte, then length, type and tick.
    for (;;) {
      // Bytes before a 0xAA or 0xAB start byte are thrown away.
      const auto start = pending.find_first_of("\xAA\xAB");
      if (start == std::string::npos) {
        pending.clear();
        break;
      }
      pending.erase(0, start);
      if (pending.size() < 5) break;
      const std::uint32_t length = ReadBe32(pending, 1);
      // An impossible length marks a false start byte: only that byte is dropped and the scan goes
      // on.
      if (length < 5 || length > 0x7FFFF) {
        pending.erase(0, 1);
        continue;
      }
      if (pending.size() < 5 + length) break;
      const std::string frame = pending.substr(0, 5 + length);
      pending.erase(0, 5 + length);
      {
        std::lock_guard guard(lock_);
        raw_.push_back(frame);
      }
      // Type is at byte 5, the tick at 6 to 9 and the body from 10.
      OnFrame(fd, static_cast<std::uint8_t>(frame[5]), ReadBe32(frame, 6), frame.substr(10));
    }
    std::size_t got = 0;
    const auto st = platform::net::RecvSome(fd, buffer, sizeof buffer, &got, 50ms);
    if (stop_.load()) break;
    if (st == platform::net::IoStatus::kTimeout) continue;
    if (st != platform::net::IoStatus::kOk) break;
    pending.append(buffer, got);
  }
  std::lock_guard guard(lock_);
  std::erase(framed_, fd);
}

void DeviceTcpSim::OnFrame(int fd, int type, std::uint32_t tick, const std::string& body) {
  {
    std::lock_guard guard(lock_);
    frames_.push_back({type, tick, body});
  }
  // Types 2 and 7 get a type-2 frame with tick 1 and a body of 0x02.
  if (type == 2 || type == 7) {
    Write(fd, DeviceFrame(2, 1, std::string(1, '\x02')));
    return;
  }
  auto send_data = [&] {
    // Frame i carries 100 + i copies of 'a' + i, with ticks counting up from 1000.
    for (int i = 0; i < options_.data_frames; ++i) {
      const std::string bytes(static_cast<std::size_t>(100 + i), static_cast<char>('a' + i));
      // uint32 n, type bytes 0x01 0x02 (the client reads 0x0201), n bytes
      Write(fd, DeviceFrame(1, 1000 + static_cast<std::uint32_t>(i),
                            Be32(static_cast<std::uint32_t>(bytes.size())) + "\x01\x02" + bytes));
    }
  };
  // A type-4 frame with body[1] == 1, or a type-10 frame with body[8] == 1, starts the data
  // frames.
  if ((type == 4 && body.size() >= 2 && body[1] == 1) ||
      (type == 10 && body.size() >= 12 && body[8] == 1)) {
    send_data();
    return;
  }
  // A login is type 0: a big-endian count n, then n bytes of message. A count past the body, a
  // message not starting with 0 or shorter than 44 bytes, or answer_login off gets no reply.
  if (type != 0 || body.size() < 5) return;
  const std::uint32_t n = ReadBe32(body, 0);
  if (n + 4 > body.size()) return;
  const std::string message = body.substr(4, n);
  if (message[0] != 0 || message.size() < 44 || !options_.answer_login) return;
  // Fields are 20 bytes wide, at offsets 4 and 24, read up to the first NUL.
  auto field = [&](std::size_t at) {
    const std::string f = message.substr(at, 20);
    return f.substr(0, f.find('\0'));
  };
  const bool ok = field(4) == options_.user && field(24) == options_.password;
  // The answer is 03 00 00 00 followed by 1 for success or 0, behind its own length, sent as type
  // 0 with tick 5.
  std::string answer = std::string("\x03\0\0\0", 4) + (ok ? "\x01" : std::string(1, '\0'));
  Write(fd, DeviceFrame(0, 5, Be32(static_cast<std::uint32_t>(answer.size())) + answer));
}

}  // namespace sim
