/*
 * Wraps OpenSSL's PKCS5_PBKDF2_HMAC with SHA-256, narrowing the sizes of the view and spans to the
 * int it takes, and maps its return of 1 to true.
 */
#include "center/password_kdf.h"

#include <openssl/evp.h>

namespace center {

bool DerivePasswordKey(std::string_view password, std::span<const std::uint8_t> salt,
                       int iterations, std::span<std::uint8_t> key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(key.size()), key.data()) == 1;
}

}  // namespace center
