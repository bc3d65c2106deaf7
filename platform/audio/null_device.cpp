#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/wave_device.h"
#include "platform/audio/wave_queue.h"

namespace platform::audio {
namespace {

// Takes queued buffers at the format's rate, as a sound card would, and drops the sound.
class NullWaveOut final : public WaveOut {
 public:
  NullWaveOut(const WaveFormat& format, WaveCallback callback)
      : queue_(format, WaveMessage::kOutDone, std::move(callback)),
        clock_([this] { ClockLoop(); }) {}
  ~NullWaveOut() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    clock_.join();
  }
  bool Write(WaveHeader* header) override {
    if (!queue_.Submit(header)) return false;
    // Taken after the submit: an idle clock either sees the buffer or is already waiting.
    { std::lock_guard lock(mutex_); }
    wake_.notify_one();
    return true;
  }
  void Reset() override {
    std::lock_guard lock(mutex_);
    queue_.Flush();
  }

 private:
  void ClockLoop() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(10);
    const std::size_t frame = queue_.format().BytesPerFrame();
    std::vector<std::uint8_t> sink;
    std::unique_lock lock(mutex_);
    auto last = Clock::now();
    double owed = 0;  // frames of play time not yet taken
    while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
      if (!queue_.HasPending()) {
        // An idle card sleeps until something is queued: no tick wakes it meanwhile.
        wake_.wait(lock, [this] { return stop_ || queue_.HasPending(); });
        if (stop_) break;
        last = Clock::now();
        owed = 0;
        continue;
      }
      const auto now = Clock::now();
      owed += std::chrono::duration<double>(now - last).count() * queue_.format().samples_per_sec;
      last = now;
      const auto frames = static_cast<std::size_t>(owed);
      owed -= static_cast<double>(frames);
      sink.resize(frames * frame);
      queue_.Play(sink.data(), sink.size());
    }
  }

  WaveQueue queue_;
  std::mutex mutex_;  // guards stop_ and keeps Reset apart from the clock's Play
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread clock_;
};

// No microphone: buffers stay queued until Reset gives them back empty.
class NullWaveIn final : public WaveIn {
 public:
  NullWaveIn(const WaveFormat& format, WaveCallback callback)
      : queue_(format, WaveMessage::kInData, std::move(callback)) {}
  bool AddBuffer(WaveHeader* header) override { return queue_.Submit(header); }
  bool Start() override { return true; }
  void Stop() override {}
  void Reset() override { queue_.Flush(); }

 private:
  WaveQueue queue_;
};

class NullAudioDevice final : public AudioDevice {
 public:
  std::unique_ptr<WaveOut> OpenWaveOut(const WaveFormat& format, WaveCallback callback) override {
    if (!format.Valid()) return nullptr;
    return std::make_unique<NullWaveOut>(format, std::move(callback));
  }
  std::unique_ptr<WaveIn> OpenWaveIn(const WaveFormat& format, WaveCallback callback) override {
    if (!format.Valid()) return nullptr;
    return std::make_unique<NullWaveIn>(format, std::move(callback));
  }
};

}  // namespace

std::shared_ptr<AudioDevice> MakeNullAudioDevice() { return std::make_shared<NullAudioDevice>(); }

}  // namespace platform::audio
