#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace platform::rtp {

// Tags and SSRCs that a peer cannot guess from the process id or the time alone.
class RtpRandom {
 public:
  RtpRandom();
  std::uint16_t Next16();
  std::uint32_t Next32();

 private:
  std::mutex mutex_;  // guards engine_
  std::mt19937 engine_;
};

}  // namespace platform::rtp
