#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::rtp {

// One datagram's RTP or RTCP packet as a transmitter took it off the wire, head removed.
struct RawPacket {
  std::vector<std::uint8_t> data;
  sockaddr_in source{};
  bool is_rtp = true;          // false: an RTCP compound packet
  std::uint32_t received_tick = 0;  // milliseconds of the session's clock
};

// Where an RTP session sends and receives. A transmitter owns the framing on the wire; the
// session owns everything RTP and RTCP mean.
class RtpTransmitter {
 public:
  virtual ~RtpTransmitter() = default;

  // Takes everything waiting on the sockets; packets become available through NextPacket.
  // False when the transmitter can no longer receive.
  virtual bool Poll(std::uint32_t now_tick) = 0;
  // Waits until a socket is readable, the time-out passes or AbortWait is called; *available
  // tells whether data is waiting. False on a wait error.
  virtual bool WaitForIncomingData(std::chrono::milliseconds timeout, bool* available) = 0;
  // Ends a WaitForIncomingData running on another thread.
  virtual void AbortWait() = 0;
  virtual std::optional<RawPacket> NextPacket() = 0;

  // Sends to every destination; false only for a packet above the maximum size.
  virtual bool SendRtp(std::span<const std::uint8_t> packet) = 0;
  virtual bool SendRtcp(std::span<const std::uint8_t> packet) = 0;
  // A port of 0 in `rtcp` means the RTP port + 1. False for a destination already present.
  virtual bool AddDestination(const sockaddr_in& rtp, const sockaddr_in& rtcp) = 0;

  // The name that goes into the session's CNAME.
  virtual std::string LocalHostName() const = 0;
};

}  // namespace platform::rtp
