/*
 * Simulated peers for cloud connection tests: a gateway, a cloud server and a LAN search
 * responder, all on UdpEndpoint sockets, plus a TCP web server that gives out the server list. The
 * UDP peers exchange lumo messages, an XML envelope whose head carries a numeric cmd. Each
 * endpoint hands every datagram to OnDatagram or a lambda, which reads the command, records what
 * the tests read back and answers as the current mode or settings dictate. Settings and lists sit
 * under each object's lock_; counters are atomics.
 */
#include "testing/sim/p2p/cloud_sims.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace sim {
namespace {

// Every message carries tick 1; the body goes in unescaped between the head and the closing tag.
std::string Lumo(int command, const std::string& body) {
  return "<lumo ver=\"1.0\"><head><cmd>" + std::to_string(command) +
         "</cmd><tick>1</tick></head>" + body + "</lumo>";
}

// Gives -1 for anything not starting with "<lumo" or having no cmd text; a non-numeric cmd gives 0
// from atoi.
int CommandOf(std::string_view text) {
  if (text.substr(0, 5) != "<lumo") return -1;
  const std::string cmd = Tag(text, "cmd");
  return cmd.empty() ? -1 : std::atoi(cmd.c_str());
}

}  // namespace

GatewaySim::GatewaySim(in_addr address, std::uint16_t port)
    : endpoint_(address, port,
                [this](const sockaddr_in& from, std::string_view d) { OnDatagram(from, d); }) {}

void GatewaySim::SetMode(Mode mode, const std::string& value) {
  std::lock_guard guard(lock_);
  mode_ = mode;
  value_ = value;
}

std::vector<std::string> GatewaySim::reports() const {
  std::lock_guard guard(lock_);
  return reports_;
}

std::vector<std::string> GatewaySim::request_ids() const {
  std::lock_guard guard(lock_);
  return ids_;
}

void GatewaySim::OnDatagram(const sockaddr_in& from, std::string_view data) {
  const int command = CommandOf(data);
  std::lock_guard guard(lock_);
  // 80002 reports are only recorded, never answered; commands other than 80001 and 80002 are
  // ignored.
  if (command == 80002) {
    reports_.push_back(Tag(data, "ip"));
    return;
  }
  if (command != 80001) return;
  ++requests_;
  ids_.push_back(Tag(data, "id"));
  switch (mode_) {
    case Mode::kSilent: return;
    case Mode::kServer: endpoint_.Send(from, Lumo(81001, "<ip>" + value_ + "</ip>")); return;
    // kListUrl and kMarker send the same 81001 errinfo reply; they differ only in the value given
    // to SetMode.
    case Mode::kListUrl:
    case Mode::kMarker: endpoint_.Send(from, Lumo(81001, "<errinfo>" + value_ + "</errinfo>")); return;
  }
}

// The stranger socket binds an ephemeral port with a handler that drops everything. It only sends
// hole answers, and only while AnswerFromStranger is on.
CloudServerSim::CloudServerSim(in_addr address, std::uint16_t port, std::uint16_t lookup_port)
    : stranger_socket_(address, 0, [](const sockaddr_in&, std::string_view) {}),
      lookup_(address, lookup_port,
              [this](const sockaddr_in& from, std::string_view d) { OnLookup(from, d); }),
      endpoint_(address, port,
                [this](const sockaddr_in& from, std::string_view d) { OnDatagram(from, d); }) {}

void CloudServerSim::SetQuery(Query q, int error_code) {
  std::lock_guard guard(lock_);
  query_ = q;
  query_error_ = error_code;
}

void CloudServerSim::SetHole(Hole h, int error_code) {
  std::lock_guard guard(lock_);
  hole_ = h;
  hole_error_ = error_code;
}

void CloudServerSim::SetDevice(const sockaddr_in& public_address) {
  std::lock_guard guard(lock_);
  device_ = public_address;
}

void CloudServerSim::SetRelay(Relay r, const sockaddr_in& relay, int error_code) {
  std::lock_guard guard(lock_);
  relay_mode_ = r;
  relay_ = relay;
  relay_error_ = error_code;
}

std::vector<int> CloudServerSim::hole_randoms() const {
  std::lock_guard guard(lock_);
  return hole_randoms_;
}

void CloudServerSim::OnDatagram(const sockaddr_in& from, std::string_view data) {
  const int command = CommandOf(data);
  std::lock_guard guard(lock_);
  if (command == 20003) {
    ++queries_;
    switch (query_) {
      case Query::kKnows: endpoint_.Send(from, Lumo(21003, "<time>1700000000</time>")); break;
      case Query::kUnknown:
        endpoint_.Send(from, Lumo(21003, "<error>" + std::to_string(query_error_) + "</error>"));
        break;
      case Query::kErrorReply:
        // Error replies use 21100, with errcmd naming the refused request, here 20003.
        endpoint_.Send(from, Lumo(21100, "<errcmd>20003</errcmd><ecode>" +
                                             std::to_string(query_error_) + "</ecode>"));
        break;
      case Query::kSilent: break;
    }
    return;
  }
  if (command == 20011) {
    ++relay_requests_;
    if (relay_mode_ == Relay::kSilent) return;
    if (relay_mode_ == Relay::kError) {
      endpoint_.Send(from, Lumo(21100, "<errcmd>20011</errcmd><ecode>" +
                                           std::to_string(relay_error_) + "</ecode>"));
      return;
    }
    // kAnswer and kNotReady both name the device and the relay; only kAnswer follows with the
    // 21012 ready notice.
    endpoint_.Send(from, Lumo(21011, "<dvrip>" + platform::net::ToString(device_.sin_addr) +
                                         "</dvrip><dvrport>" + std::to_string(ntohs(device_.sin_port)) +
                                         "</dvrport><turnserver>" + platform::net::ToString(relay_) +
                                         "</turnserver>"));
    if (relay_mode_ == Relay::kAnswer) endpoint_.Send(from, Lumo(21012, ""));
    return;
  }
  if (command != 20101) return;
  ++hole_requests_;
  const std::string random = Tag(data, "random");
  // The random is stored as a number (atoi, so non-numeric text gives 0) but echoed in the 21102
  // notice as the text received.
  hole_randoms_.push_back(std::atoi(random.c_str()));
  const UdpEndpoint& out = stranger_ ? stranger_socket_ : endpoint_;
  switch (hole_) {
    case Hole::kAnswer:
    case Hole::kNoAddress: {
      const std::string ip =
          hole_ == Hole::kAnswer ? platform::net::ToString(device_.sin_addr) : "0.0.0.0";
      out.Send(from, Lumo(21101, "<dvrip>" + ip + "</dvrip><dvrport>" +
                                     std::to_string(ntohs(device_.sin_port)) + "</dvrport>"));
      out.Send(from, Lumo(21102, "<random>" + random + "</random>"));
      break;
    }
    case Hole::kError:
      out.Send(from, Lumo(21100, "<errcmd>20101</errcmd><ecode>" + std::to_string(hole_error_) +
                                     "</ecode>"));
      break;
    case Hole::kSilent: break;
  }
}

void CloudServerSim::OnLookup(const sockaddr_in& from, std::string_view data) {
  // Only datagrams starting with the fixed 15-character prefix are answered. The reply names the
  // device's address and port in the lookup's own text format.
  if (data.substr(0, 15) != "zhuanfa10001&&&") return;
  ++lookups_;
  std::lock_guard guard(lock_);
  lookup_.Send(from, "myserver&&&ip" + platform::net::ToString(device_.sin_addr) + "###upnp" +
                         std::to_string(ntohs(device_.sin_port)));
}

LanResponderSim::LanResponderSim(in_addr address, std::uint16_t port, std::string device_id,
                                 std::string answer_ip, int answer_port)
    : id_(std::move(device_id)), ip_(std::move(answer_ip)), answer_port_(answer_port),
      endpoint_(address, port, [this](const sockaddr_in& source, std::string_view d) {
        if (d.substr(0, 8) != "SEARCHCV") return;
        // A broadcast leaving a bare namespace loopback carries no source address.
        sockaddr_in from = source;
        // Loopback(1) takes the place of the missing source so the answer has a destination.
        if (from.sin_addr.s_addr == 0) from.sin_addr = Loopback(1);
        const auto amp = d.find('&');
        if (amp == std::string_view::npos || d.substr(8, amp - 8) != id_) return;
        ++probes_;
        switch (mode_.load()) {
          case Mode::kAnswer:
            endpoint_.Send(from, "CVIP" + ip_ + "&ID" + id_ + "PORT" + std::to_string(answer_port_));
            break;
          case Mode::kWrongId:
            // A '9' follows the ID, so the answer names a different ID from the one searched.
            endpoint_.Send(from, "CVIP" + ip_ + "&ID" + id_ + "9PORT" + std::to_string(answer_port_));
            break;
          case Mode::kNoPort: endpoint_.Send(from, "CVIP" + ip_ + "&ID" + id_ + "PORT"); break;
        }
      }) {}

ServerListSim::ServerListSim(std::string body) : body_(std::move(body)) {
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  listener_ = platform::net::ListenTcp(lo, 0, &port_);
  // The loop waits at most 20 ms for a connection, so it sees stop_ soon after the destructor sets
  // it; clients are served one at a time.
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      if (!platform::net::WaitReadable(listener_.fd(), std::chrono::milliseconds(20))) continue;
      platform::net::Socket client(::accept(listener_.fd(), nullptr, nullptr));
      if (!client.valid()) continue;
      std::string request;
      char buffer[512];
      // Reads until the blank line that ends the header, 4096 bytes, or a receive that fails or
      // stays silent for 500 ms; whatever arrived is recorded.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 4096) {
        std::size_t got = 0;
        if (platform::net::RecvSome(client.fd(), buffer, sizeof buffer, &got,
                                    std::chrono::milliseconds(500)) != platform::net::IoStatus::kOk) {
          break;
        }
        request.append(buffer, got);
      }
      {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
      }
      // body_ is sent as it is, with no status line or headers added, so it must hold the whole
      // HTTP response.
      platform::net::SendAll(client.fd(), body_.data(), body_.size());
    }
  });
}

ServerListSim::~ServerListSim() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ServerListSim::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

}  // namespace sim
