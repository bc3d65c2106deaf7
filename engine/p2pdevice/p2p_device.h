#pragma once

// The session with a device that has only a long cloud ID: reached through the P2P library, it
// logs in over a virtual connection to the device's "app_server" application. The login reply
// arrives later on a library thread; its outcome (channels, refusal, or no reply in time) is
// reported once through the login callback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/device/device.h"
#include "engine/p2plib/p2p_library.h"
#include "engine/p2plib/p2p_receiver.h"

namespace engine {

class CP2PDevice : public CDevice, public P2PReceiver {
 public:
  static constexpr unsigned kAppServerBuffer = 20000;
  static constexpr std::uint8_t kHelloCommand = 240;
  // The device's head before its replies, taken off by the container before they come here.
  static constexpr std::size_t kReplyHeadBytes = 36;
  static constexpr std::chrono::milliseconds kDefaultLoginWait{10'000};

  // Called once per Login with 10000 (channel table filled), 10202 (refused) or 10507 (no reply
  // within the login wait); on a library thread or the device's own timer thread.
  using LoginOutcome = std::function<void(CP2PDevice& device, int code)>;

  CP2PDevice(const protocol::DeviceRecord& record, CLogFile* log,
             std::shared_ptr<CP2PLibrary> library);
  ~CP2PDevice() override;

  void SetLoginOutcome(LoginOutcome outcome);
  void SetLoginWait(std::chrono::milliseconds wait) { login_wait_ = wait; }

  // Opens the P2P handle and the "app_server" connection and sends the login. 10000 once the
  // login went out; 10100 without a library, 10102 when the library or the device cannot be
  // reached, 10103 when a message could not be sent.
  int Login() override;
  // Closes the virtual connection and the handle: nothing of the device arrives after this.
  int Release() override;
  int GetConnectionKind() const override { return kKindP2P; }

  // P2PReceiver: the device's replies without their head.
  void* GetP2PHandle() const override { return handle_.load(); }
  void OnP2PData(void* handle, const void* data, int length) override;

 private:
  void Report(int code);
  void WatchLogin();
  void StopWatch();
  void CloseConnection();

  const std::shared_ptr<CP2PLibrary> library_;
  std::atomic<void*> handle_{nullptr};
  std::atomic<P2PVcon*> vcon_{nullptr};
  std::chrono::milliseconds login_wait_ = kDefaultLoginWait;

  std::mutex outcome_mutex_;  // guards outcome_, reported_, watch_stop_
  std::condition_variable outcome_changed_;
  LoginOutcome outcome_;
  bool reported_ = true;  // no login waiting
  bool watch_stop_ = false;
  std::thread watch_;
};

}  // namespace engine
