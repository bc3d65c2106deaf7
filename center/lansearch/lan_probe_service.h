#pragma once
// The one socket of the process on the LAN search port. On Linux a unicast datagram reaches only
// one of several sockets bound to a port with SO_REUSEADDR, so the pages that search (devices,
// NVR channels, TV wall) share this service instead of binding a socket each: it sends their
// probes and hands every datagram to each listener.

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/net/socket.h"

namespace center::lansearch {

class LanProbeService : public std::enable_shared_from_this<LanProbeService> {
 public:
  // Runs on the service's receive thread; `receiving` is the local address the datagram came in
  // on. A listener must not subscribe or unsubscribe from inside the call.
  using Listener = std::function<void(const sockaddr_in& from, in_addr receiving,
                                      std::span<const std::uint8_t> datagram)>;

  // Removes its listener when destroyed; once that returns, the listener is not called again.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::shared_ptr<LanProbeService> service, int id)
        : service_(std::move(service)), id_(id) {}
    ~Subscription() { Reset(); }
    Subscription(Subscription&& other) noexcept
        : service_(std::move(other.service_)), id_(other.id_) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        Reset();
        service_ = std::move(other.service_);
        id_ = other.id_;
      }
      return *this;
    }
    void Reset();

   private:
    std::shared_ptr<LanProbeService> service_;
    int id_ = 0;
  };

  // The process's service, opened on first use and closed when the last holder lets go.
  static std::shared_ptr<LanProbeService> Acquire();
  ~LanProbeService();
  LanProbeService(const LanProbeService&) = delete;
  LanProbeService& operator=(const LanProbeService&) = delete;

  // False when the port could not be bound (another program holds it without sharing).
  bool ready() const { return socket_.valid(); }
  [[nodiscard]] Subscription Subscribe(Listener listener);
  // The probe out of every multicast interface, from the search port; true when one went out.
  bool SendProbe();

 private:
  LanProbeService();
  void Run();
  void Unsubscribe(int id);

  platform::net::Socket socket_;
  std::mutex lock_;  // guards listeners_ and next_id_; held while a datagram is handed out
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace center::lansearch
