#include "app/backend/sessions/session_repository.h"

#include "app/backend/backend_failure.h"
#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::testing::probe;

nlohmann::json sessionRow(const std::string& id) {
  return {{"id", id},
          {"request_id", "req-1"},
          {"host_user_id", "user-b"},
          {"host_device_id", "dev-b"},
          {"controller_user_id", "user-a"},
          {"controller_device_id", "dev-a"},
          {"status", "connecting"},
          {"mode", "control"},
          {"created_at", "2026-03-01T12:00:10+00:00"},
          {"connected_at", nullptr},
          {"ended_at", nullptr},
          {"end_reason", nullptr},
          {"controller_account_id", nullptr},
          {"resumed_from", nullptr}};
}

TEST(SessionTest, ModeAndStatusRules) {
  const auto read = [](std::function<void(nlohmann::json&)> change) {
    auto row = sessionRow("s1");
    change(row);
    return Session::fromJson(row);
  };
  EXPECT_EQ(read([](auto& r) { r.erase("mode"); }).mode, SessionMode::control);
  EXPECT_EQ(read([](auto& r) { r["mode"] = "view"; }).mode, SessionMode::view);
  EXPECT_EQ(read([](auto& r) { r["mode"] = nullptr; }).mode, SessionMode::view);
  const auto ended = read([](auto& r) {
    r["status"] = "ended";
    r["ended_at"] = "2026-03-01T12:05:00Z";
    r["end_reason"] = "viewer_left";
    r["connected_at"] = "2026-03-01T12:00:20Z";
  });
  EXPECT_EQ(ended.status, SessionStatus::ended);
  EXPECT_EQ(ended.endReason, "viewer_left");
  EXPECT_TRUE(ended.connectedAt);
  EXPECT_THROW(read([](auto& r) { r["status"] = "paused"; }), RowFormatError);
  EXPECT_THROW(read([](auto& r) { r["resumed_from"] = 5; }), RowFormatError);
  EXPECT_THROW(read([](auto& r) { r.erase("host_device_id"); }), RowFormatError);
}

class SessionRepositoryTest : public supabase::testing::ClientFixture {
protected:
  void SetUp() override {
    client = signedInClient();
    repository = std::make_unique<SupabaseSessionRepository>(client);
  }
  std::shared_ptr<supabase::SupabaseClient> client;
  std::unique_ptr<SupabaseSessionRepository> repository;
};

TEST_F(SessionRepositoryTest, ReadsBySessionOrRequest) {
  transport->respond("GET", "/rest/v1/sessions", 200, nlohmann::json::array({sessionRow("s1")}));
  auto byId = probe(repository->sessionById("s1"));
  clock.runDue();
  EXPECT_EQ(byId.value()->id, "s1");
  EXPECT_NE(transport->requestsTo("/rest/v1/sessions")[0].url.find("?select=*&id=eq.s1"), std::string::npos);

  // A declined request has no session: nothing, not a failure.
  transport->respond("GET", "/rest/v1/sessions", 200, nlohmann::json::array());
  auto forRequest = probe(repository->sessionForRequest("req-9"));
  clock.runDue();
  EXPECT_EQ(forRequest.value(), std::nullopt);
  EXPECT_NE(transport->requestsTo("/rest/v1/sessions")[1].url.find("request_id=eq.req-9"), std::string::npos);

  auto bad = sessionRow("s1");
  bad["status"] = "paused";
  transport->respond("GET", "/rest/v1/sessions", 200, nlohmann::json::array({bad}));
  auto unreadable = probe(repository->sessionById("s1"));
  clock.runDue();
  ASSERT_TRUE(unreadable.errorAs<BackendException>());
  EXPECT_EQ(unreadable.errorAs<BackendException>()->failure(), BackendFailure::unknown);
}

TEST_F(SessionRepositoryTest, ProceduresCarryTheirParameters) {
  for (const char* name : {"mark_session_active", "end_session", "set_session_mode"}) {
    transport->respond("POST", std::string("/rest/v1/rpc/") + name, 204, nullptr);
  }
  probe(repository->markActive("s1"));
  probe(repository->endSession("s1", "connect_timeout"));
  probe(repository->setSessionMode("s1", SessionMode::view));
  clock.runDue();
  const auto body = [&](const char* name) {
    return nlohmann::json::parse(transport->requestsTo(std::string("/rest/v1/rpc/") + name).at(0).body);
  };
  EXPECT_EQ(body("mark_session_active"), nlohmann::json({{"p_session_id", "s1"}}));
  EXPECT_EQ(body("end_session"), nlohmann::json({{"p_session_id", "s1"}, {"p_reason", "connect_timeout"}}));
  EXPECT_EQ(body("set_session_mode"), nlohmann::json({{"p_session_id", "s1"}, {"p_mode", "view"}}));
}

TEST_F(SessionRepositoryTest, TheGuardReadsStatusAndReasonAndNothingIsAFailure) {
  transport->respond("POST", "/rest/v1/rpc/session_guard", 200,
                     {{"status", "ended"}, {"end_reason", "upgrade"}, {"mode", "control"}});
  auto guard = probe(repository->guard("s1"));
  clock.runDue();
  EXPECT_EQ(guard.value(), (SessionGuard{SessionStatus::ended, "upgrade"}));

  transport->respond("POST", "/rest/v1/rpc/session_guard", 200, nullptr);
  auto none = probe(repository->guard("s1"));
  clock.runDue();
  ASSERT_TRUE(none.errorAs<BackendException>());
  EXPECT_EQ(none.errorAs<BackendException>()->failure(), BackendFailure::unknown);
  EXPECT_EQ(none.errorAs<BackendException>()->causeText(), "session_guard returned nothing");
}

TEST_F(SessionRepositoryTest, TheWatchFollowsTheRowAndReReadsIt) {
  transport->respond("GET", "/rest/v1/sessions", 200, nlohmann::json::array({sessionRow("s1")}));
  std::vector<SessionStatus> statuses;
  auto watch = repository->watchSession("s1");
  auto listening = watch.listen([&](const Session& session) { statuses.push_back(session.status); });
  clock.runDue();
  EXPECT_EQ(transport->realtime().joins().at(0).topic, "realtime:db-session:s1");
  auto active = sessionRow("s1");
  active["status"] = "active";
  transport->realtime().pushChange("realtime:db-session:s1", "UPDATE", active);
  clock.runDue();
  EXPECT_EQ(statuses, (std::vector<SessionStatus>{SessionStatus::connecting, SessionStatus::active}));
}

}  // namespace
}  // namespace quelma
