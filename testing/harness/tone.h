#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace testing_support {

// A sine tone of 16-bit samples, the known signal that audio tests send and expect back.
inline std::vector<std::int16_t> Tone(double frequency, double amplitude, std::size_t count,
                                      double rate = 8000.0) {
  std::vector<std::int16_t> samples(count);
  constexpr double kTwoPi = 6.283185307179586;
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(kTwoPi * frequency * static_cast<double>(i) / rate)));
  }
  return samples;
}

// Largest absolute difference between two equally long sample runs (-1 when lengths differ).
inline int MaxDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  }
  return worst;
}

}  // namespace testing_support
