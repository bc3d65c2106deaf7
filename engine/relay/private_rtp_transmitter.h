#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net/socket.h"
#include "platform/rtp/transmitter.h"

namespace engine::relay {

struct PrivateRtpParams {
  int rtp_socket = -1;   // the owner's bound UDP socket; stays the owner's
  int rtcp_socket = -1;  // may be the same socket
  std::uint16_t port_base = 5000;
  int multicast_ttl = 1;
  // The relay server, whose forwarding datagrams are acted on beside the peer's.
  std::optional<in_addr> relay_server;
};

// RTP and RTCP in the device's 6-byte framing, sharing the owner's socket(s), plus the
// hole-punching control datagrams that the device and the relay server send on the media port.
// Media is taken only from a destination's address; control datagrams only from a destination
// or the relay server, and only ever answered towards a unicast address.
class CPrivateRtpTransmitter final : public platform::rtp::RtpTransmitter {
 public:
  static constexpr std::size_t kHeadSize = 6;
  static constexpr std::size_t kMaxPacketSize = 65'535;

  // Null when the sizes are out of range, the sockets are missing or the wake-up cannot be made.
  static std::unique_ptr<CPrivateRtpTransmitter> Create(std::size_t max_packet_size,
                                                        const PrivateRtpParams& params);
  ~CPrivateRtpTransmitter() override = default;

  bool Poll(std::uint32_t now_tick) override;
  bool WaitForIncomingData(std::chrono::milliseconds timeout, bool* available) override;
  void AbortWait() override;
  std::optional<platform::rtp::RawPacket> NextPacket() override;
  bool SendRtp(std::span<const std::uint8_t> packet) override;
  bool SendRtcp(std::span<const std::uint8_t> packet) override;
  bool AddDestination(const sockaddr_in& rtp, const sockaddr_in& rtcp) override;
  std::string LocalHostName() const override;

 private:
  struct Destination {
    sockaddr_in rtp{};
    sockaddr_in rtcp{};
  };

  CPrivateRtpTransmitter(std::size_t max_packet_size, const PrivateRtpParams& params,
                         platform::net::Socket wake);
  bool PollSocket(int fd, std::uint32_t now_tick);
  void HandleControl(const std::uint8_t* data, std::size_t size, const sockaddr_in& from);
  bool IsDestinationAddress(in_addr address) const;
  bool Send(int fd, std::uint8_t kind, std::span<const std::uint8_t> packet, bool rtcp);

  const std::size_t max_packet_size_;
  const PrivateRtpParams params_;
  platform::net::Socket wake_;  // eventfd that ends a wait
  std::vector<Destination> destinations_;
  std::deque<platform::rtp::RawPacket> queue_;
};

}  // namespace engine::relay
