#pragma once

#include <netinet/in.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/sim/cloud/udp_loop.h"

namespace sim::cloud {

// What the relay server knows of one cloud ID.
struct SimCloudEntry {
  bool online = true;
  sockaddr_in public_endpoint{};  // announced in 't' for hole punching
  in_addr query_address{};        // answered to the server query
  // Asked to punch towards the client after the 't' went out; unset: the device stays silent.
  std::function<void(const sockaddr_in& client)> punch;
};

struct SimRelayOptions {
  std::string address = "127.0.0.2";
  bool silent = false;             // never answers
  bool answer_queries = true;      // false: only the rendezvous is answered
  std::map<std::string, SimCloudEntry> devices;
  // Sees every request and its sender (tests use it to play a third party).
  std::function<void(const Bytes& request, const sockaddr_in& from)> observer;
};

// The relay and rendezvous server: 'p' rendezvous requests answered with 'p' and 't', 'v'
// queries with 0xD4, and the browser control's 20-byte 'p' lookup with one 'p' that carries the
// device's address. Every request is kept for tests.
class SimRelayServer {
 public:
  explicit SimRelayServer(SimRelayOptions options);
  ~SimRelayServer();
  sockaddr_in endpoint() const { return loop_->endpoint(); }
  std::uint16_t port() const { return loop_->port(); }
  std::vector<Bytes> Requests() const;
  // Sends any datagram from the server's own socket (for tests of what clients accept).
  void SendFromServer(const sockaddr_in& to, const Bytes& datagram) { loop_->Send(to, datagram); }

 private:
  void Handle(const Bytes& d, const sockaddr_in& from);

  const SimRelayOptions options_;
  mutable std::mutex lock_;  // guards requests_
  std::vector<Bytes> requests_;
  std::unique_ptr<UdpLoop> loop_;
};

struct SimLanOptions {
  std::string address = "127.0.0.3";  // the device's LAN address (answers come from here)
  std::uint16_t port = 0;
  std::string group;                  // joined when set (inside a network namespace only)
  std::string id = "AB12CD34";
  bool wrong_tag = false;
  bool short_answer = false;
};

// A cloud device's LAN lookup responder: answers a 24-byte probe for its ID with 'i' and the tag.
class SimLanResponder {
 public:
  explicit SimLanResponder(SimLanOptions options);
  ~SimLanResponder();
  sockaddr_in endpoint() const { return loop_->endpoint(); }
  std::uint16_t port() const { return loop_->port(); }
  std::vector<Bytes> Probes() const;

 private:
  const SimLanOptions options_;
  mutable std::mutex lock_;  // guards probes_
  std::vector<Bytes> probes_;
  std::unique_ptr<UdpLoop> loop_;
};

}  // namespace sim::cloud
