#pragma once

#include <memory>
#include <mutex>

#include "platform/net/socket.h"

// One virtual connection of the direct way: up to ten TCP connections to one application port
// of the device, read by one receive thread.
struct vcon_record {
  static constexpr int kSockets = 10;
  // Held only while the slots are read or changed, never across a connect or a send, so the
  // receive thread's round is never held up by a sender.
  std::mutex sockets_lock;  // guards sockets and last_used
  // Null: a free slot. Shared so a sender and the receive thread may each hold a connection
  // that the other drops from its slot; the descriptor closes when the last one lets go.
  std::shared_ptr<platform::net::Socket> sockets[kSockets];
  int last_used = -1;  // the connection binary data goes on (per record)
  std::mutex send_lock;  // one sender at a time, so requests keep their order and their bytes
  unsigned ip = 0;     // network order
  unsigned port = 0;
  unsigned bufsz = 0;
  unsigned status = 0;  // 1 created, 2 sending, 4 closing
  int id = 0;
  char app[64] = {};
  std::mutex lock;  // guards status
  int idle = 100;
  void* owner = nullptr;
};

namespace crnat {

inline constexpr unsigned kVconCreated = 1;
inline constexpr unsigned kVconSending = 2;
inline constexpr unsigned kVconClosing = 4;
inline constexpr unsigned kVconDefaultBuffer = 2048;
inline constexpr unsigned kVconMaxBuffer = 1u << 20;
inline constexpr int kVconIdleRounds = 100;

// The record with that id, kept alive for the holder even when its thread removes it meanwhile.
std::shared_ptr<vcon_record> VconFind(int id);

}  // namespace crnat
