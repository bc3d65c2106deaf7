#pragma once

#include <cstddef>
#include <cstdint>

// ITU-T G.711 companding, the one implementation every audio path of the suite uses.
namespace platform::hivoice {

std::uint8_t LinearToALaw(std::int16_t sample);
std::int16_t ALawToLinear(std::uint8_t code);
std::uint8_t LinearToMuLaw(std::int16_t sample);
std::int16_t MuLawToLinear(std::uint8_t code);

void ExpandALaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples);
void CompressALaw(const std::int16_t* samples, std::size_t count, std::uint8_t* codes);
void ExpandMuLaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples);

}  // namespace platform::hivoice
