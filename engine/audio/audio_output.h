#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/audio/g711_buffer.h"
#include "engine/audio/hi_voice_decoder.h"
#include "engine/audio/wave_audio.h"

// How a player turns an audio frame's payload into blocks of 16-bit samples: for a wave-out
// player (a block that finds no free buffer is dropped) or for any other taker of samples.
namespace engine::audio {

// The slot each voice frame of a device's audio payload lies in.
inline constexpr std::size_t kVoiceFrameSlot = 168;

// The sound a recorder's stream carries beside its video.
enum class StreamSound { kALaw, kMuLaw, kVoice };

// A-law for device types 63 and 64, the voice kit for H.264 with voice (stream type 2), mu-law
// for everything else.
StreamSound SoundOfStream(int audio_type, int stream_type);

// Takes one block of samples (bytes = twice the samples); false when it could not.
using PcmSink = std::function<bool(const std::int16_t* samples, std::size_t bytes)>;

// G.711: each whole 1,024-byte block, then the remainder, expanded and handed on. Returns the
// blocks taken.
int ExpandG711Payload(_G711_BUFFER& buffer, std::span<const std::uint8_t> payload, G711Law law,
                      const PcmSink& sink);

// Voice frames at offsets 0, 168, ...: each is decoded within what the payload holds from its
// offset (a frame whose head claims more is refused) and its samples handed on. Returns the
// blocks taken.
int DecodeVoicePayload(CHiVoiceDecoder& decoder, std::span<const std::uint8_t> payload,
                       const PcmSink& sink, std::size_t slot = kVoiceFrameSlot);

// The same into a wave-out player. Returns the blocks written.
int PlayG711Payload(CWaveAudio& player, _G711_BUFFER& buffer, std::span<const std::uint8_t> payload,
                    G711Law law);

int PlayVoicePayload(CWaveAudio& player, CHiVoiceDecoder& decoder,
                     std::span<const std::uint8_t> payload, std::size_t slot = kVoiceFrameSlot);

}  // namespace engine::audio
