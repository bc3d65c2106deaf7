#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "engine/audio/talk_back.h"
#include "platform/audio/wave_device.h"

// One wave-out player with its ring of 8 buffers, and optionally the microphone side that sends
// talk-back to a device: capture at 8 kHz, 16-bit mono, encoded to G.711 A-law and sent in
// messages of at most 320 bytes.
class CWaveAudio {
 public:
  static constexpr int kPlaybackBuffers = 8;
  static constexpr std::size_t kPlaybackBufferBytes = 2048;
  static constexpr int kCaptureRing = 8;
  static constexpr std::size_t kCaptureBufferBytes = 1920;
  static constexpr std::size_t kMaxTalkBackBytes = 320;

  // Playback types: 8-bit samples; 16-bit samples; 16-bit samples declared at 8,000 bytes a
  // second. All play 8,000 samples a second, mono.
  enum PlaybackType { kPcm8 = 0, kPcm16 = 1, kPcm16Declared8000 = 2 };

  explicit CWaveAudio(std::shared_ptr<platform::audio::AudioDevice> device =
                          platform::audio::DefaultAudioDevice());
  ~CWaveAudio();
  CWaveAudio(const CWaveAudio&) = delete;
  CWaveAudio& operator=(const CWaveAudio&) = delete;

  // Opens the player once; a second call changes nothing. False when no player could be opened.
  bool OpenPlayback(int type);
  // Queues one block of at most 2,048 bytes when a buffer is free; otherwise the block is
  // dropped and false returned. Safe from several play threads.
  bool WriteBlock(const void* data, std::size_t size);
  int FreePlaybackBuffers() const { return free_buffers_.load(); }

  // Starts the sender thread. The microphone is opened only while sending is on.
  bool StartCapture();
  // Turns sending on or off; either way the captured sound not yet sent is dropped and the
  // target cleared (set it after turning sending on).
  void SetSending(bool sending);
  void SetTalkBackTarget(engine::audio::TalkBackTarget target);
  void StopCapture();

 private:
  struct CaptureEntry {
    std::array<std::uint8_t, kCaptureBufferBytes> data{};
    std::size_t count = 0;
  };

  void OnPlaybackDone();
  void OnCaptured(platform::audio::WaveHeader* header);
  bool OpenMicrophone();
  void CloseMicrophone();
  void SenderLoop();
  void SendEntry(const CaptureEntry& entry, const engine::audio::TalkBackTarget& target);

  const std::shared_ptr<platform::audio::AudioDevice> device_;

  // Playback.
  std::mutex write_mutex_;  // guards next_buffer_, the buffers and the headers while writing
  std::unique_ptr<platform::audio::WaveOut> wave_out_;
  std::array<platform::audio::WaveHeader, kPlaybackBuffers> playback_headers_{};
  std::array<std::array<std::uint8_t, kPlaybackBufferBytes>, kPlaybackBuffers> playback_buffers_{};
  int next_buffer_ = 0;
  std::atomic<int> free_buffers_{kPlaybackBuffers};

  // Capture.
  std::mutex mic_mutex_;  // guards wave_in_ and the capture headers (opening and closing)
  std::unique_ptr<platform::audio::WaveIn> wave_in_;
  // The open microphone as the capture callback sees it; the callback never touches wave_in_.
  std::atomic<platform::audio::WaveIn*> mic_{nullptr};
  std::array<platform::audio::WaveHeader, 2> capture_headers_{};
  std::array<std::array<std::uint8_t, kCaptureBufferBytes>, 2> capture_buffers_{};
  std::atomic<bool> mic_closing_{false};

  std::mutex ring_mutex_;  // guards the ring, its indexes and count, target_, stopping_
  std::condition_variable ring_changed_;
  std::array<CaptureEntry, kCaptureRing> ring_{};
  int write_index_ = 0;
  int read_index_ = 0;
  int filled_ = 0;
  engine::audio::TalkBackTarget target_;
  bool stopping_ = false;
  std::atomic<bool> sending_{false};

  std::mutex step_mutex_;  // held by the sender for one entry, so SetSending waits for it
  std::thread sender_;
};
