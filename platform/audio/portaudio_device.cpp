/*
 * Puts the machine's default PortAudio devices behind the WaveOut and WaveIn interfaces, and falls
 * back to the null device whenever PortAudio or a card is not there. A PortAudioStream owns one
 * PaStream and one WaveQueue: PortAudio's real-time callback only copies bytes through the queue's
 * Play or Record, and the queue's notifier thread gives the buffers back. Every stream and the
 * device hold a shared PortAudioLibrary, so Pa_Terminate runs only after the last of them is gone.
 * DefaultAudioDevice builds the device once and hands the same one to every caller.
 */
#include <portaudio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/audio/wave_device.h"
#include "platform/audio/wave_queue.h"

namespace platform::audio {
namespace {

// Keeps the process's error output away from the console while it lives: the sound libraries
// under PortAudio (ALSA, JACK) write a line for every device they probe and do not find, which
// tells the user nothing. Only the start-up probe runs under it.
class QuietErrors {
 public:
  // Stderr is flushed first so text already buffered still reaches the console. The original
  // descriptor is saved with dup. Stderr is redirected only when both the dup and the open
  // succeeded, so a failed dup leaves the console untouched.
  QuietErrors() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  // The flush sends anything written while quiet to /dev/null rather than letting it show up after
  // the console is back. When the dup failed, nothing was redirected, so there is nothing to
  // restore.
  ~QuietErrors() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  int saved_ = -1;
};

// Only Pa_Initialize runs quieted: `quiet` is destroyed at the return, which brings stderr back
// before any later error message.
bool Initialise() {
  QuietErrors quiet;
  return Pa_Initialize() == paNoError;
}

// Pa_Initialize once for the process, kept while any stream or the device lives.
class PortAudioLibrary {
 public:
  // ok_ stays false when Pa_Initialize fails, so the destructor calls Pa_Terminate only after an
  // initialisation that worked.
  PortAudioLibrary() : ok_(Initialise()) {}
  ~PortAudioLibrary() {
    if (ok_) Pa_Terminate();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Valid() admits only 8 or 16 bits, so every other value here is 16-bit signed. 8-bit PCM is
// unsigned, matching WaveFormat.
PaSampleFormat SampleFormat(const WaveFormat& format) {
  return format.bits_per_sample == 8 ? paUInt8 : paInt16;
}

// One PortAudio stream. Its real-time callback only moves bytes between the device and the
// queued buffers; giving buffers back happens on the queue's notifier thread.
class PortAudioStream {
 public:
  // library_ is declared first, so it is destroyed last, after the queue's notifier has been
  // joined and the stream closed.
  PortAudioStream(std::shared_ptr<PortAudioLibrary> library, const WaveFormat& format,
                  WaveMessage message, WaveCallback callback)
      : library_(std::move(library)), queue_(format, message, std::move(callback)) {}

  // The stream is aborted and closed before the members are destroyed, so the callback cannot
  // touch queue_ once it goes away.
  ~PortAudioStream() {
    if (stream_ != nullptr) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  // `this` is PortAudio's user data, so the object must stay where it is while the stream is open;
  // it is only ever held by unique_ptr. Without device info the latency is 0.1 s. Otherwise the
  // device's high default latency is used.
  bool Open(bool output) {
    const PaDeviceIndex device = output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return false;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = queue_.format().channels;
    params.sampleFormat = SampleFormat(queue_.format());
    params.suggestedLatency =
        info == nullptr ? 0.1
                        : (output ? info->defaultHighOutputLatency : info->defaultHighInputLatency);
    const PaError error = Pa_OpenStream(
        &stream_, output ? nullptr : &params, output ? &params : nullptr,
        queue_.format().samples_per_sec, paFramesPerBufferUnspecified, paNoFlag,
        output ? &PortAudioStream::OnOutput : &PortAudioStream::OnInput, this);
    if (error != paNoError) {
      std::fprintf(stderr, "audio: cannot open the %s device: %s\n", output ? "output" : "input",
                   Pa_GetErrorText(error));
      // Cleared so the destructor does not abort or close a stream that never opened.
      stream_ = nullptr;
      return false;
    }
    return true;
  }

  // A stream that is already active counts as started, so Start can be called again without error.
  bool Start() { return Pa_IsStreamActive(stream_) == 1 || Pa_StartStream(stream_) == paNoError; }
  void Stop() {
    // Pa_IsStreamStopped gives 1 when stopped, 0 when running and a negative error code, so only a
    // running stream is aborted.
    if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
  }
  // The callback is not running once the stream is stopped, so the queue can be emptied here.
  void Reset(bool restart) {
    std::lock_guard lock(control_mutex_);
    Stop();
    queue_.Flush();
    // Output is restarted so later writes keep playing. Input stays stopped until the caller calls
    // Start.
    if (restart) Start();
  }
  WaveQueue& queue() { return queue_; }
  std::mutex& control_mutex() { return control_mutex_; }

 private:
  static int OnOutput(const void*, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    // WaveQueue::Play fills whatever the queued buffers do not cover with silence, so the device
    // always gets a full buffer.
    stream->queue_.Play(static_cast<std::uint8_t*>(output),
                        frames * stream->queue_.format().BytesPerFrame());
    return paContinue;
  }
  static int OnInput(const void* input, void*, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    // A null input pointer carries no samples, so nothing is recorded for that call.
    if (input != nullptr) {
      stream->queue_.Record(static_cast<const std::uint8_t*>(input),
                            frames * stream->queue_.format().BytesPerFrame());
    }
    return paContinue;
  }

  std::shared_ptr<PortAudioLibrary> library_;
  WaveQueue queue_;
  std::mutex control_mutex_;  // serialises start, stop and reset of the stream
  PaStream* stream_ = nullptr;
};

class PortAudioWaveOut final : public WaveOut {
 public:
  explicit PortAudioWaveOut(std::unique_ptr<PortAudioStream> stream) : stream_(std::move(stream)) {}
  // No start is needed: OpenWaveOut starts the output stream at once, and it plays silence until
  // buffers arrive.
  bool Write(WaveHeader* header) override { return stream_->queue().Submit(header); }
  void Reset() override { stream_->Reset(true); }

 private:
  std::unique_ptr<PortAudioStream> stream_;
};

class PortAudioWaveIn final : public WaveIn {
 public:
  explicit PortAudioWaveIn(std::unique_ptr<PortAudioStream> stream) : stream_(std::move(stream)) {}
  bool AddBuffer(WaveHeader* header) override { return stream_->queue().Submit(header); }
  bool Start() override {
    // Holding the control mutex keeps Start and Stop from interleaving with the stop, flush and
    // restart steps of Reset.
    std::lock_guard lock(stream_->control_mutex());
    return stream_->Start();
  }
  void Stop() override {
    std::lock_guard lock(stream_->control_mutex());
    stream_->Stop();
  }
  void Reset() override { stream_->Reset(false); }

 private:
  std::unique_ptr<PortAudioStream> stream_;
};

class PortAudioDevice final : public AudioDevice {
 public:
  explicit PortAudioDevice(std::shared_ptr<PortAudioLibrary> library)
      : library_(std::move(library)), fallback_(MakeNullAudioDevice()) {}

  std::unique_ptr<WaveOut> OpenWaveOut(const WaveFormat& format, WaveCallback callback) override {
    if (!format.Valid()) return nullptr;
    auto stream = std::make_unique<PortAudioStream>(library_, format, WaveMessage::kOutDone,
                                                    callback);
    // The stream got a copy of the callback, so the original is still there for the fallback. If
    // the open or the start fails, the caller gets a null stream that drops sound instead of
    // nullptr. The failed PortAudioStream is destroyed on return.
    if (!stream->Open(true) || !stream->Start()) return fallback_->OpenWaveOut(format, callback);
    return std::make_unique<PortAudioWaveOut>(std::move(stream));
  }

  // A machine with speakers but no microphone still plays; its capture is the null one.
  std::unique_ptr<WaveIn> OpenWaveIn(const WaveFormat& format, WaveCallback callback) override {
    if (!format.Valid()) return nullptr;
    auto stream = std::make_unique<PortAudioStream>(library_, format, WaveMessage::kInData,
                                                    callback);
    // An input stream is opened but not started; capture begins when the caller calls Start.
    if (!stream->Open(false)) return fallback_->OpenWaveIn(format, callback);
    return std::make_unique<PortAudioWaveIn>(std::move(stream));
  }

 private:
  std::shared_ptr<PortAudioLibrary> library_;
  std::shared_ptr<AudioDevice> fallback_;
};

// Checked in order: the environment variable, the kernel's card list, PortAudio's initialisation,
// then a default output device. On the fallback paths the local library is released here, and
// Pa_Terminate runs only if initialisation succeeded.
std::shared_ptr<AudioDevice> MakeDefaultDevice() {
  const char* choice = std::getenv("SUITE_AUDIO");
  if (choice != nullptr && std::strcmp(choice, "null") == 0) return MakeNullAudioDevice();
  if (!HasSoundCard()) {
    std::fprintf(stderr, "audio: no sound card, sound is dropped\n");
    return MakeNullAudioDevice();
  }
  auto library = std::make_shared<PortAudioLibrary>();
  if (!library->ok() || Pa_GetDefaultOutputDevice() == paNoDevice) {
    std::fprintf(stderr, "audio: no sound device, sound is dropped\n");
    return MakeNullAudioDevice();
  }
  return std::make_shared<PortAudioDevice>(std::move(library));
}

}  // namespace

// A file that cannot be opened makes the first getline fail, so the result is false.
bool HasSoundCard(const std::string& cards_list) {
  std::ifstream list(cards_list);
  std::string line;
  // Each card starts a line with its number: " 0 [PCH            ]: HDA-Intel - ...".
  while (std::getline(list, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    // A line holding only spaces gives npos and is skipped. The cast to unsigned char keeps
    // isdigit defined for every byte.
    if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])) != 0) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<AudioDevice> DefaultAudioDevice() {
  // The function-local static is built once, on the first call and thread-safely. Later calls
  // return the same device.
  static const std::shared_ptr<AudioDevice> device = MakeDefaultDevice();
  return device;
}

}  // namespace platform::audio
