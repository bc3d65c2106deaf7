#pragma once
// A simulated ONVIF camera: it answers WS-Discovery Probes for network video transmitters on
// 239.255.255.250:3702 and serves GetDeviceInformation over HTTP, checking the UsernameToken's
// password digest and refusing a nonce it has seen before.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace sim {

class TcpServer;

class SimOnvifResponder {
 public:
  // What the ProbeMatch looks like: a sound answer, or one of the hostile forms.
  enum class ProbeReply {
    kNormal,
    kLongHost,          // XAddrs whose host is 200 characters long
    kFiftyAddresses,    // XAddrs listing 50 URIs
    kMalformed,         // XML cut off in the middle
    kWrongRelatesTo,    // an answer to some other probe
    kOtherHost,         // XAddrs naming a host outside the sender's network
    kPathWithoutPort,   // http://<address>/onvif/device_service
    kForeignFirst,      // XAddrs listing a host outside the sender's network before its own
  };

  struct Options {
    std::string address = "127.0.0.1";  // where the HTTP service listens, and the XAddrs host
    std::string user = "admin";
    std::string password;
    ProbeReply reply = ProbeReply::kNormal;
    // Several devices behind one responder: each answer lists this many distinct services, one
    // ProbeMatches message per device.
    int devices = 1;
    // The host its XAddrs name and its HTTP service listens on (empty: `address`): a device
    // answering from one of its addresses and naming another.
    std::string advertised_host;
    // How long after a probe the answers go out.
    std::chrono::milliseconds answer_delay{0};
    // A slow device: each probe is answered only when the next one comes (the client's next
    // cycle); the last probe of a search is never answered.
    bool answer_with_next_probe = false;
    // How long a device information request waits for its reply.
    std::chrono::milliseconds information_delay{0};
    // The HTTP service listens but never takes a connection: a request gets no answer at all.
    bool unanswered_http = false;
    std::string model = "SimCam IPC-1";
    std::string manufacturer = "Simulated Optics";
    std::string firmware = "V1.2.3 build 260101";
    std::string serial = "SN0123456789";
    std::string hardware_id = "HW-77";
  };

  explicit SimOnvifResponder(Options options);
  ~SimOnvifResponder();
  SimOnvifResponder(const SimOnvifResponder&) = delete;
  SimOnvifResponder& operator=(const SimOnvifResponder&) = delete;

  bool ready() const;
  std::uint16_t http_port() const;
  std::string service_address() const;

  int probes() const { return probes_.load(); }
  int accepted() const { return accepted_.load(); }
  int bad_digests() const { return bad_digests_.load(); }
  int replayed_nonces() const { return replayed_.load(); }
  std::vector<std::string> nonces() const;
  // The raw bytes of the last GetDeviceInformation request, to replay it.
  std::string last_request() const;

 private:
  std::string HttpHost() const;
  void RunDiscovery();
  void ServeHttp(int fd);
  std::string Answer(const std::string& request);

  Options options_;
  platform::net::Socket discovery_;
  std::unique_ptr<TcpServer> http_;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> bad_digests_{0};
  std::atomic<int> replayed_{0};
  mutable std::mutex lock_;  // guards seen_nonces_, nonce_order_ and last_request_
  std::set<std::string> seen_nonces_;
  std::vector<std::string> nonce_order_;
  std::string last_request_;
  std::thread discovery_thread_;
};

}  // namespace sim
