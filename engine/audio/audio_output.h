#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/audio/g711_buffer.h"
#include "engine/audio/hi_voice_decoder.h"
#include "engine/audio/wave_audio.h"

// How a player turns an audio frame's payload into blocks for a wave-out player. A block that
// finds no free buffer is dropped.
namespace engine::audio {

// The slot each voice frame of a device's audio payload lies in.
inline constexpr std::size_t kVoiceFrameSlot = 168;

// G.711: each whole 1,024-byte block, then the remainder, expanded and written (2 bytes a
// sample). Returns the blocks written.
int PlayG711Payload(CWaveAudio& player, _G711_BUFFER& buffer, std::span<const std::uint8_t> payload,
                    G711Law law);

// Voice frames at offsets 0, 168, ...: each is decoded within what the payload holds from its
// offset (a frame whose head claims more is refused) and its samples written. Returns the blocks
// written.
int PlayVoicePayload(CWaveAudio& player, CHiVoiceDecoder& decoder,
                     std::span<const std::uint8_t> payload, std::size_t slot = kVoiceFrameSlot);

}  // namespace engine::audio
