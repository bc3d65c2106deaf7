/*
 * Builds and reads the 32-byte relay heads: the encrypted bind request, the data head put in front
 * of session packets, and the bind reply that supplies the binding values.
 */
#include "p2p/turn_head.h"

#include <cstring>

#include "p2p/byte_order.h"

namespace crnat {

myAes::Block IdBlock(const char* device_id, std::uint32_t nonce) {
  myAes::Block block{};
  if (device_id != nullptr) std::memcpy(block.data(), device_id, strnlen(device_id, block.size()));
  // Only the first four bytes change; with nonce 0 the block is the padded ID as it stands.
  PutLe32(block.data(), GetLe32(block.data()) ^ nonce);
  return block;
}

std::optional<TurnHead> BindRequest(const myAes& cipher, const char* device_id,
                                    std::uint32_t nonce) {
  TurnHead head{};
  PutLe32(head.data(), kTurnMagic);
  PutLe32(head.data() + 4, kTurnBindRequest);
  PutLe32(head.data() + 8, nonce);
  myAes::Block encrypted{};
  if (!cipher.Cipher(IdBlock(device_id, nonce), &encrypted)) return std::nullopt;
  // Bytes 12 to 27 hold the encrypted block; the rest of the head stays zero.
  std::memcpy(head.data() + 12, encrypted.data(), encrypted.size());
  return head;
}

void WriteDataHead(std::uint8_t* p, std::uint32_t nonce, const BindingValues& values) {
  std::memset(p, 0, kTurnHeadSize);
  PutLe32(p, kTurnMagic);
  PutLe32(p + 4, kTurnData);
  PutLe32(p + 8, nonce);
  PutLe32(p + 12, values.value1);
  PutLe32(p + 16, values.value2);
}

bool IsTurnDatagram(const std::uint8_t* p, std::size_t len) {
  return len >= 4 && GetLe32(p) == kTurnMagic;
}

std::optional<BindingValues> ParseBindReply(const std::uint8_t* p, std::size_t len) {
  // Twenty bytes cover the two binding words at 12 and 16; the nonce word at 8 is not checked.
  if (len < 20 || GetLe32(p) != kTurnMagic || GetLe32(p + 4) != kTurnBindReply) {
    return std::nullopt;
  }
  return BindingValues{GetLe32(p + 12), GetLe32(p + 16)};
}

}  // namespace crnat
