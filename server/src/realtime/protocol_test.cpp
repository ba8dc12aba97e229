#include "server/src/realtime/protocol.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

using nlohmann::json;

TEST(RealtimeProtocolCodec, Envelopes) {
  const auto parsed =
      parseEnvelope(R"({"topic":"realtime:a","event":"phx_join","payload":{},"ref":"1","join_ref":"1"})");
  ASSERT_TRUE(std::holds_alternative<Envelope>(parsed));
  EXPECT_EQ(std::get<Envelope>(parsed).joinRef, "1");
  const auto nullRef = parseEnvelope(R"({"topic":"t","event":"e","payload":{},"ref":null})");
  ASSERT_TRUE(std::holds_alternative<Envelope>(nullRef));
  EXPECT_FALSE(std::get<Envelope>(nullRef).ref);
  for (const std::string bad :
       {"x", "[]", R"({"topic":"t","event":"e","payload":{}})", R"({"topic":1,"event":"e","payload":{},"ref":"1"})",
        R"({"topic":"t","event":"e","payload":{},"ref":{}})"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseEnvelope(bad))) << bad;
  }
  EXPECT_EQ(
      json::parse(encodeMessage("realtime:a", "phx_reply", okReply(), "7")),
      json::parse(R"({"topic":"realtime:a","event":"phx_reply","payload":{"status":"ok","response":{}},"ref":"7"})"));
  EXPECT_EQ(json::parse(encodeMessage("t", "broadcast", json::object(), std::nullopt))["ref"], nullptr);
}

TEST(RealtimeProtocolCodec, JoinPayload) {
  const JoinConfig config = parseJoinPayload(json::parse(R"({
    "config": {"broadcast": {"ack": "true", "self": false}, "presence": {"enabled": false},
               "postgres_changes": [{"event": "insert", "schema": "public", "table": "t", "filter": "a=eq.1"},
                                    {"event": "UPDATE", "table": "t"},
                                    {"event": "whatever", "schema": "public", "table": "t", "filter": "  "}],
               "private": true},
    "access_token": "a.b.c"})"));
  EXPECT_TRUE(config.broadcastAck);
  EXPECT_FALSE(config.broadcastSelf);
  EXPECT_TRUE(config.isPrivate);
  ASSERT_EQ(config.changes.size(), 3u);
  EXPECT_EQ(config.changes[0].event, "INSERT");
  EXPECT_EQ(config.changes[1].schema, "public");
  EXPECT_EQ(config.changes[2].event, "*");
  EXPECT_FALSE(config.changes[2].filter);
  EXPECT_EQ(config.accessToken, "a.b.c");
  EXPECT_FALSE(parseJoinPayload(json::parse(R"({"access_token":"sb_publishable_x"})")).accessToken);
  // Equal entries have equal ids, different ones differ, all within 27 bits.
  EXPECT_EQ(config.changes[0].id, parseJoinPayload(json::parse(R"({"config":{"postgres_changes":[
      {"event":"INSERT","schema":"public","table":"t","filter":"a=eq.1"}]}})"))
                                      .changes[0]
                                      .id);
  EXPECT_NE(config.changes[0].id, config.changes[1].id);
  EXPECT_LT(config.changes[0].id, 1 << 27);
}

TEST(RealtimeProtocolCodec, Filters) {
  const auto filter = parseChangeFilter("target_device_id=eq.1b2c.with.dots");
  ASSERT_TRUE(std::holds_alternative<ChangeFilter>(filter));
  EXPECT_EQ(std::get<ChangeFilter>(filter).column, "target_device_id");
  EXPECT_EQ(std::get<ChangeFilter>(filter).value, "1b2c.with.dots");
  for (const std::string bad : {"nothing", "=eq.1", "a=gt.1", "a=eq"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseChangeFilter(bad))) << bad;
  }
}

}  // namespace
}  // namespace quelma::server
