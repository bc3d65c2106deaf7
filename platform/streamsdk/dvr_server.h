#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/device.h"
#include "platform/streamsdk/stream_sdk.h"

namespace platform::streamsdk {

// The login link: the private protocol's device session logs in, then one reader thread takes
// every message (and the raw block after a 201 or 206) off the socket and hands it to Recv
// callers or to the sink.
class CDVRServer : public CDVRServerInterface {
 public:
  // `queue_limit`: the bytes the reader holds for Recv callers before it waits for them.
  CDVRServer(std::string address, int port,
             std::size_t queue_limit = CRvStreamSDKFactory::kMaxQueuedBytes);
  ~CDVRServer() override;

  int Connect(const char* user, const char* password) override;
  int Login() override;
  void Disconnect() override;
  int GetDeviceInfo(_DVR_INFO* info) override;
  int Send(const void* message, unsigned short length) override;
  int Recv(void* buffer, int length) override;
  void PauseRecv(int pause) override;
  void SetMessageSink(CStreamMessageSink* sink) override;
  int GetDeviceType() override { return device_type_.load(); }
  void SetRecvTimeout(std::chrono::milliseconds timeout) override;
  void Cancel() override;
  // What the reader holds for Recv callers now.
  std::size_t QueuedBytes();

  // A whole message, or the raw block that followed one.
  struct Unit {
    std::vector<std::uint8_t> bytes;
    bool is_message = true;
  };
  // Reads one message and its block off the link (no block after a size of 0 or a text that is
  // no size; a block above its cap is read and dropped); false when the link ended or lied
  // about a length, or `stopping` was set while it was idle.
  static bool ReadUnit(int fd, const std::atomic<bool>& stopping, Unit* message, Unit* block);

 private:
  void ReadLoop(int fd);
  void Deliver(Unit message, Unit block, bool has_block);
  void StopReader();
  // With mutex_ held.
  void Queue(Unit unit);
  void ClearQueue();

  const std::string address_;
  const int port_;
  const std::size_t queue_limit_;
  // Guards device_ against being replaced while Cancel reaches it, and cancelled_ with it.
  std::mutex cancel_mutex_;
  std::unique_ptr<engine::CDevice> device_;
  bool cancelled_ = false;
  std::atomic<int> device_type_{0};
  std::atomic<bool> stopping_{false};
  std::thread reader_;

  // Guards everything below: the units waiting for Recv (and their bytes), the one being read,
  // the pause and sink state, and the link's end.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Unit> units_;
  std::size_t queued_bytes_ = 0;
  Unit current_;
  std::size_t current_at_ = 0;
  bool has_current_ = false;
  bool paused_ = false;
  bool sink_running_ = false;
  bool closed_ = true;
  CStreamMessageSink* sink_ = nullptr;
  std::chrono::milliseconds recv_timeout_{10'000};
};

}  // namespace platform::streamsdk
