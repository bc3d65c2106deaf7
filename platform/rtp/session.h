#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/rtp/packet.h"
#include "platform/rtp/random.h"
#include "platform/rtp/rtcp.h"
#include "platform/rtp/transmitter.h"
#include "platform/win/tick_count.h"

namespace platform::rtp {

struct RtpSessionParams {
  std::size_t max_packet_size = 1400;
  std::uint32_t timestamp_rate = 90'000;  // RTP timestamp units per second
  std::chrono::milliseconds report_interval{5000};
  const platform::win::TickClock* clock = nullptr;  // null: the system's tick count
};

// A receiving RTP session: packets are gathered per source, receiver reports with the own
// CNAME go to every destination at the report interval, and a BYE goes out when the session is
// closed. The session is driven by its caller's Poll and is used from one thread at a time,
// except AbortWait, which may come from any thread.
class RtpSession {
 public:
  // Sources kept at once. A stream has one or two; a stranger sending a new SSRC with every
  // packet must not grow the table without end, so the source heard from longest ago makes
  // room (with the packets it still holds).
  static constexpr std::size_t kMaxSources = 32;

  RtpSession(const RtpSessionParams& params, std::unique_ptr<RtpTransmitter> transmitter);
  ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  std::uint32_t OwnSsrc() const { return own_ssrc_; }
  bool AddDestination(const sockaddr_in& rtp, const sockaddr_in& rtcp);

  // Takes what arrived, files it by source, and sends a receiver report when one is due.
  bool Poll();
  bool WaitForIncomingData(std::chrono::milliseconds timeout, bool* available);
  void AbortWait();

  // Visits every source that has packets and each of its packets in arrival order; the visited
  // packets are gone afterwards. The visitor returns false to stop the walk (the packets not
  // yet visited stay).
  void WalkPackets(const std::function<bool(const RtpPacket&)>& visit);

  // Sends the BYE now; the session sends nothing after it.
  void SendBye();
  // Sends a receiver report now (also what Poll does when one is due).
  void SendReport();

  std::size_t SourceCount() const { return sources_.size(); }
  // Whether the source has left the session with a BYE.
  bool SaidBye(std::uint32_t ssrc) const;

 private:
  struct Source {
    bool started = false;
    std::uint16_t max_sequence = 0;
    std::uint32_t cycles = 0;
    std::uint32_t base_sequence = 0;
    std::uint32_t received = 0;
    std::uint32_t expected_prior = 0;
    std::uint32_t received_prior = 0;
    std::int64_t previous_transit = 0;
    double jitter = 0;
    std::uint32_t last_sr = 0;
    std::uint32_t last_sr_tick = 0;
    bool said_bye = false;
    std::uint64_t last_heard = 0;  // the session's packet count at this source's last packet
    std::deque<RtpPacket> packets;
  };

  std::uint32_t Now() const { return clock_->Now(); }
  void Accept(RawPacket raw);
  Source& SourceFor(std::uint32_t ssrc);
  void UpdateStatistics(Source& source, const RtpPacket& packet);
  ReportBlock MakeBlock(std::uint32_t ssrc, Source& source, std::uint32_t now);

  const RtpSessionParams params_;
  platform::win::SystemTickClock system_clock_;
  const platform::win::TickClock* clock_;
  std::unique_ptr<RtpTransmitter> transmitter_;
  RtpRandom random_;
  const std::uint32_t own_ssrc_;
  std::string cname_;
  std::map<std::uint32_t, Source> sources_;
  std::uint64_t packets_taken_ = 0;
  std::uint32_t last_report_tick_;
  bool closed_ = false;
};

}  // namespace platform::rtp
