#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim/p2p/udp_endpoint.h"

namespace sim {

// A device behind NAT as the P2P library meets it: answers hole packets, serves reliable-UDP
// sessions (several at once, one per peer) with its own encoding of the packets, and speaks the
// SOUP control messages: auth, devinfo, ptz, streamreq and vcons (vcon data is echoed back).
class DeviceSim {
 public:
  // An application behind the device's virtual connections. It runs under the device's lock
  // and must not block; each string it returns goes back as one vcon data message.
  class VconApp {
   public:
    virtual ~VconApp() = default;
    virtual std::vector<std::string> OnData(const std::string& data) = 0;
    // About every 5 ms; `queued` is how many messages still wait to go to this peer.
    virtual std::vector<std::string> OnTick(std::size_t /*queued*/) { return {}; }
  };
  // Makes the application for a vcon of this name and port; null: the vcon echoes its data.
  using VconAppFactory =
      std::function<std::unique_ptr<VconApp>(const std::string& app, int port)>;

  enum class Reply { kNormal, kWrongEcho, kError, kSilent };
  struct Options {
    std::string user = "admin";
    std::string password = "secret";
    int cameras = 4;
    bool hole_from_other_port = false;
    bool answer_hole = true;  // false: a device that never punches
    bool wrong_hole_random = false;
    Reply reply = Reply::kNormal;
    int retransmit_ms = 40;
    int video_frames = 3;       // stream messages sent on a stream start
    int video_size = 3000;
    VconAppFactory apps;
  };
  struct Ptz {
    int channel;
    std::string action;
    int param1;
    int param2;
  };

  explicit DeviceSim(Options options);
  ~DeviceSim();

  sockaddr_in endpoint() const { return primary_.endpoint(); }
  std::uint16_t other_port() const { return other_.port(); }

  int sessions_opened() const { return sessions_opened_.load(); }
  int active_sessions() const;
  int heartbeats() const { return heartbeats_.load(); }
  int closes() const { return closes_.load(); }
  int hole_packets() const { return hole_packets_.load(); }
  std::vector<std::string> messages() const;  // whole messages received, in order
  std::vector<Ptz> ptz() const;
  std::vector<std::string> stream_requests() const;
  std::vector<std::string> vcon_log() const;  // "create:<id>:<app>", "destroy:<id>", "event:<n>"

  // Queues a message to every working session; delivered reliably and in order.
  void SendToAll(const std::string& message);
  // Stops answering anything (a device that vanished).
  void GoSilent() { silent_ = true; }
  // The device closes every session.
  void CloseAll();

  // Waits until pred() holds (checked every 5 ms); false after the time-out.
  static bool WaitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  struct Outgoing {
    std::uint32_t pack_id;
    std::vector<std::string> packets;
    std::vector<bool> acked;
    std::vector<std::int64_t> last_sent;
  };
  struct Session {
    int socket = 0;
    sockaddr_in peer{};
    std::uint32_t id = 0;
    std::uint32_t proposed = 0;
    std::uint32_t ticket = 0;
    std::uint32_t next_pack = 0;
    // incoming message
    bool collecting = false;
    std::uint32_t in_pack = 0;
    std::vector<std::string> parts;
    std::vector<bool> got;
    std::set<std::uint32_t> completed;
    // outgoing messages
    std::deque<std::string> queue;
    std::optional<Outgoing> out;
    bool closing = false;
    std::map<std::string, std::unique_ptr<VconApp>> apps;  // by vcon id
  };

  void OnDatagram(int socket, const sockaddr_in& from, std::string_view data);
  void OnPacket(int socket, const sockaddr_in& from, std::string_view p);
  void OnSubPack(Session& s, std::string_view p);
  void OnMessage(Session& s, std::string received);
  void Tick();
  void SendRaw(const Session& s, const std::string& packet);
  std::string Packet(Session& s, std::uint32_t command, const std::string& body);
  void Queue(Session& s, std::string message);
  void QueueVconData(Session& s, const std::string& id, const std::string& data);
  Session* Find(int socket, const sockaddr_in& from, std::uint32_t id);

  Options options_;
  std::atomic<bool> silent_{false};
  std::atomic<int> sessions_opened_{0};
  std::atomic<int> heartbeats_{0};
  std::atomic<int> closes_{0};
  std::atomic<int> hole_packets_{0};

  mutable std::mutex lock_;  // guards sessions_ and the logs
  std::map<std::uint32_t, Session> sessions_;
  std::uint32_t next_session_id_ = 0x5000;
  std::vector<std::string> messages_;
  std::vector<Ptz> ptz_;
  std::vector<std::string> streams_;
  std::vector<std::string> vcons_;

  std::atomic<bool> stop_{false};
  UdpEndpoint other_;
  UdpEndpoint primary_;
  std::thread ticker_;
};

}  // namespace sim
