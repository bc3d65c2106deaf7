/*
 * Encodes linear samples into G.711 bytes and builds tones from them. MakeTone samples a clamped
 * sine at kToneSampleRate and passes each rounded sample through whichever encoder it is given.
 */
#include "testing/media/alaw_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace test_media {

std::uint8_t LinearToAlaw(std::int16_t sample) {
  // A-law codes a 13-bit magnitude as a 3-bit segment (its binary exponent) and a 4-bit step.
  const bool positive = sample >= 0;
  // A negative sample becomes -(sample + 1), so -32768 turns into 32767 and fits before the shift.
  // For example, 1000 gives magnitude 125, segment 2, step 15 and code 0xAF, which becomes 0xFA
  // after the XOR that inverts the even bits.
  const int magnitude = (positive ? sample : -(sample + 1)) >> 3;
  int segment = 0;
  while (segment < 7 && magnitude >= (32 << segment)) ++segment;
  const int step = segment == 0 ? (magnitude >> 1) & 0x0F : (magnitude >> segment) & 0x0F;
  const int code = (segment << 4) | step | (positive ? 0x80 : 0x00);
  return static_cast<std::uint8_t>(code ^ 0x55);
}

std::uint8_t LinearToMulaw(std::int16_t sample) {
  // Mu-law biases the 14-bit magnitude by 33 and codes it as a 3-bit segment and 4-bit step.
  constexpr int kBias = 0x84;
  const bool negative = sample < 0;
  int magnitude = negative ? -static_cast<int>(sample) : sample;
  // The clamp keeps magnitude plus bias at most 32767. For example, 1000 becomes 1132, which gives
  // segment 3, step 1, code 0x31 and byte 0xCE.
  magnitude = std::min(magnitude, 32635) + kBias;
  int segment = 0;
  while (segment < 7 && magnitude >= (0x100 << segment)) ++segment;
  const int step = (magnitude >> (segment + 3)) & 0x0F;
  const int code = (negative ? 0x80 : 0x00) | (segment << 4) | step;
  return static_cast<std::uint8_t>(~code);
}

namespace {

template <typename Code>
std::vector<std::uint8_t> MakeTone(double frequency_hz, int sample_count, int amplitude,
                                   Code code) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(sample_count, 0)));
  // A negative count gives an empty result, and the clamped peak keeps every rounded sine value
  // within int16.
  const int peak = std::clamp(amplitude, 0, 32767);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double phase = 2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i) /
                         kToneSampleRate;
    out[i] = code(static_cast<std::int16_t>(std::lround(peak * std::sin(phase))));
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> MakeAlawTone(double frequency_hz, int sample_count, int amplitude) {
  return MakeTone(frequency_hz, sample_count, amplitude, LinearToAlaw);
}

std::vector<std::uint8_t> MakeMulawTone(double frequency_hz, int sample_count, int amplitude) {
  return MakeTone(frequency_hz, sample_count, amplitude, LinearToMulaw);
}

}  // namespace test_media
