/*
 * Keeps one voice-kit decoder state behind a mutex, so that players sharing it reset and decode
 * one at a time. The constructor resets the state to the G.711 A-law type.
 */
#include "engine/audio/hi_voice_decoder.h"

#include <algorithm>
#include <limits>

CHiVoiceDecoder::CHiVoiceDecoder() { Reset(HI_VOICE_TYPE_G711A); }

bool CHiVoiceDecoder::Reset(std::int32_t type) {
  std::lock_guard lock(mutex_);
  return HI_VOICE_DecReset(&state_, type) == HI_VOICE_OK;
}

bool CHiVoiceDecoder::DecodeFrame(const std::uint8_t* frame, std::size_t frame_bytes,
                                  std::int16_t* samples, std::size_t capacity, int* count) {
  // Sizes are clamped before narrowing, so a huge size_t cannot turn into a negative int32.
  constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int32_t produced = 0;
  std::lock_guard lock(mutex_);
  const int result = HI_VOICE_DecodeFrame(
      &state_, frame, static_cast<std::int32_t>(std::min(frame_bytes, kMax)), samples,
      static_cast<std::int32_t>(std::min(capacity, kMax)), &produced);
  if (count != nullptr) *count = produced;
  return result == HI_VOICE_OK;
}
