#pragma once
// An 8 kHz tone in G.711 A-law or mu-law, the audio that devices send beside their video.

#include <cstdint>
#include <vector>

namespace test_media {

inline constexpr int kToneSampleRate = 8000;

// One 16-bit linear sample to its A-law byte (ITU-T G.711, even bits inverted).
std::uint8_t LinearToAlaw(std::int16_t sample);

// The same to its mu-law byte (ITU-T G.711, bits inverted).
std::uint8_t LinearToMulaw(std::int16_t sample);

// sample_count A-law bytes of a sine of frequency_hz and peak amplitude (at most 32767).
std::vector<std::uint8_t> MakeAlawTone(double frequency_hz, int sample_count, int amplitude);
// The same in mu-law.
std::vector<std::uint8_t> MakeMulawTone(double frequency_hz, int sample_count, int amplitude);

}  // namespace test_media
