#include "server/src/auth/credentials.h"

#include "server/src/base/crypto.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(Credentials, Emails) {
  EXPECT_EQ(normaliseEmail("  Ada@Example.COM "), "ada@example.com");
  for (const std::string bad :
       {"", "ada", "ada@", "@example.com", "ada@example", "a b@example.com", "ada@@example.com"}) {
    EXPECT_FALSE(normaliseEmail(bad)) << bad;
  }
}

TEST(Credentials, PasswordRules) {
  EXPECT_FALSE(checkPassword("secret", 6));
  EXPECT_FALSE(checkPassword("äöüäöü", 6));  // characters, not bytes
  const auto shortOne = checkPassword("abc", 6);
  ASSERT_TRUE(shortOne);
  EXPECT_FALSE(shortOne->tooLong);
  EXPECT_EQ(shortOne->reasons, std::vector<std::string>{"length"});
  EXPECT_EQ(shortOne->message, "Password should be at least 6 characters.");
  const auto longOne = checkPassword(std::string(73, 'x'), 6);
  ASSERT_TRUE(longOne);
  EXPECT_TRUE(longOne->tooLong);
  EXPECT_FALSE(checkPassword(std::string(72, 'x'), 6));
}

TEST(Credentials, RefreshTokensCarryTheirSessionAndNumber) {
  const std::string key = "refresh key";
  const std::string session = "6f1b2d5e-8a8f-4b5e-9d52-3f0c8f4f9b11";
  const std::string token = encodeRefreshToken(session, 41, key);
  const auto parts = decodeRefreshToken(token, key);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->sessionId, session);
  EXPECT_EQ(parts->counter, 41);
  EXPECT_NE(encodeRefreshToken(session, 42, key), token);
  EXPECT_FALSE(decodeRefreshToken(token, "another key"));
  std::string tampered = token;
  tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(decodeRefreshToken(tampered, key));
  EXPECT_FALSE(decodeRefreshToken("short", key));
}

TEST(Credentials, Pkce) {
  const std::string verifier = std::string(43, 'v');
  const std::string challenge = base64UrlEncode(sha256(verifier));
  EXPECT_TRUE(verifierMatches(verifier, challenge, "s256"));
  EXPECT_FALSE(verifierMatches(std::string(43, 'w'), challenge, "s256"));
  EXPECT_TRUE(verifierMatches(verifier, verifier, "plain"));
  EXPECT_FALSE(verifierMatches("short", "short", "plain"));
  EXPECT_EQ(normaliseChallengeMethod("S256"), "s256");
  EXPECT_FALSE(normaliseChallengeMethod("sha1"));
  EXPECT_TRUE(validCodeChallenge(challenge));
  EXPECT_FALSE(validCodeChallenge(std::string(42, 'a')));
  EXPECT_FALSE(validCodeChallenge(std::string(43, '+')));
}

TEST(Credentials, CodesAreBoundToUserAndPurpose) {
  const std::string key = "code key";
  const std::string hash = codeHash(key, "u1", "signup", "123456");
  EXPECT_EQ(hash, codeHash(key, "u1", "signup", "123456"));
  EXPECT_NE(hash, codeHash(key, "u2", "signup", "123456"));
  EXPECT_NE(hash, codeHash(key, "u1", "recovery", "123456"));
  EXPECT_EQ(hash.find("123456"), std::string::npos);
  EXPECT_NE(linkToken(key, "u1", "signup", "123456"), hash);
}

}  // namespace
}  // namespace quelma::server
