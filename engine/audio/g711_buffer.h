#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The G.711 work buffer a player fills before it writes PCM to a wave-out player: A-law or
// µ-law bytes go into the code area and come out as 16-bit samples in the PCM area.
struct _G711_BUFFER {
  static constexpr std::size_t kMaxCodes = 1024;

  std::uint8_t head[52];
  std::uint8_t codes[1040];  // up to 1,024 used
  std::uint16_t reserved;
  std::int16_t pcm[1024];
};
static_assert(sizeof(_G711_BUFFER) == 3142);

namespace engine::audio {

enum class G711Law { kALaw, kMuLaw };

// Copies up to 1,024 codes into the buffer and expands them; returns the PCM bytes produced
// (twice the codes taken).
std::size_t ExpandG711(_G711_BUFFER& buffer, std::span<const std::uint8_t> codes, G711Law law);

}  // namespace engine::audio
