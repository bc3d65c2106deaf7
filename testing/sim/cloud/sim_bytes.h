#pragma once

// The simulators' own byte writing, kept apart from the client's codecs on purpose.

#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim::cloud {

using Bytes = std::vector<std::uint8_t>;

inline void Le16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void Le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
inline unsigned GetLe16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
inline void Text(Bytes& b, std::size_t at, const std::string& s, std::size_t field) {
  std::memcpy(b.data() + at, s.data(), std::min(s.size(), field));
}
// The 16 bytes of a Windows IPv4 socket address as the cloud writes it.
inline void WireAddress(Bytes& b, std::size_t at, const sockaddr_in& a) {
  b[at] = 2;
  b[at + 1] = 0;
  std::memcpy(b.data() + at + 2, &a.sin_port, 2);
  std::memcpy(b.data() + at + 4, &a.sin_addr, 4);
}

}  // namespace sim::cloud
