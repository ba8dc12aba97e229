#include "app/backend/supabase/functions_client.h"

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma::supabase {
namespace {

using namespace std::chrono_literals;
using testing::ClientFixture;
using testing::probe;

class FunctionsClientTest : public ClientFixture {};

TEST_F(FunctionsClientTest, PostsWithTheCallersHeadersAndTimeOut) {
  auto client = signedInClient();
  transport->respond("POST", "/functions/v1/turn-credentials", 200, {{"username", "u"}});
  FunctionOptions callOptions;
  callOptions.headers = {{"X-Request", "1"}, {"authorization", "Bearer other"}};
  callOptions.timeout = 5s;
  auto call = probe(client->invokeFunction("turn-credentials", nlohmann::json::object(), callOptions));
  clock.runDue();
  EXPECT_EQ(call.value().json(), nlohmann::json({{"username", "u"}}));
  const auto request = transport->requestsTo("/functions/v1/turn-credentials").at(0);
  EXPECT_EQ(request.timeout, 5s);
  EXPECT_EQ(request.header("apikey"), key);
  EXPECT_EQ(request.header("X-Request"), "1");
  // The caller's header replaces the client's own.
  EXPECT_EQ(request.header("Authorization"), "Bearer other");
  EXPECT_EQ(request.body, "{}");
}

TEST_F(FunctionsClientTest, FailuresAreTyped) {
  auto client = signedInClient();
  transport->respond("POST", "/functions/v1/turn-credentials", 401, {{"message", "Invalid JWT"}});
  auto refused = probe(client->invokeFunction("turn-credentials", nullptr));
  clock.runDue();
  ASSERT_TRUE(refused.errorAs<FunctionsHttpError>());
  EXPECT_EQ(refused.errorAs<FunctionsHttpError>()->status(), 401);

  Completer<HttpResponse> late;
  transport->route("POST", "/functions/v1/slow",
                   [late](HttpRequest) -> QCoro::Task<HttpResponse> { co_return co_await late; });
  FunctionOptions callOptions;
  callOptions.timeout = 5s;
  auto slow = probe(client->invokeFunction("slow", nullptr, callOptions));
  clock.advance(5s);
  EXPECT_TRUE(slow.errorAs<RequestTimeoutError>());
  late.complete(testing::FakeTransport::json(200, {}));
}

}  // namespace
}  // namespace quelma::supabase
