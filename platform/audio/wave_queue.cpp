/*
 * Hands lent buffers between three parties: the threads that submit, the one device-side thread
 * that plays or records, and a notifier thread that gives buffers back through the callback.
 * pending_ carries headers from Submit to the device side, and done_ carries finished ones to the
 * notifier. Both are single-producer, single-consumer rings, and an eventfd wakes the notifier.
 * outstanding_ counts each buffer from Submit until its hand-back, which bounds both rings.
 * offset_ is the position inside the front pending buffer.
 */
#include "platform/audio/wave_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::audio {

bool WaveFormat::Valid() const {
  return (bits_per_sample == 8 || bits_per_sample == 16) && channels >= 1 && channels <= 2 &&
         samples_per_sec >= 1000 && samples_per_sec <= 192000;
}

// The indices only grow, so tail minus head is the count and the ring is full at kCapacity. The
// release store publishes the slot before the new tail.
bool HeaderRing::Push(WaveHeader* header) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
  slots_[tail % kCapacity] = header;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

WaveHeader* HeaderRing::Front() const {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  // Null when empty. Only the consumer moves head_, so it is read relaxed.
  if (head == tail_.load(std::memory_order_acquire)) return nullptr;
  return slots_[head % kCapacity];
}

void HeaderRing::Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

WaveQueue::WaveQueue(const WaveFormat& format, WaveMessage message, WaveCallback callback)
    : format_(format),
      message_(message),
      callback_(std::move(callback)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  notifier_ = std::thread([this] { NotifierLoop(); });
}

WaveQueue::~WaveQueue() {
  // stop_ is set before the wake, so the notifier leaves its loop. Headers it drains after that
  // are not called back.
  stop_.store(true);
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  notifier_.join();
  close(wake_fd_);
}

// Submit clears the done flag and bytes_recorded, so a header that came back can be reused at
// once.
bool WaveQueue::Submit(WaveHeader* header) {
  if (header == nullptr || header->data == nullptr || header->buffer_length == 0 ||
      (header->flags & kWaveHeaderInQueue) != 0) {
    return false;
  }
  std::lock_guard lock(submit_mutex_);
  // The submit mutex serialises producers on pending_ and keeps this check and the increment
  // together.
  if (outstanding_.load() >= HeaderRing::kCapacity) return false;
  header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
  header->bytes_recorded = 0;
  outstanding_.fetch_add(1);
  pending_.Push(header);
  return true;
}

void WaveQueue::Finish(WaveHeader* header) {
  // offset_ is reset here, so the next front buffer starts at its first byte.
  pending_.Pop();
  offset_ = 0;
  done_.Push(header);  // cannot fail: outstanding_ bounds both rings together
  finished_.fetch_add(1, std::memory_order_release);
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

std::size_t WaveQueue::Play(std::uint8_t* out, std::size_t size) {
  const std::size_t frame = format_.BytesPerFrame();
  // Requests and buffers are both trimmed to whole frames. With 2-byte frames, a 101-byte buffer
  // plays 100 bytes and is then finished.
  size -= size % frame;
  std::size_t taken = 0;
  while (taken < size) {
    WaveHeader* header = pending_.Front();
    if (header == nullptr) break;
    const std::size_t length = header->buffer_length - header->buffer_length % frame;
    const std::size_t n = std::min(size - taken, length - std::min(offset_, length));
    std::memcpy(out + taken, header->data + offset_, n);
    taken += n;
    offset_ += n;
    if (offset_ >= length) Finish(header);
  }
  // Unsigned 8-bit silence is 0x80, the midpoint; 16-bit signed silence is zero.
  std::memset(out + taken, format_.bits_per_sample == 8 ? 0x80 : 0x00, size - taken);
  return taken;
}

std::size_t WaveQueue::Record(const std::uint8_t* in, std::size_t size) {
  std::size_t stored = 0;
  while (stored < size) {
    WaveHeader* header = pending_.Front();
    if (header == nullptr) break;
    const std::size_t n = std::min(size - stored, header->buffer_length - offset_);
    std::memcpy(header->data + offset_, in + stored, n);
    stored += n;
    offset_ += n;
    // The count is updated on every step, so Flush returns a partly filled buffer with the bytes
    // it holds.
    header->bytes_recorded = static_cast<std::uint32_t>(offset_);
    if (offset_ == header->buffer_length) Finish(header);
  }
  return stored;
}

void WaveQueue::Flush() {
  // The count is taken once, so only the buffers present at the start are finished.
  for (std::size_t n = pending_.Size(); n > 0; --n) {
    WaveHeader* header = pending_.Front();
    if (header == nullptr) break;
    Finish(header);
  }
}

void WaveQueue::WaitDelivered() {
  std::unique_lock lock(delivered_mutex_);
  delivered_changed_.wait(lock, [this] {
    // Also returns once the queue is stopping, so waiters are not stuck when the notifier exits.
    return delivered_ == finished_.load(std::memory_order_acquire) || stop_.load();
  });
}

// The flags change and outstanding_ drops before the callback runs, so a callback may submit the
// same header again. The eventfd is non-blocking: when the read finds no count, poll waits up to 1
// s, then done_ is checked again. The final notify releases any WaitDelivered caller.
void WaveQueue::NotifierLoop() {
  pollfd wake{wake_fd_, POLLIN, 0};
  for (;;) {
    while (WaveHeader* header = done_.Front()) {
      done_.Pop();
      header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
      outstanding_.fetch_sub(1);
      if (!stop_.load()) callback_(message_, header);
      std::lock_guard lock(delivered_mutex_);
      ++delivered_;
      delivered_changed_.notify_all();
    }
    if (stop_.load()) break;
    std::uint64_t count = 0;
    if (read(wake_fd_, &count, sizeof count) < 0) poll(&wake, 1, 1000);
  }
  std::lock_guard lock(delivered_mutex_);
  delivered_changed_.notify_all();
}

}  // namespace platform::audio
