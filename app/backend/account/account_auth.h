#pragma once
// The person's account login, separate from the device's anonymous login: its own auth-service
// client and its own stored session per profile. E-mail and password, with e-mailed six-digit codes
// for sign-up, password reset and re-authentication. Every call raises only AccountFailure.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/backend/account/account_failure.h"
#include "app/backend/account/account_store.h"
#include "app/base/clock.h"
#include "app/base/event_stream.h"
#include "app/base/subscription.h"

namespace quelma {

namespace supabase {
class AuthClient;
class Transport;
struct AuthSession;
}  // namespace supabase

struct AccountUser {
  std::string id;
  std::string email;
  std::string name;

  bool operator==(const AccountUser&) const = default;
  // From the auth service's user object; none without an id.
  static std::optional<AccountUser> fromUser(const nlohmann::json& user);
};

enum class AccountChange { signedIn, signedOut, refreshed, updated, recovery };
enum class SignUpOutcome { codeSent, alreadyExists, signedIn };
enum class CodePurpose { signup, recovery, reauth };

std::string_view accountChangeName(AccountChange change);

// The seam the account model and screens use; SupabaseAccountAuth is the live one.
class AccountAuth {
public:
  virtual ~AccountAuth() = default;

  virtual std::optional<AccountUser> user() const = 0;
  [[nodiscard]] Subscription onChange(std::function<void(AccountChange)> listener) {
    return _changes.listen([listener = std::move(listener)](const AccountChange& change) { listener(change); });
  }
  // After one event-loop turn and after every session write started so far.
  virtual QCoro::Task<void> settled() = 0;

  virtual QCoro::Task<void> start() = 0;
  virtual QCoro::Task<void> signIn(std::string email, std::string password) = 0;
  virtual QCoro::Task<SignUpOutcome> signUp(std::string email, std::string name, std::string password) = 0;
  virtual QCoro::Task<void> verifySignupCode(std::string code, std::string email, std::optional<std::string> name,
                                             std::optional<std::string> password) = 0;
  virtual QCoro::Task<void> resendSignupCode(std::string email) = 0;
  virtual QCoro::Task<void> requestPasswordReset(std::string email) = 0;
  virtual QCoro::Task<void> verifyResetCode(std::string code, std::string email) = 0;
  virtual QCoro::Task<void> setNewPassword(std::string password) = 0;
  virtual QCoro::Task<void> reauthenticate() = 0;
  virtual QCoro::Task<void> changePassword(std::string password, std::optional<std::string> nonce = std::nullopt) = 0;
  virtual QCoro::Task<void> confirmPassword(std::string password) = 0;
  // A new address, as the auth service changes it: a code goes to the new address (the nonce of a
  // re-authentication goes along when the service asks for one), and verifying it applies it.
  virtual QCoro::Task<void> changeEmail(std::string email, std::optional<std::string> nonce = std::nullopt) = 0;
  virtual QCoro::Task<void> verifyEmailChange(std::string code, std::string email) = 0;
  virtual QCoro::Task<void> signOut(bool global = false) = 0;
  // The access token of the current session, refreshed first when it has expired; none when
  // signed out.
  virtual QCoro::Task<std::optional<std::string>> freshAccessToken() = 0;

protected:
  void emitChange(AccountChange change) { _changes.publish(change); }

private:
  EventStream<AccountChange> _changes;
};

class SupabaseAccountAuth final : public AccountAuth, public std::enable_shared_from_this<SupabaseAccountAuth> {
public:
  // An implicit-flow auth client against `url` + "/auth/v1" with the publishable key, keeping no
  // storage of its own: the session goes to `store`.
  static std::shared_ptr<SupabaseAccountAuth> create(std::string url, std::string publishableKey,
                                                     std::shared_ptr<AccountStore> store, Clock& clock,
                                                     std::shared_ptr<supabase::Transport> transport);
  ~SupabaseAccountAuth() override;

  std::optional<AccountUser> user() const override;
  QCoro::Task<void> settled() override;
  QCoro::Task<void> start() override;
  QCoro::Task<void> signIn(std::string email, std::string password) override;
  QCoro::Task<SignUpOutcome> signUp(std::string email, std::string name, std::string password) override;
  QCoro::Task<void> verifySignupCode(std::string code, std::string email, std::optional<std::string> name,
                                     std::optional<std::string> password) override;
  QCoro::Task<void> resendSignupCode(std::string email) override;
  QCoro::Task<void> requestPasswordReset(std::string email) override;
  QCoro::Task<void> verifyResetCode(std::string code, std::string email) override;
  QCoro::Task<void> setNewPassword(std::string password) override;
  QCoro::Task<void> reauthenticate() override;
  QCoro::Task<void> changePassword(std::string password, std::optional<std::string> nonce) override;
  QCoro::Task<void> confirmPassword(std::string password) override;
  QCoro::Task<void> changeEmail(std::string email, std::optional<std::string> nonce) override;
  QCoro::Task<void> verifyEmailChange(std::string code, std::string email) override;
  QCoro::Task<void> signOut(bool global) override;
  QCoro::Task<std::optional<std::string>> freshAccessToken() override;

  supabase::AuthClient& client() { return *_auth; }

private:
  SupabaseAccountAuth(std::shared_ptr<AccountStore> store, Clock& clock);
  void onAuthChange(int change);
  QCoro::Task<void> updatePassword(std::string password, std::optional<std::string> nonce,
                                   std::optional<std::string> name);

  std::shared_ptr<AccountStore> _store;
  Clock& _clock;
  std::shared_ptr<supabase::AuthClient> _auth;
  Subscription _authChanges;
  // Emissions wait one event-loop turn each, in the order of the events.
  int _pendingEmissions = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quelma
