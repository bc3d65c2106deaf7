#pragma once

// Little-endian field access for the packed records of the device protocol. Callers check the
// record's size against the buffer once, then read or write fields at their fixed offsets.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace engine::protocol {

using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LoadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadU32(p)); }

inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreI32(std::uint8_t* p, std::int32_t v) { StoreU32(p, static_cast<std::uint32_t>(v)); }

// A zero-padded single-byte text field (GBK bytes as the device or file holds them).
template <std::size_t N>
using FixedText = std::array<char, N>;

// The text up to its first zero, or the whole field when it has none.
template <std::size_t N>
std::string_view TextOf(const FixedText<N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field.data(), n);
}

// Copies at most `max_chars` bytes of `text` and zero-fills the rest of the field.
template <std::size_t N>
void SetText(FixedText<N>& field, std::string_view text, std::size_t max_chars = N - 1) {
  field.fill('\0');
  const std::size_t n = std::min({text.size(), max_chars, N});
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
}

template <std::size_t N>
void LoadText(FixedText<N>& field, const std::uint8_t* p) {
  for (std::size_t i = 0; i < N; ++i) field[i] = static_cast<char>(p[i]);
}
template <std::size_t N>
void StoreText(std::uint8_t* p, const FixedText<N>& field) {
  for (std::size_t i = 0; i < N; ++i) p[i] = static_cast<std::uint8_t>(field[i]);
}

}  // namespace engine::protocol
