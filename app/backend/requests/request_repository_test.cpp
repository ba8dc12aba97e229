#include "app/backend/requests/request_repository.h"

#include "app/backend/backend_failure.h"
#include "app/backend/supabase/testing/client_fixture.h"
#include "app/backend/timestamp.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::HttpRequest;
using supabase::HttpResponse;
using supabase::testing::FakeTransport;
using supabase::testing::probe;

nlohmann::json requestRow(const std::string& id, const std::string& createdAt = "2026-03-01T12:00:00+00:00") {
  return {{"id", id},
          {"requester_user_id", "user-a"},
          {"requester_device_id", "dev-a"},
          {"requester_computer_id", "123456789"},
          {"requester_name", "Desk"},
          {"target_user_id", "user-b"},
          {"target_device_id", "dev-b"},
          {"status", "pending"},
          {"created_at", createdAt},
          {"expires_at", "2026-03-01T12:01:00+00:00"},
          {"responded_at", nullptr},
          {"requester_account_id", nullptr},
          {"requester_account_name", nullptr},
          {"requester_account_email", nullptr},
          {"requested_mode", "control"},
          {"granted_mode", nullptr},
          {"invite_id", nullptr},
          {"declined_busy", false},
          {"unattended", false}};
}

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

TEST(ConnectionRequestTest, ReadsAFullRow) {
  const auto request = ConnectionRequest::fromJson(requestRow("req-1"));
  EXPECT_EQ(request.id, "req-1");
  EXPECT_EQ(request.requesterComputerId, "123456789");
  EXPECT_EQ(request.formattedRequesterId(), "123 456 789");
  EXPECT_EQ(request.status, RequestStatus::pending);
  EXPECT_EQ(request.expiresAt, *parseTimestamp("2026-03-01T12:01:00Z"));
  EXPECT_EQ(request.requestedMode, SessionMode::control);
  EXPECT_FALSE(request.declinedBusy);
}

// Each change to a good row, and whether the row still reads (and how).
TEST(ConnectionRequestTest, RowRules) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    bool valid;
    std::function<void(const ConnectionRequest&)> check = {};
  };
  const std::vector<Case> cases{
      {"no requested_mode reads as control", [](auto& r) { r.erase("requested_mode"); }, true,
       [](const auto& q) { EXPECT_EQ(q.requestedMode, SessionMode::control); }},
      {"requested_mode null reads as view", [](auto& r) { r["requested_mode"] = nullptr; }, true,
       [](const auto& q) { EXPECT_EQ(q.requestedMode, SessionMode::view); }},
      {"requested_mode view", [](auto& r) { r["requested_mode"] = "view"; }, true,
       [](const auto& q) { EXPECT_EQ(q.requestedMode, SessionMode::view); }},
      {"declined_busy only when true", [](auto& r) { r["declined_busy"] = "true"; }, true,
       [](const auto& q) { EXPECT_FALSE(q.declinedBusy); }},
      {"unattended true", [](auto& r) { r["unattended"] = true; }, true,
       [](const auto& q) { EXPECT_TRUE(q.unattended); }},
      {"every status name", [](auto& r) { r["status"] = "expired"; }, true,
       [](const auto& q) { EXPECT_EQ(q.status, RequestStatus::expired); }},
      {"unknown status", [](auto& r) { r["status"] = "ended"; }, false},
      {"missing id", [](auto& r) { r.erase("id"); }, false},
      {"numeric requester name", [](auto& r) { r["requester_name"] = 7; }, false},
      {"requester_user_id must be text", [](auto& r) { r["requester_user_id"] = nullptr; }, false},
      {"created_at not a timestamp", [](auto& r) { r["created_at"] = "yesterday"; }, false},
      {"responded_at parsed when text", [](auto& r) { r["responded_at"] = "soon"; }, false},
      {"account name must be text or null", [](auto& r) { r["requester_account_name"] = 3; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = requestRow("req-1");
    c.change(row);
    if (!c.valid) {
      EXPECT_THROW(ConnectionRequest::fromJson(row), RowFormatError);
      continue;
    }
    const auto request = ConnectionRequest::fromJson(row);
    if (c.check) c.check(request);
  }
}

TEST(ConnectionRequestTest, ViewerLabel) {
  const auto label = [](std::optional<std::string> name, std::optional<std::string> email) {
    auto request = ConnectionRequest::fromJson(requestRow("req-1"));
    request.requesterAccountName = std::move(name);
    request.requesterAccountEmail = std::move(email);
    return request.viewerLabel();
  };
  EXPECT_EQ(label(" Ada ", "ada@example.com"), "Ada");
  EXPECT_EQ(label("  ", "@example.com"), "@example.com");
  EXPECT_EQ(label(std::nullopt, " ada@example.com "), "ada");
  EXPECT_EQ(label(std::nullopt, "ada"), "ada");
  EXPECT_EQ(label(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(label("", " "), std::nullopt);
}

TEST(ConnectionRequestTest, DeadlinesChannelNamesAndAnswerParameters) {
  const WallTime now = *parseTimestamp("2026-03-01T12:00:00Z");
  EXPECT_EQ(deadlineFrom(now + 5min, now), 60s);
  EXPECT_EQ(deadlineFrom(now + 42s, now), 42s);
  EXPECT_EQ(deadlineFrom(now - 1s, now), 0s);

  EXPECT_EQ(requestChannelName("r1"), "db-request:r1");
  EXPECT_EQ(incomingChannelName("d1"), "db-incoming:d1");
  EXPECT_EQ(sessionChannelName("s1"), "db-session:s1");

  EXPECT_EQ(respondParams("r1", false, {.busy = true}),
            nlohmann::json({{"p_request_id", "r1"}, {"p_accept", false}, {"p_busy", true}}));
  EXPECT_EQ(
      respondParams("r1", true, {.mode = SessionMode::view, .resumeSessionId = "s0"}),
      nlohmann::json({{"p_request_id", "r1"}, {"p_accept", true}, {"p_mode", "view"}, {"p_resume_session_id", "s0"}}));
  EXPECT_EQ(respondParams("r1", true), nlohmann::json({{"p_request_id", "r1"}, {"p_accept", true}}));
}

class RequestRepositoryTest : public supabase::testing::ClientFixture {
protected:
  void SetUp() override {
    client = signedInClient();
    repository = std::make_unique<SupabaseRequestRepository>(client);
  }
  std::shared_ptr<supabase::SupabaseClient> client;
  std::unique_ptr<SupabaseRequestRepository> repository;
};

TEST_F(RequestRepositoryTest, RequestsAConnectionByComputerId) {
  transport->respond("POST", "/rest/v1/rpc/request_connection", 200, requestRow("req-1"));
  auto made = probe(repository->requestConnection("123456789"));
  clock.runDue();
  ASSERT_TRUE(made.value());
  EXPECT_EQ(made.value()->id, "req-1");
  EXPECT_EQ(nlohmann::json::parse(transport->requestsTo("/rest/v1/rpc/request_connection")[0].body),
            nlohmann::json({{"p_computer_id", "123456789"}}));

  // A composite answer of nulls is no request.
  nlohmann::json empty = requestRow("x");
  for (auto& [key, value] : empty.items()) value = nullptr;
  transport->respond("POST", "/rest/v1/rpc/request_connection", 200, empty);
  auto none = probe(repository->requestConnection("123456789"));
  clock.runDue();
  EXPECT_EQ(none.value(), std::nullopt);

  transport->respond("POST", "/rest/v1/rpc/request_connection", 400, {{"code", "P0001"}, {"message", "not_available"}});
  auto refused = probe(repository->requestConnection("123456789"));
  clock.runDue();
  ASSERT_TRUE(refused.errorAs<BackendException>());
  EXPECT_EQ(refused.errorAs<BackendException>()->failure(), BackendFailure::notAvailable);

  transport->respond("POST", "/rest/v1/rpc/request_connection", 200, {{"id", "req-1"}, {"status", "pending"}});
  auto malformed = probe(repository->requestConnection("123456789"));
  clock.runDue();
  ASSERT_TRUE(malformed.errorAs<BackendException>());
  EXPECT_EQ(malformed.errorAs<BackendException>()->failure(), BackendFailure::unknown);
}

TEST_F(RequestRepositoryTest, AnAcceptAnswersTheSessionAndADeclineNothing) {
  transport->respond("POST", "/rest/v1/rpc/respond_to_connection_request", 200, sessionRow("s1"));
  auto accepted = probe(repository->respondToRequest("req-1", true, {.mode = SessionMode::view}));
  clock.runDue();
  ASSERT_TRUE(accepted.value());
  EXPECT_EQ(accepted.value()->id, "s1");
  EXPECT_EQ(nlohmann::json::parse(transport->requestsTo("/rest/v1/rpc/respond_to_connection_request")[0].body),
            nlohmann::json({{"p_request_id", "req-1"}, {"p_accept", true}, {"p_mode", "view"}}));

  transport->respond("POST", "/rest/v1/rpc/respond_to_connection_request", 200, nullptr);
  auto declined = probe(repository->respondToRequest("req-1", false, {.busy = true}));
  clock.runDue();
  EXPECT_EQ(declined.value(), std::nullopt);

  transport->respond("POST", "/rest/v1/rpc/cancel_connection_request", 204, nullptr);
  auto cancelled = probe(repository->cancelRequest("req-1"));
  clock.runDue();
  EXPECT_TRUE(cancelled.done() && !cancelled.failed());
}

TEST_F(RequestRepositoryTest, TheIncomingWatchReDeliversTheTenNewestOldestFirst) {
  nlohmann::json newestFirst = nlohmann::json::array();
  for (int i = 10; i >= 1; --i) newestFirst.push_back(requestRow("req-" + std::to_string(i)));
  transport->respond("GET", "/rest/v1/connection_requests", 200, newestFirst);
  std::vector<std::string> ids;
  std::vector<std::string> errors;
  auto watch = repository->watchIncoming("dev-b");
  auto listening = watch.listen([&](const ConnectionRequest& request) { ids.push_back(request.id); },
                                [&](std::exception_ptr error) { errors.push_back(describe(error)); });
  clock.runDue();
  ASSERT_EQ(ids.size(), 10u);
  EXPECT_EQ(ids.front(), "req-1");
  EXPECT_EQ(ids.back(), "req-10");
  const auto read = transport->requestsTo("/rest/v1/connection_requests").at(0);
  EXPECT_NE(read.url.find("?select=*&target_device_id=eq.dev-b&order=created_at.desc.nullslast&limit=10"),
            std::string::npos);
  EXPECT_EQ(read.timeout, 8s);
  EXPECT_EQ(transport->realtime().joins().at(0).topic, "realtime:db-incoming:dev-b");

  // A row that does not read is an error on the stream, which stays open.
  transport->realtime().pushChange("realtime:db-incoming:dev-b", "INSERT", {{"id", "broken"}});
  transport->realtime().pushChange("realtime:db-incoming:dev-b", "INSERT", requestRow("req-11"));
  clock.runDue();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(ids.back(), "req-11");
}

TEST_F(RequestRepositoryTest, TheRequestWatchFollowsOneRow) {
  auto accepted = requestRow("req-1");
  accepted["status"] = "accepted";
  transport->respond("GET", "/rest/v1/connection_requests", 200, nlohmann::json::array());
  std::vector<RequestStatus> statuses;
  auto watch = repository->watchRequest("req-1");
  auto listening = watch.listen([&](const ConnectionRequest& request) { statuses.push_back(request.status); });
  clock.runDue();
  EXPECT_TRUE(statuses.empty());
  const auto join = transport->realtime().joins().at(0);
  EXPECT_EQ(join.topic, "realtime:db-request:req-1");
  EXPECT_EQ(join.payload["config"]["postgres_changes"],
            nlohmann::json::parse(
                R"([{"event":"UPDATE","schema":"public","table":"connection_requests","filter":"id=eq.req-1"}])"));
  transport->realtime().pushChange("realtime:db-request:req-1", "UPDATE", accepted);
  clock.runDue();
  EXPECT_EQ(statuses, std::vector<RequestStatus>{RequestStatus::accepted});
}

}  // namespace
}  // namespace quelma
