#pragma once

#include <string>
#include <string_view>

namespace center {

// The application password is kept only as a salted PBKDF2-HMAC-SHA256 hash in the form
// "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>". A value without that marker prefix is a
// clear password left by an older copy of the program.
inline constexpr std::string_view kPasswordHashMarker = "pbkdf2-sha256$";

bool IsPasswordHash(std::string_view stored);

// A hash of `password` with a fresh random salt; empty only when no random bytes could be had.
std::string HashPassword(std::string_view password);
// A hash of `password` with the salt and iteration count of `salt_from` (itself a hash), so that
// two secrets hashed this way compare equal exactly when the passwords are equal. Empty when
// `salt_from` is not a well-formed hash.
std::string HashPasswordLike(std::string_view password, std::string_view salt_from);

// True when `password` is the one `stored` was made from. A malformed hash matches nothing.
bool VerifyPassword(std::string_view stored, std::string_view password);

// Equality of two hashes in time that does not depend on where they differ.
bool SameHash(std::string_view a, std::string_view b);

}  // namespace center
