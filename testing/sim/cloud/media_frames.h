#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/sim/cloud/sim_bytes.h"

namespace sim::cloud {

// One video frame as a simulated cloud device sends it.
struct SimFrame {
  bool key = false;
  Bytes data;
};

// A frame whose bytes tell its number: the number in its first 4 bytes, then a running pattern.
SimFrame NumberedFrame(std::uint32_t number, bool key, std::size_t size);
// The number a frame built by NumberedFrame carries; -1 when the bytes do not match the pattern.
long FrameNumberOf(const std::uint8_t* data, std::size_t size);

// The fragment payloads of a frame: an 8-byte fragment head (indicator, index, count, 0,
// sequence), then the 18-byte frame header (first fragment) or the kind byte, then up to
// `piece` data bytes. `sequence` advances by one per fragment.
std::vector<Bytes> Fragment(const SimFrame& frame, std::uint32_t* sequence, std::size_t piece,
                            std::uint32_t time_stamp_ms);

// An RTP packet (version 2, type 96) in the 6-byte media head.
Bytes RtpDatagram(const Bytes& payload, std::uint16_t rtp_sequence, std::uint32_t rtp_time,
                  std::uint32_t ssrc, std::uint8_t payload_type = 96);
// A UDT stream message: a 6-byte head with the total length, then the fragment.
Bytes UdtMessage(const Bytes& payload);

}  // namespace sim::cloud
