#include <gtest/gtest.h>

#include "app/backend/supabase/wire/answer_body.h"
#include "app/backend/supabase/wire/auth_session.h"
#include "app/backend/supabase/wire/realtime_frame.h"

namespace quelma::supabase {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RealtimeFrameTest, ReadsFramesAndRefusesHostileOnes) {
  struct Case {
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {R"({"topic":"t","event":"broadcast","payload":{"a":1},"ref":"3"})", true},
      {R"({"topic":"t","event":"broadcast"})", true},
      {R"({"topic":"t","event":1,"payload":{}})", false},
      {R"({"topic":["t"],"event":"x"})", false},
      {R"(["topic","event"])", false},
      {R"({"topic":"t","event":"x","payload":)" + nested(100) + "}", false},
      {R"({"topic":"t","event":"x","payload":")" + std::string(realtimeFrameLimitBytes, 'a') + "\"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readRealtimeFrame(c.text).has_value(), c.read) << c.text.substr(0, 80);

  // A payload or ref of the wrong type reads as absent.
  const auto frame = readRealtimeFrame(R"({"topic":"t","event":"e","payload":[1],"ref":7})");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, nlohmann::json::object());
  EXPECT_FALSE(frame->ref);
}

TEST(RealtimeFrameTest, JoinRepliesAndRowChangesReadWrongTypesAsAbsent) {
  const auto reply = readJoinReply(nlohmann::json::parse(
      R"({"status":"ok","response":{"reason":5,"postgres_changes":[{"event":1,"schema":"public","id":"7"},3,
          {"event":"*","id":18446744073709551615}]}})"));
  EXPECT_EQ(reply.status, "ok");
  EXPECT_EQ(reply.reason, "");
  ASSERT_EQ(reply.postgresChanges.size(), 3u);
  EXPECT_FALSE(reply.postgresChanges[0].event);
  EXPECT_EQ(reply.postgresChanges[0].schema, "public");
  EXPECT_FALSE(reply.postgresChanges[0].id);
  EXPECT_FALSE(reply.postgresChanges[2].id) << "an id past the signed range is no id";

  const auto change = readRowChange(nlohmann::json::parse(R"({"ids":[1,"2",-3],"data":{"type":7,"table":"t"}})"));
  EXPECT_EQ(change.ids, (std::vector<std::int64_t>{1, -3}));
  EXPECT_FALSE(change.type);
  EXPECT_EQ(change.table, "t");
  EXPECT_FALSE(readRowChange(nlohmann::json::parse(R"({"ids":{},"data":[]})")).ids);
}

TEST(AnswerBodyTest, ErrorBodiesTakeOnlyTexts) {
  EXPECT_EQ(readPostgrestErrorBody(parseAnswerBody(R"({"code":5,"message":"m","hint":["x"]})")),
            (PostgrestErrorBody{"", "m", std::nullopt, std::nullopt}));
  EXPECT_FALSE(readPostgrestErrorBody(parseAnswerBody("[" + nested(100) + "]")));
  EXPECT_EQ(readAuthErrorBody(parseAnswerBody(R"({"code":1,"error_code":"otp_expired","msg":{},"error":"e"})")),
            (AuthErrorBody{"otp_expired", "e"}));
  EXPECT_TRUE(parseAnswerBody(nested(65)).is_discarded());
}

TEST(AuthSessionTest, ExpiriesOutOfRangeCountAsAbsent) {
  // {"exp":1.5e300} and {"exp":18446744073709551615} as token claims.
  EXPECT_FALSE(jwtExpiry("a.eyJleHAiOjEuNWUzMDB9.b"));
  EXPECT_FALSE(jwtExpiry("a.eyJleHAiOjE4NDQ2NzQ0MDczNzA5NTUxNjE1fQ.b"));
  EXPECT_EQ(jwtExpiry("a.eyJleHAiOjE3MDAwMDM2MDB9.b"), 1700003600);
  EXPECT_FALSE(jwtExpiry("a.!!!.b"));

  const auto session = AuthSession::fromTokenAnswer(
      nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","expires_in":1e300,"expires_at":1e300})"),
      1700000000);
  EXPECT_FALSE(session) << "no usable expiry at all";
  const auto fine = AuthSession::fromTokenAnswer(
      nlohmann::json::parse(R"({"access_token":"a","refresh_token":"r","expires_in":3600.9})"), 1700000000);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->expiresAt, 1700003600);
}

}  // namespace
}  // namespace quelma::supabase
