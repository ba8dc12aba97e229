// Accounts end to end against a real quelma-server over PostgreSQL: signing up with the e-mailed
// code signs in and links this device; logging out unlinks it; a forgotten password is reset with
// its code; a wrong code is refused; deleting the account. The server mails the codes for real, to
// an SMTP server of the test's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "app/backend/account/account_auth.h"
#include "app/backend/account/account_repository.h"
#include "app/backend/account/testing/memory_account_store.h"
#include "app/backend/devices/device_presence.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/base/qt_clock.h"
#include "app/base/testing/run_task.h"
#include "app/session/account/account_model.h"
#include "server/tests/support/test_backend.h"

#include <map>

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::SupabaseClient;
using testing::runTask;

QCoro::Task<std::optional<std::string>> tokenOf(std::weak_ptr<SupabaseAccountAuth> auth) {
  auto live = auth.lock();
  if (!live) co_return std::nullopt;
  co_return co_await live->freshAccessToken();
}

class AccountIntegrationTest : public ::testing::Test {
protected:
  void SetUp() override {
    database = std::make_unique<server::testing::TestDatabase>();
    // The server sends its mail for real, to an SMTP server of the test's own.
    nlohmann::json overrides = sink.serverSettings();
    overrides.merge_patch(serverOverrides());
    server = std::make_unique<server::testing::TestServer>(*database, overrides);
    transport = std::make_shared<supabase::QtTransport>(clock);

    supabase::ClientOptions deviceOptions;
    deviceOptions.url = server->url();
    deviceOptions.publishableKey = server->publishableKey();
    deviceOptions.auth.storage = std::make_shared<MemoryLocalStorage>();
    device = SupabaseClient::create(deviceOptions, clock, transport);
    runTask(device->initialize());
    presence = DevicePresence::create(
        std::make_shared<SupabaseDeviceRepository>(device), []() -> QCoro::Task<std::string> { co_return "Desk"; },
        "Linux PC", clock);
    runTask(presence->start(), 30s);
    ASSERT_EQ(presence->status(), PresenceStatus::online);

    auth = SupabaseAccountAuth::create(server->url(), server->publishableKey(), store, clock, transport);
    supabase::ClientOptions accountOptions;
    accountOptions.url = server->url();
    accountOptions.publishableKey = server->publishableKey();
    std::weak_ptr<SupabaseAccountAuth> weak = auth;
    accountOptions.accessToken = [weak] { return tokenOf(weak); };
    accountClient = SupabaseClient::create(accountOptions, clock, transport);
    repository = std::make_shared<SupabaseAccountRepository>(device, accountClient);

    AccountCollaborators c;
    c.auth = auth.get();
    c.repository = repository.get();
    c.store = store.get();
    c.presence.notifier = presence.get();
    c.presence.deviceId = [this]() -> std::optional<std::string> {
      if (!presence->device()) return std::nullopt;
      return presence->device()->id;
    };
    c.presence.online = [this] { return presence->status() == PresenceStatus::online; };
    c.endViewer = []() -> QCoro::Task<void> { co_return; };
    c.viewing = [] { return false; };
    c.clock = &clock;
    model = AccountModel::create(std::move(c));
    runTask(model->start(), 30s);
  }

  virtual nlohmann::json serverOverrides() const { return nlohmann::json::object(); }

  void TearDown() override {
    model.reset();
    testing::runEventsUntil([] { return false; }, 200ms);
  }

  // The newest code mailed to `email` for `type` ("signup", "recovery", "reauthentication",
  // "email_change"), as the SMTP server received it.
  std::string mailedCode(const std::string& email, const std::string& type) {
    static const std::map<std::string, std::string> subjects{{"signup", "Confirm your signup"},
                                                             {"recovery", "Reset your password"},
                                                             {"reauthentication", "Confirm it is you"},
                                                             {"email_change", "Confirm your new e-mail address"}};
    const std::string code = sink.waitForCodeTo(email, subjects.at(type));
    if (code.empty()) ADD_FAILURE() << "no " << type << " mail to " << email;
    return code;
  }

  std::optional<LinkedAccount> backendLink() { return runTask(repository->myAccount()); }

  template <typename T>
  AccountFailure refusal(QCoro::Task<T> task) {
    try {
      runTask(std::move(task), 30s);
    } catch (const AccountFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no refusal";
    return AccountFailure(AccountFailureKind::unknown);
  }

  void signUp(const std::string& email, const std::string& password) {
    ASSERT_EQ(runTask(auth->signUp(email, "Ada", password), 30s), SignUpOutcome::codeSent);
    const std::string code = mailedCode(email, "signup");
    ASSERT_EQ(code.size(), 6u);
    runTask(auth->verifySignupCode(code, email, "Ada", password), 30s);
    ASSERT_EQ(runTask(model->finishLogin(), 30s), std::nullopt);
  }

  QtClock clock;
  server::testing::SmtpSink sink;
  std::unique_ptr<server::testing::TestDatabase> database;
  std::unique_ptr<server::testing::TestServer> server;
  std::shared_ptr<supabase::QtTransport> transport;
  std::shared_ptr<SupabaseClient> device;
  std::shared_ptr<DevicePresence> presence;
  std::shared_ptr<MemoryAccountStore> store = std::make_shared<MemoryAccountStore>();
  std::shared_ptr<SupabaseAccountAuth> auth;
  std::shared_ptr<SupabaseClient> accountClient;
  std::shared_ptr<SupabaseAccountRepository> repository;
  std::shared_ptr<AccountModel> model;
};

TEST_F(AccountIntegrationTest, SignUpLinksAndLogOutUnlinks) {
  const std::string email = "ada@example.com";
  // A wrong code first: refused with its message, and no one is signed in.
  ASSERT_EQ(runTask(auth->signUp(email, "Ada", "a long secret 1"), 30s), SignUpOutcome::codeSent);
  const std::string code = mailedCode(email, "signup");
  const std::string wrong = code == "000000" ? "111111" : "000000";
  const auto refused = refusal(auth->verifySignupCode(wrong, email, "Ada", "a long secret 1"));
  EXPECT_EQ(refused.kind(), AccountFailureKind::codeExpired);
  EXPECT_EQ(refused.message(), "That code isn't right or has run out. Check it, or send a new one.");
  EXPECT_FALSE(model->signedIn());

  runTask(auth->verifySignupCode(code, email, "Ada", "a long secret 1"), 30s);
  ASSERT_EQ(runTask(model->finishLogin(), 30s), std::nullopt);
  EXPECT_TRUE(model->linked());
  EXPECT_EQ(model->user()->name, "Ada");
  ASSERT_TRUE(backendLink());
  EXPECT_EQ(backendLink()->accountId, model->user()->id);
  EXPECT_TRUE(store->session);

  // Signing up again for a confirmed address says it exists.
  EXPECT_EQ(runTask(auth->signUp(email, "Ada", "a long secret 1"), 30s), SignUpOutcome::alreadyExists);

  EXPECT_EQ(runTask(model->logOut(), 30s), std::nullopt);
  EXPECT_FALSE(model->signedIn());
  EXPECT_FALSE(backendLink());
  EXPECT_FALSE(store->session);

  // The password set with the code logs in; a wrong one is refused.
  EXPECT_EQ(refusal(auth->signIn(email, "not the password 1")).kind(), AccountFailureKind::invalidCredentials);
  runTask(auth->signIn(email, "a long secret 1"), 30s);
  EXPECT_EQ(runTask(model->finishLogin(), 30s), std::nullopt);
  EXPECT_TRUE(model->linked());
}

TEST_F(AccountIntegrationTest, ARecoveryCodeResetsThePassword) {
  const std::string email = "grace@example.com";
  signUp(email, "a long secret 1");
  runTask(model->logOut(), 30s);

  runTask(auth->requestPasswordReset(email), 30s);
  const std::string code = mailedCode(email, "recovery");
  runTask(auth->verifyResetCode(code, email), 30s);
  EXPECT_TRUE(model->signedIn());
  runTask(auth->setNewPassword("a new long secret 2"), 30s);
  EXPECT_EQ(runTask(model->finishLogin(), 30s), std::nullopt);
  EXPECT_TRUE(model->linked());
  runTask(model->logOut(), 30s);

  EXPECT_EQ(refusal(auth->signIn(email, "a long secret 1")).kind(), AccountFailureKind::invalidCredentials);
  runTask(auth->signIn(email, "a new long secret 2"), 30s);
  EXPECT_TRUE(model->signedIn());
}

TEST_F(AccountIntegrationTest, DeletingTheAccount) {
  const std::string email = "linus@example.com";
  signUp(email, "a long secret 1");
  ASSERT_TRUE(backendLink());

  const auto wrong = runTask(model->deleteAccount("not the password 1"), 30s);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->message(), "That password isn't right. Try again.");
  EXPECT_TRUE(model->signedIn());

  EXPECT_EQ(runTask(model->deleteAccount("a long secret 1"), 30s), std::nullopt);
  EXPECT_FALSE(model->signedIn());
  EXPECT_EQ(model->notice(), std::string(AccountModel::deletedNotice));
  EXPECT_FALSE(backendLink());
  EXPECT_EQ(refusal(auth->signIn(email, "a long secret 1")).kind(), AccountFailureKind::invalidCredentials);
}

TEST_F(AccountIntegrationTest, AnAccountDeletedOnAnotherDeviceSignsThisOneOut) {
  const std::string email = "ken@example.com";
  signUp(email, "a long secret 1");
  ASSERT_TRUE(model->linked());

  // The same account on another device deletes itself.
  auto otherStore = std::make_shared<MemoryAccountStore>();
  auto other = SupabaseAccountAuth::create(server->url(), server->publishableKey(), otherStore, clock, transport);
  runTask(other->signIn(email, "a long secret 1"), 30s);
  supabase::ClientOptions otherOptions;
  otherOptions.url = server->url();
  otherOptions.publishableKey = server->publishableKey();
  std::weak_ptr<SupabaseAccountAuth> weakOther = other;
  otherOptions.accessToken = [weakOther] { return tokenOf(weakOther); };
  SupabaseAccountRepository otherRepository(device, SupabaseClient::create(otherOptions, clock, transport));
  runTask(otherRepository.deleteAccount(), 30s);

  // This device's next check finds the account gone and signs out here.
  runTask(model->sync(), 30s);
  testing::runEventsUntil([this] { return !model->signedIn(); }, 10s);
  EXPECT_FALSE(model->signedIn());
  EXPECT_FALSE(model->linked());
  EXPECT_FALSE(backendLink());
  EXPECT_FALSE(store->session);
}

// A server that asks for a code before any password change, and lets a mail to the same person go
// again only after 2 seconds.
class StrictAccountIntegrationTest : public AccountIntegrationTest {
protected:
  nlohmann::json serverOverrides() const override {
    return {{"auth", {{"reauthenticationWindowSeconds", 0}, {"emailResendSeconds", 2}}}};
  }
};

TEST_F(StrictAccountIntegrationTest, ChangingThePasswordTakesAReauthenticationCode) {
  const std::string email = "barbara@example.com";
  signUp(email, "a long secret 1");
  // A second mail right after the first must wait, and the message says how long.
  try {
    runTask(auth->requestPasswordReset(email), 30s);
  } catch (const AccountFailure&) {
    // Already inside the window of the sign-up mail.
  }
  const auto limited = refusal(auth->requestPasswordReset(email));
  EXPECT_EQ(limited.kind(), AccountFailureKind::rateLimited);
  ASSERT_TRUE(limited.retryAfter());
  EXPECT_EQ(limited.message(),
            "Too many attempts. Try again in " + std::to_string(limited.retryAfter()->count()) + " seconds.");
  testing::runEventsUntil([] { return false; }, 2100ms);

  // Without a code the change is refused as needing one; a wrong code is refused; the mailed one
  // changes it.
  EXPECT_EQ(refusal(auth->changePassword("a new long secret 2", std::nullopt)).kind(),
            AccountFailureKind::reauthenticationNeeded);
  runTask(auth->reauthenticate(), 30s);
  const std::string code = mailedCode(email, "reauthentication");
  const std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(refusal(auth->changePassword("a new long secret 2", wrong)).kind(), AccountFailureKind::codeExpired);
  runTask(auth->changePassword("a new long secret 2", code), 30s);
  runTask(model->logOut(), 30s);
  EXPECT_EQ(refusal(auth->signIn(email, "a long secret 1")).kind(), AccountFailureKind::invalidCredentials);
  runTask(auth->signIn(email, "a new long secret 2"), 30s);
  EXPECT_TRUE(model->signedIn());
}

TEST_F(AccountIntegrationTest, ANewAddressTakesTheCodeSentToIt) {
  signUp("old@example.com", "a long secret 1");
  runTask(auth->changeEmail("new@example.com", std::nullopt), 30s);
  EXPECT_EQ(model->user()->email, "old@example.com");
  const std::string code = mailedCode("new@example.com", "email_change");
  runTask(auth->verifyEmailChange(code, "new@example.com"), 30s);
  EXPECT_EQ(model->user()->email, "new@example.com");
  runTask(model->logOut(), 30s);
  runTask(auth->signIn("new@example.com", "a long secret 1"), 30s);
  EXPECT_TRUE(model->signedIn());
}

// Two people ask for the same new address, one after the other (no resend window in between).
class SharedAddressIntegrationTest : public AccountIntegrationTest {
protected:
  nlohmann::json serverOverrides() const override { return {{"auth", {{"emailResendSeconds", 0}}}}; }
};

TEST_F(SharedAddressIntegrationTest, ANewerChangeToTheSameAddressByAnotherUserLeavesTheFirstCodeValid) {
  signUp("first@example.com", "a long secret 1");
  runTask(auth->changeEmail("shared@example.com", std::nullopt), 30s);
  const std::string code = mailedCode("shared@example.com", "email_change");

  // Someone else, signed in elsewhere, asks for the same address afterwards.
  auto otherStore = std::make_shared<MemoryAccountStore>();
  auto other = SupabaseAccountAuth::create(server->url(), server->publishableKey(), otherStore, clock, transport);
  ASSERT_EQ(runTask(other->signUp("second@example.com", "Bob", "a long secret 2"), 30s), SignUpOutcome::codeSent);
  runTask(other->verifySignupCode(mailedCode("second@example.com", "signup"), "second@example.com", "Bob",
                                  "a long secret 2"),
          30s);
  runTask(other->changeEmail("shared@example.com", std::nullopt), 30s);

  // The first person's code is checked against their own change, not the newest one.
  runTask(auth->verifyEmailChange(code, "shared@example.com"), 30s);
  EXPECT_EQ(model->user()->email, "shared@example.com");
}

}  // namespace
}  // namespace quelma
