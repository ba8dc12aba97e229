#include "server/src/gateway/jwt.h"

#include "server/src/base/crypto.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

const std::string secret = "0123456789abcdef0123456789abcdef";

TEST(Jwt, SignedTokenVerifies) {
  const nlohmann::json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}};
  const std::string token = signJwt(claims, secret);
  const JwtCheck check = verifyJwt(token, secret, 1000);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check.claims, claims);
}

TEST(Jwt, Problems) {
  const std::string good = signJwt({{"role", "anon"}, {"exp", 2000}}, secret);
  const std::string noneHeader = base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
  const std::string payload = base64UrlEncode(R"({"role":"service_role","exp":9999999999})");
  struct Case {
    std::string token;
    JwtProblem problem;
  };
  const Case cases[] = {
      {"", JwtProblem::malformed},
      {"a.b", JwtProblem::malformed},
      {"a.b.c.d", JwtProblem::malformed},
      {"!!.??.**", JwtProblem::malformed},
      {noneHeader + "." + payload + ".", JwtProblem::malformed},
      {good.substr(0, good.size() - 2) + (good.back() == 'A' ? "BB" : "AA"), JwtProblem::badSignature},
      {signJwt({{"role", "anon"}, {"exp", 2000}}, "another secret of enough length!!"), JwtProblem::badSignature},
      {signJwt({{"exp", 2000}}, secret), JwtProblem::missingClaims},
      {signJwt({{"role", "anon"}}, secret), JwtProblem::missingClaims},
      {signJwt({{"role", "anon"}, {"exp", "2000"}}, secret), JwtProblem::missingClaims},
      {signJwt({{"role", "anon"}, {"exp", 1000}}, secret), JwtProblem::expired},
      {signJwt({{"role", "anon"}, {"exp", -1e300}}, secret), JwtProblem::expired},
      {std::string(20000, 'a') + ".b.c", JwtProblem::malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyJwt(c.token, secret, 1000).problem, c.problem) << c.token;
  }
  const JwtCheck expired = verifyJwt(signJwt({{"role", "anon"}, {"exp", 900}}, secret), secret, 1000);
  EXPECT_EQ(expired.expiredFor, 100);
  // An "exp" past what whole seconds can hold is clamped, not converted out of range.
  EXPECT_GT(verifyJwt(signJwt({{"role", "anon"}, {"exp", 1e300}}, secret), secret, 1000).expiresAt, 1000000000000LL);
}

}  // namespace
}  // namespace quelma::server
