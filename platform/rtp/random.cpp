/*
 * Seeds one Mersenne Twister from random_device, the process id, the steady clock and the object's
 * address, then hands out values under a mutex; Next16 keeps the top half of a Next32 value.
 */
#include "platform/rtp/random.h"

#include <unistd.h>

#include <chrono>

namespace platform::rtp {

RtpRandom::RtpRandom() {
  std::random_device device;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::seed_seq seed{device(), device(), device(), static_cast<unsigned>(getpid()),
                     static_cast<unsigned>(now), static_cast<unsigned>(now >> 32),
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this))};
  engine_.seed(seed);
}

std::uint16_t RtpRandom::Next16() { return static_cast<std::uint16_t>(Next32() >> 16); }

std::uint32_t RtpRandom::Next32() {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<std::uint32_t>(engine_());
}

}  // namespace platform::rtp
