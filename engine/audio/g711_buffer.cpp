/*
 * Copies at most 1,024 codes into the buffer's code area and expands them into its PCM area with
 * the chosen law. Longer input is cut off, not split.
 */
#include "engine/audio/g711_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/hivoice/g711.h"

namespace engine::audio {

std::size_t ExpandG711(_G711_BUFFER& buffer, std::span<const std::uint8_t> codes, G711Law law) {
  const std::size_t n = std::min(codes.size(), _G711_BUFFER::kMaxCodes);
  std::memcpy(buffer.codes, codes.data(), n);
  if (law == G711Law::kALaw) {
    platform::hivoice::ExpandALaw(buffer.codes, n, buffer.pcm);
  } else {
    platform::hivoice::ExpandMuLaw(buffer.codes, n, buffer.pcm);
  }
  return n * 2;
}

}  // namespace engine::audio
