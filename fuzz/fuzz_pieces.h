#pragma once

// The fuzzer's input as what a peer sends in several datagrams or receives: a 16-bit
// little-endian length, then that many bytes (cut short by the end of the input), again and
// again. Each piece is a private copy, so a read past it is caught.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

inline std::vector<std::vector<std::uint8_t>> Pieces(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> pieces;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t announced = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    const std::size_t n = std::min(announced, size - at);
    pieces.emplace_back(data + at, data + at + n);
    at += n;
  }
  return pieces;
}

}  // namespace fuzz
