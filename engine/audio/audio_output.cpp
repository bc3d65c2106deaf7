#include "engine/audio/audio_output.h"

#include <algorithm>
#include <array>

namespace engine::audio {

int PlayG711Payload(CWaveAudio& player, _G711_BUFFER& buffer, std::span<const std::uint8_t> payload,
                    G711Law law) {
  int written = 0;
  for (std::size_t at = 0; at < payload.size(); at += _G711_BUFFER::kMaxCodes) {
    const std::size_t n = std::min(_G711_BUFFER::kMaxCodes, payload.size() - at);
    const std::size_t bytes = ExpandG711(buffer, payload.subspan(at, n), law);
    if (player.WriteBlock(buffer.pcm, bytes)) ++written;
  }
  return written;
}

int PlayVoicePayload(CWaveAudio& player, CHiVoiceDecoder& decoder,
                     std::span<const std::uint8_t> payload, std::size_t slot) {
  if (slot == 0) return 0;
  int written = 0;
  std::array<std::int16_t, CWaveAudio::kPlaybackBufferBytes / 2> samples{};
  for (std::size_t at = 0; at < payload.size(); at += slot) {
    const std::size_t available = std::min(slot, payload.size() - at);
    int count = 0;
    if (!decoder.DecodeFrame(payload.data() + at, available, samples.data(), samples.size(), &count) ||
        count == 0) {
      continue;
    }
    if (player.WriteBlock(samples.data(), static_cast<std::size_t>(count) * 2)) ++written;
  }
  return written;
}

}  // namespace engine::audio
