#include "server/src/auth/auth_call.h"

#include "server/src/auth/credentials.h"
#include "server/src/base/json_limits.h"

namespace quelma::server {

using nlohmann::json;

AuthCall::AuthCall(Services& services, Mailer& mailer, const std::string& refreshKey, const std::string& codeKey,
                   PgConnection& connection, const RequestContext& context)
    : _services(services), _settings(services.config.auth), _mailer(mailer), _refreshKey(refreshKey), _codeKey(codeKey),
      _db(connection), _context(context) {}

AuthError AuthCall::badJson() { return AuthError(400, "bad_json", "Could not parse request body as JSON"); }

AuthError AuthCall::validation(const std::string& message, unsigned status) {
  return AuthError(status, "validation_failed", message);
}

AuthError AuthCall::otpExpired() { return AuthError(403, "otp_expired", "Token has expired or is invalid"); }

json AuthCall::body() {
  const std::string& text = _context.request.body();
  json parsed = parseJson(text, {_services.config.maxBodyBytes});
  if (parsed.is_discarded() || !parsed.is_object()) throw badJson();
  return parsed;
}

std::string AuthCall::text(const json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return "";
  if (!body[key].is_string()) throw badJson();
  return body[key].get<std::string>();
}

json AuthCall::object(const json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return json::object();
  if (!body[key].is_object()) throw badJson();
  return body[key];
}

void AuthCall::takeRateToken(const std::string& bucket, const RateLimitSetting& setting, bool email,
                             const std::optional<std::string>& client) {
  const bool ok = transaction([&] {
    const PgResult result = _db.exec("select auth.take_rate_token($1, $2, $3, $4)",
                                     {bucket, client.value_or(_context.clientAddress), std::to_string(setting.capacity),
                                      std::to_string(setting.perHour)});
    return result.value(0, 0) == "t";
  });
  if (!ok) {
    if (email) throw AuthError(429, "over_email_send_rate_limit", "email rate limit exceeded");
    throw AuthError(429, "over_request_rate_limit", "Request rate limit reached");
  }
}

std::optional<UserRow> AuthCall::loadUser(const std::string& where, const PgParams& params) {
  const PgResult result = _db.exec(
      "select id, auth.user_object(id)::text, email, email_confirmed_at is not null, is_anonymous,"
      "       coalesce(banned_until > now(), false), encrypted_password is not null, coalesce(role, 'authenticated')"
      "  from auth.users where " +
          where,
      params);
  if (result.rows() == 0) return std::nullopt;
  UserRow row;
  row.id = std::string(result.value(0, 0));
  row.object = json::parse(result.value(0, 1));
  row.email = result.optionalValue(0, 2);
  row.confirmed = result.value(0, 3) == "t";
  row.anonymous = result.value(0, 4) == "t";
  row.banned = result.value(0, 5) == "t";
  row.hasPassword = result.value(0, 6) == "t";
  row.role = std::string(result.value(0, 7));
  return row;
}

std::optional<UserRow> AuthCall::userById(const std::string& id) { return loadUser("id = $1", {id}); }

std::optional<UserRow> AuthCall::userByEmail(const std::string& email) {
  return loadUser("email = $1 and deleted_at is null", {email});
}

json AuthCall::sessionObject(const std::string& sessionId, long long counter) {
  const PgResult session =
      _db.exec("select s.user_id, s.aal, s.amr::text from auth.sessions s where s.id = $1", {sessionId});
  const std::string userId(session.value(0, 0));
  const auto user = userById(userId);
  const std::int64_t now = _services.nowSeconds();
  const std::int64_t expiresAt = now + _services.config.jwtExpirySeconds;
  const json& u = user->object;
  json claims = {
      {"iss", _services.publicUrl + "/auth/v1"},
      {"sub", userId},
      {"aud", "authenticated"},
      {"exp", expiresAt},
      {"iat", now},
      {"email", u.value("email", "")},
      {"phone", u.value("phone", "")},
      {"app_metadata", u.value("app_metadata", json::object())},
      {"user_metadata", u.value("user_metadata", json::object())},
      {"role", user->role.empty() ? "authenticated" : user->role},
      {"aal", std::string(session.value(0, 1))},
      {"amr", json::parse(session.value(0, 2))},
      {"session_id", sessionId},
      {"is_anonymous", user->anonymous},
  };
  return {{"access_token", signJwt(claims, _services.config.jwtSecret)},
          {"token_type", "bearer"},
          {"expires_in", _services.config.jwtExpirySeconds},
          {"expires_at", expiresAt},
          {"refresh_token", encodeRefreshToken(sessionId, counter, _refreshKey)},
          {"user", u}};
}

json AuthCall::issueSession(const std::string& userId, const std::string& method) {
  const PgResult created = _db.exec(
      "with s as (insert into auth.sessions (user_id, amr)"
      "           values ($1, jsonb_build_array(jsonb_build_object('method', $2::text,"
      "                                         'timestamp', extract(epoch from now())::bigint)))"
      "           returning id),"
      "     t as (insert into auth.refresh_tokens (session_id, counter) select id, 0 from s),"
      "     u as (update auth.users set last_sign_in_at = now() where id = $1)"
      " select id from s",
      {userId, method});
  return sessionObject(std::string(created.value(0, 0)), 0);
}

HttpResponse AuthCall::sessionResponse(const json& session) { return jsonResponse(http::status::ok, session); }

std::optional<std::string> AuthCall::optionalCaller() const {
  const auto bearer = bearerToken(_context.header("authorization"));
  if (!bearer || bearer->rfind("sb_", 0) == 0) return std::nullopt;
  const JwtCheck check = verifyJwt(*bearer, _services.config.jwtSecret, _services.nowSeconds());
  if (!check.ok() || !check.claims.contains("sub") || !check.claims["sub"].is_string()) return std::nullopt;
  const std::string sub = check.claims["sub"].get<std::string>();
  if (!isUuid(sub)) return std::nullopt;
  return sub;
}

void AuthCall::checkFlowParameters(const json& body) {
  const std::string challenge = text(body, "code_challenge");
  const std::string method = text(body, "code_challenge_method");
  if (challenge.empty() && method.empty()) return;
  if (challenge.empty() || method.empty()) {
    throw validation("PKCE flow requires code_challenge_method and code_challenge");
  }
  if (!normaliseChallengeMethod(method)) {
    throw validation("code challenge method not supported");
  }
  if (!validCodeChallenge(challenge)) {
    throw validation("code challenge has to be between 43 and 128 characters of [A-Za-z0-9._~-]");
  }
}

std::string AuthCall::requireEmail(const json& body, const std::string& missingMessage) {
  const std::string raw = text(body, "email");
  if (raw.empty()) throw validation(missingMessage);
  const auto email = normaliseEmail(raw);
  if (!email) throw validation("Unable to validate email address: invalid format");
  return *email;
}

void AuthCall::checkNewPassword(const std::string& password, unsigned tooLongStatus) {
  const auto problem = checkPassword(password, _settings.minPasswordLength);
  if (!problem) return;
  if (problem->tooLong) throw validation(problem->message, tooLongStatus);
  throw AuthError(422, "weak_password", problem->message, {{"weak_password", {{"reasons", problem->reasons}}}});
}

UserCall AuthCall::requireUser() {
  const auto bearer = bearerToken(_context.header("authorization"));
  if (!bearer || bearer->rfind("sb_", 0) == 0) {
    throw AuthError(401, "no_authorization", "This endpoint requires a valid Bearer token");
  }
  const JwtCheck check = verifyJwt(*bearer, _services.config.jwtSecret, _services.nowSeconds());
  if (check.problem == JwtProblem::expired) {
    throw AuthError(403, "bad_jwt",
                    "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
  }
  if (check.problem == JwtProblem::badSignature) {
    throw AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, signature is invalid");
  }
  if (!check.ok()) {
    throw AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is malformed");
  }
  if (!check.claims.contains("sub") || !check.claims["sub"].is_string() ||
      check.claims["sub"].get<std::string>().empty()) {
    throw AuthError(403, "bad_jwt", "invalid claim: missing sub claim");
  }
  UserCall call;
  call.userId = check.claims["sub"].get<std::string>();
  if (!isUuid(call.userId)) throw AuthError(400, "bad_jwt", "invalid claim: sub claim must be a UUID");
  if (check.claims.contains("session_id") && check.claims["session_id"].is_string()) {
    call.sessionId = check.claims["session_id"].get<std::string>();
  }
  transaction([&] {
    const PgResult user =
        _db.exec("select coalesce(banned_until > now(), false) from auth.users where id = $1", {call.userId});
    if (user.rows() == 0) throw AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
    if (call.sessionId) {
      const PgResult session = _db.exec(
          "select floor(extract(epoch from now() - created_at))::bigint from auth.sessions"
          " where id = $1::uuid and user_id = $2"
          "   and updated_at > now() - make_interval(secs => $3::double precision)",
          {isUuid(*call.sessionId) ? PgParam(*call.sessionId) : PgParam(), call.userId,
           std::to_string(_settings.sessionIdleSeconds)});
      if (session.rows() == 0) {
        throw AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
      }
      call.sessionAgeSeconds = std::stoll(std::string(session.value(0, 0)));
    }
    if (user.value(0, 0) == "t") throw AuthError(403, "user_banned", "User is banned");
  });
  return call;
}

}  // namespace quelma::server
