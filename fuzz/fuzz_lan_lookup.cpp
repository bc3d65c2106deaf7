// Answers to Center's LAN lookup of a cloud ID, as any host on the LAN may send them, several to
// one request: only one that repeats the request's type, tag and ID may count.
#include <cstddef>
#include <cstdint>
#include <span>

#include "center/lan_lookup.h"
#include "engine/protocol/byte_order.h"
#include "fuzz/fuzz_pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kTag = 0x5EED1234u;
  static const center::LanLookupMessage request =
      center::EncodeLanLookup(center::kLanLookupRequest, kTag, "AB12CD34");
  for (const auto& datagram : fuzz::Pieces(data, size)) {
    if (!center::IsLanLookupAnswer(datagram, kTag, request)) continue;
    if (datagram.size() < center::kLanLookupSize ||
        engine::protocol::LoadU32(datagram.data()) != center::kLanLookupAnswer ||
        engine::protocol::LoadU32(datagram.data() + 4) != kTag) {
      __builtin_trap();
    }
  }
  return 0;
}
