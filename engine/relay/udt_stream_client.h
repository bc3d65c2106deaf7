#pragma once

#include <netinet/in.h>
#include <udt/udt.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/rtp/random.h"

namespace engine::relay {

inline constexpr std::size_t kMaxFragmentData = 1500;

// One message of the stream after its 6-byte head.
struct UdtRecord {
  std::uint32_t length = 0;
  std::array<std::uint8_t, kMaxFragmentData> data{};
};

// The live stream of a cloud channel over a UDT connection to the relay server's address: a
// hello, a start request, then one fragment per message, handed to the owner's callback on the
// receive thread. A keep-alive thread reports the last sequence once a second and notices a dead
// connection through the UDT statistics.
class CUdtStreamClient {
 public:
  // Called on the receive thread: a record, or null with ok false once the connection failed.
  using Callback = std::function<void(const UdtRecord* record, bool ok)>;

  explicit CUdtStreamClient(std::uint16_t stream_port = 6891,
                            std::chrono::milliseconds keep_alive = std::chrono::seconds(1));
  virtual ~CUdtStreamClient();
  CUdtStreamClient(const CUdtStreamClient&) = delete;
  CUdtStreamClient& operator=(const CUdtStreamClient&) = delete;

  virtual bool Connect(in_addr address, const std::string& id, int stream_index, int camera);
  // Starts both threads, then sends the start request; true when it went out whole.
  virtual bool Start();
  // Set before Start.
  void SetCallback(Callback callback);

  std::uint32_t Tag() const { return tag_; }
  int ReceivedCount() const;

 private:
  // What the threads use; a thread that outlives the client's bounded stop keeps it alive.
  struct Shared;

  static void ReceiveLoop(std::shared_ptr<Shared> shared);
  static void KeepAliveLoop(std::shared_ptr<Shared> shared);

  const std::uint16_t stream_port_;
  std::shared_ptr<Shared> shared_;
  platform::rtp::RtpRandom random_;
  std::string id_;
  int stream_index_ = 0;
  int camera_ = 0;
  std::uint32_t tag_ = 0;
  std::thread receive_thread_;
  std::thread keep_alive_thread_;
};

}  // namespace engine::relay
