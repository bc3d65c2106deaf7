/*
 * Turns an audio frame's payload into blocks of 16-bit samples and hands each block to a sink,
 * counting the blocks the sink accepts. G.711 payloads are cut into pieces of at most 1,024 codes,
 * each expanded into the one caller-owned buffer. Voice payloads are walked slot by slot, each
 * frame decoded into a local sample array. The two Play functions wrap these with a sink that
 * writes into a wave-out player.
 */
#include "engine/audio/audio_output.h"

#include <algorithm>
#include <array>

namespace engine::audio {

// The audio type is tested first, so types 63 and 64 give A-law even when the stream type is 2.
StreamSound SoundOfStream(int audio_type, int stream_type) {
  if (audio_type == 63 || audio_type == 64) return StreamSound::kALaw;
  if (stream_type == 2) return StreamSound::kVoice;
  return StreamSound::kMuLaw;
}

int ExpandG711Payload(_G711_BUFFER& buffer, std::span<const std::uint8_t> payload, G711Law law,
                      const PcmSink& sink) {
  int taken = 0;
  // Example: 2,500 codes go out as pieces of 1,024, 1,024 and 452, which makes three sink calls.
  // The buffer's PCM area is overwritten by the next piece, so the sink must copy the samples
  // before it returns.
  for (std::size_t at = 0; at < payload.size(); at += _G711_BUFFER::kMaxCodes) {
    const std::size_t n = std::min(_G711_BUFFER::kMaxCodes, payload.size() - at);
    const std::size_t bytes = ExpandG711(buffer, payload.subspan(at, n), law);
    // A refused block is not retried; it is only left out of the count.
    if (sink(buffer.pcm, bytes)) ++taken;
  }
  return taken;
}

int DecodeVoicePayload(CHiVoiceDecoder& decoder, std::span<const std::uint8_t> payload,
                       const PcmSink& sink, std::size_t slot) {
  // A zero slot would never advance the loop below.
  if (slot == 0) return 0;
  int taken = 0;
  std::array<std::int16_t, CWaveAudio::kPlaybackBufferBytes / 2> samples{};
  for (std::size_t at = 0; at < payload.size(); at += slot) {
    // The last slot may be short. With 400 bytes the third slot starts at 336 and holds 64 bytes;
    // with 500 it holds 164.
    const std::size_t available = std::min(slot, payload.size() - at);
    int count = 0;
    // A frame that fails or yields nothing is skipped, and the later slots are still tried.
    if (!decoder.DecodeFrame(payload.data() + at, available, samples.data(), samples.size(), &count) ||
        count == 0) {
      continue;
    }
    if (sink(samples.data(), static_cast<std::size_t>(count) * 2)) ++taken;
  }
  return taken;
}

int PlayG711Payload(CWaveAudio& player, _G711_BUFFER& buffer, std::span<const std::uint8_t> payload,
                    G711Law law) {
  return ExpandG711Payload(buffer, payload, law, [&](const std::int16_t* pcm, std::size_t bytes) {
    return player.WriteBlock(pcm, bytes);
  });
}

int PlayVoicePayload(CWaveAudio& player, CHiVoiceDecoder& decoder,
                     std::span<const std::uint8_t> payload, std::size_t slot) {
  return DecodeVoicePayload(
      decoder, payload,
      [&](const std::int16_t* pcm, std::size_t bytes) { return player.WriteBlock(pcm, bytes); },
      slot);
}

}  // namespace engine::audio
