#pragma once
// CServerSession: the command connection to one recorder reached by address. It connects, sends
// what the main view gives it, and on its receive thread cuts the byte stream into replies by
// their headers and hands each to the main view's sink; the identity request it answers itself.
// The sink runs on the receive thread and must not touch windows (the main view posts on).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

class CServerSession {
 public:
  struct Event {
    enum class Kind { kReply, kClosed } kind = Kind::kReply;
    std::uint8_t type = 0;            // a reply's first byte
    std::vector<std::uint8_t> bytes;  // the whole reply, header included
    std::string error;                // why the connection closed; empty for an orderly close
  };
  using Sink = std::function<void(Event)>;

  explicit CServerSession(Sink sink);
  // A session whose address (text, resolved, network byte order) and port are known before it is
  // shared: they never change afterwards, so other threads may read them from the start.
  CServerSession(Sink sink, std::string address_text, std::uint32_t address, int port);
  ~CServerSession();
  CServerSession(const CServerSession&) = delete;
  CServerSession& operator=(const CServerSession&) = delete;

  // Resolves the address (dotted or a name), connects within 10 s (sooner when `cancel` is
  // set) and starts the receive thread. Blocks: never call it on a window thread.
  bool Connect(const std::string& address, int port, const std::atomic<bool>* cancel = nullptr);
  // The same to the address and port given at construction.
  bool Connect(const std::atomic<bool>* cancel);
  // True when every byte went out.
  bool Send(const void* data, std::size_t length);
  // Hands the bytes to the session's sender thread, which sends them in the order given; never
  // blocks on the network, so the window thread may call it. False when not connected.
  bool Post(std::vector<std::uint8_t> bytes);
  // The logged-in user name (ANSI), told to the recorder in the identity answer.
  void SetUser(const std::string& user);
  // Shuts the connection down and waits at most 2 s for the receive thread.
  void Stop();

  const std::string& AddressText() const { return address_text_; }
  std::uint32_t Address() const { return address_; }  // network byte order
  int Port() const { return port_; }

 private:
  struct State;
  std::string address_text_;
  std::uint32_t address_ = 0;
  int port_ = 0;
  // Shared with the receive thread, which may outlive a stop that timed out.
  std::shared_ptr<State> state_;
};

}  // namespace vantor
