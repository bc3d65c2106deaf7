/*
 * Builds WS-Security UsernameToken values with OpenSSL. MakeUsernameToken draws a random nonce,
 * stamps the current UTC time through FormatCreated and derives the digest through PasswordDigest,
 * a Base64 SHA-1 over nonce, time and password. Base64Encode and Base64Decode wrap OpenSSL's block
 * coders, and RandomMessageId builds random UUID message IDs. No state is kept between calls.
 */
#include "engine/onvif/username_token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>

namespace engine::onvif {

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group and then a NUL, hence the extra
  // byte. For example, 5 bytes need 8 characters and 9 bytes of room; the resize then drops the
  // NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Three bytes per 4 characters, plus one spare byte.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 1);
  const int written =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(written);
  // Each trailing '=' removes one byte. For example, 5 bytes encode to 8 characters ending in one
  // '=', decode to 6 bytes, and come back as 5.
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
  bytes.resize(size);
  return bytes;
}

std::string FormatCreated(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // The fixed 20-character form, such as "2010-09-16T07:50:45Z", fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string PasswordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password) {
  // The digest input is the raw nonce bytes, then the Created text, then the password, in that
  // order; the token carries the nonce in Base64, but the hash uses the bytes.
  std::string input(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  input.append(created);
  input.append(password);
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // If hashing fails, the digest comes back as an empty string.
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  // The concatenation holds the password, so it is wiped before the string frees its buffer.
  OPENSSL_cleanse(input.data(), input.size());
  return Base64Encode(std::span<const std::uint8_t>(digest, size));
}

std::optional<UsernameToken> MakeUsernameToken(std::string_view username,
                                               std::string_view password) {
  std::uint8_t nonce[kNonceBytes];
  // Without random bytes no token is made at all.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  UsernameToken token;
  token.username = std::string(username);
  token.nonce_base64 = Base64Encode(nonce);
  token.created = FormatCreated(std::chrono::system_clock::now());
  // The same created string goes into both the token and the digest, so the device hashes exactly
  // what was hashed here.
  token.password_digest = PasswordDigest(nonce, token.created, password);
  return token;
}

std::optional<std::string> RandomMessageId() {
  std::uint8_t b[16];
  if (RAND_bytes(b, sizeof b) != 1) return std::nullopt;
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the random-UUID layout of
  // RFC 4122.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  // "urn:uuid:" plus 36 characters needs 46 bytes including the NUL, well inside 64.
  char text[64];
  std::snprintf(text, sizeof text,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return std::string(text);
}

}  // namespace engine::onvif
