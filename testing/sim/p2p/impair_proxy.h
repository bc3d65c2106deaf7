#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace sim {

// A UDP relay between one client and one target that loses, duplicates, reorders and delays
// datagrams in both directions, from a seeded generator so a run can be repeated.
class ImpairProxy {
 public:
  struct Impairment {
    double drop = 0;       // probability per datagram
    double duplicate = 0;
    double reorder = 0;    // held back by `reorder_ms` so later ones overtake it
    int delay_ms = 0;
    int reorder_ms = 15;
  };
  struct Stats {
    std::uint64_t forwarded = 0;
    std::uint64_t dropped = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t reordered = 0;
  };

  ImpairProxy(const sockaddr_in& target, Impairment impairment, std::uint32_t seed);
  ~ImpairProxy();

  sockaddr_in endpoint() const;  // where the client sends
  Stats stats() const;
  void SetImpairment(Impairment impairment);

 private:
  struct Pending {
    std::int64_t due_ms;
    bool to_target;
    sockaddr_in to;
    std::string data;
  };
  void Run();
  void Schedule(bool to_target, const sockaddr_in& to, std::string data);

  platform::net::Socket front_;  // faces the client
  platform::net::Socket back_;   // faces the target
  sockaddr_in target_;
  mutable std::mutex lock_;  // guards impairment_, random_, stats_, client_, pending_
  Impairment impairment_;
  std::mt19937 random_;
  Stats stats_;
  std::optional<sockaddr_in> client_;
  std::vector<Pending> pending_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
