/*
 * Routes G.711 A-law and mu-law conversion, one sample at a time or over buffers, to spandsp's
 * companding functions.
 */
#include "platform/hivoice/g711.h"

#include "platform/hivoice/spandsp_codecs.h"

namespace platform::hivoice {

std::uint8_t LinearToALaw(std::int16_t sample) { return linear_to_alaw(sample); }
std::int16_t ALawToLinear(std::uint8_t code) { return alaw_to_linear(code); }
std::uint8_t LinearToMuLaw(std::int16_t sample) { return linear_to_ulaw(sample); }
std::int16_t MuLawToLinear(std::uint8_t code) { return ulaw_to_linear(code); }

// The buffer forms convert count entries in order; codes and samples must each hold count entries,
// and a count of 0 touches neither.
void ExpandALaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = alaw_to_linear(codes[i]);
}

void CompressALaw(const std::int16_t* samples, std::size_t count, std::uint8_t* codes) {
  for (std::size_t i = 0; i < count; ++i) codes[i] = linear_to_alaw(samples[i]);
}

void ExpandMuLaw(const std::uint8_t* codes, std::size_t count, std::int16_t* samples) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = ulaw_to_linear(codes[i]);
}

}  // namespace platform::hivoice
