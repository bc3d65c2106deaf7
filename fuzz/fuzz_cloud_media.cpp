// Feeds the cloud stream's readers with arbitrary packets: the RTP and RTCP readers, the
// fragment reader and the reassembly behind it. Nothing may read or write past what it holds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/cloud/frame_assembler.h"
#include "platform/rtp/packet.h"
#include "platform/rtp/rtcp.h"

namespace {

struct CountingSink : engine::cloud::CloudFrameSink {
  bool PutFrame(std::span<const std::uint8_t> frame) override {
    if (frame.size() < engine::cloud::kCloudFrameHeaderSize) __builtin_trap();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> copy(data, data + size);
  (void)platform::rtp::ParseRtpPacket(copy);
  (void)platform::rtp::ParseRtcpCompound(copy);

  // The input as packets: a length byte, then that many bytes.
  CountingSink sink;
  engine::cloud::RtpFrameAssembler rtp(&sink, [](std::uint32_t, std::uint32_t) {}, {4, 3600});
  engine::cloud::UdtFrameAssembler udt(&sink, 4);
  engine::cloud::SsrcLock lock;
  std::uint32_t now = 0;
  std::size_t at = 0;
  while (at < copy.size()) {
    const std::size_t n = std::min<std::size_t>(copy[at], copy.size() - at - 1);
    const std::vector<std::uint8_t> packet(copy.begin() + at + 1, copy.begin() + at + 1 + n);
    at += 1 + n;
    if (auto f = engine::cloud::ParseCloudRtpPacket(packet, &lock)) {
      rtp.OnFragment(*f, now += 50);
      rtp.AssembleStep(now);
    }
    if (auto f = engine::cloud::ParseCloudFragment(packet)) {
      udt.OnFragment(std::move(*f));
      udt.AssembleStep();
    }
  }
  return 0;
}
