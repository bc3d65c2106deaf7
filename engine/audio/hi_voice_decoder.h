#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/hivoice/hi_voice.h"

// The voice decoder shared by the players of a program for the devices' voice frames.
class CHiVoiceDecoder {
 public:
  CHiVoiceDecoder();  // device frames (kit type 1)
  virtual ~CHiVoiceDecoder() = default;
  CHiVoiceDecoder(const CHiVoiceDecoder&) = delete;
  CHiVoiceDecoder& operator=(const CHiVoiceDecoder&) = delete;

  bool Reset(std::int32_t type);
  // Decodes the one voice frame in the first `frame_bytes` bytes; false for a frame whose head or
  // length is wrong, with *count 0. *count is the number of 16-bit samples produced.
  bool DecodeFrame(const std::uint8_t* frame, std::size_t frame_bytes, std::int16_t* samples,
                   std::size_t capacity, int* count);

 private:
  std::mutex mutex_;  // guards state_: players of several panes may share the decoder
  HI_VOICE_STATE_S state_{};
};
