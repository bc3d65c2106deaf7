/*
 * Runs the receiving side of an RTP session over an RtpTransmitter. Poll drains incoming packets,
 * and Accept splits them into RTCP events and RTP data. Each sender has a Source keyed by SSRC,
 * holding a packet queue plus sequence, loss and jitter figures that SendReport turns into
 * receiver reports each interval. At most kMaxSources are kept, and the least recently heard is
 * dropped first. SendBye closes the session, after which Poll, SendReport and SendBye do nothing.
 */
#include "platform/rtp/session.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace platform::rtp {

namespace {
constexpr std::uint32_t kMaxDropout = 3000;
constexpr std::uint32_t kMaxMisorder = 100;
}  // namespace

// The transmitter must be non-null, because the CNAME is built from its host name; the first
// report falls due one interval after construction.
RtpSession::RtpSession(const RtpSessionParams& params,
                       std::unique_ptr<RtpTransmitter> transmitter)
    : params_(params),
      clock_(params.clock != nullptr ? params.clock : &system_clock_),
      transmitter_(std::move(transmitter)),
      own_ssrc_(random_.Next32()),
      cname_("user@" + transmitter_->LocalHostName()),
      last_report_tick_(clock_->Now()) {}

RtpSession::~RtpSession() = default;

bool RtpSession::AddDestination(const sockaddr_in& rtp, const sockaddr_in& rtcp) {
  return transmitter_->AddDestination(rtp, rtcp);
}

bool RtpSession::Poll() {
  if (closed_) return false;
  if (!transmitter_->Poll(Now())) return false;
  while (std::optional<RawPacket> raw = transmitter_->NextPacket()) Accept(std::move(*raw));
  // Every pending packet is accepted before the report check, so a report sent here counts them.
  const std::uint32_t now = Now();
  if (platform::win::TicksSince(last_report_tick_, now) >=
      static_cast<std::uint32_t>(params_.report_interval.count())) {
    SendReport();
  }
  return true;
}

bool RtpSession::WaitForIncomingData(std::chrono::milliseconds timeout, bool* available) {
  return transmitter_->WaitForIncomingData(timeout, available);
}

void RtpSession::AbortWait() { transmitter_->AbortWait(); }

void RtpSession::Accept(RawPacket raw) {
  if (!raw.is_rtp) {
    const auto events = ParseRtcpCompound(raw.data);
    if (!events) return;
    for (const RtcpEvent& e : *events) {
      auto it = sources_.find(e.ssrc);
      // RTCP never creates a source: events for unknown SSRCs are ignored.
      if (it == sources_.end()) continue;
      if (e.type == kRtcpSenderReport) {
        it->second.last_sr = e.ntp_middle;
        it->second.last_sr_tick = raw.received_tick;
      } else if (e.type == kRtcpBye) {
        it->second.said_bye = true;
      }
    }
    return;
  }
  if (raw.data.size() > params_.max_packet_size) return;
  std::optional<RtpPacket> packet = ParseRtpPacket(raw.data);
  if (!packet || packet->ssrc == own_ssrc_) return;
  packet->received_tick = raw.received_tick;
  Source& source = SourceFor(packet->ssrc);
  // This is a running count, not a time; SourceFor evicts the source with the smallest value.
  source.last_heard = ++packets_taken_;
  UpdateStatistics(source, *packet);
  source.packets.push_back(std::move(*packet));
}

RtpSession::Source& RtpSession::SourceFor(std::uint32_t ssrc) {
  if (const auto it = sources_.find(ssrc); it != sources_.end()) return it->second;
  if (sources_.size() >= kMaxSources) {
    const auto by_last_heard = [](const auto& a, const auto& b) {
      return a.second.last_heard < b.second.last_heard;
    };
    sources_.erase(std::min_element(sources_.begin(), sources_.end(), by_last_heard));
  }
  return sources_[ssrc];
}

void RtpSession::UpdateStatistics(Source& s, const RtpPacket& packet) {
  const std::uint16_t seq = packet.sequence;
  if (!s.started) {
    s.started = true;
    s.max_sequence = seq;
    s.base_sequence = seq;
    s.cycles = 0;
  } else {
    const std::uint16_t delta = static_cast<std::uint16_t>(seq - s.max_sequence);
    // The delta is taken mod 65536: a max of 65530 and a seq of 5 give 11, a forward step that
    // wraps, so cycles grows by 65536.
    if (delta < kMaxDropout) {
      if (seq < s.max_sequence) s.cycles += 0x10000;
      s.max_sequence = seq;
    } else if (delta <= 0x10000 - kMaxMisorder) {
      // A jump this large is a restarted sender: count from here.
      s.max_sequence = seq;
      s.base_sequence = seq;
      s.cycles = 0;
      s.received = 0;
      s.expected_prior = 0;
      s.received_prior = 0;
    }
  }
  // A late or duplicate packet (max 100, seq 95, delta 65531) leaves the range unchanged but is
  // still counted.
  ++s.received;
  // Arrival is converted from millisecond ticks to timestamp units: at 90000 Hz, tick 1000 becomes
  // 90000.
  const std::int64_t arrival =
      static_cast<std::int64_t>(packet.received_tick) * params_.timestamp_rate / 1000;
  const std::int64_t transit = arrival - static_cast<std::int64_t>(packet.timestamp);
  // The first packet after a start or reset only records its transit; after that, jitter moves one
  // sixteenth of the way toward each new transit difference.
  if (s.received > 1) {
    const double d = std::fabs(static_cast<double>(transit - s.previous_transit));
    s.jitter += (d - s.jitter) / 16.0;
  }
  s.previous_transit = transit;
}

ReportBlock RtpSession::MakeBlock(std::uint32_t ssrc, Source& s, std::uint32_t now) {
  ReportBlock b;
  b.ssrc = ssrc;
  const std::uint32_t extended = s.cycles + s.max_sequence;
  // With base 100, max 199 and no cycles, 100 packets are expected; with 95 received, 5 are
  // reported lost.
  const std::uint32_t expected = extended - s.base_sequence + 1;
  b.highest_sequence = extended;
  b.cumulative_lost = static_cast<std::int32_t>(
      static_cast<std::int64_t>(expected) - static_cast<std::int64_t>(s.received));
  const std::uint32_t expected_interval = expected - s.expected_prior;
  const std::uint32_t received_interval = s.received - s.received_prior;
  // The priors advance on every call, so each MakeBlock starts a new interval for fraction_lost.
  s.expected_prior = expected;
  s.received_prior = s.received;
  if (expected_interval != 0 && received_interval < expected_interval) {
    // Lost over expected, in 256ths: 5 lost out of 100 gives 12, and receiving more than expected
    // leaves the value at 0.
    b.fraction_lost = static_cast<std::uint8_t>(
        ((expected_interval - received_interval) << 8) / expected_interval);
  }
  b.jitter = static_cast<std::uint32_t>(s.jitter);
  // A zero here means no sender report has arrived yet, and both fields stay 0.
  if (s.last_sr != 0) {
    b.last_sr = s.last_sr;
    // Converts milliseconds to units of 1/65536 s: 500 ms gives 32768.
    b.delay_since_last_sr = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(platform::win::TicksSince(s.last_sr_tick, now)) * 65536 / 1000);
  }
  return b;
}

void RtpSession::SendReport() {
  if (closed_) return;
  const std::uint32_t now = Now();
  last_report_tick_ = now;
  std::vector<ReportBlock> blocks;
  for (auto& [ssrc, source] : sources_) {
    // Sources that sent BYE get no block.
    if (source.started && !source.said_bye) blocks.push_back(MakeBlock(ssrc, source, now));
  }
  std::vector<std::uint8_t> compound = BuildReceiverReport(own_ssrc_, blocks);
  const std::vector<std::uint8_t> sdes = BuildSdesCname(own_ssrc_, cname_);
  compound.insert(compound.end(), sdes.begin(), sdes.end());
  transmitter_->SendRtcp(compound);
}

bool RtpSession::SaidBye(std::uint32_t ssrc) const {
  const auto it = sources_.find(ssrc);
  return it != sources_.end() && it->second.said_bye;
}

void RtpSession::SendBye() {
  if (closed_) return;
  // An empty receiver report leads the compound, followed by the SDES and the BYE.
  std::vector<std::uint8_t> compound = BuildReceiverReport(own_ssrc_, {});
  for (const auto& piece : {BuildSdesCname(own_ssrc_, cname_), BuildBye(own_ssrc_)})
    compound.insert(compound.end(), piece.begin(), piece.end());
  transmitter_->SendRtcp(compound);
  closed_ = true;
}

void RtpSession::WalkPackets(const std::function<bool(const RtpPacket&)>& visit) {
  for (auto& [ssrc, source] : sources_) {
    while (!source.packets.empty()) {
      // The packet leaves the queue before visit runs, so returning false still consumes it;
      // sources are walked in map order.
      const RtpPacket packet = std::move(source.packets.front());
      source.packets.pop_front();
      if (!visit(packet)) return;
    }
  }
}

}  // namespace platform::rtp
