/*
 * Plays and captures sound through an audio device. For playback, OpenPlayback opens wave-out once
 * with a format chosen by type, and WriteBlock copies each block into the next buffer of a fixed
 * ring. A free count is lowered on each write and raised by the device's done callback. For
 * capture, StartCapture starts the sender thread, and SetSending opens or closes the microphone
 * and empties both the ring and the target. OnCaptured copies recorded buffers into the ring and
 * queues them again. SenderLoop takes one entry at a time, and SendEntry compresses it to A-law
 * and sends it to the target's channel. The step lock is always taken before the ring lock, and it
 * is held across each entry's send, so SetSending waits for a message in flight.
 */
#include "engine/audio/wave_audio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/protocol/commands.h"
#include "platform/hivoice/g711.h"

using platform::audio::WaveFormat;
using platform::audio::WaveHeader;
using platform::audio::WaveMessage;

namespace {

constexpr std::uint32_t kSampleRate = 8000;

// For mono, block_align is 1 byte for 8-bit samples and 2 for 16-bit.
WaveFormat PcmFormat(std::uint16_t bits, std::uint32_t declared_bytes_per_sec) {
  WaveFormat format;
  format.channels = 1;
  format.samples_per_sec = kSampleRate;
  format.bits_per_sample = bits;
  format.block_align = bits / 8;
  format.avg_bytes_per_sec = declared_bytes_per_sec;
  return format;
}

bool SameTarget(const engine::audio::TalkBackTarget& a, const engine::audio::TalkBackTarget& b) {
  // Two targets match when neither owner orders before the other, meaning they share one control
  // block. This comparison still works after the channel has expired.
  return a.generation == b.generation && !a.channel.owner_before(b.channel) &&
         !b.channel.owner_before(a.channel);
}

}  // namespace

CWaveAudio::CWaveAudio(std::shared_ptr<platform::audio::AudioDevice> device)
    : device_(std::move(device)) {}

CWaveAudio::~CWaveAudio() {
  // StopCapture joins the sender and closes the microphone before the playback stream goes.
  StopCapture();
  // The streams go first: their threads read the buffers below until they are closed.
  std::lock_guard lock(write_mutex_);
  wave_out_.reset();
}

bool CWaveAudio::OpenPlayback(int type) {
  std::lock_guard lock(write_mutex_);
  // A second open returns true whatever the type, keeping the format already chosen.
  if (wave_out_ != nullptr) return true;
  WaveFormat format;
  switch (type) {
    case kPcm8: format = PcmFormat(8, 8000); break;
    case kPcm16: format = PcmFormat(16, 16000); break;
    case kPcm16Declared8000: format = PcmFormat(16, 8000); break;
    default: return false;
  }
  // The type is checked before the device, so an unknown type fails without touching the device.
  if (device_ == nullptr) return false;
  // The callback runs on the device's side and gives one buffer back per completed block.
  wave_out_ = device_->OpenWaveOut(format, [this](WaveMessage, WaveHeader*) { OnPlaybackDone(); });
  if (wave_out_ == nullptr) return false;
  for (int i = 0; i < kPlaybackBuffers; ++i) {
    playback_headers_[i] = WaveHeader{};
    playback_headers_[i].data = playback_buffers_[i].data();
  }
  next_buffer_ = 0;
  free_buffers_.store(kPlaybackBuffers);
  return true;
}

void CWaveAudio::OnPlaybackDone() { free_buffers_.fetch_add(1); }

bool CWaveAudio::WriteBlock(const void* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > kPlaybackBufferBytes) return false;
  std::lock_guard lock(write_mutex_);
  // With no free buffer the block is dropped rather than waited for.
  if (wave_out_ == nullptr || free_buffers_.load() <= 0) return false;
  // Buffers come back in the order they were queued, so while one is free the next one is.
  free_buffers_.fetch_sub(1);
  WaveHeader& header = playback_headers_[next_buffer_];
  std::memcpy(playback_buffers_[next_buffer_].data(), data, size);
  header.buffer_length = static_cast<std::uint32_t>(size);
  // On a failed write the buffer is given back and next_buffer_ stays put, so the same buffer is
  // used next time.
  if (!wave_out_->Write(&header)) {
    free_buffers_.fetch_add(1);
    return false;
  }
  next_buffer_ = (next_buffer_ + 1) % kPlaybackBuffers;
  return true;
}

bool CWaveAudio::StartCapture() {
  std::lock_guard lock(ring_mutex_);
  if (sender_.joinable()) return true;
  stopping_ = false;
  // The ring is reset before the sender thread exists, so nothing else touches these fields yet.
  write_index_ = read_index_ = filled_ = 0;
  sender_ = std::thread([this] { SenderLoop(); });
  return true;
}

bool CWaveAudio::OpenMicrophone() {
  std::lock_guard lock(mic_mutex_);
  if (wave_in_ != nullptr) return true;
  if (device_ == nullptr) return false;
  // Cleared before opening, so buffers of the new stream are queued again as they come back.
  mic_closing_.store(false);
  wave_in_ = device_->OpenWaveIn(PcmFormat(16, 8000),
                                 [this](WaveMessage, WaveHeader* header) { OnCaptured(header); });
  if (wave_in_ == nullptr) return false;
  mic_.store(wave_in_.get());
  // Every capture buffer is queued before Start, so recording has somewhere to go from its first
  // moment.
  for (std::size_t i = 0; i < capture_headers_.size(); ++i) {
    capture_headers_[i] = WaveHeader{};
    capture_headers_[i].data = capture_buffers_[i].data();
    capture_headers_[i].buffer_length = kCaptureBufferBytes;
    wave_in_->AddBuffer(&capture_headers_[i]);
  }
  return wave_in_->Start();
}

void CWaveAudio::CloseMicrophone() {
  std::lock_guard lock(mic_mutex_);
  if (wave_in_ == nullptr) return;
  mic_closing_.store(true);  // buffers that come back now are not queued again
  wave_in_->Reset();
  // mic_ is cleared before the stream is destroyed, so the callback's check finds no stream to
  // queue on.
  mic_.store(nullptr);
  wave_in_.reset();  // joins the stream's notifier: no callback runs after this
}

void CWaveAudio::OnCaptured(WaveHeader* header) {
  {
    std::lock_guard lock(ring_mutex_);
    // Buffers recorded while not sending, empty ones, and those arriving while the ring is full
    // are dropped, but they are still queued again below.
    if (sending_.load() && header->bytes_recorded > 0 && filled_ < kCaptureRing) {
      CaptureEntry& entry = ring_[write_index_];
      // Clamped so that a recorded count larger than the entry can never overrun it.
      entry.count = std::min<std::size_t>(header->bytes_recorded, kCaptureBufferBytes);
      std::memcpy(entry.data.data(), header->data, entry.count);
      write_index_ = (write_index_ + 1) % kCaptureRing;
      ++filled_;
      ring_changed_.notify_all();
    }
  }
  // The stream stays alive while its notifier runs this callback, so mic_ is safe to use.
  if (!mic_closing_.load()) {
    if (platform::audio::WaveIn* mic = mic_.load()) mic->AddBuffer(header);
  }
}

void CWaveAudio::SetSending(bool sending) {
  // sending_ is stored before the microphone opens, so the very first captured buffers are
  // accepted.
  sending_.store(sending);
  if (sending) {
    OpenMicrophone();
  } else {
    CloseMicrophone();
  }
  std::lock_guard step(step_mutex_);  // a message being sent goes out whole first
  std::lock_guard lock(ring_mutex_);
  for (CaptureEntry& entry : ring_) entry.count = 0;
  write_index_ = read_index_ = filled_ = 0;
  // The target is cleared every time, so a caller must set it again after SetSending.
  target_ = engine::audio::TalkBackTarget{};
}

void CWaveAudio::SetTalkBackTarget(engine::audio::TalkBackTarget target) {
  std::lock_guard lock(ring_mutex_);
  target_ = std::move(target);
  // Wakes the sender, which may hold entries waiting only for a live target.
  ring_changed_.notify_all();
}

void CWaveAudio::StopCapture() {
  {
    std::lock_guard lock(ring_mutex_);
    // stopping_ is set under the ring lock so that the waiting sender cannot miss the
    // notification.
    stopping_ = true;
    ring_changed_.notify_all();
  }
  // The sender waits on the ring and sends with a bounded time-out, so the join is bounded.
  if (sender_.joinable()) sender_.join();
  // The ring is emptied only after the sender has been joined, so no entry is half taken.
  sending_.store(false);
  CloseMicrophone();
  std::lock_guard lock(ring_mutex_);
  for (CaptureEntry& entry : ring_) entry.count = 0;
  write_index_ = read_index_ = filled_ = 0;
}

void CWaveAudio::SenderLoop() {
  const auto ready = [this] {
    // Entries wait without being consumed while the target's channel is expired, until the ring
    // fills.
    return stopping_ || (sending_.load() && filled_ > 0 && !target_.channel.expired());
  };
  CaptureEntry entry;
  for (;;) {
    {
      std::unique_lock lock(ring_mutex_);
      ring_changed_.wait(lock, ready);
      if (stopping_) return;
    }
    // Taking the step lock before the ring lock matches SetSending, and holding it through the
    // send keeps a reset from landing mid-entry.
    std::lock_guard step(step_mutex_);
    engine::audio::TalkBackTarget target;
    {
      std::lock_guard lock(ring_mutex_);
      if (stopping_) return;
      // The ring lock was released between the wait and the step lock, so the condition must be
      // checked again.
      if (!ready()) continue;  // SetSending emptied the ring meanwhile
      CaptureEntry& slot = ring_[read_index_];
      entry.count = slot.count;
      // The entry and target are copied out so that the send can run without the ring lock held.
      std::memcpy(entry.data.data(), slot.data.data(), slot.count);
      slot.count = 0;
      read_index_ = (read_index_ + 1) % kCaptureRing;
      --filled_;
      target = target_;
    }
    SendEntry(entry, target);
  }
}

void CWaveAudio::SendEntry(const CaptureEntry& entry, const engine::audio::TalkBackTarget& target) {
  // An odd trailing byte is ignored.
  const std::size_t samples = entry.count / 2;
  std::vector<std::int16_t> pcm(samples);
  std::memcpy(pcm.data(), entry.data.data(), samples * 2);
  std::vector<std::uint8_t> alaw(samples);
  platform::hivoice::CompressALaw(pcm.data(), samples, alaw.data());

  const std::shared_ptr<engine::audio::TalkBackSink> channel = target.channel.lock();
  // The channel is gone: this entry is discarded and the target is left in place.
  if (channel == nullptr) return;
  // Example: 960 samples go out as three messages, which the test sees as 320 bytes each.
  for (std::size_t at = 0; at < samples; at += kMaxTalkBackBytes) {
    const std::size_t n = std::min(kMaxTalkBackBytes, samples - at);
    const auto message = engine::protocol::BuildTalkBack(
        target.camera_number, std::span<const std::uint8_t>(alaw.data() + at, n));
    // A message that could not be built is treated like a failed send.
    if (message && channel->SendTalkBack(target.generation, *message)) continue;
    // That connection is gone: stop talking to it until a new target is set.
    std::lock_guard lock(ring_mutex_);
    // The target is cleared only if it is still the one used here, so a newer target set meanwhile
    // survives.
    if (SameTarget(target_, target)) target_ = engine::audio::TalkBackTarget{};
    return;
  }
}
