#include "server/src/auth/grants.h"

#include "server/src/auth/credentials.h"

namespace quelma::server {

using nlohmann::json;

namespace {

constexpr int flowStateLifetimeSeconds = 300;

}  // namespace

HttpResponse TokenGrants::token() {
  const auto grant = queryValue(_context.target.query, "grant_type");
  const json request = body();
  std::string grantType = grant.value_or("");
  if (grantType.empty()) grantType = text(request, "grant_type");
  if (grantType == "password") return passwordGrant(request);
  if (grantType == "refresh_token") return refreshGrant(request);
  if (grantType == "pkce") return pkceGrant(request);
  throw AuthError(400, "invalid_credentials", "unsupported_grant_type");
}

HttpResponse TokenGrants::passwordGrant(const json& body) {
  const std::string rawEmail = text(body, "email");
  const std::string password = text(body, "password");
  if (rawEmail.empty() && text(body, "phone").empty()) throw validation("missing email or phone");
  takeRateToken("password", _settings.passwordRate);
  const auto email = normaliseEmail(rawEmail);
  return sessionResponse(transaction([&] {
    const std::optional<UserRow> user = email ? userByEmail(*email) : std::nullopt;
    // The hash runs whether or not the user exists, so timing tells nothing about accounts.
    const PgResult check = _db.exec(
        "select coalesce((select encrypted_password = extensions.crypt($2, encrypted_password)"
        "                   from auth.users where id = $1::uuid), "
        "                 extensions.crypt($2, '$2a$10$abcdefghijklmnopqrstuuQ0yqbJtm8zQyYwpa7XWCtEpvbR8J0a.') is "
        "null)",
        {user ? PgParam(user->id) : PgParam(), password});
    if (!user || check.value(0, 0) != "t") {
      throw AuthError(400, "invalid_credentials", "Invalid login credentials");
    }
    if (user->banned) throw AuthError(400, "user_banned", "User is banned");
    if (!user->confirmed) throw AuthError(400, "email_not_confirmed", "Email not confirmed");
    return issueSession(user->id, "password");
  }));
}

HttpResponse TokenGrants::refreshGrant(const json& body) {
  const std::string token = text(body, "refresh_token");
  if (token.empty()) {
    throw AuthError(400, "invalid_request", "refresh_token required", json::object(), true);
  }
  // Each refresh signs a token: bounded per client like the other grants.
  takeRateToken("refresh", _settings.refreshRate);
  const auto parts = decodeRefreshToken(token, _refreshKey);
  const AuthError notFound(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  if (!parts) throw notFound;
  std::optional<AuthError> refusal;
  json session = transaction([&]() -> json {
    const PgResult row = _db.exec(
        "select s.refresh_counter, coalesce(u.banned_until > now(), false),"
        "       s.updated_at <= now() - make_interval(secs => $2::double precision)"
        "  from auth.sessions s join auth.users u on u.id = s.user_id"
        " where s.id = $1 for update of s",
        {parts->sessionId, std::to_string(_settings.sessionIdleSeconds)});
    if (row.rows() == 0) throw notFound;
    if (row.value(0, 1) == "t") throw AuthError(400, "user_banned", "User is banned");
    if (row.value(0, 2) == "t") {
      // Unused for too long: a token found on an old disk or backup opens nothing.
      _db.exec("delete from auth.sessions where id = $1", {parts->sessionId});
      refusal = AuthError(400, "session_expired", "Invalid Refresh Token: Session Expired (Inactivity)");
      return json();
    }
    const long long active = std::stoll(std::string(row.value(0, 0)));
    const long long presented = parts->counter;
    auto rotate = [&]() {
      const long long next = active + 1;
      _db.exec("update auth.sessions set refresh_counter = $2, updated_at = now() where id = $1",
               {parts->sessionId, std::to_string(next)});
      _db.exec("insert into auth.refresh_tokens (session_id, counter) values ($1, $2)",
               {parts->sessionId, std::to_string(next)});
      _db.exec(
          "delete from auth.refresh_tokens where session_id = $1 and counter < $2"
          "   and created_at < now() - interval '1 hour'",
          {parts->sessionId, std::to_string(next)});
      return sessionObject(parts->sessionId, next);
    };
    if (presented == active) return rotate();
    if (presented > active) throw notFound;
    // A token already replaced counts only within the reuse interval after its replacement:
    // the parent of the active token (a lost answer, retried) gets that active token again,
    // an older one (two tabs refreshing at once) a new one. Later it is a sign that the token
    // leaked, and the whole session goes.
    const PgResult replaced = _db.exec(
        "select created_at > now() - make_interval(secs => $3::int) from auth.refresh_tokens"
        " where session_id = $1 and counter = $2",
        {parts->sessionId, std::to_string(presented + 1), std::to_string(_settings.refreshReuseSeconds)});
    if (replaced.rows() == 1 && replaced.value(0, 0) == "t") {
      return presented == active - 1 ? sessionObject(parts->sessionId, active) : rotate();
    }
    _db.exec("delete from auth.sessions where id = $1", {parts->sessionId});
    refusal = AuthError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    return json();
  });
  // The revocation above is committed before the refusal is answered.
  if (refusal) throw *refusal;
  return sessionResponse(session);
}

HttpResponse TokenGrants::pkceGrant(const json& body) {
  const std::string authCode = text(body, "auth_code");
  const std::string verifier = text(body, "code_verifier");
  if (authCode.empty() || verifier.empty()) {
    throw validation("invalid request: both auth code and code verifier should be non-empty");
  }
  return sessionResponse(transaction([&] {
    const PgResult flow = _db.exec(
        "delete from auth.flow_states where auth_code_hash = $1"
        " returning user_id, purpose, code_challenge, code_challenge_method,"
        "           auth_code_issued_at > now() - make_interval(secs => $2::int)",
        {linkTokenHash(authCode), std::to_string(flowStateLifetimeSeconds)});
    if (flow.rows() == 0) {
      throw AuthError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    }
    if (flow.value(0, 4) != "t") throw AuthError(422, "flow_state_expired", "PKCE flow state has expired");
    if (!verifierMatches(verifier, std::string(flow.value(0, 2)), std::string(flow.value(0, 3)))) {
      throw AuthError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    }
    const std::string purpose(flow.value(0, 1));
    return issueSession(std::string(flow.value(0, 0)), purpose == "signup" ? "email/signup" : purpose);
  }));
}

}  // namespace quelma::server
