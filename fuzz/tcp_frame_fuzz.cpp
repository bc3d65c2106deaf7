// The device TCP connection as the client reads it: the probe's answer gathered over several
// receives, then frames reassembled across receives by one reader, with their inner bodies;
// and the relay's bind reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_pieces.h"
#include "p2p/device_probe.h"
#include "p2p/tcp_frame.h"
#include "p2p/turn_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto receives = fuzz::Pieces(data, size);
  std::string answer;
  for (const auto& r : receives) {
    if (answer.size() + r.size() > crnat::kProbeBufferSize) break;
    answer.append(r.begin(), r.end());
    if (crnat::ReadProbeAnswer(answer).kind != crnat::ProbeVerdict::kIncomplete) break;
  }
  crnat::FrameReader reader;
  for (const auto& r : receives) {
    crnat::ParseBindReply(r.data(), r.size());
    const bool ok = reader.Feed(r.data(), r.size(), [](const crnat::Frame& f) {
      crnat::ParseCommandMessage(f);
      crnat::ParseCommandData(f);
    });
    if (!ok) break;  // a bad length ends the connection
  }
  return 0;
}
