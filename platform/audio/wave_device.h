#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Wave audio in the shape the players and the capture object call it: open a stream on the
// default device with a PCM format and a callback, hand it buffers, get each buffer back through
// the callback when it was played or filled. Callbacks run on the stream's notifier thread, never
// on the audio system's real-time thread, so they may lock and copy.
namespace platform::audio {

struct WaveFormat {
  std::uint16_t channels = 1;
  std::uint32_t samples_per_sec = 8000;    // the stream runs at this rate
  std::uint32_t avg_bytes_per_sec = 16000;  // declared by the caller; not used for timing
  std::uint16_t block_align = 2;
  std::uint16_t bits_per_sample = 16;       // 8 (unsigned) or 16 (signed)

  std::size_t BytesPerFrame() const { return std::size_t{channels} * (bits_per_sample / 8); }
  bool Valid() const;
};

// One buffer lent to a stream until the callback gives it back.
struct WaveHeader {
  std::uint8_t* data = nullptr;
  std::uint32_t buffer_length = 0;   // bytes to play, or room to record into
  std::uint32_t bytes_recorded = 0;  // capture: bytes filled when it comes back
  std::uint32_t flags = 0;
};

inline constexpr std::uint32_t kWaveHeaderDone = 0x1;
inline constexpr std::uint32_t kWaveHeaderInQueue = 0x10;

enum class WaveMessage { kOutDone, kInData };
using WaveCallback = std::function<void(WaveMessage, WaveHeader*)>;

class WaveOut {
 public:
  virtual ~WaveOut() = default;  // stops the stream; buffers still queued are not called back
  // Queues a buffer for playing; false when the header is empty or already queued.
  virtual bool Write(WaveHeader* header) = 0;
  // Stops playing and gives every queued buffer back through the callback.
  virtual void Reset() = 0;
};

class WaveIn {
 public:
  virtual ~WaveIn() = default;  // stops the stream; buffers still queued are not called back
  virtual bool AddBuffer(WaveHeader* header) = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Stops and gives every queued buffer back, with what it holds so far.
  virtual void Reset() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Null when the format is not 8- or 16-bit PCM or the device refuses it.
  virtual std::unique_ptr<WaveOut> OpenWaveOut(const WaveFormat& format, WaveCallback callback) = 0;
  virtual std::unique_ptr<WaveIn> OpenWaveIn(const WaveFormat& format, WaveCallback callback) = 0;
};

// The machine's sound card through PortAudio; a null device when it has none (or when
// SUITE_AUDIO=null). One per process. The sound libraries' probing stays off the console.
std::shared_ptr<AudioDevice> DefaultAudioDevice();

// Whether the kernel's list of sound cards (/proc/asound/cards, or another file of that form)
// names at least one card.
bool HasSoundCard(const std::string& cards_list = "/proc/asound/cards");

// Plays into nothing at the format's real-time pace; never captures anything.
std::shared_ptr<AudioDevice> MakeNullAudioDevice();

}  // namespace platform::audio
