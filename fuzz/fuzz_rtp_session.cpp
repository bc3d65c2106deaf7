// An RTP session's receiving side fed with what any sender may put on the wire, packet by
// packet: RTP packets filed by source (a new SSRC with every packet must not grow the table
// past its bound), RTCP compounds whose sender reports and BYEs touch the sources' state, and
// the receiver reports built from that state.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_pieces.h"
#include "platform/rtp/session.h"
#include "platform/win/tick_count.h"

namespace {

using namespace platform::rtp;

// The packets of one input, handed out as a transmitter would; sends go nowhere.
class FeedTransmitter : public RtpTransmitter {
 public:
  std::deque<RawPacket> incoming;
  bool Poll(std::uint32_t) override { return true; }
  bool WaitForIncomingData(std::chrono::milliseconds, bool* available) override {
    *available = !incoming.empty();
    return true;
  }
  void AbortWait() override {}
  std::optional<RawPacket> NextPacket() override {
    if (incoming.empty()) return std::nullopt;
    RawPacket p = std::move(incoming.front());
    incoming.pop_front();
    return p;
  }
  bool SendRtp(std::span<const std::uint8_t>) override { return true; }
  bool SendRtcp(std::span<const std::uint8_t> p) override {
    if (p.size() < 8) __builtin_trap();  // a report always holds its header and own SSRC
    return true;
  }
  bool AddDestination(const sockaddr_in&, const sockaddr_in&) override { return true; }
  std::string LocalHostName() const override { return "fuzz"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::win::VirtualTickClock clock(1000);
  RtpSessionParams params;
  params.clock = &clock;
  auto transmitter = std::make_unique<FeedTransmitter>();
  FeedTransmitter* wire = transmitter.get();
  RtpSession session(params, std::move(transmitter));
  int walked = 0;
  for (auto& piece : fuzz::Pieces(data, size)) {
    if (piece.empty()) continue;
    // The first byte chooses the socket, the step of the clock and when the caller polls and
    // walks; the rest is the datagram.
    const std::uint8_t control = piece.front();
    RawPacket raw;
    raw.is_rtp = (control & 1) == 0;
    raw.received_tick = clock.Now();
    raw.data.assign(piece.begin() + 1, piece.end());
    wire->incoming.push_back(std::move(raw));
    clock.Advance(control >> 3);
    if ((control & 2) != 0) continue;
    session.Poll();
    if (session.SourceCount() > RtpSession::kMaxSources) __builtin_trap();
    if ((control & 4) != 0) {
      session.WalkPackets([&](const RtpPacket& p) {
        if (p.payload_offset + p.payload_size > p.bytes.size()) __builtin_trap();
        return ++walked % 7 != 0;
      });
    }
  }
  session.Poll();
  session.SendReport();
  session.SendBye();
  return 0;
}
