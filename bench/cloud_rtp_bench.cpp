// Receiving a cloud stream over RTP and putting its frames together, at 1% loss and 1% of the
// packets swapped with their neighbour, against draining the same datagrams with a plain
// recvmmsg loop. Both read the same burst from a loopback socket; the burst is sent outside the
// timed part.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench/support/ratio_report.h"
#include "engine/cloud/cloud_fragment.h"
#include "engine/cloud/frame_assembler.h"
#include "engine/protocol/byte_order.h"
#include "engine/relay/private_rtp_transmitter.h"
#include "platform/net/address.h"
#include "platform/net/outbound_policy.h"
#include "platform/net/udp.h"
#include "platform/rtp/session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The burst holds 250 frames of 8 fragments each, 2,000 datagrams before any are dropped, with a
// key frame every 25th frame.
constexpr int kFrames = 250;
constexpr int kFragmentsPerFrame = 8;
constexpr std::size_t kPiece = 1200;
constexpr int kGop = 25;
constexpr std::uint32_t kSsrc = 0x01020304;
constexpr int kSocketBuffer = 16 * 1024 * 1024;

// The device's datagrams: 6-byte head, RTP header, fragment head, frame header or kind byte,
// data. Written here byte by byte, as a device would, not with the client's codec.
std::vector<Bytes> Burst() {
  // Each fragment carries 1,200 bytes of data, so a frame's stated length is 1,200 × 8 = 9,600
  // bytes.
  std::vector<Bytes> out;
  std::uint32_t sequence = 1;
  std::uint16_t rtp_sequence = 1;
  for (int f = 0; f < kFrames; ++f) {
    const bool key = f % kGop == 0;
    const std::uint32_t length = kPiece * kFragmentsPerFrame;
    for (int i = 0; i < kFragmentsPerFrame; ++i) {
      // Only the first fragment of a frame carries the longer head. Datagrams are therefore 6 + 12
      // + 26 + 1200 = 1,244 bytes for a frame's first fragment and 6 + 12 + 9 + 1200 = 1,227 bytes
      // for the rest.
      const std::size_t head = i == 0 ? 26 : 9;
      Bytes d(6 + 12 + head + kPiece, 0);
      d[0] = 1;
      // Bytes 4 and 5 hold the datagram's whole size, low byte first: 1,244 gives 220 and 4.
      d[4] = static_cast<std::uint8_t>(d.size());
      d[5] = static_cast<std::uint8_t>(d.size() >> 8);
      std::uint8_t* rtp = d.data() + 6;
      rtp[0] = 0x80;
      rtp[1] = 96;
      // The RTP sequence number and timestamp are written high byte first, and the per-fragment
      // sequence below low byte first. Frame 2's fragments all share the timestamp 7,200.
      rtp[2] = static_cast<std::uint8_t>(rtp_sequence >> 8);
      rtp[3] = static_cast<std::uint8_t>(rtp_sequence++);
      const std::uint32_t stamp = static_cast<std::uint32_t>(f) * 3600;
      for (int b = 0; b < 4; ++b) {
        rtp[4 + b] = static_cast<std::uint8_t>(stamp >> (24 - 8 * b));
        rtp[8 + b] = static_cast<std::uint8_t>(kSsrc >> (24 - 8 * b));
      }
      std::uint8_t* p = rtp + 12;
      p[0] = i == 0 ? 0x80 | 29 : 29;
      p[1] = static_cast<std::uint8_t>(i);
      p[2] = kFragmentsPerFrame;
      for (int b = 0; b < 4; ++b) p[4 + b] = static_cast<std::uint8_t>(sequence >> (8 * b));
      ++sequence;
      if (i == 0) {
        p[8] = key ? 0x10 : 0x00;
        for (int b = 0; b < 4; ++b) p[14 + b] = static_cast<std::uint8_t>(length >> (8 * b));
      } else {
        p[8] = key ? 1 : 0;
      }
      // The data bytes are filled with the frame index, wrapping after 255, so every fragment of a
      // frame has the same content.
      std::fill(p + head, p + head + kPiece, static_cast<std::uint8_t>(f));
      out.push_back(std::move(d));
    }
  }
  // 1% lost, 1% swapped with the next one.
  std::mt19937 random(7);
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto roll = random() % 100;
    if (roll == 0) continue;
    // After a swap the next datagram is sent in this slot, and the displaced one, now at i + 1,
    // gets its own roll on the next pass. That roll can drop it or swap it further on.
    if (roll == 1 && i + 1 < out.size()) std::swap(out[i], out[i + 1]);
    sent.push_back(out[i]);
  }
  return sent;
}

struct Link {
  // Both sockets bind loopback port 0, and the addresses are then built from the ports the system
  // actually assigned.
  Link()
      : sender(platform::net::OpenUdp(*platform::net::ParseIPv4("127.0.0.1"), 0)),
        receiver(platform::net::OpenUdp(*platform::net::ParseIPv4("127.0.0.1"), 0)) {
    // The burst, roughly 2.5 MB, is sent in full before anything reads it, so both buffers are
    // asked for 16 MiB to hold it.
    receiver.SetReceiveBuffer(kSocketBuffer);
    sender.SetSendBuffer(kSocketBuffer);
    const auto lo = *platform::net::ParseIPv4("127.0.0.1");
    from = platform::net::MakeAddress(lo, platform::net::LocalPort(sender.fd()));
    to = platform::net::MakeAddress(lo, platform::net::LocalPort(receiver.fd()));
  }
  void Send(const std::vector<Bytes>& burst) const {
    for (const Bytes& d : burst) platform::net::SendTo(sender.fd(), to, d.data(), d.size());
  }
  platform::net::Socket sender;
  platform::net::Socket receiver;
  sockaddr_in from{};
  sockaddr_in to{};
};

class CountingSink : public engine::cloud::CloudFrameSink {
 public:
  // Every frame is accepted; only the count and total size are kept for the counters.
  bool PutFrame(std::span<const std::uint8_t> frame) override {
    ++frames;
    bytes += frame.size();
    return true;
  }
  std::size_t frames = 0;
  std::size_t bytes = 0;
};

void BM_CloudRtpReassembly(benchmark::State& state) {
  const std::vector<Bytes> burst = Burst();
  Link link;
  engine::relay::PrivateRtpParams params;
  params.rtp_socket = link.receiver.fd();
  params.rtcp_socket = link.receiver.fd();
  // The session reads from the receiver socket for both RTP and RTCP; the 1,490 also caps the
  // session's packet size below.
  auto transmitter = engine::relay::CPrivateRtpTransmitter::Create(1490, params);
  platform::rtp::RtpSessionParams session_params;
  session_params.max_packet_size = 1490;
  // An hour-long report interval is far longer than any run.
  session_params.report_interval = std::chrono::hours(1);
  platform::rtp::RtpSession session(session_params, std::move(transmitter));
  session.AddDestination(link.from, link.from);
  std::size_t frames = 0;
  for (auto _ : state) {
    // The sink, assembler and SSRC lock are made fresh for each iteration and the burst is sent
    // while timing is paused. Only receiving and assembling are measured.
    state.PauseTiming();
    CountingSink sink;
    engine::cloud::RtpFrameAssembler assembler(&sink, [](std::uint32_t, std::uint32_t) {},
                                               engine::cloud::RtpFrameAssembler::Timing{});
    engine::cloud::SsrcLock lock;
    link.Send(burst);
    state.ResumeTiming();
    std::size_t taken = 0;
    std::uint32_t now = 0;
    bool more = true;
    // The loop stops once as many datagrams have been taken as were sent, or when the wait reports
    // that no more data came.
    while (taken < burst.size() && more) {
      // A datagram the kernel dropped must not hold the loop forever.
      session.WaitForIncomingData(std::chrono::milliseconds(50), &more);
      session.Poll();
      session.WalkPackets([&](const platform::rtp::RtpPacket& packet) {
        ++taken;
        if (auto f = engine::cloud::ParseCloudRtpPacket(packet.bytes, &lock)) {
          assembler.OnFragment(std::move(*f), now);
        }
        return true;
      });
      // Assembly steps run until none is left, so finished frames reach the sink on the pass that
      // completed them.
      while (assembler.AssembleStep(now)) {
      }
      // The assembler's clock moves forward by 2 on each pass, independent of real time.
      now += 2;
    }
    // Only the last iteration's frame count is reported.
    frames = sink.frames;
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(burst.size()));
}
BENCHMARK(BM_CloudRtpReassembly)->Unit(benchmark::kMillisecond);

void BM_PlainRecvmmsg(benchmark::State& state) {
  const std::vector<Bytes> burst = Burst();
  Link link;
  constexpr int kBatch = 64;
  // Each 2,048-byte buffer holds the largest datagram of 1,244 bytes, and 64 are taken per call.
  std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> messages(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    iov[i] = {buffers[i].data(), buffers[i].size()};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  std::size_t checksum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    link.Send(burst);
    state.ResumeTiming();
    std::size_t taken = 0;
    while (taken < burst.size()) {
      pollfd readable{link.receiver.fd(), POLLIN, 0};
      // A 50 ms poll timeout ends the iteration when datagrams the kernel dropped never arrive.
      if (poll(&readable, 1, 50) <= 0) break;
      const int n = recvmmsg(link.receiver.fd(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) continue;
      // Summing the received sizes keeps the receive loop from being optimised away.
      for (int i = 0; i < n; ++i) checksum += messages[i].msg_len;
      taken += static_cast<std::size_t>(n);
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(burst.size()));
}
BENCHMARK(BM_PlainRecvmmsg)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Network traffic is limited to loopback before any socket opens.
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  return bench::RunWithRatios(
      argc, argv,
      {{"cloud RTP receive and reassembly vs recvmmsg", "BM_CloudRtpReassembly",
        "BM_PlainRecvmmsg"}});
}
