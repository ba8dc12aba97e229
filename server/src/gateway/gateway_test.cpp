#include "server/src/gateway/gateway.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

const GatewayKeys keys{"sb_publishable_0123456789abcdef", "sb_secret_0123456789abcdef0123456789abcdef",
                       "0123456789abcdef0123456789abcdef"};

TEST(Gateway, ApiKeys) {
  const std::string legacyAnon = signJwt({{"role", "anon"}, {"exp", 5000}}, keys.jwtSecret);
  const std::string legacyService = signJwt({{"role", "service_role"}, {"exp", 5000}}, keys.jwtSecret);
  const std::string userToken = signJwt({{"role", "authenticated"}, {"exp", 5000}}, keys.jwtSecret);
  struct Case {
    std::optional<std::string> key;
    KeyCheck check;
    std::string role;
  };
  const Case cases[] = {
      {std::nullopt, KeyCheck::missing, ""},
      {"", KeyCheck::missing, ""},
      {keys.publishableKey, KeyCheck::ok, "anon"},
      {keys.secretKey, KeyCheck::ok, "service_role"},
      {legacyAnon, KeyCheck::ok, "anon"},
      {legacyService, KeyCheck::ok, "service_role"},
      {userToken, KeyCheck::invalid, ""},
      {"sb_publishable_wrong", KeyCheck::invalid, ""},
      {signJwt({{"role", "anon"}, {"exp", 5000}}, "some other secret of 32 bytes...."), KeyCheck::invalid, ""},
  };
  for (const auto& c : cases) {
    const KeyResult result = checkApiKey(c.key, keys, 1000);
    EXPECT_EQ(result.check, c.check) << c.key.value_or("<none>");
    EXPECT_EQ(result.role, c.role) << c.key.value_or("<none>");
  }
}

TEST(Gateway, CallerFromUserToken) {
  const std::string token =
      signJwt({{"role", "authenticated"}, {"exp", 5000}, {"sub", "u-1"}, {"session_id", "s-1"}}, keys.jwtSecret);
  const CallerResult result = resolveCaller("Bearer " + token, {KeyCheck::ok, "anon"}, keys, 1000);
  ASSERT_EQ(result.problem, CallerProblem::none);
  EXPECT_EQ(result.caller.role, "authenticated");
  EXPECT_TRUE(result.caller.userToken);
  EXPECT_EQ(result.caller.userId, "u-1");
  EXPECT_EQ(result.caller.sessionId, "s-1");
  EXPECT_EQ(result.caller.expiresAt, 5000);
}

TEST(Gateway, CallerFromKeyOrRefused) {
  const KeyResult anonKey{KeyCheck::ok, "anon"};
  // No bearer, or the key itself as bearer: the key's role with minimal claims.
  for (const std::optional<std::string>& header :
       {std::optional<std::string>{}, std::optional<std::string>{"Bearer " + keys.publishableKey},
        std::optional<std::string>{"Basic abc"}}) {
    const CallerResult result = resolveCaller(header, anonKey, keys, 1000);
    ASSERT_EQ(result.problem, CallerProblem::none);
    EXPECT_EQ(result.caller.role, "anon");
    EXPECT_EQ(result.caller.claims, nlohmann::json({{"role", "anon"}}));
    EXPECT_FALSE(result.caller.userToken);
  }
  EXPECT_EQ(resolveCaller("Bearer sb_publishable_unknown", anonKey, keys, 1000).problem, CallerProblem::invalidKey);
  // An expired or foreign bearer is an error, never a fall-back to the key's role.
  const auto expired = resolveCaller("Bearer " + signJwt({{"role", "authenticated"}, {"exp", 900}}, keys.jwtSecret),
                                     anonKey, keys, 1000);
  EXPECT_EQ(expired.problem, CallerProblem::badToken);
  EXPECT_EQ(expired.token.problem, JwtProblem::expired);
  // A token naming a role outside the request roles is refused even when signed.
  EXPECT_EQ(
      resolveCaller("bearer " + signJwt({{"role", "postgres"}, {"exp", 5000}}, keys.jwtSecret), anonKey, keys, 1000)
          .problem,
      CallerProblem::badToken);
}

TEST(Gateway, BearerParsing) {
  EXPECT_EQ(bearerToken("Bearer abc"), "abc");
  EXPECT_EQ(bearerToken("bearer   abc "), "abc");
  EXPECT_FALSE(bearerToken("Bearer "));
  EXPECT_FALSE(bearerToken("Token abc"));
  EXPECT_FALSE(bearerToken(std::nullopt));
}

}  // namespace
}  // namespace quelma::server
