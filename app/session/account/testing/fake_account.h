#pragma once
// Doubles of the account login, the account backend and the presence for model and screen tests:
// the login answers at once; every backend call waits 10 ms of the fake clock, as a network call.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/backend_failure.h"
#include "app/base/tasks.h"
#include "app/session/account/account_model.h"

namespace quelma::testing {

using namespace std::chrono_literals;

class FakeAuth final : public AccountAuth {
public:
  std::optional<AccountUser> user() const override { return current; }
  QCoro::Task<void> settled() override { co_return; }
  QCoro::Task<void> start() override { co_return; }
  QCoro::Task<void> signIn(std::string email, std::string) override {
    call("signIn " + email);
    setUser(AccountUser{"account-1", email, "Ada"});
    co_return;
  }
  QCoro::Task<SignUpOutcome> signUp(std::string email, std::string name, std::string) override {
    call("signUp " + email + " " + name);
    if (signUpOutcome == SignUpOutcome::signedIn) setUser(AccountUser{"account-1", email, name});
    co_return signUpOutcome;
  }
  QCoro::Task<void> verifySignupCode(std::string code, std::string email, std::optional<std::string>,
                                     std::optional<std::string> password) override {
    call("verifySignupCode " + code + " " + email + (password ? " with password" : ""));
    setUser(AccountUser{"account-1", email, "Ada"});
    co_return;
  }
  QCoro::Task<void> resendSignupCode(std::string email) override {
    call("resendSignupCode " + email);
    co_return;
  }
  QCoro::Task<void> requestPasswordReset(std::string email) override {
    call("requestPasswordReset " + email);
    co_return;
  }
  QCoro::Task<void> verifyResetCode(std::string code, std::string email) override {
    call("verifyResetCode " + code + " " + email);
    setUser(AccountUser{"account-1", email, "Ada"});
    co_return;
  }
  QCoro::Task<void> setNewPassword(std::string) override {
    call("setNewPassword");
    co_return;
  }
  QCoro::Task<void> reauthenticate() override {
    call("reauthenticate");
    co_return;
  }
  QCoro::Task<void> changePassword(std::string, std::optional<std::string> nonce) override {
    call(nonce ? "changePassword nonce " + *nonce : std::string("changePassword"));
    if (!nonce && needsReauthentication) throw AccountFailure(AccountFailureKind::reauthenticationNeeded);
    co_return;
  }
  QCoro::Task<void> confirmPassword(std::string password) override {
    call("confirmPassword");
    if (password != "right password") {
      throw AccountFailure(AccountFailureKind::invalidCredentials, "That email and password don't match.");
    }
    co_return;
  }
  QCoro::Task<void> changeEmail(std::string email, std::optional<std::string>) override {
    call("changeEmail " + email);
    co_return;
  }
  QCoro::Task<void> verifyEmailChange(std::string code, std::string email) override {
    call("verifyEmailChange " + code + " " + email);
    if (current) current->email = email;
    co_return;
  }
  QCoro::Task<void> signOut(bool global) override {
    ++signOuts;
    lastGlobal = global;
    if (global && globalFails) {
      throw AccountFailure(AccountFailureKind::network, "No connection. Check your internet and try again.");
    }
    setUser(std::nullopt);
    co_return;
  }
  QCoro::Task<std::optional<std::string>> freshAccessToken() override {
    if (!current) co_return std::nullopt;
    co_return std::string("token");
  }

  void setUser(std::optional<AccountUser> user) {
    const bool was = current.has_value();
    current = std::move(user);
    if (current) {
      emitChange(AccountChange::signedIn);
    } else if (was) {
      emitChange(AccountChange::signedOut);
    }
  }
  // The next call whose text starts with `prefix` fails with `failure`.
  void failNext(std::string prefix, AccountFailure failure) { failures.emplace_back(std::move(prefix), failure); }

  std::optional<AccountUser> current;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, AccountFailure>> failures;
  SignUpOutcome signUpOutcome = SignUpOutcome::codeSent;
  bool needsReauthentication = false;
  int signOuts = 0;
  bool lastGlobal = false;
  bool globalFails = false;

private:
  void call(const std::string& text) {
    calls.push_back(text);
    for (auto it = failures.begin(); it != failures.end(); ++it) {
      if (text.rfind(it->first, 0) == 0) {
        AccountFailure failure = it->second;
        failures.erase(it);
        if (failure.passwordNotSet()) throw PasswordNotSet(failure);
        throw failure;
      }
    }
  }
};

// The backend's link table for this one device, with calls counted and optional failures; every
// call waits one tick of the fake clock, as a network call would.
class FakeAccounts final : public AccountBackend {
public:
  explicit FakeAccounts(Clock& clock) : _clock(clock) {}

  QCoro::Task<std::optional<LinkedAccount>> myAccount() override {
    ++myAccountCalls;
    co_await tick();
    failIfOffline();
    if (!linkedTo) co_return std::nullopt;
    co_return LinkedAccount{*linkedTo};
  }
  QCoro::Task<std::string> beginLink() override {
    ++beginLinkCalls;
    co_await tick();
    failIfOffline();
    co_return std::string("link-code");
  }
  QCoro::Task<void> completeLink(std::string) override {
    co_await tick();
    failIfOffline();
    if (sessionGone) throw AccountFailure(AccountFailureKind::sessionGone);
    linkedTo = accountOfLogin;
  }
  QCoro::Task<void> unlink() override {
    ++unlinkCalls;
    co_await tick();
    failIfOffline();
    linkedTo.reset();
  }
  QCoro::Task<void> deleteAccount() override {
    ++deleteCalls;
    co_await tick();
    if (deleteFailure) throw *deleteFailure;
    linkedTo.reset();
  }

  std::optional<std::string> linkedTo;
  std::string accountOfLogin = "account-1";
  bool offline = false;
  bool sessionGone = false;
  std::optional<AccountFailure> deleteFailure;
  int myAccountCalls = 0;
  int beginLinkCalls = 0;
  int unlinkCalls = 0;
  int deleteCalls = 0;

private:
  SleepAwaiter tick() { return sleepFor(_clock, 10ms); }
  void failIfOffline() const {
    if (offline) throw BackendException(BackendFailure::network, "offline");
  }
  Clock& _clock;
};

class FakePresenceNotifier final : public ChangeNotifier {
public:
  void set(std::optional<std::string> id, bool isOnline) {
    deviceId = std::move(id);
    online = isOnline;
    notifyListeners();
  }
  std::optional<std::string> deviceId = "device-1";
  bool online = true;
};

}  // namespace quelma::testing
