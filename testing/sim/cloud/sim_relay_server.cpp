/*
 * Runs two UDP simulators on `UdpLoop`: a relay and rendezvous server, and a LAN lookup responder.
 * Each datagram the loop receives is appended to a list under `lock_` before any reply, so tests
 * reading `Requests` or `Probes` get copies that include requests no reply was sent for. Replies
 * go out through the same loop. `Start` follows the assignment of `loop_`, so callbacks that reply
 * through it find it set.
 */
#include "testing/sim/cloud/sim_relay_server.h"

#include <cstring>

namespace sim::cloud {

SimRelayServer::SimRelayServer(SimRelayOptions options) : options_(std::move(options)) {
  loop_ = std::make_unique<UdpLoop>(options_.address, 0,
                                    [this](const Bytes& d, const sockaddr_in& from) {
                                      Handle(d, from);
                                    });
  loop_->Start();
}

SimRelayServer::~SimRelayServer() { loop_->Stop(); }

std::vector<Bytes> SimRelayServer::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void SimRelayServer::Handle(const Bytes& d, const sockaddr_in& from) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Kept even when the server is silent or the request is malformed.
    requests_.push_back(d);
  }
  if (options_.observer) options_.observer(d, from);
  if (options_.silent) return;
  // The 20-byte lookup carries an ID of up to 16 bytes at offset 4. A known device gets a 22-byte
  // 'p' with its address at 6; otherwise a 6-byte 'p' with flag 0.
  if (d.size() == 20 && d[0] == 'p') {
    // The browser control's lookup: the device ID in 16 bytes, answered by one 'p' that names
    // the device's address at offset 6 (flag 0: unknown or offline).
    const std::string id(reinterpret_cast<const char*>(d.data() + 4),
                         strnlen(reinterpret_cast<const char*>(d.data() + 4), 16));
    const auto it = options_.devices.find(id);
    const bool known = it != options_.devices.end() && it->second.online;
    Bytes p(known ? 22 : 6, 0);
    p[0] = 'p';
    p[1] = known ? 1 : 0;
    Le16(p, 4, static_cast<unsigned>(p.size()));
    if (known) WireAddress(p, 6, it->second.public_endpoint);
    loop_->Send(from, p);
    return;
  }
  // Every other request must be exactly 12 bytes, with an ID of up to 8 bytes at offset 4.
  if (d.size() != 12) return;
  const std::string id(reinterpret_cast<const char*>(d.data() + 4),
                       strnlen(reinterpret_cast<const char*>(d.data() + 4), 8));
  const auto it = options_.devices.find(id);
  const bool known = it != options_.devices.end() && it->second.online;
  // Rendezvous: a status 'p' first. For a known online device, a 't' with its public endpoint
  // follows, then the device is asked to punch.
  if (d[0] == 'p') {
    Bytes p(6, 0);
    p[0] = 'p';
    p[1] = known ? 1 : 0;
    Le16(p, 4, 6);
    loop_->Send(from, p);
    if (!known) return;
    Bytes t(22, 0);
    t[0] = 't';
    Le16(t, 4, 22);
    WireAddress(t, 6, it->second.public_endpoint);
    loop_->Send(from, t);
    if (it->second.punch) it->second.punch(from);
  } else if (d[0] == 'v' && options_.answer_queries) {
    Bytes a(10, 0);
    a[0] = 0xD4;
    a[1] = known ? 1 : 0;
    Le16(a, 4, 10);
    // Unknown devices get the same 10 bytes with flag 0 and a zero address.
    if (known) std::memcpy(a.data() + 6, &it->second.query_address, 4);
    loop_->Send(from, a);
  }
}

SimLanResponder::SimLanResponder(SimLanOptions options) : options_(std::move(options)) {
  loop_ = std::make_unique<UdpLoop>(
      options_.address, options_.port,
      [this](const Bytes& d, const sockaddr_in& from) {
        // Only 24-byte probes whose first word is 112 are considered.
        if (d.size() != 24 || GetLe32(d.data()) != 112) return;
        {
          std::lock_guard<std::mutex> hold(lock_);
          // Recorded before the ID check, so probes for other IDs are kept too.
          probes_.push_back(d);
        }
        const std::string id(reinterpret_cast<const char*>(d.data() + 8),
                             strnlen(reinterpret_cast<const char*>(d.data() + 8), 16));
        if (id != options_.id) return;
        Bytes a(options_.short_answer ? 20 : 80, 0);
        Le32(a, 0, 105);
        // Echoes the probe's tag from offset 4. `wrong_tag` adds one, giving a mismatched answer.
        Le32(a, 4, GetLe32(d.data() + 4) + (options_.wrong_tag ? 1 : 0));
        loop_->Send(from, a);
      },
      options_.group);
  loop_->Start();
}

SimLanResponder::~SimLanResponder() { loop_->Stop(); }

std::vector<Bytes> SimLanResponder::Probes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return probes_;
}

}  // namespace sim::cloud
