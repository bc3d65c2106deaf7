#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "p2p/relay_cipher.h"

namespace crnat {

// The 32-byte head of every datagram between the relay way and the relay: little-endian words
// {magic, type, session nonce, ...}. The relay strips it before forwarding to the device.
inline constexpr std::uint32_t kTurnMagic = 0x5455524Eu;
inline constexpr std::uint32_t kTurnBindRequest = 0x3001u;
inline constexpr std::uint32_t kTurnBindReply = 0x4001u;
inline constexpr std::uint32_t kTurnData = 0x3002u;
inline constexpr std::size_t kTurnHeadSize = 32;

using TurnHead = std::array<std::uint8_t, kTurnHeadSize>;
static_assert(sizeof(TurnHead) == 32);

struct BindingValues {
  std::uint32_t value1;
  std::uint32_t value2;
};

// The device ID in 16 zero bytes (at most 16 characters, no terminator when full), its first
// little-endian word XORed with the nonce: the block that is encrypted.
myAes::Block IdBlock(const char* device_id, std::uint32_t nonce);
// Nothing when the cipher fails.
std::optional<TurnHead> BindRequest(const myAes& cipher, const char* device_id,
                                    std::uint32_t nonce);
// Writes the data head into the 32 bytes at p.
void WriteDataHead(std::uint8_t* p, std::uint32_t nonce, const BindingValues& values);

bool IsTurnDatagram(const std::uint8_t* p, std::size_t len);
// The binding values of a bind reply; nothing for any other datagram.
std::optional<BindingValues> ParseBindReply(const std::uint8_t* p, std::size_t len);

}  // namespace crnat
