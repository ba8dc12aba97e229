#include "app/backend/supabase/postgrest.h"

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma::supabase {
namespace {

using namespace std::chrono_literals;
using testing::ClientFixture;
using testing::FakeTransport;
using testing::probe;

class PostgrestTest : public ClientFixture {};

TEST_F(PostgrestTest, RpcSendsNamedParametersWithTheSessionToken) {
  auto client = signedInClient();
  transport->respond("POST", "/rest/v1/rpc/request_connection", 200, {{"id", "r1"}});
  auto call = probe(client->rpc("request_connection", {{"p_computer_id", "123456789"}}));
  clock.runDue();
  EXPECT_EQ(call.value(), nlohmann::json({{"id", "r1"}}));
  const auto request = transport->requestsTo("/rest/v1/rpc/request_connection").at(0);
  EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json({{"p_computer_id", "123456789"}}));
  EXPECT_EQ(request.header("apikey"), key);
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // A procedure without a result answers 204 and reads as null; one without parameters sends {}.
  transport->respond("POST", "/rest/v1/rpc/heartbeat", 204, nullptr);
  auto empty = probe(client->rpc("heartbeat"));
  clock.runDue();
  EXPECT_TRUE(empty.value().is_null());
  EXPECT_EQ(transport->requestsTo("/rest/v1/rpc/heartbeat").at(0).body, "{}");
}

TEST_F(PostgrestTest, WithoutALoginNoBearerIsSent) {
  auto client = makeClient(options());
  transport->respond("POST", "/rest/v1/rpc/client_requirements", 200, {{"update_required", false}});
  probe(client->rpc("client_requirements"));
  clock.runDue();
  EXPECT_FALSE(transport->requestsTo("/rest/v1/rpc/client_requirements").at(0).header("Authorization"));
}

TEST_F(PostgrestTest, RefusalsCarryCodeAndMessageAndAreNeverRetried) {
  auto client = signedInClient();
  transport->respond("POST", "/rest/v1/rpc/request_connection", 400,
                     {{"code", "P0001"}, {"message", "not_available"}, {"details", nullptr}, {"hint", nullptr}});
  auto refused = probe(client->rpc("request_connection", {{"p_computer_id", "123456789"}}));
  clock.runDue();
  const auto error = refused.errorAs<PostgrestError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), 400);
  EXPECT_EQ(error->code(), "P0001");
  EXPECT_EQ(error->message(), "not_available");

  // A gateway answer has no code; a 503 on a procedure is not sent again.
  transport->respond("POST", "/rest/v1/rpc/heartbeat", 503, {{"message", "Service Unavailable"}});
  auto unavailable = probe(client->rpc("heartbeat"));
  clock.advance(60s);
  ASSERT_TRUE(unavailable.errorAs<PostgrestError>());
  EXPECT_EQ(unavailable.errorAs<PostgrestError>()->code(), "");
  EXPECT_EQ(transport->requestsTo("/rest/v1/rpc/heartbeat").size(), 1u);
}

TEST_F(PostgrestTest, ReadsBuildTheirQueryWithEncodedValues) {
  auto client = makeClient(options());
  auto query = client->from("connection_requests");
  query.select("*").eq("target_device_id", "a b&c=d").order("created_at", false, false).limit(10);
  EXPECT_EQ(query.path(),
            "/rest/v1/connection_requests?select=*&target_device_id=eq.a%20b%26c%3Dd&order=created_at.desc.nullslast"
            "&limit=10");
  auto columns = client->from("invites");
  columns.select("id,session_id").eq("id", "7");
  EXPECT_EQ(columns.path(), "/rest/v1/invites?select=id,session_id&id=eq.7");
}

// A retried read goes out again after 1, 2 and 4 seconds when it is answered 503 or 520 or fails in
// transport; any other answer, and a time-out, ends it.
TEST_F(PostgrestTest, RetriedReadsBackOff) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // 0: the connection is refused
    std::vector<Duration> sentAt;
    bool succeeds;
  };
  const std::vector<Case> cases{
      {"recovers", {503, 520, 200}, {0s, 1s, 3s}, true},
      {"gives up", {503, 503, 503, 503}, {0s, 1s, 3s, 7s}, false},
      {"transport", {0, 0, 0, 0}, {0s, 1s, 3s, 7s}, false},
      {"refusal", {400}, {0s}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<FakeTransport>(clock);
    auto client = makeClient(options());
    const Duration start = clock.elapsed();
    auto sent = std::make_shared<std::vector<Duration>>();
    auto statuses = std::make_shared<std::vector<int>>(c.statuses);
    transport->route(
        "GET", "/rest/v1/sessions", [this, sent, statuses, start](HttpRequest) -> QCoro::Task<HttpResponse> {
          sent->push_back(clock.elapsed() - start);
          const int status = statuses->at(sent->size() - 1);
          if (status == 0) throw TransportError("Connection refused");
          co_return FakeTransport::json(
              status, status == 200 ? nlohmann::json::array({{{"id", "s1"}}}) : nlohmann::json({{"message", "nope"}}));
        });
    auto query = client->from("sessions");
    query.eq("id", "s1").retry(true);
    auto read = probe(query.execute());
    clock.advance(60s);
    ASSERT_TRUE(read.done());
    EXPECT_EQ(*sent, c.sentAt);
    EXPECT_EQ(!read.failed(), c.succeeds);
  }
}

TEST_F(PostgrestTest, AReadThatTimesOutIsNotSentAgain) {
  auto client = makeClient(options());
  Completer<HttpResponse> late;
  transport->route("GET", "/rest/v1/sessions",
                   [late](HttpRequest) -> QCoro::Task<HttpResponse> { co_return co_await late; });
  auto query = client->from("sessions");
  query.timeout(8s).retry(true);
  auto read = probe(query.execute());
  clock.advance(7999ms);
  EXPECT_FALSE(read.done());
  clock.advance(1ms);
  EXPECT_TRUE(read.errorAs<RequestTimeoutError>());
  clock.advance(60s);
  EXPECT_EQ(transport->requestsTo("/rest/v1/sessions").size(), 1u);
  EXPECT_EQ(transport->requestsTo("/rest/v1/sessions")[0].timeout, 8s);
  late.complete(FakeTransport::json(200, nlohmann::json::array()));
}

TEST_F(PostgrestTest, MaybeSingleAnswersZeroOrOneRow) {
  auto client = makeClient(options());
  const auto read = [&](nlohmann::json rows) {
    transport->respond("GET", "/rest/v1/sessions", 200, rows);
    auto query = client->from("sessions");
    auto result = probe(query.maybeSingle());
    clock.runDue();
    return result;
  };
  EXPECT_EQ(read(nlohmann::json::array()).value(), std::nullopt);
  EXPECT_EQ(read(nlohmann::json::array({{{"id", "a"}}})).value(), nlohmann::json({{"id", "a"}}));
  const auto many = read(nlohmann::json::array({{{"id", "a"}}, {{"id", "b"}}}));
  ASSERT_TRUE(many.errorAs<PostgrestError>());
  EXPECT_EQ(many.errorAs<PostgrestError>()->code(), "PGRST116");
}

}  // namespace
}  // namespace quelma::supabase
