/*
 * Builds, parses and checks the marker-prefixed PBKDF2 strings. Hashing draws a random salt and
 * hands it to Derive, which runs DerivePasswordKey and formats the count, the salt and the key as
 * hex. Checking parses the stored string, derives again with its salt and count, and compares the
 * two whole strings with SameHash. Failures come back as an empty string or false, never as an
 * exception or error code.
 */
#include "center/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "center/password_kdf.h"

namespace center {
namespace {

constexpr int kIterations = 100'000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;
constexpr int kMaxIterations = 10'000'000;  // bounds the work a hand-edited file can cause

struct ParsedHash {
  int iterations = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> key;
};

// Writes lower-case hex, two digits per byte, high nibble first; for example, 0x3A becomes "3a".
std::string ToHex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// Empty or odd-length text fails. Each pair of characters is parsed on its own and must be
// consumed whole, so any non-hex character fails; upper and lower case both parse.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2,
                                           bytes[i], 16);
    if (ec != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return bytes;
}

// Expects the marker, then a decimal count, '$', the salt hex, '$' and the key hex. The count
// field must hold only digits within 1..kMaxIterations, and the key must decode to exactly 32
// bytes; the salt may be any non-empty even length. A third '$' lands in the key field and makes
// it fail to decode.
std::optional<ParsedHash> Parse(std::string_view stored) {
  if (!IsPasswordHash(stored)) return std::nullopt;
  std::string_view rest = stored.substr(kPasswordHashMarker.size());
  const std::size_t d1 = rest.find('$');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = rest.find('$', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  ParsedHash parsed;
  const std::string_view count = rest.substr(0, d1);
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(),
                                         parsed.iterations);
  if (ec != std::errc() || end != count.data() + count.size() || parsed.iterations < 1 ||
      parsed.iterations > kMaxIterations) {
    return std::nullopt;
  }
  auto salt = FromHex(rest.substr(d1 + 1, d2 - d1 - 1));
  auto key = FromHex(rest.substr(d2 + 1));
  if (!salt || !key || key->size() != kKeyBytes) return std::nullopt;
  parsed.salt = std::move(*salt);
  parsed.key = std::move(*key);
  return parsed;
}

std::string Derive(std::string_view password, const std::vector<std::uint8_t>& salt,
                   int iterations) {
  // The key starts zeroed and is wiped with OPENSSL_cleanse once it is formatted. A failed
  // derivation returns an empty string, which SameHash never counts as equal.
  std::array<std::uint8_t, kKeyBytes> key{};
  if (!DerivePasswordKey(password, salt, iterations, key)) return {};
  std::string stored(kPasswordHashMarker);
  stored += std::to_string(iterations);
  stored += '$';
  stored += ToHex(salt.data(), salt.size());
  stored += '$';
  stored += ToHex(key.data(), key.size());
  OPENSSL_cleanse(key.data(), key.size());
  return stored;
}

}  // namespace

bool IsPasswordHash(std::string_view stored) { return stored.starts_with(kPasswordHashMarker); }

std::string HashPassword(std::string_view password) {
  std::vector<std::uint8_t> salt(kSaltBytes);
  // RAND_bytes returns 1 only on success; anything else gives an empty string rather than a hash
  // built on an unfilled salt.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  return Derive(password, salt, kIterations);
}

std::string HashPasswordLike(std::string_view password, std::string_view salt_from) {
  const auto parsed = Parse(salt_from);
  if (!parsed) return {};
  return Derive(password, parsed->salt, parsed->iterations);
}

bool VerifyPassword(std::string_view stored, std::string_view password) {
  const auto parsed = Parse(stored);
  if (!parsed) return false;
  // Comparing whole strings works because Derive reproduces the exact text of any hash it wrote
  // itself. A stored value in upper-case hex, or with a leading zero in its count, therefore
  // matches no password.
  return SameHash(Derive(password, parsed->salt, parsed->iterations), stored);
}

bool SameHash(std::string_view a, std::string_view b) {
  // Unequal lengths are rejected before any byte compare. An empty pair is rejected so that two
  // failed derivations can never count as a match.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace center
