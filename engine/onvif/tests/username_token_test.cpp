/*
 * Checks the UsernameToken helpers. It tests the digest against a known nonce, time and password,
 * and that each token gets a fresh nonce and the current time. It also tests Created formatting in
 * UTC, Base64 round trips and refusals, and the form of random message IDs.
 */
#include <set>

#include <gtest/gtest.h>

#include "engine/onvif/username_token.h"

namespace engine::onvif {
namespace {

TEST(UsernameToken, DigestMatchesThePublishedProfileExample) {
  const auto nonce = Base64Decode("LKqI6G/AikKCQrN0zqZFlg==");
  ASSERT_TRUE(nonce.has_value());
  EXPECT_EQ(nonce->size(), kNonceBytes);
  EXPECT_EQ(PasswordDigest(*nonce, "2010-09-16T07:50:45Z", "userpassword"),
            "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
}

TEST(UsernameToken, EveryTokenHasItsOwnNonceAndTheCurrentTime) {
  std::set<std::string> nonces;
  for (int i = 0; i < 8; ++i) {
    const auto token = MakeUsernameToken("admin", "secret");
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->nonce_base64.size(), 24u);
    nonces.insert(token->nonce_base64);
    const auto nonce = Base64Decode(token->nonce_base64);
    ASSERT_TRUE(nonce.has_value());
    // Recomputing the digest from the token's own nonce and created text must reproduce it
    // exactly.
    EXPECT_EQ(token->password_digest, PasswordDigest(*nonce, token->created, "secret"));
    const std::string now = FormatCreated(std::chrono::system_clock::now());
    EXPECT_EQ(token->created.substr(0, 13), now.substr(0, 13));  // same UTC hour, give or take
  }
  EXPECT_EQ(nonces.size(), 8u);
}

TEST(UsernameToken, CreatedIsUtcInTheProfilesForm) {
  const auto when = std::chrono::system_clock::from_time_t(1284623445);  // 2010-09-16 07:50:45
  EXPECT_EQ(FormatCreated(when), "2010-09-16T07:50:45Z");
}

TEST(UsernameToken, Base64RoundTripsAndRefusesBrokenText) {
  const std::vector<std::uint8_t> bytes{0, 1, 2, 250, 251};
  EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
  // "abc" is refused by the length check, "ab!=" by the decoder because of its '!'.
  EXPECT_FALSE(Base64Decode("abc").has_value());
  EXPECT_FALSE(Base64Decode("ab!=").has_value());
}

TEST(UsernameToken, MessageIdsAreRandomUuids) {
  const auto a = RandomMessageId();
  const auto b = RandomMessageId();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Nine characters of "urn:uuid:" plus the 36-character UUID text.
  EXPECT_EQ(a->size(), 9u + 36u);
  EXPECT_EQ(a->substr(0, 9), "urn:uuid:");
  // Index 14 of the UUID text is the first digit of its third group, the version nibble that
  // RandomMessageId forces to 4.
  EXPECT_EQ((*a)[9 + 14], '4');
}

}  // namespace
}  // namespace engine::onvif
