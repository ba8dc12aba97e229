#include "app/backend/account/account_auth.h"

#include <QString>

#include "app/backend/supabase/auth_client.h"
#include "app/backend/supabase/client_context.h"
#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/wire/answer_body.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

namespace {

using supabase::AuthChange;
using supabase::AuthClient;

void accountLog(const std::string& line) { appLog("[account] " + line); }

std::string errorType(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const supabase::AuthApiError& api) {
    return "AuthApiError(" + api.code() + ")";
  } catch (const supabase::AuthRetryableFetchError&) {
    return "AuthRetryableFetchError";
  } catch (const supabase::ProtocolError&) {
    return "ProtocolError";
  } catch (const AccountFailure& failure) {
    return failure.what();
  } catch (const std::exception&) {
    return "exception";
  } catch (...) {
    return "unknown";
  }
}

// Awaits the action; anything it throws comes out as an AccountFailure.
template <typename T>
QCoro::Task<T> guarded(QCoro::Task<T> action, std::optional<std::string> password = std::nullopt) {
  std::exception_ptr failure;
  try {
    co_return co_await std::move(action);
  } catch (...) {
    failure = std::current_exception();
  }
  throw toAccountFailure(failure, password);
}

QCoro::Task<void> guarded(QCoro::Task<void> action, std::optional<std::string> password = std::nullopt) {
  std::exception_ptr failure;
  try {
    co_await std::move(action);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  throw toAccountFailure(failure, password);
}

template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> task) {
  co_await std::move(task);
}

}  // namespace

std::optional<AccountUser> AccountUser::fromUser(const nlohmann::json& user) {
  if (!user.is_object()) return std::nullopt;
  const auto id = user.find("id");
  if (id == user.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  AccountUser result;
  result.id = id->get<std::string>();
  if (const auto email = user.find("email"); email != user.end() && email->is_string()) result.email = *email;
  std::optional<QString> name;
  if (const auto metadata = user.find("user_metadata"); metadata != user.end() && metadata->is_object()) {
    if (const auto given = metadata->find("name"); given != metadata->end() && given->is_string()) {
      const QString trimmed = QString::fromStdString(given->get<std::string>()).trimmed();
      if (!trimmed.isEmpty()) name = trimmed;
    }
  }
  if (name) {
    result.name = name->toStdString();
  } else {
    const auto at = result.email.find('@');
    result.name = at == std::string::npos ? result.email : result.email.substr(0, at);
  }
  return result;
}

std::string_view accountChangeName(AccountChange change) {
  switch (change) {
    case AccountChange::signedIn: return "signedIn";
    case AccountChange::signedOut: return "signedOut";
    case AccountChange::refreshed: return "refreshed";
    case AccountChange::updated: return "updated";
    case AccountChange::recovery: return "recovery";
  }
  return "unknown";
}

std::shared_ptr<SupabaseAccountAuth> SupabaseAccountAuth::create(std::string url, std::string publishableKey,
                                                                 std::shared_ptr<AccountStore> store, Clock& clock,
                                                                 std::shared_ptr<supabase::Transport> transport) {
  std::shared_ptr<SupabaseAccountAuth> auth(new SupabaseAccountAuth(std::move(store), clock));
  supabase::ClientContext context{supabase::trimTrailingSlash(std::move(url)), std::move(publishableKey), &clock,
                                  std::move(transport)};
  supabase::AuthOptions options;
  options.flow = supabase::AuthFlow::implicit;
  options.storageKey = "quelma-account";
  auth->_auth = std::make_shared<AuthClient>(std::move(context), std::move(options));
  std::weak_ptr<SupabaseAccountAuth> weak = auth;
  auth->_authChanges = auth->_auth->onAuthStateChange([weak](AuthChange change) {
    if (auto live = weak.lock()) live->onAuthChange(static_cast<int>(change));
  });
  return auth;
}

SupabaseAccountAuth::SupabaseAccountAuth(std::shared_ptr<AccountStore> store, Clock& clock)
    : _store(std::move(store)), _clock(clock) {}

SupabaseAccountAuth::~SupabaseAccountAuth() { *_alive = false; }

std::optional<AccountUser> SupabaseAccountAuth::user() const {
  const auto& session = _auth->currentSession();
  if (!session) return std::nullopt;
  return AccountUser::fromUser(session->user);
}

void SupabaseAccountAuth::onAuthChange(int raw) {
  std::optional<AccountChange> change;
  switch (static_cast<AuthChange>(raw)) {
    case AuthChange::signedIn: change = AccountChange::signedIn; break;
    case AuthChange::tokenRefreshed: change = AccountChange::refreshed; break;
    case AuthChange::userUpdated: change = AccountChange::updated; break;
    case AuthChange::passwordRecovery: change = AccountChange::recovery; break;
    case AuthChange::signedOut: change = AccountChange::signedOut; break;
  }
  if (!change) return;
  try {
    if (*change == AccountChange::signedOut) {
      _store->removeSession();
    } else if (const auto& session = _auth->currentSession()) {
      _store->writeSession(session->toJson().dump());
    }
  } catch (...) {
    accountLog("could not store the session: " + errorType(std::current_exception()));
  }
  // Announced from the event loop, in the order of the events, never inside the auth call.
  ++_pendingEmissions;
  std::weak_ptr<bool> alive = _alive;
  _clock.after(Duration::zero(), [this, alive, value = *change] {
    if (alive.expired()) return;
    --_pendingEmissions;
    emitChange(value);
  });
}

QCoro::Task<void> SupabaseAccountAuth::settled() {
  auto self = shared_from_this();
  co_await sleepFor(_clock, Duration::zero());
  while (_pendingEmissions > 0) co_await sleepFor(_clock, Duration::zero());
}

QCoro::Task<void> SupabaseAccountAuth::start() {
  auto self = shared_from_this();
  std::optional<std::string> stored;
  try {
    stored = _store->readSession();
  } catch (...) {
    accountLog("could not read the session: " + errorType(std::current_exception()));
    co_return;
  }
  if (!stored) co_return;
  const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(_clock.wallNow().time_since_epoch()).count();
  const auto session = supabase::AuthSession::fromJson(supabase::parseBody(*stored), nowSeconds);
  if (!session) {
    accountLog("stored session not restored: unreadable");
  } else {
    try {
      co_await _auth->recoverSession(*session);
    } catch (const supabase::AuthRetryableFetchError&) {
      // No network: stay signed in offline; the refresh is tried again later.
      _auth->installSession(*session);
    } catch (...) {
      accountLog("stored session not restored: " + errorType(std::current_exception()));
    }
  }
  co_await settled();
}

QCoro::Task<void> SupabaseAccountAuth::signIn(std::string email, std::string password) {
  auto self = shared_from_this();
  co_await guarded(discard(_auth->signInWithPassword(std::move(email), std::move(password))));
}

QCoro::Task<SignUpOutcome> SupabaseAccountAuth::signUp(std::string email, std::string name, std::string password) {
  auto self = shared_from_this();
  nlohmann::json data = nlohmann::json::object();
  data["name"] = name;
  const std::optional<std::string> kept = password;
  const auto answer = co_await guarded(_auth->signUp(std::move(email), std::move(password), std::move(data)), kept);
  const auto identities = answer.user.find("identities");
  if (identities != answer.user.end() && identities->is_array() && identities->empty()) {
    co_return SignUpOutcome::alreadyExists;
  }
  co_return answer.session ? SignUpOutcome::signedIn : SignUpOutcome::codeSent;
}

QCoro::Task<void> SupabaseAccountAuth::updatePassword(std::string password, std::optional<std::string> nonce,
                                                      std::optional<std::string> name) {
  auto self = shared_from_this();
  nlohmann::json attributes = nlohmann::json::object();
  attributes["password"] = password;
  if (nonce) attributes["nonce"] = *nonce;
  if (name) attributes["data"] = nlohmann::json{{"name", *name}};
  co_await guarded(discard(_auth->updateUser(std::move(attributes))), password);
}

QCoro::Task<void> SupabaseAccountAuth::verifySignupCode(std::string code, std::string email,
                                                        std::optional<std::string> name,
                                                        std::optional<std::string> password) {
  auto self = shared_from_this();
  co_await guarded(discard(_auth->verifyOtp("email", std::move(email), std::move(code))));
  if (!password) co_return;
  try {
    co_await updatePassword(*password, std::nullopt, name);
  } catch (const AccountFailure& failure) {
    // The password given at sign-up is already the account's: nothing to store.
    if (failure.kind() == AccountFailureKind::samePassword) co_return;
    throw PasswordNotSet(failure);
  }
}

QCoro::Task<void> SupabaseAccountAuth::resendSignupCode(std::string email) {
  auto self = shared_from_this();
  co_await guarded(_auth->resend("signup", std::move(email)));
}

QCoro::Task<void> SupabaseAccountAuth::requestPasswordReset(std::string email) {
  auto self = shared_from_this();
  co_await guarded(_auth->resetPasswordForEmail(std::move(email)));
}

QCoro::Task<void> SupabaseAccountAuth::verifyResetCode(std::string code, std::string email) {
  auto self = shared_from_this();
  co_await guarded(discard(_auth->verifyOtp("recovery", std::move(email), std::move(code))));
}

QCoro::Task<void> SupabaseAccountAuth::setNewPassword(std::string password) {
  auto self = shared_from_this();
  co_await updatePassword(std::move(password), std::nullopt, std::nullopt);
}

QCoro::Task<void> SupabaseAccountAuth::reauthenticate() {
  auto self = shared_from_this();
  co_await guarded(_auth->reauthenticate());
}

QCoro::Task<void> SupabaseAccountAuth::changePassword(std::string password, std::optional<std::string> nonce) {
  auto self = shared_from_this();
  co_await updatePassword(std::move(password), std::move(nonce), std::nullopt);
}

QCoro::Task<void> SupabaseAccountAuth::confirmPassword(std::string password) {
  auto self = shared_from_this();
  const auto current = user();
  if (!current || current->email.empty()) throw AccountFailure(AccountFailureKind::signedOut);
  co_await signIn(current->email, std::move(password));
}

QCoro::Task<void> SupabaseAccountAuth::changeEmail(std::string email, std::optional<std::string> nonce) {
  auto self = shared_from_this();
  nlohmann::json attributes = nlohmann::json::object();
  attributes["email"] = email;
  if (nonce) attributes["nonce"] = *nonce;
  co_await guarded(discard(_auth->updateUser(std::move(attributes))));
}

QCoro::Task<void> SupabaseAccountAuth::verifyEmailChange(std::string code, std::string email) {
  auto self = shared_from_this();
  co_await guarded(discard(_auth->verifyOtp("email_change", std::move(email), std::move(code))));
}

QCoro::Task<void> SupabaseAccountAuth::signOut(bool global) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await _auth->signOut(global ? supabase::SignOutScope::global : supabase::SignOutScope::local);
  } catch (...) {
    accountLog("sign-out call failed: " + errorType(std::current_exception()));
    if (global) failure = std::current_exception();
  }
  co_await settled();
  if (failure) throw toAccountFailure(failure);
}

QCoro::Task<std::optional<std::string>> SupabaseAccountAuth::freshAccessToken() {
  auto self = shared_from_this();
  co_return co_await guarded(_auth->freshAccessToken());
}

}  // namespace quelma
