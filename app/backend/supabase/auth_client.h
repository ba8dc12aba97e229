#pragma once
// The auth service's client for one login: anonymous sign-in, the session kept in the auth storage,
// refresh ahead of expiry, sign-out, and the PKCE code exchange. Everything runs on the event loop.

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/supabase/client_context.h"
#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/wire/auth_session.h"
#include "app/base/completer.h"
#include "app/base/event_stream.h"
#include "app/config/auth_storage.h"

namespace quelma::supabase {

enum class AuthFlow { implicit, pkce };
enum class AuthChange { signedIn, tokenRefreshed, signedOut, userUpdated, passwordRecovery };
enum class SignOutScope { global, local, others };

std::string_view authChangeName(AuthChange change);

struct AuthOptions {
  // Where the session text lives; none keeps it in memory only.
  std::shared_ptr<AuthStorage> storage;
  // Where PKCE verifiers live; none keeps them in memory only.
  std::shared_ptr<PkceStorage> pkceStorage;
  // Names the stored PKCE verifier (storageKey + "-code-verifier").
  std::string storageKey = "supabase.auth.token";
  AuthFlow flow = AuthFlow::pkce;
  bool autoRefreshToken = true;
  // Kept for parity with the hosted SDKs; a desktop client receives no redirect links.
  bool detectSessionInUri = false;
  // Each auth request must finish within this time.
  Duration timeout = std::chrono::seconds(30);
};

class AuthClient : public std::enable_shared_from_this<AuthClient> {
public:
  AuthClient(ClientContext context, AuthOptions options);
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // Restores the stored session, refreshing it first when it is about to expire. Never fails: a
  // session that does not parse or that the service refuses is dropped; one that cannot be
  // refreshed for want of a network is kept and refreshed later. When the store itself cannot be
  // read, nothing is dropped: the next anonymous sign-in reads it again first.
  QCoro::Task<void> initialize();

  const std::optional<AuthSession>& currentSession() const { return _session; }
  std::optional<std::string> currentAccessToken() const;
  // The access token for a request: refreshed first when it expires within the next 10 seconds.
  // Nothing when signed out. Fails only when that refresh cannot reach the service.
  QCoro::Task<std::optional<std::string>> freshAccessToken();

  // Fails, without signing in, while a stored login is there but cannot be read: a new login
  // would replace it (and with it this device's Computer ID).
  QCoro::Task<AuthSession> signInAnonymously();
  // Refreshes the current session. Concurrent calls share one request. A refusal by the service
  // ends the session (signed out).
  QCoro::Task<AuthSession> refreshSession();
  // E-mail and password (the account login). The password goes in the request body only.
  QCoro::Task<AuthSession> signInWithPassword(std::string email, std::string password);
  struct SignUpAnswer {
    std::optional<AuthSession> session;  // none while the address waits for its code
    nlohmann::json user = nlohmann::json::object();
  };
  QCoro::Task<SignUpAnswer> signUp(std::string email, std::string password, nlohmann::json data);
  // Verifies an e-mailed code ("email", "signup", "recovery", ...); the answer is a new session.
  // "email_change" carries the current login, so that only this user's pending change is tried.
  QCoro::Task<AuthSession> verifyOtp(std::string type, std::string email, std::string token);
  QCoro::Task<void> resend(std::string type, std::string email);
  QCoro::Task<void> resetPasswordForEmail(std::string email);
  // Sends a re-authentication code to the signed-in user.
  QCoro::Task<void> reauthenticate();
  // Updates the signed-in user (password, nonce, data); answers the updated user object.
  QCoro::Task<nlohmann::json> updateUser(nlohmann::json attributes);
  // Takes over a stored session: refreshed first when it is about to expire (a refusal or no
  // network is raised, and nothing is kept), else installed as it is.
  QCoro::Task<AuthSession> recoverSession(AuthSession session);
  // Installs a session without asking the service (offline start); no change is announced.
  void installSession(AuthSession session);

  // Ends the session here whatever the service answers; a failure other than "already gone" is
  // raised after the local session is cleared.
  QCoro::Task<void> signOut(SignOutScope scope = SignOutScope::local);

  struct CodeChallenge {
    std::string challenge;
    std::string method;  // "s256"
  };
  // Starts a PKCE flow: stores a fresh verifier and returns the challenge to send with it.
  CodeChallenge beginPkceFlow();
  // Exchanges the code of a PKCE redirect for a session, using (and then removing) the verifier.
  QCoro::Task<AuthSession> exchangeCodeForSession(std::string authCode);

  [[nodiscard]] Subscription onAuthStateChange(std::function<void(AuthChange)> listener) {
    return _changes.listen([listener = std::move(listener)](const AuthChange& change) { listener(change); });
  }

  // When to refresh ahead of expiry: 90 seconds before, or half the token's lifetime when shorter.
  static Duration refreshLead(std::int64_t lifetimeSeconds);
  // Whether a refused refresh means the login is gone for good (the refresh token or the session
  // is unknown, spent or expired, the user gone or banned). Anything else (a rate limit, a refusal
  // of the moment) keeps the login and tries again: dropping it would sign in anew, and with it
  // come another Computer ID.
  static bool refusalEndsLogin(const AuthApiError& error);
  // The wait before the next try after `failures` failed refreshes or saves: 1 s doubling to 30 s.
  static Duration retryWait(int failures);

private:
  QCoro::Task<void> restoreStored();
  QCoro::Task<nlohmann::json> request(std::string method, std::string path, std::optional<nlohmann::json> body,
                                      std::optional<std::string> bearer);
  QCoro::Task<AuthSession> refreshWith(std::string refreshToken);
  AuthSession readSession(const nlohmann::json& answer) const;
  void setSession(AuthSession session, AuthChange change);
  void clearSession();
  void scheduleRefresh(std::optional<Duration> retryAfter = std::nullopt);
  void retryRefresh(const std::string& why);
  QCoro::Task<void> autoRefresh();
  // Saves the current session; a failed save is tried again until one succeeds, so a refreshed
  // login is never left unsaved behind the spent one in the store.
  void persist();
  std::int64_t nowSeconds() const;
  std::string verifierKey() const { return _options.storageKey + "-code-verifier"; }

  ClientContext _context;
  AuthOptions _options;
  std::optional<AuthSession> _session;
  EventStream<AuthChange> _changes;
  ScopedTimer _refreshTimer;
  int _refreshFailures = 0;
  ScopedTimer _saveTimer;
  int _saveFailures = 0;
  bool _refreshing = false;
  bool _storedUnread = false;
  std::vector<Completer<AuthSession>> _refreshWaiters;
};

}  // namespace quelma::supabase
