#include "app/backend/releases/client_release.h"

#include "app/backend/supabase/testing/client_fixture.h"
#include "app/base/tasks.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::HttpRequest;
using supabase::HttpResponse;
using supabase::testing::FakeTransport;
using supabase::testing::probe;

nlohmann::json answer() {
  return {{"update_required", false},
          {"update_available", true},
          {"min_build", 3},
          {"latest_build", 12},
          {"update_url", "https://example.com"},
          {"message", nullptr}};
}

TEST(ClientRequirementsTest, ParsesOnlyTheShapeItKnows) {
  EXPECT_EQ(ClientRequirements::tryParse(answer()),
            (ClientRequirements{false, true, 3, 12, "https://example.com", std::nullopt}));
  auto withoutUrl = answer();
  withoutUrl.erase("update_url");
  EXPECT_EQ(ClientRequirements::tryParse(withoutUrl)->updateUrl, std::nullopt);

  const std::vector<std::pair<std::string, nlohmann::json>> bad{
      {"min_build", "12"},          {"latest_build", 12.5},
      {"min_build", nullptr},       {"update_required", "false"},
      {"update_available", 1},      {"update_url", 7},
      {"message", {{"text", "x"}}}, {"latest_build", 18446744073709551615ull}};
  for (const auto& [key, value] : bad) {
    auto changed = answer();
    changed[key] = value;
    EXPECT_EQ(ClientRequirements::tryParse(changed), std::nullopt) << key << " = " << value.dump();
  }
  auto missing = answer();
  missing.erase("update_required");
  EXPECT_EQ(ClientRequirements::tryParse(missing), std::nullopt);
  for (const auto& notAMap : {nlohmann::json::array({answer()}), nlohmann::json("ok"), nlohmann::json()}) {
    EXPECT_EQ(ClientRequirements::tryParse(notAMap), std::nullopt) << notAMap.dump();
  }
}

class ClientReleaseRepositoryTest : public supabase::testing::ClientFixture {
protected:
  std::shared_ptr<SupabaseClientReleaseRepository> repository =
      SupabaseClientReleaseRepository::anonymous(std::string(url) + "/", key, clock, transport);
};

TEST_F(ClientReleaseRepositoryTest, AsksAnonymouslyWithThePlatformAndBuildAndAShortTimeOut) {
  transport->respond("POST", "/rest/v1/rpc/client_requirements", 200, answer());
  auto asked = probe(repository->requirements(QuelmaPlatform::linux, 11));
  clock.runDue();
  EXPECT_EQ(asked.value(), *ClientRequirements::tryParse(answer()));

  const auto sent = transport->requestsTo("/rest/v1/rpc/client_requirements");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, std::string(url) + "/rest/v1/rpc/client_requirements");
  EXPECT_EQ(sent[0].header("apikey"), key);
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].timeout, 4s);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"p_platform", "linux"}, {"p_build", 11}}));
  // No login was asked for.
  EXPECT_TRUE(transport->requestsTo("/auth/v1/signup").empty());
}

TEST_F(ClientReleaseRepositoryTest, FailuresAreNetworkOrUnknown) {
  const auto failureOf = [this](auto&& route, Duration wait) {
    transport->route("POST", "/rest/v1/rpc/client_requirements", route);
    auto asked = probe(repository->requirements(QuelmaPlatform::windows, 11));
    clock.advance(wait);
    EXPECT_TRUE(asked.done());
    const auto error = asked.template errorAs<BackendException>();
    return error ? std::optional<BackendFailure>(error->failure()) : std::nullopt;
  };
  // A backend that does not answer within five seconds: given up on, not sent again.
  const auto before = transport->requestsTo("/rest/v1/rpc/client_requirements").size();
  EXPECT_EQ(failureOf(
                [this](HttpRequest) -> QCoro::Task<HttpResponse> {
                  co_await sleepFor(clock, 60s);
                  co_return FakeTransport::json(200, answer());
                },
                5s),
            BackendFailure::network);
  EXPECT_EQ(transport->requestsTo("/rest/v1/rpc/client_requirements").size(), before + 1);
  clock.advance(60s);

  auto textBuild = answer();
  textBuild["min_build"] = "12";
  EXPECT_EQ(
      failureOf(
          [textBuild](HttpRequest) -> QCoro::Task<HttpResponse> { co_return FakeTransport::json(200, textBuild); }, 0s),
      BackendFailure::unknown);
  EXPECT_EQ(failureOf(
                [](HttpRequest) -> QCoro::Task<HttpResponse> {
                  co_return HttpResponse{200, {}, "<html>not json</html>"};
                },
                0s),
            BackendFailure::unknown);
  EXPECT_EQ(failureOf(
                [](HttpRequest) -> QCoro::Task<HttpResponse> {
                  co_return FakeTransport::json(400, {{"code", "P0001"}, {"message", "invalid_input"}});
                },
                0s),
            BackendFailure::invalidInput);
  transport->refuse("POST", "/rest/v1/rpc/client_requirements");
  auto refused = probe(repository->requirements(QuelmaPlatform::windows, 11));
  clock.runDue();
  EXPECT_EQ(refused.errorAs<BackendException>()->failure(), BackendFailure::network);
}

TEST_F(ClientReleaseRepositoryTest, AnUnknownShapeKeepsTheAnswerAsItsCause) {
  transport->respond("POST", "/rest/v1/rpc/client_requirements", 200, nlohmann::json::array());
  auto asked = probe(repository->requirements(QuelmaPlatform::windows, 11));
  clock.runDue();
  const auto error = asked.errorAs<BackendException>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure(), BackendFailure::unknown);
  try {
    std::rethrow_exception(error->cause());
  } catch (const AnswerShapeError& shape) {
    EXPECT_STREQ(shape.what(), "client_requirements answered an unknown shape");
    EXPECT_EQ(shape.source(), nlohmann::json::array());
  } catch (...) {
    ADD_FAILURE() << "the cause is not the shape error";
  }
}

}  // namespace
}  // namespace quelma
