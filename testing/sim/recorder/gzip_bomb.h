#pragma once
// A gzip member that a sender can make lie about its size: the data is written with a deflate
// encoder of the recorder's own (stored blocks, then a run of zeros as fixed-code matches), so a
// few MiB on the wire inflate to hundreds, while the trailer states any size.

#include <cstdint>
#include <vector>

namespace sim {

// One gzip member holding `head`, then `zeros` zero bytes; its check sum is right and its size
// field says `stated_size` instead of the real size (mod 2^32).
std::vector<std::uint8_t> SimGzipWithStatedSize(const std::vector<std::uint8_t>& head,
                                                std::uint64_t zeros, std::uint32_t stated_size);

}  // namespace sim
