#include "server/src/auth/auth_errors.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(AuthErrors, ShapeFollowsTheRequestedVersion) {
  const AuthError error(422, "weak_password", "Password should be at least 6 characters.",
                        {{"weak_password", {{"reasons", {"length"}}}}});
  const HttpResponse current = authErrorResponse(error, "2024-01-01");
  EXPECT_EQ(nlohmann::json::parse(current.body()),
            nlohmann::json::parse(R"({"code":"weak_password","message":"Password should be at least 6 characters.",
                                      "weak_password":{"reasons":["length"]}})"));
  EXPECT_EQ(current["X-Supabase-Api-Version"], "2024-01-01");
  EXPECT_EQ(current["x-sb-error-code"], "weak_password");
  EXPECT_EQ(current.result_int(), 422u);

  const HttpResponse legacy = authErrorResponse(error, std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(legacy.body()),
            nlohmann::json::parse(
                R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters.",
                                      "weak_password":{"reasons":["length"]}})"));
  EXPECT_EQ(legacy.count("X-Supabase-Api-Version"), 0u);

  const HttpResponse oauth =
      authErrorResponse(AuthError(400, "invalid_request", "refresh_token required", {}, true), "2024-01-01");
  EXPECT_EQ(nlohmann::json::parse(oauth.body()),
            nlohmann::json::parse(R"({"error":"invalid_request","error_description":"refresh_token required"})"));
}

TEST(AuthErrors, VersionDates) {
  struct Case {
    std::optional<std::string> header;
    bool current;
  };
  const Case cases[] = {{std::nullopt, false}, {"2024-01-01", true}, {"2025-06-30", true},
                        {"2023-12-31", false}, {"yesterday", false}, {" 2024-01-01 ", true}};
  for (const auto& c : cases) EXPECT_EQ(wantsCurrentErrorShape(c.header), c.current) << c.header.value_or("none");
}

TEST(AuthErrors, RateLimitMessage) {
  EXPECT_EQ(emailRateLimited(37).message, "For security purposes, you can only request this after 37 seconds.");
  EXPECT_EQ(emailRateLimited(37).status, 429u);
}

}  // namespace
}  // namespace quelma::server
