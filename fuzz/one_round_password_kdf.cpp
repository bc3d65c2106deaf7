// The settings fuzzer's password key derivation: the program's derivation with one round,
// whatever the count asked for. The parsers around it run as in the program, while an input no
// longer spends a fifth of a second (or, with a count from the file, far longer) in each hash.
#include <openssl/evp.h>

#include "center/password_kdf.h"

namespace center {

bool DerivePasswordKey(std::string_view password, std::span<const std::uint8_t> salt, int,
                       std::span<std::uint8_t> key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), 1, EVP_sha256(),
                           static_cast<int>(key.size()), key.data()) == 1;
}

}  // namespace center
