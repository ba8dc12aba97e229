// The account login and the account's backend calls on the fake transport: the failure vocabulary,
// sign-up outcomes, the sign-up code with its password step, the stored session at start-up, the
// profile's key, and deleting the account.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "app/backend/account/account_auth.h"
#include "app/backend/account/account_repository.h"
#include "app/backend/account/password_rules.h"
#include "app/backend/account/testing/memory_account_store.h"
#include "app/backend/backend_failure.h"
#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::AuthApiError;
using supabase::AuthRetryableFetchError;
using supabase::testing::ClientFixture;
using supabase::testing::FakeTransport;
using supabase::testing::probe;
using K = AccountFailureKind;

template <typename E>
AccountFailure map(E error, std::optional<std::string> password = std::nullopt) {
  return toAccountFailure(std::make_exception_ptr(std::move(error)), password);
}

TEST(AccountFailureTest, AuthErrorsBecomeTheirKindsAndMessages) {
  struct Case {
    AccountFailure got;
    K kind;
    std::string message;
    std::optional<std::chrono::seconds> retryAfter;
  };
  const Case cases[] = {
      {map(AuthApiError(400, "invalid_credentials", "Invalid login credentials")),
       K::invalidCredentials,
       "That email and password don't match.",
       {}},
      {map(AuthApiError(400, "email_not_confirmed", "")), K::emailNotConfirmed, "", {}},
      {map(AuthApiError(429, "over_email_send_rate_limit",
                        "For security purposes, you can only request this after 37 seconds.")),
       K::rateLimited, "Too many attempts. Try again in 37 seconds.", 37s},
      {map(AuthApiError(429, "over_email_send_rate_limit", "you can only request this after 1 second.")),
       K::rateLimited, "Too many attempts. Try again in 1 seconds.", 1s},
      {map(AuthApiError(429, "over_request_rate_limit", "Request rate limit reached")),
       K::rateLimited,
       "Too many attempts. Try again later.",
       {}},
      {map(AuthApiError(403, "otp_expired", "Token has expired or is invalid")),
       K::codeExpired,
       "That code isn't right or has run out. Check it, or send a new one.",
       {}},
      {map(AuthApiError(422, "reauthentication_not_valid", "Nonce has expired or is invalid")),
       K::codeExpired,
       "That code isn't right or has run out. Check it, or send a new one.",
       {}},
      {map(AuthApiError(422, "weak_password", "Password should be at least 6 characters."), "abcdefghij"),
       K::weakPassword,
       "Choose a stronger password: a number.",
       {}},
      {map(AuthApiError(422, "weak_password", "")),
       K::weakPassword,
       "Choose a stronger password: at least 10 characters, a letter, a number.",
       {}},
      {map(AuthApiError(422, "same_password", "")),
       K::samePassword,
       "Your new password must be different from the old one.",
       {}},
      {map(AuthApiError(403, "session_not_found", "")), K::signedOut, "", {}},
      {map(AuthApiError(400, "something_new", "")), K::unknown, "Something went wrong. Try again.", {}},
      {map(AuthRetryableFetchError("0", "refused")),
       K::network,
       "No connection. Check your internet and try again.",
       {}},
      {map(AuthRetryableFetchError("502", "Error sending confirmation email")),
       K::network,
       "We couldn't send your code email right now. Try again later.",
       {}},
      {map(AuthRetryableFetchError("500", "boom")),
       K::network,
       "Quelma's server couldn't finish that. Try again in a few minutes.",
       {}},
      {map(supabase::AuthSessionMissingError()), K::signedOut, "", {}},
      {map(std::runtime_error("odd")), K::unknown, "Something went wrong. Try again.", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.kind(), c.kind) << c.message;
    EXPECT_EQ(c.got.message(), c.message);
    EXPECT_EQ(c.got.retryAfter(), c.retryAfter) << c.message;
  }
  EXPECT_STREQ(map(AuthApiError(400, "otp_expired", "")).what(), "AccountFailure(codeExpired)");
}

TEST(PasswordRulesTest, ChecksAndLocalRules) {
  const PasswordCheck lowerTen("abcdefghij");
  EXPECT_EQ(lowerTen.failing(), std::vector<PasswordRule>{PasswordRule::digit});
  EXPECT_EQ(lowerTen.weakMessage(), "Choose a stronger password: a number.");
  EXPECT_EQ(PasswordCheck("Abcdefgh12345!").strength(), PasswordStrength::strong);
  EXPECT_EQ(PasswordCheck("abcdefgh12345x").strength(), PasswordStrength::ok);
  EXPECT_EQ(PasswordCheck("abcdefgh123").strength(), PasswordStrength::ok);
  const PasswordCheck tooLong(std::string(70, 'a') + "123");
  EXPECT_EQ(tooLong.checklist().back(), PasswordRule::max);
  EXPECT_EQ(PasswordCheck("").weakMessage(), "Choose a stronger password: at least 10 characters, a letter, a number.");
  EXPECT_EQ(emailError("  Ada@Example.COM "), std::nullopt);
  EXPECT_EQ(emailError("ada@example"), "Enter a valid email address.");
  EXPECT_EQ(emailError("   "), "Enter your email.");
  EXPECT_EQ(nameError(std::string(65, 'n')), "Use 64 characters or fewer.");
  EXPECT_EQ(nameError(" "), "Enter your name.");
  EXPECT_EQ(confirmError("a", "b"), "Passwords don't match.");
  EXPECT_TRUE(isEmailCode("012345"));
  EXPECT_FALSE(isEmailCode("12345a"));
  EXPECT_FALSE(isEmailCode("1234567"));
}

class AccountAuthTest : public ClientFixture {
protected:
  std::shared_ptr<SupabaseAccountAuth> makeAuth() {
    return SupabaseAccountAuth::create(url, key, store, clock, transport);
  }
  nlohmann::json accountAnswer(const std::string& access, int lifetime = 3600) {
    auto answer = sessionAnswer(access, "refresh-" + access, lifetime, "account-1");
    answer["user"] = {{"id", "account-1"}, {"email", "ada@example.com"}, {"user_metadata", {{"name", " Ada "}}}};
    return answer;
  }
  std::shared_ptr<MemoryAccountStore> store = std::make_shared<MemoryAccountStore>();
};

TEST_F(AccountAuthTest, SignUpOutcomes) {
  auto auth = makeAuth();
  // An address that already has an account: a user without identities.
  transport->respond("POST", "/auth/v1/signup", 200,
                     {{"id", "fake"}, {"email", "ada@example.com"}, {"identities", nlohmann::json::array()}});
  auto exists = probe(auth->signUp("ada@example.com", "Ada", "a long secret 1"));
  clock.runDue();
  EXPECT_EQ(exists.value(), SignUpOutcome::alreadyExists);
  EXPECT_EQ(nlohmann::json::parse(transport->requestsTo("/auth/v1/signup").at(0).body).at("data"),
            nlohmann::json({{"name", "Ada"}}));

  transport->respond("POST", "/auth/v1/signup", 200,
                     {{"id", "account-1"}, {"email", "ada@example.com"}, {"identities", {{{"provider", "email"}}}}});
  auto sent = probe(auth->signUp("ada@example.com", "Ada", "a long secret 1"));
  clock.runDue();
  EXPECT_EQ(sent.value(), SignUpOutcome::codeSent);
  EXPECT_FALSE(auth->user());

  transport->respond("POST", "/auth/v1/signup", 200, accountAnswer("token-1"));
  auto signedIn = probe(auth->signUp("ada@example.com", "Ada", "a long secret 1"));
  clock.runDue();
  EXPECT_EQ(signedIn.value(), SignUpOutcome::signedIn);
  EXPECT_EQ(auth->user(), (AccountUser{"account-1", "ada@example.com", "Ada"}));
  EXPECT_TRUE(store->session);
}

TEST_F(AccountAuthTest, SignupCodeSetsThePasswordAndIgnoresTheSameOne) {
  auto auth = makeAuth();
  std::vector<AccountChange> changes;
  auto listening = auth->onChange([&](AccountChange change) { changes.push_back(change); });
  transport->respond("POST", "/auth/v1/verify", 200, accountAnswer("token-1"));
  transport->respond("PUT", "/auth/v1/user", 422, {{"code", "same_password"}, {"message", "same"}});
  auto verified = probe(auth->verifySignupCode("123456", "ada@example.com", "Ada", "a long secret 1"));
  clock.runDue();
  ASSERT_TRUE(verified.done());
  EXPECT_FALSE(verified.failed());
  EXPECT_EQ(nlohmann::json::parse(transport->requestsTo("/auth/v1/verify").at(0).body).at("type"), "email");
  const auto update = nlohmann::json::parse(transport->requestsTo("/auth/v1/user").at(0).body);
  EXPECT_EQ(update.at("password"), "a long secret 1");
  EXPECT_EQ(update.at("data"), nlohmann::json({{"name", "Ada"}}));
  EXPECT_EQ(transport->requestsTo("/auth/v1/user").at(0).header("Authorization"), "Bearer token-1");
  EXPECT_EQ(changes, std::vector<AccountChange>{AccountChange::signedIn});

  // Any other refusal of the password step: PasswordNotSet, signed in all the same.
  transport->respond("PUT", "/auth/v1/user", 422, {{"code", "weak_password"}, {"message", "weak"}});
  auto weak = probe(auth->verifySignupCode("123456", "ada@example.com", std::nullopt, "short"));
  clock.runDue();
  ASSERT_TRUE(weak.failed());
  try {
    std::rethrow_exception(weak.error());
  } catch (const AccountFailure& failure) {
    EXPECT_TRUE(failure.passwordNotSet());
    EXPECT_EQ(failure.kind(), K::weakPassword);
    EXPECT_EQ(failure.message(), "Choose a stronger password: at least 10 characters, a number.");
  }
  EXPECT_TRUE(auth->user());
}

TEST_F(AccountAuthTest, StartRestoresTheStoredSessionOfflineButNotARefusedOne) {
  struct Case {
    const char* name;
    std::function<void(FakeTransport&)> refresh;
    bool signedIn;
  };
  const Case cases[] = {
      {"offline", [](FakeTransport& t) { t.refuse("POST", "/auth/v1/token"); }, true},
      {"refused",
       [](FakeTransport& t) {
         t.respond("POST", "/auth/v1/token", 400, {{"code", "refresh_token_not_found"}, {"message", "gone"}});
       },
       false},
      {"refreshed", [this](FakeTransport& t) { t.respond("POST", "/auth/v1/token", 200, accountAnswer("token-2")); },
       true},
  };
  for (const auto& c : cases) {
    store = std::make_shared<MemoryAccountStore>();
    auto stored = accountAnswer("token-old");
    stored["expires_at"] = nowSeconds() - 5;
    store->session = stored.dump();
    c.refresh(*transport);
    auto auth = makeAuth();
    auto started = probe(auth->start());
    clock.advance(10ms);
    ASSERT_TRUE(started.done()) << c.name;
    EXPECT_EQ(auth->user().has_value(), c.signedIn) << c.name;
  }
}

TEST(PreferencesAccountStoreTest, EachProfileHasItsOwnKeys) {
  EXPECT_EQ(PreferencesAccountStore::accountStorageKey(""), "quelma-account");
  EXPECT_EQ(PreferencesAccountStore::accountStorageKey("b"), "quelma-account-b");
  EXPECT_EQ(PreferencesAccountStore::pendingUnlinkKey("b"), "quelma-account-pending-unlink-b");
  const QString path =
      QDir::tempPath() + "/quelma-account-store-test-" + QString::number(QCoreApplication::applicationPid()) + ".json";
  QFile::remove(path);
  auto preferences = std::make_shared<PreferenceStore>(path);
  PreferencesAccountStore store(preferences, "b");
  store.writeSession("{}");
  store.writePendingUnlink(true);
  EXPECT_EQ(preferences->readString("quelma-account-b"), "{}");
  EXPECT_FALSE(preferences->readString("quelma-account"));
  EXPECT_TRUE(store.readPendingUnlink());
  store.writePendingUnlink(false);
  EXPECT_FALSE(preferences->readBool("quelma-account-pending-unlink-b"));
  QFile::remove(path);
}

class AccountRepositoryTest : public ClientFixture {};

TEST_F(AccountRepositoryTest, DeleteAccountRefusals) {
  auto device = signedInClient();
  supabase::ClientOptions accountOptions = options();
  accountOptions.accessToken = []() -> QCoro::Task<std::optional<std::string>> { co_return "account-token"; };
  auto account = makeClient(accountOptions);
  SupabaseAccountRepository repository(device, account);
  struct Case {
    int status;
    nlohmann::json body;
    K kind;
    std::string message;
  };
  const Case cases[] = {
      {400,
       {{"code", "P0001"}, {"message", "recent_login_required"}},
       K::recentLoginRequired,
       "For your security, enter your password again."},
      {400, {{"code", "P0001"}, {"message", "account_session_gone"}}, K::sessionGone, ""},
      {403, {{"code", "42501"}, {"message", "forbidden"}}, K::signedOut, ""},
      {403, {{"code", "42501"}, {"message", "permission denied for something"}}, K::sessionGone, ""},
      {400,
       {{"code", "P0001"}, {"message", "odd"}},
       K::unknown,
       "Quelma's server couldn't delete your account. Try again in a few minutes."},
  };
  for (const auto& c : cases) {
    transport->respond("POST", "/rest/v1/rpc/delete_my_account", c.status, c.body);
    auto deleting = probe(repository.deleteAccount());
    clock.runDue();
    ASSERT_TRUE(deleting.failed()) << c.body.dump();
    try {
      std::rethrow_exception(deleting.error());
    } catch (const AccountFailure& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << c.body.dump();
      EXPECT_EQ(failure.message(), c.message);
    }
  }
  EXPECT_EQ(transport->requestsTo("/rest/v1/rpc/delete_my_account").at(0).header("Authorization"),
            "Bearer account-token");
  transport->refuse("POST", "/rest/v1/rpc/delete_my_account");
  auto offline = probe(repository.deleteAccount());
  clock.advance(1min);
  ASSERT_TRUE(offline.failed());
  try {
    std::rethrow_exception(offline.error());
  } catch (const AccountFailure& failure) {
    EXPECT_EQ(failure.kind(), K::network);
  }
}

TEST_F(AccountRepositoryTest, CompleteLinkAndMyAccount) {
  auto device = signedInClient();
  supabase::ClientOptions accountOptions = options();
  accountOptions.accessToken = []() -> QCoro::Task<std::optional<std::string>> { co_return "account-token"; };
  SupabaseAccountRepository repository(device, makeClient(accountOptions));
  transport->respond("POST", "/rest/v1/rpc/complete_account_link", 400,
                     {{"code", "P0001"}, {"message", "account_session_gone"}});
  auto gone = probe(repository.completeLink("code"));
  clock.runDue();
  ASSERT_TRUE(gone.failed());
  EXPECT_THROW(std::rethrow_exception(gone.error()), AccountFailure);
  transport->respond("POST", "/rest/v1/rpc/complete_account_link", 400, {{"code", "P0001"}, {"message", "expired"}});
  auto expired = probe(repository.completeLink("code"));
  clock.runDue();
  try {
    std::rethrow_exception(expired.error());
  } catch (const BackendException& error) {
    EXPECT_EQ(error.failure(), BackendFailure::expired);
  }
  transport->respond("POST", "/rest/v1/rpc/my_account", 200,
                     {{"account_id", "account-1"}, {"name", nullptr}, {"email", "ada@example.com"}});
  auto mine = probe(repository.myAccount());
  clock.runDue();
  EXPECT_EQ(mine.value(), LinkedAccount{"account-1"});
  transport->respond("POST", "/rest/v1/rpc/my_account", 200, nullptr);
  auto none = probe(repository.myAccount());
  clock.runDue();
  EXPECT_EQ(none.value(), std::nullopt);
}

}  // namespace
}  // namespace quelma
