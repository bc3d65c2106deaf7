#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/sim/p2p/udp_endpoint.h"

namespace sim {

// The relay service: decrypts a bind request with its key, checks the ID in it, answers with
// two binding values, and then forwards data between the bound client and the device (the
// 32-byte head stripped towards the device; the device's datagrams passed back bare).
class RelaySim {
 public:
  using Key = std::array<std::uint8_t, 16>;
  enum class Mode { kNormal, kSilent, kReplyFromStranger };

  RelaySim(const Key& key, std::string device_id, const sockaddr_in& device);
  ~RelaySim();

  void SetMode(Mode m) { mode_ = m; }
  sockaddr_in endpoint() const { return endpoint_.endpoint(); }
  int bind_requests() const { return bind_requests_.load(); }
  int binds() const { return binds_.load(); }
  int forwarded() const { return forwarded_.load(); }
  int refused() const { return refused_.load(); }  // data without a valid binding
  std::vector<std::string> decrypted_ids() const;
  std::vector<std::string> bind_datagrams() const;  // as received
  std::vector<std::string> data_heads() const;      // the 32-byte head of each data datagram

 private:
  struct Binding {
    sockaddr_in client{};
    std::uint32_t nonce = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::unique_ptr<UdpEndpoint> device_side;
  };
  void OnClient(const sockaddr_in& from, std::string_view data);
  std::string Decrypt(std::string_view block) const;

  Key key_;
  std::string device_id_;
  sockaddr_in device_;
  std::atomic<Mode> mode_{Mode::kNormal};
  std::atomic<int> bind_requests_{0};
  std::atomic<int> binds_{0};
  std::atomic<int> forwarded_{0};
  std::atomic<int> refused_{0};

  mutable std::mutex lock_;  // guards bindings_ and the logs
  std::vector<std::unique_ptr<Binding>> bindings_;
  std::vector<std::string> ids_;
  std::vector<std::string> binds_seen_;
  std::vector<std::string> heads_;
  std::uint32_t next_value_ = 0x11110000u;

  UdpEndpoint stranger_;
  UdpEndpoint endpoint_;
};

}  // namespace sim
