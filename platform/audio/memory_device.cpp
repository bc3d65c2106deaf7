/*
 * An audio device kept in memory: it opens output and input streams, each on its own WaveQueue,
 * and lets the caller drive them by hand. Each stream holds a shared pointer to the device, and
 * its destructor removes its raw pointer from the device's lists, so the device outlives its
 * streams. Output buffers are written and later consumed by Play into a byte record; input buffers
 * are filled by Capture while started. Both sides call WaitDelivered on the queue before
 * returning, under the stream's mutex.
 */
#include "platform/audio/memory_device.h"

#include <algorithm>
#include <atomic>

#include "platform/audio/wave_queue.h"

namespace platform::audio {

struct MemoryWaveOut::State {
  State(const WaveFormat& format, WaveCallback callback)
      : queue(format, WaveMessage::kOutDone, std::move(callback)) {}
  WaveQueue queue;
  mutable std::mutex mutex;  // keeps Play and Reset apart and guards played
  std::vector<std::uint8_t> played;
  std::atomic<bool> play_as_written{false};
};

struct MemoryWaveIn::State {
  State(const WaveFormat& format, WaveCallback callback)
      : queue(format, WaveMessage::kInData, std::move(callback)) {}
  WaveQueue queue;
  mutable std::mutex mutex;  // keeps Capture and Reset apart and guards started
  bool started = false;
};

std::unique_ptr<WaveOut> MemoryAudioDevice::OpenWaveOut(const WaveFormat& format,
                                                        WaveCallback callback) {
  std::lock_guard lock(mutex_);
  if (refuse_ || !format.Valid()) return nullptr;
  // shared_from_this requires the device itself to be owned by a shared_ptr.
  auto stream = std::make_unique<MemoryWaveOut>(shared_from_this(), format, std::move(callback));
  outputs_.push_back(stream.get());
  // The count only grows, while outputs_ shrinks in Forget, so indexes passed to output() shift as
  // streams close.
  ++outputs_opened_;
  return stream;
}

std::unique_ptr<WaveIn> MemoryAudioDevice::OpenWaveIn(const WaveFormat& format,
                                                      WaveCallback callback) {
  std::lock_guard lock(mutex_);
  if (refuse_ || !format.Valid()) return nullptr;
  auto stream = std::make_unique<MemoryWaveIn>(shared_from_this(), format, std::move(callback));
  inputs_.push_back(stream.get());
  return stream;
}

void MemoryAudioDevice::RefuseOpens(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}

MemoryWaveOut* MemoryAudioDevice::output(std::size_t index) {
  std::lock_guard lock(mutex_);
  return index < outputs_.size() ? outputs_[index] : nullptr;
}

MemoryWaveIn* MemoryAudioDevice::input(std::size_t index) {
  std::lock_guard lock(mutex_);
  return index < inputs_.size() ? inputs_[index] : nullptr;
}

std::size_t MemoryAudioDevice::outputs_opened() const {
  std::lock_guard lock(mutex_);
  return outputs_opened_;
}

void MemoryAudioDevice::Forget(const void* stream) {
  std::lock_guard lock(mutex_);
  // Both lists are searched because the pointer alone does not tell which kind of stream is
  // leaving.
  std::erase_if(outputs_, [stream](const MemoryWaveOut* s) { return s == stream; });
  std::erase_if(inputs_, [stream](const MemoryWaveIn* s) { return s == stream; });
}

MemoryWaveOut::MemoryWaveOut(std::shared_ptr<MemoryAudioDevice> device, const WaveFormat& format,
                             WaveCallback callback)
    : device_(std::move(device)), state_(std::make_unique<State>(format, std::move(callback))) {}

MemoryWaveOut::~MemoryWaveOut() { device_->Forget(this); }

bool MemoryWaveOut::Write(WaveHeader* header) {
  // The length is read before Submit; a null header gives 0, so auto-play then plays nothing.
  const std::size_t length = header != nullptr ? header->buffer_length : 0;
  if (!state_->queue.Submit(header)) return false;
  // With play_as_written set, each write is played right away by its own length, so a 512-byte
  // buffer plays up to 512 bytes.
  if (state_->play_as_written.load()) Play(length);
  return true;
}

void MemoryWaveOut::PlayAsWritten() { state_->play_as_written.store(true); }

void MemoryWaveOut::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->queue.Flush();
  state_->queue.WaitDelivered();
}

std::size_t MemoryWaveOut::Play(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  std::vector<std::uint8_t> out(bytes);
  // Only the taken bytes are kept, so asking for 1000 with 300 queued appends 300.
  const std::size_t taken = state_->queue.Play(out.data(), out.size());
  state_->played.insert(state_->played.end(), out.begin(), out.begin() + taken);
  state_->queue.WaitDelivered();
  return taken;
}

std::vector<std::uint8_t> MemoryWaveOut::played() const {
  std::lock_guard lock(state_->mutex);
  return state_->played;
}

const WaveFormat& MemoryWaveOut::format() const { return state_->queue.format(); }

MemoryWaveIn::MemoryWaveIn(std::shared_ptr<MemoryAudioDevice> device, const WaveFormat& format,
                           WaveCallback callback)
    : device_(std::move(device)), state_(std::make_unique<State>(format, std::move(callback))) {}

MemoryWaveIn::~MemoryWaveIn() { device_->Forget(this); }

bool MemoryWaveIn::AddBuffer(WaveHeader* header) { return state_->queue.Submit(header); }

bool MemoryWaveIn::Start() {
  std::lock_guard lock(state_->mutex);
  state_->started = true;
  return true;
}

void MemoryWaveIn::Stop() {
  std::lock_guard lock(state_->mutex);
  state_->started = false;
}

void MemoryWaveIn::Reset() {
  std::lock_guard lock(state_->mutex);
  // Unlike Stop, Reset also flushes the queued buffers.
  state_->started = false;
  state_->queue.Flush();
  state_->queue.WaitDelivered();
}

std::size_t MemoryWaveIn::Capture(const void* data, std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  // Data captured before Start or after Stop is discarded and 0 returned.
  if (!state_->started) return 0;
  const std::size_t stored =
      state_->queue.Record(static_cast<const std::uint8_t*>(data), bytes);
  state_->queue.WaitDelivered();
  return stored;
}

bool MemoryWaveIn::started() const {
  std::lock_guard lock(state_->mutex);
  return state_->started;
}

const WaveFormat& MemoryWaveIn::format() const { return state_->queue.format(); }

}  // namespace platform::audio
