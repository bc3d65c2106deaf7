#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/audio/wave_device.h"

namespace platform::audio {

// A single-producer single-consumer ring of buffer pointers without locks, so the audio system's
// real-time thread can take from and give to it.
class HeaderRing {
 public:
  static constexpr std::size_t kCapacity = 64;
  bool Push(WaveHeader* header);
  WaveHeader* Front() const;  // null when empty
  void Pop();
  bool Empty() const { return Front() == nullptr; }
  std::size_t Size() const { return tail_.load() - head_.load(); }

 private:
  std::array<WaveHeader*, kCapacity> slots_{};
  std::atomic<std::size_t> head_{0};  // next to pop (consumer)
  std::atomic<std::size_t> tail_{0};  // next to push (producer)
};

// The buffers of one stream between its caller, its device side (real-time callback, null clock,
// or a test) and the notifier thread that hands finished buffers back to the caller's callback.
class WaveQueue {
 public:
  WaveQueue(const WaveFormat& format, WaveMessage message, WaveCallback callback);
  ~WaveQueue();  // stops the notifier
  WaveQueue(const WaveQueue&) = delete;
  WaveQueue& operator=(const WaveQueue&) = delete;

  // Caller side, any thread. At most HeaderRing::kCapacity buffers are out at once (queued or
  // on their way back), so the rings never overflow.
  bool Submit(WaveHeader* header);

  // Device side: one thread at a time.
  // Copies queued bytes into `out` (whole frames); the rest of `out` is silence. Returns the
  // bytes taken from buffers.
  std::size_t Play(std::uint8_t* out, std::size_t size);
  // Fills queued buffers from `in`; returns the bytes stored (the rest had no buffer).
  std::size_t Record(const std::uint8_t* in, std::size_t size);
  // Gives back, as they are, the buffers queued when it is called (a callback that queues them
  // again does not keep it going). Only while no device thread runs.
  void Flush();
  bool HasPending() const { return !pending_.Empty(); }

  // Blocks until every finished buffer has been handed to the callback (tests, shutdown).
  void WaitDelivered();
  const WaveFormat& format() const { return format_; }

 private:
  void Finish(WaveHeader* header);
  void NotifierLoop();

  const WaveFormat format_;
  const WaveMessage message_;
  const WaveCallback callback_;
  std::mutex submit_mutex_;  // serialises producers of pending_
  HeaderRing pending_;
  std::size_t offset_ = 0;  // bytes of pending_.Front() already played or recorded (device side)
  HeaderRing done_;
  std::atomic<std::size_t> outstanding_{0};  // submitted and not yet handed back
  std::atomic<std::uint64_t> finished_{0};    // buffers put into done_
  std::mutex delivered_mutex_;                // guards delivered_ for WaitDelivered
  std::condition_variable delivered_changed_;
  std::uint64_t delivered_ = 0;               // buffers handed to the callback
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;  // eventfd: the device side wakes the notifier without locking
  std::thread notifier_;
};

}  // namespace platform::audio
