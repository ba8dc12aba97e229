// Sessions: active, ended, mode lowered, and the guard each side polls.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class SessionsTest : public BackendTest {
protected:
  Answer guard(const Device& device, const Json& session) {
    return call(device, "session_guard", {{"p_session_id", text(session, "id")}});
  }
  Answer sessionCall(const Device& device, const std::string& function, const Json& session,
                     std::vector<Arg> extra = {}) {
    std::vector<Arg> args{{"p_session_id", text(session, "id")}};
    for (auto& arg : extra) args.push_back(std::move(arg));
    return call(device, function, args);
  }
};

TEST_F(SessionsTest, ConnectingThenActiveThenEndedWithTheFirstReason) {
  Device host = newDevice();
  Device viewer = newViewer();
  Json session = startSession(viewer, host);

  EXPECT_EQ(ok(guard(viewer, session)),
            (Json{{"id", session.at("id")}, {"status", "connecting"}, {"end_reason", nullptr}, {"mode", "control"}}));

  ok(sessionCall(host, "mark_session_active", session));
  ok(sessionCall(viewer, "mark_session_active", session));  // both sides mark it; the second changes nothing
  EXPECT_EQ(ok(guard(host, session)).value("status", ""), "active");
  EXPECT_EQ(admin().scalar("select (connected_at is not null)::text from public.sessions where id = $1",
                           {text(session, "id")}),
            "true");

  ok(sessionCall(viewer, "end_session", session, {{"p_reason", "user"}}));
  ok(sessionCall(host, "end_session", session, {{"p_reason", "host_revoked"}}));
  Json ended = ok(guard(host, session));
  EXPECT_EQ(ended.value("status", ""), "ended");
  EXPECT_EQ(ended.value("end_reason", ""), "user");

  EXPECT_EQ(sessionCall(host, "mark_session_active", session).refusal, "not_available");
}

TEST_F(SessionsTest, EndReasonsAreWordsOfTheVocabularyShape) {
  Device host = newDevice();
  Json session = startSession(newViewer(), host);
  for (const Param& reason : std::vector<Param>{std::nullopt, "", "User", "with space", std::string(41, 'a')}) {
    EXPECT_EQ(sessionCall(host, "end_session", session, {{"p_reason", reason}}).refusal, "invalid_input")
        << reason.value_or("<null>");
  }
  ok(sessionCall(host, "end_session", session, {{"p_reason", "some_future_reason"}}));
  EXPECT_EQ(ok(guard(host, session)).value("end_reason", ""), "some_future_reason");
}

TEST_F(SessionsTest, OnlyTheHostLowersTheModeAndNeverRaisesIt) {
  Device host = newDevice();
  Device viewer = newViewer();
  Json session = startSession(viewer, host);

  EXPECT_EQ(sessionCall(viewer, "set_session_mode", session, {{"p_mode", "view"}}).refusal, "forbidden");
  EXPECT_EQ(sessionCall(host, "set_session_mode", session, {{"p_mode", "viewing"}}).refusal, "invalid_input");
  ok(sessionCall(host, "set_session_mode", session, {{"p_mode", "control"}}));  // unchanged
  ok(sessionCall(host, "set_session_mode", session, {{"p_mode", "view"}}));
  EXPECT_EQ(ok(guard(viewer, session)).value("mode", ""), "view");
  EXPECT_EQ(sessionCall(host, "set_session_mode", session, {{"p_mode", "control"}}).refusal, "forbidden");
  EXPECT_EQ(ok(guard(viewer, session)).value("mode", ""), "view");
}

}  // namespace
}  // namespace quelma::server
