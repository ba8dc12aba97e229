#include "app/backend/unattended/unattended_repository.h"

#include <limits>

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/testing/client_fixture.h"
#include "app/backend/timestamp.h"

namespace quelma {
namespace {

using supabase::testing::probe;

nlohmann::json unattendedRow(const std::string& id) {
  return {{"id", id},
          {"requester_user_id", "user-a"},
          {"requester_device_id", "dev-a"},
          {"requester_computer_id", "123456789"},
          {"requester_name", "Desk"},
          {"target_user_id", "user-b"},
          {"target_device_id", "dev-b"},
          {"status", "pending"},
          {"created_at", "2026-03-01T12:00:00+00:00"},
          {"expires_at", "2026-03-01T12:01:00+00:00"},
          {"responded_at", nullptr},
          {"requester_account_id", "acc-a"},
          {"requester_account_name", nullptr},
          {"requester_account_email", "a@example.com"},
          {"requested_mode", "view"},
          {"granted_mode", nullptr},
          {"invite_id", nullptr},
          {"declined_busy", false},
          {"unattended", true}};
}

TEST(UnattendedPasswordTest, TheLocalRule) {
  struct Case {
    const char* password;
    std::optional<std::string_view> computerId;
    bool weak;
  };
  const std::string longest(128, 'a');
  const std::vector<Case> cases{
      {"abcdefg", std::nullopt, true},
      {"abcdefgh", std::nullopt, false},
      {"", std::nullopt, true},
      {"aaaaaaaaaa", std::nullopt, true},
      // Eight emoji are eight code points, though 32 bytes.
      {"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605\U0001F606\U0001F607", std::nullopt, false},
      {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", std::nullopt, true},
      {"123 456 789", std::string_view("123456789"), true},
      {"123\u00a0456\t789", std::string_view("123456789"), true},
      {"123 456 789", std::nullopt, false},
      {"123-456-789", std::string_view("123456789"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const auto failure = checkUnattendedPassword(c.password, c.computerId);
    EXPECT_EQ(failure.has_value(), c.weak);
    if (failure) {
      EXPECT_EQ(failure->kind(), UnattendedFailureKind::weakPassword);
      EXPECT_EQ(failure->message(), "Use at least 8 characters, not all the same, and not this computer\u2019s ID.");
    }
  }
  std::string almost = "b" + std::string(127, 'a');
  EXPECT_FALSE(checkUnattendedPassword(almost, std::nullopt));
  EXPECT_TRUE(checkUnattendedPassword(almost + "a", std::nullopt));
  EXPECT_TRUE(checkUnattendedPassword("\u00e9" + std::string(128, 'a'), std::nullopt));
}

TEST(UnattendedFailureTest, KindsNamesAndMessages) {
  const UnattendedFailure failure(UnattendedFailureKind::rateLimited, "cause");
  EXPECT_STREQ(failure.what(), "UnattendedFailure(rateLimited)");
  EXPECT_EQ(failure.message(), "Too many tries. Wait a few minutes and try again.");
  EXPECT_EQ(unattendedFailureMessage(UnattendedFailureKind::refused),
            "That password didn\u2019t work for this computer.");
  EXPECT_EQ(unattendedFailureMessage(UnattendedFailureKind::accountRequired),
            "Log in to view or control another computer.");
  EXPECT_EQ(unattendedFailureMessage(UnattendedFailureKind::network), "No connection to the Quelma server.");
  EXPECT_EQ(unattendedFailureMessage(UnattendedFailureKind::unknown), "Something went wrong. Try again.");

  const auto kindOf = [](std::exception_ptr error) { return toUnattendedFailure(error).kind(); };
  const auto refusal = [](const std::string& code) {
    return std::make_exception_ptr(supabase::PostgrestError(400, "P0001", code));
  };
  EXPECT_EQ(kindOf(refusal("unattended_refused")), UnattendedFailureKind::refused);
  EXPECT_EQ(kindOf(refusal("weak_password")), UnattendedFailureKind::weakPassword);
  EXPECT_EQ(kindOf(refusal("rate_limited")), UnattendedFailureKind::rateLimited);
  EXPECT_EQ(kindOf(refusal("account_required")), UnattendedFailureKind::accountRequired);
  // The right password for a computer that is offline: said as the backend's "not available".
  EXPECT_EQ(kindOf(refusal("not_available")), UnattendedFailureKind::notAvailable);
  EXPECT_EQ(unattendedFailureMessage(UnattendedFailureKind::notAvailable),
            "This computer is offline or the ID does not exist.");
  EXPECT_EQ(kindOf(std::make_exception_ptr(supabase::TransportError("refused"))), UnattendedFailureKind::network);
  EXPECT_EQ(kindOf(std::make_exception_ptr(supabase::RequestTimeoutError("slow"))), UnattendedFailureKind::network);
  EXPECT_EQ(kindOf(std::make_exception_ptr(std::runtime_error("odd"))), UnattendedFailureKind::unknown);
  EXPECT_EQ(kindOf(std::make_exception_ptr(UnattendedFailure(UnattendedFailureKind::refused, "kept"))),
            UnattendedFailureKind::refused);
  EXPECT_EQ(
      toUnattendedFailure(std::make_exception_ptr(UnattendedFailure(UnattendedFailureKind::refused, "kept"))).cause(),
      "kept");
}

class UnattendedRepositoryTest : public supabase::testing::ClientFixture {
protected:
  void SetUp() override {
    client = signedInClient();
    repository = std::make_unique<SupabaseUnattendedRepository>(client);
  }

  template <typename T>
  std::optional<UnattendedFailure> failureOf(QCoro::Task<T> task) {
    auto running = probe(std::move(task));
    clock.runDue();
    EXPECT_TRUE(running.done());
    return running.template errorAs<UnattendedFailure>();
  }

  nlohmann::json sent(const std::string& path, std::size_t index = 0) {
    return nlohmann::json::parse(transport->requestsTo(path).at(index).body);
  }

  std::shared_ptr<supabase::SupabaseClient> client;
  std::unique_ptr<SupabaseUnattendedRepository> repository;
};

TEST_F(UnattendedRepositoryTest, StatusEnableAndDisable) {
  transport->respond("POST", "/rest/v1/rpc/unattended_status", 200,
                     {{"enabled", true}, {"mode", "view"}, {"updated_at", "2026-03-01T12:00:00+00:00"}});
  auto status = probe(repository->status());
  clock.runDue();
  EXPECT_EQ(status.value(), UnattendedStatus{true});

  // Only the JSON value true counts.
  transport->respond("POST", "/rest/v1/rpc/unattended_status", 200, {{"enabled", "true"}});
  auto text = probe(repository->status());
  clock.runDue();
  EXPECT_EQ(text.value(), UnattendedStatus{false});

  transport->respond("POST", "/rest/v1/rpc/set_unattended_access", 200, {{"enabled", true}, {"mode", "control"}});
  auto enabled = probe(repository->enable("a good password", SessionMode::control));
  clock.runDue();
  EXPECT_EQ(enabled.value(), UnattendedStatus{true});
  EXPECT_EQ(sent("/rest/v1/rpc/set_unattended_access"),
            nlohmann::json({{"p_password", "a good password"}, {"p_mode", "control"}}));

  transport->respond("POST", "/rest/v1/rpc/disable_unattended_access", 200, {{"enabled", false}});
  auto disabled = probe(repository->disable());
  clock.runDue();
  EXPECT_EQ(disabled.value(), UnattendedStatus{false});
}

TEST_F(UnattendedRepositoryTest, StatusReadsTheRefusalsAndTakesNothingOnTrust) {
  const auto at = parseTimestamp("2026-03-01T14:02:00Z");
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::int64_t refusals;
    std::optional<WallTime> last;
    bool paced;
  };
  const std::vector<Case> cases = {
      {"all three",
       {{"enabled", true}, {"refusals", 21}, {"last_refused_at", "2026-03-01T14:02:00+00:00"}, {"paced", true}},
       21,
       at,
       true},
      {"an older backend", {{"enabled", true}}, 0, std::nullopt, false},
      {"nulls",
       {{"enabled", true}, {"refusals", nullptr}, {"last_refused_at", nullptr}, {"paced", nullptr}},
       0,
       std::nullopt,
       false},
      {"wrong types",
       {{"enabled", true}, {"refusals", "21"}, {"last_refused_at", 1700000000}, {"paced", "true"}},
       0,
       std::nullopt,
       false},
      {"a fraction and a bad time",
       {{"enabled", true}, {"refusals", 2.5}, {"last_refused_at", "yesterday"}},
       0,
       std::nullopt,
       false},
      {"below zero", {{"enabled", true}, {"refusals", -4}}, 0, std::nullopt, false},
      {"huge",
       {{"enabled", true}, {"refusals", std::numeric_limits<std::uint64_t>::max()}},
       maxUnattendedRefusals,
       std::nullopt,
       false},
      {"a long time text", {{"enabled", true}, {"last_refused_at", std::string(100'000, '2')}}, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport->respond("POST", "/rest/v1/rpc/unattended_status", 200, c.answer);
    auto status = probe(repository->status());
    clock.runDue();
    const UnattendedStatus& got = status.value();
    EXPECT_TRUE(got.enabled);
    EXPECT_EQ(got.refusals, c.refusals);
    EXPECT_EQ(got.lastRefusedAt, c.last);
    EXPECT_EQ(got.paced, c.paced);
  }
  // The answers of switching on and off carry them too.
  transport->respond("POST", "/rest/v1/rpc/set_unattended_access", 200,
                     {{"enabled", true}, {"refusals", 0}, {"last_refused_at", nullptr}, {"paced", false}});
  auto enabled = probe(repository->enable("a good password", SessionMode::control));
  clock.runDue();
  EXPECT_EQ(enabled.value(), UnattendedStatus{true});
}

TEST_F(UnattendedRepositoryTest, StatusAnswersThatAreNoObjectFail) {
  for (const auto& answer : {nlohmann::json::array({{{"enabled", true}}}), nlohmann::json(true), nlohmann::json()}) {
    SCOPED_TRACE(answer.dump());
    transport->respond("POST", "/rest/v1/rpc/unattended_status", 200, answer);
    const auto failure = failureOf(repository->status());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), UnattendedFailureKind::unknown);
    EXPECT_EQ(failure->cause().rfind("unattended_status answered ", 0), 0u) << failure->cause();
  }
  transport->respond("POST", "/rest/v1/rpc/set_unattended_access", 400,
                     {{"code", "P0001"}, {"message", "weak_password"}});
  const auto weak = failureOf(repository->enable("aaaaaaaa", SessionMode::view));
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->kind(), UnattendedFailureKind::weakPassword);
  EXPECT_EQ(weak->message(), "Use at least 8 characters, not all the same, and not this computer\u2019s ID.");
}

TEST_F(UnattendedRepositoryTest, RequestingAConnectionWithAPassword) {
  transport->respond("POST", "/rest/v1/rpc/request_unattended_connection", 200, unattendedRow("req-1"));
  auto made = probe(repository->requestConnection("123456789", "a good password"));
  clock.runDue();
  EXPECT_EQ(made.value().id, "req-1");
  EXPECT_TRUE(made.value().unattended);
  EXPECT_EQ(sent("/rest/v1/rpc/request_unattended_connection"),
            nlohmann::json({{"p_computer_id", "123456789"}, {"p_password", "a good password"}}));

  transport->respond("POST", "/rest/v1/rpc/request_unattended_connection", 200,
                     nlohmann::json::array({unattendedRow("req-2")}));
  auto listed = probe(repository->requestConnection("123456789", "a good password"));
  clock.runDue();
  EXPECT_EQ(listed.value().id, "req-2");

  // A wrong password is answered with a row of nulls, like an unknown ID: refused either way.
  nlohmann::json nulls = unattendedRow("x");
  for (auto& [key, value] : nulls.items()) value = nullptr;
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    UnattendedFailureKind kind;
  };
  const std::vector<Case> cases{
      {"row of nulls", 200, nulls, UnattendedFailureKind::refused},
      {"null", 200, nullptr, UnattendedFailureKind::refused},
      {"two rows", 200, nlohmann::json::array({unattendedRow("a"), unattendedRow("b")}),
       UnattendedFailureKind::refused},
      {"empty list", 200, nlohmann::json::array(), UnattendedFailureKind::refused},
      {"unreadable row", 200, {{"id", "req-3"}, {"status", "pending"}}, UnattendedFailureKind::unknown},
      {"locked out", 400, {{"code", "P0001"}, {"message", "rate_limited"}}, UnattendedFailureKind::rateLimited},
      {"no account", 400, {{"code", "P0001"}, {"message", "account_required"}}, UnattendedFailureKind::accountRequired},
      {"offline host", 400, {{"code", "P0001"}, {"message", "not_available"}}, UnattendedFailureKind::notAvailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport->respond("POST", "/rest/v1/rpc/request_unattended_connection", c.status, c.body);
    const auto failure = failureOf(repository->requestConnection("123456789", "a good password"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), c.kind);
  }
}

}  // namespace
}  // namespace quelma
