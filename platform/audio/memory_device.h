#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/wave_device.h"

// A device for tests: the test plays the card's part, taking queued playback bytes and feeding
// capture bytes when it chooses, so ring rules can be checked step by step.
namespace platform::audio {

class MemoryWaveOut;
class MemoryWaveIn;

class MemoryAudioDevice final : public AudioDevice,
                                public std::enable_shared_from_this<MemoryAudioDevice> {
 public:
  std::unique_ptr<WaveOut> OpenWaveOut(const WaveFormat& format, WaveCallback callback) override;
  std::unique_ptr<WaveIn> OpenWaveIn(const WaveFormat& format, WaveCallback callback) override;

  void RefuseOpens(bool refuse);
  // Streams opened so far and still open, in opening order.
  MemoryWaveOut* output(std::size_t index);
  MemoryWaveIn* input(std::size_t index);
  std::size_t outputs_opened() const;

 private:
  friend class MemoryWaveOut;
  friend class MemoryWaveIn;
  void Forget(const void* stream);

  mutable std::mutex mutex_;  // guards the lists and refuse_
  std::vector<MemoryWaveOut*> outputs_;
  std::vector<MemoryWaveIn*> inputs_;
  std::size_t outputs_opened_ = 0;
  bool refuse_ = false;
};

class MemoryWaveOut final : public WaveOut {
 public:
  MemoryWaveOut(std::shared_ptr<MemoryAudioDevice> device, const WaveFormat& format,
                WaveCallback callback);
  ~MemoryWaveOut() override;
  bool Write(WaveHeader* header) override;
  void Reset() override;

  // Plays up to `bytes` queued bytes and returns after their buffers were handed back.
  std::size_t Play(std::size_t bytes);
  // A card that keeps up with any writer: from now on each buffer is played as it is written
  // and handed back before Write returns, so a writer never finds its buffers all queued,
  // however its thread and the test's are scheduled.
  void PlayAsWritten();
  std::vector<std::uint8_t> played() const;
  const WaveFormat& format() const;

 private:
  std::shared_ptr<MemoryAudioDevice> device_;
  struct State;
  std::unique_ptr<State> state_;
};

class MemoryWaveIn final : public WaveIn {
 public:
  MemoryWaveIn(std::shared_ptr<MemoryAudioDevice> device, const WaveFormat& format,
               WaveCallback callback);
  ~MemoryWaveIn() override;
  bool AddBuffer(WaveHeader* header) override;
  bool Start() override;
  void Stop() override;
  void Reset() override;

  // Records bytes into queued buffers while started; returns after the filled buffers were handed
  // back. Returns the bytes stored.
  std::size_t Capture(const void* data, std::size_t bytes);
  bool started() const;
  const WaveFormat& format() const;

 private:
  std::shared_ptr<MemoryAudioDevice> device_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::audio
