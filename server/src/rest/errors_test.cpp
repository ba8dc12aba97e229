#include "server/src/rest/errors.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(RestErrors, StatusBySqlstate) {
  struct Case {
    std::string sqlstate;
    std::string role;
    unsigned status;
  };
  const Case cases[] = {
      {"P0001", "authenticated", 400}, {"P0002", "authenticated", 500}, {"PT409", "anon", 409}, {"PT4x9", "anon", 500},
      {"42501", "anon", 401},          {"42501", "authenticated", 403}, {"42883", "anon", 404}, {"42P01", "anon", 404},
      {"42P17", "anon", 500},          {"23503", "anon", 409},          {"23505", "anon", 409}, {"25006", "anon", 405},
      {"08006", "anon", 503},          {"53300", "anon", 503},          {"53400", "anon", 500}, {"57P01", "anon", 503},
      {"57014", "anon", 500},          {"28000", "anon", 403},          {"40001", "anon", 500}, {"XX000", "anon", 500},
      {"21000", "anon", 500},          {"22P02", "anon", 400},          {"23502", "anon", 400}, {"42703", "anon", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(restStatusFor(c.sqlstate, c.role), c.status) << c.sqlstate;
}

TEST(RestErrors, BodyAndLostConnections) {
  const HttpResponse refused = restErrorFrom(PgError("P0001", "not_available", "", "try later"), "authenticated");
  EXPECT_EQ(refused.result_int(), 400u);
  EXPECT_EQ(nlohmann::json::parse(refused.body()),
            nlohmann::json::parse(R"({"code":"P0001","message":"not_available","details":null,"hint":"try later"})"));
  const HttpResponse lost = restErrorFrom(PgError("08006", "gone", "", "", true), "anon");
  EXPECT_EQ(lost.result_int(), 503u);
  EXPECT_EQ(nlohmann::json::parse(lost.body())["code"], "PGRST001");
}

}  // namespace
}  // namespace quelma::server
