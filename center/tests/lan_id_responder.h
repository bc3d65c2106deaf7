#pragma once
// A device on the LAN that answers cloud-ID lookups, for tests inside a private network
// namespace.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/net/address.h"
#include "platform/net/udp.h"

namespace center {

// A device on the LAN that answers lookups for its own ID, written from the wire layout:
// request {u32 112, u32 tag, 16-byte ID}, answer {u32 105, tag, ID}.
class LanIdResponder {
 public:
  enum class Mode { kCorrect, kWrongTag, kWrongId, kShort };

  LanIdResponder(std::string id, Mode mode) : id_(std::move(id)), mode_(mode) {
    const in_addr group = *platform::net::ParseIPv4("225.0.0.10");
    socket_ = platform::net::OpenUdp(in_addr{htonl(INADDR_ANY)}, kPort, true);
    platform::net::JoinMulticast(socket_.fd(), group, *platform::net::ParseIPv4("127.0.0.1"));
    thread_ = std::thread([this] { Run(); });
  }
  ~LanIdResponder() {
    stop_ = true;
    socket_.Shutdown();
    thread_.join();
  }
  int requests() const { return requests_.load(); }
  int last_source_port() const { return last_port_.load(); }

  static constexpr std::uint16_t kPort = 10010;

 private:
  void Run() {
    while (!stop_) {
      unsigned char in[64];
      sockaddr_in from{};
      const auto got = platform::net::RecvFrom(socket_.fd(), in, sizeof in, &from, std::chrono::milliseconds(100));
      if (!got || *got != 24) continue;
      ++requests_;
      last_port_ = ntohs(from.sin_port);
      const std::uint32_t type = in[0] | in[1] << 8 | in[2] << 16 | in[3] << 24;
      char asked[17] = {};
      std::memcpy(asked, in + 8, 16);
      if (type != 112 || id_ != asked) continue;
      unsigned char out[32] = {};
      out[0] = 105;
      std::memcpy(out + 4, in + 4, 4);
      std::memcpy(out + 8, in + 8, 16);
      if (mode_ == Mode::kWrongTag) out[4] ^= 0x5A;
      if (mode_ == Mode::kWrongId) out[8] ^= 0x01;
      const std::size_t size = mode_ == Mode::kShort ? 20 : sizeof out;
      platform::net::SendTo(socket_.fd(), from, out, size);
    }
  }

  std::string id_;
  Mode mode_;
  platform::net::Socket socket_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> last_port_{0};
  std::thread thread_;
};

}  // namespace center
