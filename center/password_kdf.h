#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace center {

// The one costly step of hashing a password: PBKDF2-HMAC-SHA256 of `password` with `salt` over
// `iterations` rounds, filling `key`. False when the library fails. A unit of its own, so that a
// fuzz build of the settings parsers can link a cheaper derivation in its place.
bool DerivePasswordKey(std::string_view password, std::span<const std::uint8_t> salt,
                       int iterations, std::span<std::uint8_t> key);

}  // namespace center
