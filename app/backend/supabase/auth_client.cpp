#include "app/backend/supabase/auth_client.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QByteArray>
#include <algorithm>
#include <set>

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/wire/answer_body.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma::supabase {

namespace {

using namespace std::chrono_literals;

// A request is sent with a token that has at least this long to live.
constexpr std::int64_t requestMarginSeconds = 10;

std::string base64Url(const unsigned char* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

std::string_view scopeName(SignOutScope scope) {
  switch (scope) {
    case SignOutScope::global: return "global";
    case SignOutScope::local: return "local";
    case SignOutScope::others: return "others";
  }
  return "local";
}

}  // namespace

std::string_view authChangeName(AuthChange change) {
  switch (change) {
    case AuthChange::signedIn: return "signedIn";
    case AuthChange::tokenRefreshed: return "tokenRefreshed";
    case AuthChange::signedOut: return "signedOut";
    case AuthChange::userUpdated: return "userUpdated";
    case AuthChange::passwordRecovery: return "passwordRecovery";
  }
  return "unknown";
}

AuthClient::AuthClient(ClientContext context, AuthOptions options)
    : _context(std::move(context)), _options(std::move(options)) {
  if (!_options.pkceStorage) _options.pkceStorage = std::make_shared<MemoryPkceStorage>();
}

AuthClient::~AuthClient() = default;

Duration AuthClient::refreshLead(std::int64_t lifetimeSeconds) {
  const Duration half = std::chrono::seconds(std::max<std::int64_t>(lifetimeSeconds, 0)) / 2;
  return std::min<Duration>(90s, half);
}

std::int64_t AuthClient::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(_context.clock->wallNow().time_since_epoch()).count();
}

std::optional<std::string> AuthClient::currentAccessToken() const {
  if (!_session) return std::nullopt;
  return _session->accessToken;
}

QCoro::Task<void> AuthClient::initialize() {
  auto self = shared_from_this();
  if (!_options.storage) co_return;
  _options.storage->initialize();
  try {
    co_await restoreStored();
  } catch (const std::exception& error) {
    appLog(std::string("auth: the stored session cannot be read yet (") + error.what() +
           "); it is read again before signing in");
  }
}

QCoro::Task<void> AuthClient::restoreStored() {
  auto self = shared_from_this();
  std::optional<std::string> stored;
  try {
    stored = _options.storage->accessToken();
    _storedUnread = false;
  } catch (...) {
    _storedUnread = true;
    throw;
  }
  if (!stored) co_return;
  const auto session = AuthSession::fromJson(parseBody(*stored), nowSeconds());
  if (!session) {
    appLog("auth: the stored session could not be read; starting signed out");
    _options.storage->removePersistedSession();
    co_return;
  }
  _session = session;
  const auto remaining = std::chrono::seconds(session->expiresAt - nowSeconds());
  if (remaining > refreshLead(session->expiresIn)) {
    scheduleRefresh();
    co_return;
  }
  try {
    co_await refreshSession();
  } catch (const AuthApiError& error) {
    appLog("auth: the stored session was refused (" + error.code() + ")");
    // Refused for now only (a rate limit): kept, and tried again shortly.
    if (!refusalEndsLogin(error) && _session) retryRefresh("refused for now");
  } catch (...) {
    // Offline or a failing service: keep the stored session and try again shortly.
    appLog("auth: could not refresh the stored session yet");
    _refreshFailures = 1;
    scheduleRefresh(std::chrono::seconds(1));
  }
}

QCoro::Task<std::optional<std::string>> AuthClient::freshAccessToken() {
  auto self = shared_from_this();
  if (!_session) co_return std::nullopt;
  // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
  if (_session->expiresAt - nowSeconds() > requestMarginSeconds) co_return std::string(_session->accessToken);
  try {
    const AuthSession refreshed = co_await refreshSession();
    co_return refreshed.accessToken;
  } catch (const AuthApiError&) {
    // The login is gone (and cleared): the request goes out without one.
  }
  co_return currentAccessToken();
}

QCoro::Task<AuthSession> AuthClient::signInAnonymously() {
  auto self = shared_from_this();
  if (_storedUnread && _options.storage) {
    co_await restoreStored();  // throws while the store still cannot be read
    if (_session) co_return AuthSession(*_session);
  }
  nlohmann::json body = nlohmann::json::object();
  body["data"] = nlohmann::json::object();
  const nlohmann::json answer = co_await request("POST", "/signup", std::move(body), std::nullopt);
  AuthSession session = readSession(answer);
  setSession(session, AuthChange::signedIn);
  appLog("auth: signed in anonymously");
  co_return session;
}

QCoro::Task<AuthSession> AuthClient::refreshSession() {
  auto self = shared_from_this();
  if (_refreshing) {
    Completer<AuthSession> waiter;
    _refreshWaiters.push_back(waiter);
    co_return co_await waiter;
  }
  if (!_session) throw AuthSessionMissingError();
  _refreshing = true;
  std::optional<AuthSession> refreshed;
  std::exception_ptr failure;
  try {
    refreshed = co_await refreshWith(_session->refreshToken);
  } catch (...) {
    failure = std::current_exception();
  }
  _refreshing = false;
  auto waiters = std::exchange(_refreshWaiters, {});
  if (failure) {
    for (auto& waiter : waiters) waiter.fail(failure);
    std::rethrow_exception(failure);
  }
  for (auto& waiter : waiters) waiter.complete(*refreshed);
  co_return *refreshed;
}

QCoro::Task<AuthSession> AuthClient::refreshWith(std::string refreshToken) {
  auto self = shared_from_this();
  nlohmann::json answer;
  try {
    nlohmann::json body = nlohmann::json::object();
    body["refresh_token"] = refreshToken;
    answer = co_await request("POST", "/token?grant_type=refresh_token", std::move(body), std::nullopt);
  } catch (const AuthApiError& error) {
    if (refusalEndsLogin(error)) {
      appLog("auth: the refresh was refused (" + error.code() + "); signed out");
      if (_session && _session->refreshToken == refreshToken) clearSession();
    } else {
      appLog("auth: the refresh was refused for now (" + std::to_string(error.status()) + " " + error.code() +
             "); the login is kept");
    }
    throw;
  }
  AuthSession session = readSession(answer);
  setSession(session, AuthChange::tokenRefreshed);
  co_return session;
}

QCoro::Task<AuthSession> AuthClient::signInWithPassword(std::string email, std::string password) {
  auto self = shared_from_this();
  nlohmann::json body = nlohmann::json::object();
  body["email"] = email;
  body["password"] = password;
  password.assign(password.size(), '\0');
  const nlohmann::json answer = co_await request("POST", "/token?grant_type=password", std::move(body), std::nullopt);
  AuthSession session = readSession(answer);
  setSession(session, AuthChange::signedIn);
  co_return session;
}

QCoro::Task<AuthClient::SignUpAnswer> AuthClient::signUp(std::string email, std::string password, nlohmann::json data) {
  auto self = shared_from_this();
  nlohmann::json body = nlohmann::json::object();
  body["email"] = email;
  body["password"] = password;
  body["data"] = std::move(data);
  password.assign(password.size(), '\0');
  const nlohmann::json answer = co_await request("POST", "/signup", std::move(body), std::nullopt);
  if (!answer.is_object()) throw ProtocolError("the auth service answered a sign-up with something else");
  SignUpAnswer result;
  if (answer.contains("access_token")) {
    AuthSession session = readSession(answer);
    result.user = session.user;
    setSession(session, AuthChange::signedIn);
    result.session = std::move(session);
  } else {
    result.user = answer;
  }
  co_return result;
}

QCoro::Task<AuthSession> AuthClient::verifyOtp(std::string type, std::string email, std::string token) {
  auto self = shared_from_this();
  nlohmann::json body = nlohmann::json::object();
  body["type"] = type;
  body["email"] = email;
  body["token"] = token;
  // A change of address is checked against the caller's own pending change; without the login the
  // service can only take the newest change to that address, which may be someone else's.
  std::optional<std::string> bearer;
  if (type == "email_change") bearer = co_await freshAccessToken();
  const nlohmann::json answer = co_await request("POST", "/verify", std::move(body), std::move(bearer));
  AuthSession session = readSession(answer);
  setSession(session, AuthChange::signedIn);
  if (type == "recovery") _changes.publish(AuthChange::passwordRecovery);
  co_return session;
}

QCoro::Task<void> AuthClient::resend(std::string type, std::string email) {
  auto self = shared_from_this();
  nlohmann::json body = nlohmann::json::object();
  body["type"] = type;
  body["email"] = email;
  co_await request("POST", "/resend", std::move(body), std::nullopt);
}

QCoro::Task<void> AuthClient::resetPasswordForEmail(std::string email) {
  auto self = shared_from_this();
  nlohmann::json body = nlohmann::json::object();
  body["email"] = email;
  co_await request("POST", "/recover", std::move(body), std::nullopt);
}

QCoro::Task<void> AuthClient::reauthenticate() {
  auto self = shared_from_this();
  const auto token = co_await freshAccessToken();
  if (!token) throw AuthSessionMissingError();
  co_await request("GET", "/reauthenticate", std::nullopt, *token);
}

QCoro::Task<nlohmann::json> AuthClient::updateUser(nlohmann::json attributes) {
  auto self = shared_from_this();
  const auto token = co_await freshAccessToken();
  if (!token || !_session) throw AuthSessionMissingError();
  const std::string asked = _session->accessToken;
  const nlohmann::json answer = co_await request("PUT", "/user", std::move(attributes), *token);
  if (!answer.is_object() || !answer.contains("id")) throw ProtocolError("the auth service answered without a user");
  // Only the login that asked takes the new user.
  if (_session && _session->accessToken == asked) {
    _session->user = answer;
    persist();
    _changes.publish(AuthChange::userUpdated);
  }
  co_return answer;
}

QCoro::Task<AuthSession> AuthClient::recoverSession(AuthSession session) {
  auto self = shared_from_this();
  const auto remaining = std::chrono::seconds(session.expiresAt - nowSeconds());
  if (remaining > refreshLead(session.expiresIn)) {
    setSession(session, AuthChange::signedIn);
    co_return session;
  }
  nlohmann::json body = nlohmann::json::object();
  body["refresh_token"] = session.refreshToken;
  const nlohmann::json answer =
      co_await request("POST", "/token?grant_type=refresh_token", std::move(body), std::nullopt);
  AuthSession refreshed = readSession(answer);
  setSession(refreshed, AuthChange::signedIn);
  co_return refreshed;
}

void AuthClient::installSession(AuthSession session) {
  _session = std::move(session);
  _refreshFailures = 1;
  // Offline: try the refresh soon rather than at the token's end.
  scheduleRefresh(std::chrono::seconds(1));
}

QCoro::Task<void> AuthClient::signOut(SignOutScope scope) {
  auto self = shared_from_this();
  if (!_session) co_return;
  const std::string token = _session->accessToken;
  std::exception_ptr failure;
  try {
    co_await request("POST", "/logout?scope=" + std::string(scopeName(scope)), std::nullopt, token);
  } catch (const AuthApiError& error) {
    // Already signed out on the service's side: nothing to report.
    if (error.status() != 401 && error.status() != 403 && error.status() != 404) failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (scope != SignOutScope::others) clearSession();
  if (failure) std::rethrow_exception(failure);
}

AuthClient::CodeChallenge AuthClient::beginPkceFlow() {
  unsigned char random[56];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no secure random source");
  const std::string verifier = base64Url(random, sizeof random);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  _options.pkceStorage->setItem(verifierKey(), verifier);
  return {base64Url(digest, sizeof digest), "s256"};
}

QCoro::Task<AuthSession> AuthClient::exchangeCodeForSession(std::string authCode) {
  auto self = shared_from_this();
  const auto verifier = _options.pkceStorage->getItem(verifierKey());
  if (!verifier) throw ProtocolError("no PKCE code verifier is stored for this exchange");
  nlohmann::json body = nlohmann::json::object();
  body["auth_code"] = authCode;
  body["code_verifier"] = *verifier;
  const nlohmann::json answer = co_await request("POST", "/token?grant_type=pkce", std::move(body), std::nullopt);
  _options.pkceStorage->removeItem(verifierKey());
  AuthSession session = readSession(answer);
  setSession(session, AuthChange::signedIn);
  co_return session;
}

QCoro::Task<nlohmann::json> AuthClient::request(std::string method, std::string path,
                                                std::optional<nlohmann::json> body, std::optional<std::string> bearer) {
  auto self = shared_from_this();
  HttpRequest request;
  request.method = method;
  request.url = _context.endpoint("/auth/v1" + path);
  request.timeout = _options.timeout;
  request.headers = {{"apikey", _context.apiKey}, {"X-Supabase-Api-Version", "2024-01-01"}};
  if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    request.body = body->dump();
  }
  HttpResponse response;
  try {
    response = co_await _context.transport->send(std::move(request));
  } catch (const TransportError& error) {
    throw AuthRetryableFetchError("0", error.what());
  } catch (const RequestTimeoutError& error) {
    throw AuthRetryableFetchError("0", error.what());
  }
  const nlohmann::json answer = parseBody(response.body);
  if (response.status >= 500) {
    throw AuthRetryableFetchError(std::to_string(response.status), readAuthErrorBody(answer).message);
  }
  if (response.status < 200 || response.status >= 300) {
    const AuthErrorBody error = readAuthErrorBody(answer);
    throw AuthApiError(response.status, error.code, error.message);
  }
  if (response.status == 204 || response.body.empty()) co_return nlohmann::json();
  if (answer.is_discarded()) throw ProtocolError("the auth service answered something that is not JSON");
  co_return answer;
}

AuthSession AuthClient::readSession(const nlohmann::json& answer) const {
  auto session = AuthSession::fromTokenAnswer(answer, nowSeconds());
  if (!session) throw ProtocolError("the auth service answered without a session");
  return *session;
}

void AuthClient::setSession(AuthSession session, AuthChange change) {
  _session = std::move(session);
  _refreshFailures = 0;
  persist();
  scheduleRefresh();
  _changes.publish(change);
}

void AuthClient::persist() {
  _saveTimer.cancel();
  if (!_options.storage || !_session) return;
  if (_options.storage->persistSession(_session->toJson().dump())) {
    _saveFailures = 0;
    return;
  }
  const Duration wait = retryWait(++_saveFailures);
  appLog("auth: the login could not be saved; trying again in " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + "s");
  std::weak_ptr<AuthClient> weak = weak_from_this();
  _saveTimer = ScopedTimer::after(*_context.clock, wait, [weak] {
    if (auto self = weak.lock()) {
      self->_saveTimer.release();
      self->persist();
    }
  });
}

bool AuthClient::refusalEndsLogin(const AuthApiError& error) {
  static const std::set<std::string> gone{"refresh_token_not_found",
                                          "refresh_token_already_used",
                                          "session_not_found",
                                          "session_expired",
                                          "user_not_found",
                                          "user_banned",
                                          "invalid_grant"};
  return gone.contains(error.code());
}

Duration AuthClient::retryWait(int failures) {
  return std::min<Duration>(30s, std::chrono::seconds(1 << std::clamp(failures - 1, 0, 5)));
}

void AuthClient::retryRefresh(const std::string& why) {
  const Duration wait = retryWait(++_refreshFailures);
  appLog("auth: refresh " + why + ", trying again in " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + "s");
  scheduleRefresh(wait);
}

void AuthClient::clearSession() {
  const bool had = _session.has_value();
  _session.reset();
  _refreshTimer.cancel();
  _saveTimer.cancel();
  if (_options.storage) _options.storage->removePersistedSession();
  if (had) _changes.publish(AuthChange::signedOut);
}

void AuthClient::scheduleRefresh(std::optional<Duration> retryAfter) {
  _refreshTimer.cancel();
  if (!_options.autoRefreshToken || !_session) return;
  Duration delay;
  if (retryAfter) {
    delay = *retryAfter;
  } else {
    const Duration remaining = std::chrono::seconds(_session->expiresAt - nowSeconds());
    // At least a second between refreshes, whatever the token says.
    delay = std::max<Duration>(1s, remaining - refreshLead(_session->expiresIn));
  }
  std::weak_ptr<AuthClient> weak = weak_from_this();
  _refreshTimer = ScopedTimer::after(*_context.clock, delay, [weak] {
    if (auto self = weak.lock()) {
      self->_refreshTimer.release();
      spawn(self->autoRefresh());
    }
  });
}

QCoro::Task<void> AuthClient::autoRefresh() {
  auto self = shared_from_this();
  if (!_session) co_return;
  try {
    co_await refreshSession();
  } catch (const AuthApiError& error) {
    // Gone for good: refreshWith cleared it. Refused for now: kept, and tried again.
    if (!refusalEndsLogin(error) && _session) retryRefresh("refused for now (" + error.code() + ")");
  } catch (...) {
    // No network or a failing service: try again soon, backing off to at most 30 seconds.
    retryRefresh("failed (" + describe(std::current_exception()) + ")");
  }
}

}  // namespace quelma::supabase
