#pragma once
// A simulated NVR on a loopback port: it answers the channel-table query with its table, takes
// table writes whole, and keeps the output commands it is sent. Hostile modes spoil its table
// reply the ways a broken or malicious recorder could.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/sim/device/tcp_server.h"

namespace sim {

struct SimNvrCamera {
  std::string name;
  std::string address;
  std::int32_t port = 5505;
  std::string user = "admin";
  std::string password;
  std::uint8_t kind = 80;
};

enum class NvrReplyFault {
  kNone,
  kLength65535,        // the header announces 65,535 bytes and that many follow
  kCountAboveSlots,    // the count says 50 channels on a table of fewer slots
  kUnterminatedNames,  // every name, address, user and password fills its field without a zero
  kLengthBelowCount,   // length 8: the reply cannot even hold the count
  kWrongSubCode,       // the reply's sub-code is 212, not 213
  kCloseMidReply,      // the header and half the table, then the connection closes
};

struct SimNvrOptions {
  std::string address = "127.0.0.1";
  int capacity = 16;  // the NVR's channel slots
  std::vector<SimNvrCamera> cameras;
  NvrReplyFault fault = NvrReplyFault::kNone;
};

class SimNvr {
 public:
  explicit SimNvr(SimNvrOptions options);
  ~SimNvr();
  SimNvr(const SimNvr&) = delete;
  SimNvr& operator=(const SimNvr&) = delete;

  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  // The table as the NVR holds it now: the count and every slot.
  std::vector<std::uint8_t> Table() const;
  // Table writes received, whole (header included).
  std::vector<std::vector<std::uint8_t>> Writes() const;
  // Output command codes received, in order.
  std::vector<int> OutputCodes() const;
  int queries() const;
  // New connections get no answer while held (a slow NVR); they are taken again after Release.
  void Hold() { server_->Hold(); }
  void Release() { server_->Release(); }
  bool WaitForWrites(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForOutputCodes(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve(int fd);
  std::vector<std::uint8_t> TableReply() const;

  SimNvrOptions options_;
  mutable std::mutex lock_;  // guards table_, writes_, outputs_ and queries_
  mutable std::condition_variable changed_;
  std::vector<std::uint8_t> table_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::vector<int> outputs_;
  int queries_ = 0;
  std::unique_ptr<TcpServer> server_;  // last: stopped before the state it uses goes
};

}  // namespace sim
