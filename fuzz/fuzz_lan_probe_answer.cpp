// Answers to the LAN search's probe, as any host on the LAN may send them: an accepted one holds
// a known type and a name no longer than its field or what was received.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "center/lansearch/lan_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first four bytes are the receiving address, the rest the datagram.
  if (size < 4) return 0;
  in_addr receiving{};
  std::memcpy(&receiving.s_addr, data, 4);
  const std::span<const std::uint8_t> datagram(data + 4, size - 4);
  const auto answer = center::lansearch::ParseLanProbeAnswer(datagram, receiving);
  if (!answer) return 0;
  if (datagram.size() < 6 || datagram[0] != 'd') __builtin_trap();
  // GBK to UTF-8 at most triples a byte (the single byte 0x80 is the euro sign).
  if (answer->name.size() > 3 * center::lansearch::kAnswerNameSize) __builtin_trap();
  center::lansearch::DeviceTypeOf(answer->type_code);
  return 0;
}
