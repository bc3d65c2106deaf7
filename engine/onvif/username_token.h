#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::onvif {

inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::string_view kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
inline constexpr std::string_view kBase64BinaryType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary";

// The WS-Security UsernameToken of one request: a fresh random nonce and the current UTC time,
// so a recorded request cannot be replayed.
struct UsernameToken {
  std::string username;
  std::string nonce_base64;
  std::string created;          // YYYY-MM-DDThh:mm:ssZ
  std::string password_digest;  // Base64(SHA-1(nonce bytes + created + password))
};

std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);
std::string FormatCreated(std::chrono::system_clock::time_point when);
std::string PasswordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password);
// Empty optional when the random source fails (no token is better than a predictable one).
std::optional<UsernameToken> MakeUsernameToken(std::string_view username,
                                               std::string_view password);
// A random (version 4) UUID as "urn:uuid:..." text, for WS-Addressing MessageIDs.
std::optional<std::string> RandomMessageId();

}  // namespace engine::onvif
