#pragma once

#include <netinet/in.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "testing/sim/p2p/udp_endpoint.h"

namespace sim {

// The gateway: answers the 80001 request in one of four ways and records the 80002 reports.
class GatewaySim {
 public:
  enum class Mode { kSilent, kServer, kListUrl, kMarker };
  GatewaySim(in_addr address, std::uint16_t port = 0);

  void SetMode(Mode mode, const std::string& value = "");  // server address, URL or marker
  std::uint16_t port() const { return endpoint_.port(); }
  int requests() const { return requests_.load(); }
  std::vector<std::string> reports() const;
  std::vector<std::string> request_ids() const;

 private:
  void OnDatagram(const sockaddr_in& from, std::string_view data);

  mutable std::mutex lock_;  // guards mode_, value_, reports_, ids_
  Mode mode_ = Mode::kSilent;
  std::string value_;
  std::vector<std::string> reports_;
  std::vector<std::string> ids_;
  std::atomic<int> requests_{0};
  UdpEndpoint endpoint_;
};

// A cloud server: answers whether it knows a device (20003), the hole request (20101, then the
// ready notice 21102), the relay request (20011), and on a second socket the relay lookup.
class CloudServerSim {
 public:
  enum class Query { kKnows, kUnknown, kErrorReply, kSilent };
  enum class Hole { kAnswer, kError, kNoAddress, kSilent };
  CloudServerSim(in_addr address, std::uint16_t port, std::uint16_t lookup_port = 0);

  void SetQuery(Query q, int error_code = 0);
  void SetHole(Hole h, int error_code = 0);
  void SetDevice(const sockaddr_in& public_address);  // named in hole answers and lookups
  // The relay request: the relay named (then the ready notice 21012), an error answer, an
  // answer without the ready notice, or silence.
  enum class Relay { kAnswer, kError, kNotReady, kSilent };
  void SetRelay(Relay r, const sockaddr_in& relay, int error_code = 0);
  int relay_requests() const { return relay_requests_.load(); }
  // The hole answer comes from another socket than the one asked.
  void AnswerFromStranger(bool on) { stranger_ = on; }

  bool valid() const { return endpoint_.valid() && lookup_.valid(); }
  std::uint16_t port() const { return endpoint_.port(); }
  std::uint16_t lookup_port() const { return lookup_.port(); }
  sockaddr_in endpoint() const { return endpoint_.endpoint(); }
  int queries() const { return queries_.load(); }
  int hole_requests() const { return hole_requests_.load(); }
  int lookups() const { return lookups_.load(); }
  std::vector<int> hole_randoms() const;

 private:
  void OnDatagram(const sockaddr_in& from, std::string_view data);
  void OnLookup(const sockaddr_in& from, std::string_view data);

  mutable std::mutex lock_;  // guards the settings and hole_randoms_
  Query query_ = Query::kKnows;
  int query_error_ = 0;
  Hole hole_ = Hole::kAnswer;
  int hole_error_ = 0;
  sockaddr_in device_{};
  std::vector<int> hole_randoms_;
  Relay relay_mode_ = Relay::kSilent;
  sockaddr_in relay_{};
  int relay_error_ = 0;
  std::atomic<int> relay_requests_{0};
  std::atomic<bool> stranger_{false};
  std::atomic<int> queries_{0};
  std::atomic<int> hole_requests_{0};
  std::atomic<int> lookups_{0};
  // Declared so that the sockets whose threads use the others are stopped first.
  UdpEndpoint stranger_socket_;
  UdpEndpoint lookup_;
  UdpEndpoint endpoint_;
};

// A device answering the LAN search for its ID.
class LanResponderSim {
 public:
  enum class Mode { kAnswer, kWrongId, kNoPort };
  LanResponderSim(in_addr address, std::uint16_t port, std::string device_id,
                  std::string answer_ip, int answer_port);
  void SetMode(Mode m) { mode_ = m; }
  std::uint16_t port() const { return endpoint_.port(); }
  int probes() const { return probes_.load(); }

 private:
  std::string id_;
  std::string ip_;
  int answer_port_;
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<int> probes_{0};
  UdpEndpoint endpoint_;
};

// The web server holding the cloud server list: answers any request with the body and closes.
class ServerListSim {
 public:
  explicit ServerListSim(std::string body);
  ~ServerListSim();
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const;

 private:
  platform::net::Socket listener_;
  std::uint16_t port_ = 0;
  std::string body_;
  mutable std::mutex lock_;  // guards requests_
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
