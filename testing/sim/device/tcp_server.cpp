/*
 * Listens on one TCP address and port; an acceptor thread gives each accepted socket its own
 * handler thread and keeps both in connections_ under lock_. Stop sets stopping_, joins the
 * acceptor, then shuts down and joins every connection, and runs only once whether called by the
 * owner or the destructor. Hold and Release stall new connections by filling the listen backlog
 * with sockets of its own that are never accepted.
 */
#include "testing/sim/device/tcp_server.h"

#include <sys/socket.h>

#include <chrono>

#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace sim {

using namespace std::chrono_literals;

TcpServer::TcpServer(const std::string& address, std::uint16_t port, Handler handler,
                     bool never_accept)
    : handler_(std::move(handler)), address_(address) {
  const auto host = platform::net::ParseIPv4(address);
  // An unparsable address leaves listener_ invalid: listening() is false and no thread starts.
  if (!host) return;
  // A backlog of 0 when never accepting lets a few fillers fill the queue; port_ receives the port
  // actually bound.
  listener_ = platform::net::ListenTcp(*host, port, &port_, never_accept ? 0 : 16);
  if (!listener_.valid()) return;
  if (never_accept) {
    FillQueue(4);
    return;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Completed handshakes wait in the accept queue; once it is full, SYNs are dropped.
void TcpServer::FillQueue(int most) {
  for (int i = 0; i < most; ++i) {
    auto filler = platform::net::ConnectTcp(address_, port_, 250ms);
    // Stops at the first connect that fails or passes 250 ms, which happens once the queue is
    // full.
    if (filler.error != platform::net::ConnectError::kNone) break;
    queue_fillers_.push_back(std::move(filler.socket));
  }
}

void TcpServer::Hold() {
  held_ = true;
  FillQueue(64);
}

void TcpServer::Release() {
  // The fillers are taken and end at once: their ends are closed.
  queue_fillers_.clear();
  held_ = false;
}

void TcpServer::DropConnections() {
  std::lock_guard guard(lock_);
  for (Connection& c : connections_) c.socket.Shutdown();
}

TcpServer::~TcpServer() { Stop(); }

void TcpServer::AcceptLoop() {
  while (!stopping_.load()) {
    // Wakes every 50 ms so stopping_ is seen soon after Stop.
    if (!platform::net::WaitReadable(listener_.fd(), 50ms)) continue;
    if (held_.load()) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    platform::net::Socket s(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!s.valid()) continue;
    accepted_.fetch_add(1);
    std::lock_guard guard(lock_);
    // Rechecked under lock_ so a socket accepted while Stop runs is closed here instead of joining
    // a list Stop has already swapped out.
    if (stopping_.load()) return;
    Connection& c = connections_.emplace_back();
    c.socket = std::move(s);
    const int fd = c.socket.fd();
    c.thread = std::thread([this, fd] { handler_(fd); });
  }
}

void TcpServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Connection> connections;
  {
    std::lock_guard guard(lock_);
    // Swapped out under lock_, then shut down and joined without it, since a handler's end never
    // takes lock_.
    connections.swap(connections_);
  }
  for (Connection& c : connections) c.socket.Shutdown();
  for (Connection& c : connections) {
    if (c.thread.joinable()) c.thread.join();
  }
  queue_fillers_.clear();
  listener_.reset();
}

}  // namespace sim
