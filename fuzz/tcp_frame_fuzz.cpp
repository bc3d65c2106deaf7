// Device TCP frames and their inner bodies, and the answer to the stream probe.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "p2p/device_probe.h"
#include "p2p/tcp_frame.h"
#include "p2p/turn_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crnat::FrameReader reader;
  reader.Feed(data, size, [](const crnat::Frame& f) {
    crnat::ParseCommandMessage(f);
    crnat::ParseCommandData(f);
  });
  crnat::ReadProbeAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  crnat::ParseBindReply(data, size);
  return 0;
}
