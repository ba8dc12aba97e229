#include "server/src/base/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace quelma::server {
namespace {

TEST(Crypto, Base64KnownVectors) {
  struct Case {
    std::string in, standard, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.in), c.standard);
    EXPECT_EQ(base64UrlEncode(c.in), c.url);
    EXPECT_EQ(base64UrlDecode(c.url), c.in);
  }
  EXPECT_EQ(base64UrlDecode("Zg=="), "f");
  EXPECT_FALSE(base64UrlDecode("Z"));
  EXPECT_FALSE(base64UrlDecode("Zm+v"));
}

TEST(Crypto, HmacVectors) {
  // RFC 4231 test case 2 and RFC 2202 test case 2.
  EXPECT_EQ(hexEncode(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hexEncode(hmacSha1("Jefe", "what do ya want for nothing?")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, RandomValuesHaveTheirShape) {
  const std::string digits = randomDigits(6);
  ASSERT_EQ(digits.size(), 6u);
  for (char c : digits) EXPECT_TRUE(c >= '0' && c <= '9');
  const std::string uuid = randomUuid();
  ASSERT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid[14], '4');
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(randomUuid());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Crypto, ConstantTimeEquals) {
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(constantTimeEquals("abc", "abd"));
  EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace quelma::server
