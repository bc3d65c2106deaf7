#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace sim {

// A listening TCP port on a loopback (or namespace) address that runs one handler thread per
// accepted connection. A device simulator puts one on its command port and can put another
// beside it on its stream port.
class TcpServer {
 public:
  // Runs on its own thread until it returns or the server stops (the socket is then shut down).
  using Handler = std::function<void(int fd)>;

  // `port` 0 picks a free one. `never_accept` listens but never takes a connection, and fills
  // the accept queue so further connection attempts get no answer.
  TcpServer(const std::string& address, std::uint16_t port, Handler handler,
            bool never_accept = false);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool listening() const { return listener_.valid(); }
  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }
  // Stops taking connections and fills the accept queue, so a new connection attempt gets no
  // answer until Release (its client retries on its own, as after a lost SYN).
  void Hold();
  void Release();
  // Closes every connection taken so far, as a device that restarts does; new ones are taken.
  void DropConnections();
  void Stop();

 private:
  struct Connection {
    platform::net::Socket socket;
    std::thread thread;
  };

  void AcceptLoop();
  void FillQueue(int most);

  Handler handler_;
  platform::net::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> accepted_{0};
  std::string address_;
  std::vector<platform::net::Socket> queue_fillers_;
  std::mutex lock_;  // guards connections_
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace sim
