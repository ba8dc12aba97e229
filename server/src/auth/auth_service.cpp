#include "server/src/auth/auth_service.h"

#include "server/src/auth/auth_errors.h"
#include "server/src/auth/credentials.h"
#include "server/src/base/crypto.h"
#include "server/src/base/json_limits.h"
#include "server/src/base/log.h"
#include "server/src/base/time.h"

#include <algorithm>

namespace quelma::server {
namespace {

using nlohmann::json;

constexpr int flowStateLifetimeSeconds = 300;

AuthError badJson() { return AuthError(400, "bad_json", "Could not parse request body as JSON"); }

AuthError validation(const std::string& message, unsigned status = 400) {
  return AuthError(status, "validation_failed", message);
}

AuthError otpExpired() { return AuthError(403, "otp_expired", "Token has expired or is invalid"); }

// One signed-in caller of a user endpoint.
struct UserCall {
  std::string userId;
  std::optional<std::string> sessionId;
  long long sessionAgeSeconds = 0;
};

// A loaded user row.
struct UserRow {
  std::string id;
  json object;  // the user as the API answers it
  std::optional<std::string> email;
  bool confirmed = false;
  bool anonymous = false;
  bool banned = false;
  bool hasPassword = false;
  std::string role;
};

class AuthCall {
public:
  AuthCall(Services& services, Mailer& mailer, const std::string& refreshKey, const std::string& codeKey,
           PgConnection& connection, const RequestContext& context)
      : _services(services), _settings(services.config.auth), _mailer(mailer), _refreshKey(refreshKey),
        _codeKey(codeKey), _db(connection), _context(context) {}

  HttpResponse run(const std::string& path) {
    const auto method = _context.request.method();
    // Open routes answer without an API key, as on the hosted gateway.
    if (path == "/verify" && method == http::verb::get) return verifyLink();
    if (path == "/.well-known/jwks.json" && method == http::verb::get) {
      return jsonResponse(http::status::ok, {{"keys", json::array()}});
    }
    if (path == "/health" && method == http::verb::get) {
      return jsonResponse(http::status::ok, {{"name", "auth"}, {"description", "quelma-server auth"}});
    }
    const KeyResult key = checkApiKey(_context.apiKey(), _services.keys, _services.nowSeconds());
    if (key.check == KeyCheck::missing) return jsonResponse(http::status::unauthorized, missingKeyBody());
    if (key.check == KeyCheck::invalid) return jsonResponse(http::status::unauthorized, invalidKeyBody());

    if (path == "/settings" && method == http::verb::get) return settings();
    if (path == "/signup" && method == http::verb::post) return signup(body());
    if (path == "/token" && method == http::verb::post) return token();
    if (path == "/verify" && method == http::verb::post) return verify(body());
    if (path == "/resend" && method == http::verb::post) return resend(body());
    if (path == "/recover" && method == http::verb::post) return recover(body());
    if (path == "/otp" && method == http::verb::post) return otp(body());
    if (path == "/user" && method == http::verb::get) return getUser();
    if (path == "/user" && method == http::verb::put) return updateUser(body());
    if (path == "/reauthenticate" && method == http::verb::get) return reauthenticate();
    if (path == "/logout" && method == http::verb::post) return logout();
    throw AuthError(404, "not_found", "Not found");
  }

private:
  // ---- request helpers -------------------------------------------------------------------

  json body() {
    const std::string& text = _context.request.body();
    json parsed = parseJson(text, {_services.config.maxBodyBytes});
    if (parsed.is_discarded() || !parsed.is_object()) throw badJson();
    return parsed;
  }

  static std::string text(const json& body, const char* key) {
    if (!body.contains(key) || body[key].is_null()) return "";
    if (!body[key].is_string()) throw badJson();
    return body[key].get<std::string>();
  }

  static json object(const json& body, const char* key) {
    if (!body.contains(key) || body[key].is_null()) return json::object();
    if (!body[key].is_object()) throw badJson();
    return body[key];
  }

  // Runs `work` in one transaction as service_role, the role that owns the auth tables' rights.
  template <typename Work>
  auto transaction(Work&& work) -> decltype(work()) {
    return inTransaction(_db, [&] {
      _db.exec("select set_config('role', 'service_role', true), set_config('search_path', '', true)");
      return work();
    });
  }

  // One token of a bucket per client address, or per `client` when given (a user, for work that
  // must be bounded whatever address it comes from).
  void takeRateToken(const std::string& bucket, const RateLimitSetting& setting, bool email = false,
                     const std::optional<std::string>& client = std::nullopt) {
    const bool ok = transaction([&] {
      const PgResult result = _db.exec("select auth.take_rate_token($1, $2, $3, $4)",
                                       {bucket, client.value_or(_context.clientAddress),
                                        std::to_string(setting.capacity), std::to_string(setting.perHour)});
      return result.value(0, 0) == "t";
    });
    if (!ok) {
      if (email) throw AuthError(429, "over_email_send_rate_limit", "email rate limit exceeded");
      throw AuthError(429, "over_request_rate_limit", "Request rate limit reached");
    }
  }

  std::optional<UserRow> loadUser(const std::string& where, const PgParams& params) {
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

  std::optional<UserRow> userById(const std::string& id) { return loadUser("id = $1", {id}); }
  std::optional<UserRow> userByEmail(const std::string& email) {
    return loadUser("email = $1 and deleted_at is null", {email});
  }

  // ---- sessions ----------------------------------------------------------------------------

  json sessionObject(const std::string& sessionId, long long counter) {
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

  // A new session for the user (inside the caller's transaction); answers the session object.
  json issueSession(const std::string& userId, const std::string& method) {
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

  HttpResponse sessionResponse(const json& session) { return jsonResponse(http::status::ok, session); }

  // ---- codes -------------------------------------------------------------------------------

  // Replaces the user's pending code for `purpose` with a new one and mails it, unless one was sent
  // within the resend window. Without `deliver` the code is kept but goes nowhere (an address that
  // must not get it, answered as if it had). Runs inside the caller's transaction.
  void sendCode(const std::string& userId, const std::string& purpose, const std::string& recipient,
                bool deliver = true) {
    const PgResult window = _db.exec(
        "select floor(extract(epoch from created_at + make_interval(secs => $3::int) - now()))::bigint"
        "  from auth.one_time_codes where user_id = $1 and purpose = $2",
        {userId, purpose, std::to_string(_settings.emailResendSeconds)});
    if (window.rows() > 0) {
      const long left = std::stol(std::string(window.value(0, 0)));
      if (left > 0) throw emailRateLimited(left);
    }
    const std::string code = randomDigits(6);
    const std::string link = linkToken(_codeKey, userId, purpose, code);
    _db.exec(
        "insert into auth.one_time_codes (user_id, purpose, code_hash, link_hash, recipient, created_at, expires_at)"
        " values ($1, $2, $3, $4, $5, now(), now() + make_interval(secs => $6::int))"
        " on conflict (user_id, purpose) do update set code_hash = excluded.code_hash,"
        "   link_hash = excluded.link_hash, recipient = excluded.recipient,"
        "   created_at = excluded.created_at, expires_at = excluded.expires_at, failed_attempts = 0",
        {userId, purpose, codeHash(_codeKey, userId, purpose, code), linkTokenHash(link), recipient,
         std::to_string(_settings.codeLifetimeSeconds)});
    if (!deliver) return;
    const std::string verifyType = purpose == "reauthentication" ? "reauthentication" : purpose;
    _mailer.send(
        {recipient, purpose, code, _services.publicUrl + "/auth/v1/verify?token=" + link + "&type=" + verifyType});
  }

  // Counts a wrong try against the user's pending codes for `purposes`; a code that has had its
  // tries no longer works. It stays until a new one replaces it, so the resend window still holds
  // (a new code at once would make the limit useless). Runs inside the caller's transaction, which
  // must commit for this to count.
  void countWrongCode(const std::string& userId, const std::string& purposes) {
    _db.exec(
        "update auth.one_time_codes set failed_attempts = failed_attempts + 1"
        " where user_id = $1 and purpose = any($2::text[])",
        {userId, purposes});
  }

  // The resend window of an address, whether or not it has an account: a second request for the
  // same kind of mail within the window is refused alike for every address. Inside the caller's
  // transaction.
  void takeAddressWindow(const std::string& email, const std::string& purpose) {
    const std::string key = hexEncode(hmacSha256(_codeKey, "address:" + email));
    const std::string seconds = std::to_string(_settings.emailResendSeconds);
    const PgResult window = _db.exec(
        "select floor(extract(epoch from sent_at + make_interval(secs => $3::int) - now()))::bigint"
        "  from auth.email_send_windows where address_hash = $1 and purpose = $2 for update",
        {key, purpose, seconds});
    if (window.rows() > 0) {
      const long left = std::stol(std::string(window.value(0, 0)));
      if (left > 0) throw emailRateLimited(left);
    }
    _db.exec("delete from auth.email_send_windows where sent_at < now() - make_interval(secs => $1::int)", {seconds});
    _db.exec(
        "insert into auth.email_send_windows (address_hash, purpose, sent_at) values ($1, $2, now())"
        " on conflict (address_hash, purpose) do update set sent_at = excluded.sent_at",
        {key, purpose});
  }

  // One bcrypt run whose result nobody needs: paths that would otherwise answer faster than a
  // sign-up (and so tell that an address is taken) take as long.
  void equalHashWork(const std::string& password) {
    _db.exec("select extensions.crypt($1, extensions.gen_salt('bf', 10))", {password});
  }

  // A code for moving the user to `address`. An address another user holds gets no mail, but the
  // answer and the pending change look the same as for a free one, so the change tells nobody
  // which addresses have accounts (the change could never be confirmed there anyway). Inside the
  // caller's transaction.
  void sendAddressChange(const std::string& userId, const std::string& address) {
    const auto holder = userByEmail(address);
    sendCode(userId, "email_change", address, !holder || holder->id == userId);
  }

  // The one pending address change a guess at `address` is tried against: the caller's own when
  // the request carries the caller's login, else the newest one for that address (never every
  // pending change at once, which would multiply the odds of a guess).
  std::optional<std::string> addressChangeOwner(const std::string& address) {
    if (const auto caller = optionalCaller()) {
      const PgResult own = _db.exec(
          "select user_id from auth.one_time_codes where purpose = 'email_change' and recipient = $1"
          "   and user_id = $2::uuid",
          {address, *caller});
      if (own.rows() == 0) return std::nullopt;
      return std::string(own.value(0, 0));
    }
    const PgResult newest = _db.exec(
        "select user_id from auth.one_time_codes where purpose = 'email_change' and recipient = $1"
        " order by created_at desc limit 1",
        {address});
    if (newest.rows() == 0) return std::nullopt;
    return std::string(newest.value(0, 0));
  }

  // The user a request's bearer token names, when it carries a valid user token (nothing for API
  // keys and for tokens that do not verify: endpoints open to everyone do not refuse them).
  std::optional<std::string> optionalCaller() const {
    const auto bearer = bearerToken(_context.header("authorization"));
    if (!bearer || bearer->rfind("sb_", 0) == 0) return std::nullopt;
    const JwtCheck check = verifyJwt(*bearer, _services.config.jwtSecret, _services.nowSeconds());
    if (!check.ok() || !check.claims.contains("sub") || !check.claims["sub"].is_string()) return std::nullopt;
    const std::string sub = check.claims["sub"].get<std::string>();
    if (!isUuid(sub)) return std::nullopt;
    return sub;
  }

  // True when `code` is the user's live code for `purpose`; the code is used up.
  bool consumeCode(const std::string& userId, const std::string& purpose, const std::string& code,
                   const std::optional<std::string>& recipient = std::nullopt) {
    const PgResult result = _db.exec(
        "delete from auth.one_time_codes"
        " where user_id = $1 and purpose = $2 and code_hash = $3 and expires_at > now()"
        "   and failed_attempts < $5 and ($4::text is null or recipient = $4)"
        " returning recipient",
        {userId, purpose, codeHash(_codeKey, userId, purpose, code), recipient,
         std::to_string(_settings.codeAttempts)});
    return result.rows() == 1;
  }

  // Starts a PKCE flow when the request asked for one (both fields or neither).
  void maybeStartFlow(const json& body, const std::string& userId, const std::string& purpose) {
    const std::string challenge = text(body, "code_challenge");
    const std::string method = text(body, "code_challenge_method");
    if (challenge.empty() && method.empty()) return;
    _db.exec("delete from auth.flow_states where user_id = $1 and purpose = $2", {userId, purpose});
    _db.exec(
        "insert into auth.flow_states (user_id, purpose, code_challenge, code_challenge_method)"
        " values ($1, $2, $3, $4)",
        {userId, purpose, challenge, *normaliseChallengeMethod(method)});
  }

  static void checkFlowParameters(const json& body) {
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

  std::string requireEmail(const json& body, const std::string& missingMessage) {
    const std::string raw = text(body, "email");
    if (raw.empty()) throw validation(missingMessage);
    const auto email = normaliseEmail(raw);
    if (!email) throw validation("Unable to validate email address: invalid format");
    return *email;
  }

  void checkNewPassword(const std::string& password, unsigned tooLongStatus) {
    const auto problem = checkPassword(password, _settings.minPasswordLength);
    if (!problem) return;
    if (problem->tooLong) throw validation(problem->message, tooLongStatus);
    throw AuthError(422, "weak_password", problem->message, {{"weak_password", {{"reasons", problem->reasons}}}});
  }

  // ---- endpoints ---------------------------------------------------------------------------

  HttpResponse settings() {
    return jsonResponse(
        http::status::ok,
        {{"external", {{"email", true}, {"phone", false}, {"anonymous_users", _settings.anonymousSignIns}}},
         {"disable_signup", false},
         {"mailer_autoconfirm", false},
         {"phone_autoconfirm", false},
         {"sms_provider", ""},
         {"saml_enabled", false}});
  }

  HttpResponse signup(const json& body) {
    if (!text(body, "phone").empty()) {
      throw AuthError(422, "phone_provider_disabled", "Phone signups are disabled");
    }
    const json data = object(body, "data");
    const std::string rawEmail = text(body, "email");
    if (rawEmail.empty()) {
      if (!text(body, "password").empty()) throw validation("An email address is required");
      if (!_settings.anonymousSignIns) {
        throw AuthError(422, "anonymous_provider_disabled", "Anonymous sign-ins are disabled");
      }
      takeRateToken("anonymous", _settings.anonymousRate);
      return sessionResponse(transaction([&] {
        const PgResult created = _db.exec(
            "insert into auth.users (is_anonymous, raw_user_meta_data, raw_app_meta_data)"
            " values (true, $1::jsonb, '{}') returning id",
            {data.dump()});
        return issueSession(std::string(created.value(0, 0)), "anonymous");
      }));
    }
    const auto email = normaliseEmail(rawEmail);
    if (!email) throw validation("Unable to validate email address: invalid format");
    const std::string password = text(body, "password");
    if (password.empty()) throw validation("Signup requires a valid password");
    checkNewPassword(password, 400);
    checkFlowParameters(body);
    takeRateToken("email", _settings.emailRate, true);

    return transaction([&]() -> HttpResponse {
      // Serialise sign-ups of one address so that two at once cannot both create it.
      _db.exec("select pg_advisory_xact_lock(hashtext('auth.signup:' || $1))", {*email});
      if (const auto existing = userByEmail(*email)) {
        // One bcrypt run on every path, as for a new address.
        equalHashWork(password);
        if (existing->confirmed) {
          // An existing account looks like a fresh sign-up with no identities; no mail is sent.
          const std::string now = isoMicros(std::chrono::system_clock::now());
          return jsonResponse(http::status::ok, {{"id", randomUuid()},
                                                 {"aud", "authenticated"},
                                                 {"role", ""},
                                                 {"email", *email},
                                                 {"phone", ""},
                                                 {"confirmation_sent_at", now},
                                                 {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                                                 {"user_metadata", data},
                                                 {"identities", json::array()},
                                                 {"created_at", now},
                                                 {"updated_at", now},
                                                 {"is_anonymous", false}});
        }
        // Signing up again for an address nobody has confirmed yet: whoever signed up first may
        // not be its owner, so no sign-up's password survives. The owner proves the address with
        // the new code and then sets the password (the app does so right after the code).
        _db.exec("update auth.users set encrypted_password = null, updated_at = now() where id = $1", {existing->id});
        sendCode(existing->id, "signup", *email);
        maybeStartFlow(body, existing->id, "signup");
        return jsonResponse(http::status::ok, userById(existing->id)->object);
      }
      const PgResult created = _db.exec(
          "insert into auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data)"
          " values ($1, extensions.crypt($2, extensions.gen_salt('bf', 10)), $3::jsonb,"
          "         '{\"provider\": \"email\", \"providers\": [\"email\"]}')"
          " returning id",
          {*email, password, data.dump()});
      const std::string userId(created.value(0, 0));
      sendCode(userId, "signup", *email);
      maybeStartFlow(body, userId, "signup");
      return jsonResponse(http::status::ok, userById(userId)->object);
    });
  }

  HttpResponse token() {
    const auto grant = queryValue(_context.target.query, "grant_type");
    const json request = body();
    std::string grantType = grant.value_or("");
    if (grantType.empty()) grantType = text(request, "grant_type");
    if (grantType == "password") return passwordGrant(request);
    if (grantType == "refresh_token") return refreshGrant(request);
    if (grantType == "pkce") return pkceGrant(request);
    throw AuthError(400, "invalid_credentials", "unsupported_grant_type");
  }

  HttpResponse passwordGrant(const json& body) {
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

  HttpResponse refreshGrant(const json& body) {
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

  HttpResponse pkceGrant(const json& body) {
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

  // Applies what a verified code does; answers the method that goes into "amr".
  std::string applyCode(const std::string& userId, const std::string& purpose, const std::string& recipient) {
    if (purpose == "recovery" || purpose == "magiclink") {
      // A code other than the sign-up's proves an address nobody had confirmed: a password set
      // before, by whoever signed up with it, does not come along.
      _db.exec("update auth.users set encrypted_password = null where id = $1 and email_confirmed_at is null",
               {userId});
    }
    if (purpose == "signup" || purpose == "magiclink" || purpose == "recovery") {
      _db.exec(
          "update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()),"
          "  raw_user_meta_data = raw_user_meta_data || '{\"email_verified\": true}', updated_at = now()"
          " where id = $1",
          {userId});
    } else if (purpose == "email_change") {
      if (const auto other = userByEmail(recipient); other && other->id != userId) {
        throw AuthError(422, "email_exists", "A user with this email address has already been registered");
      }
      _db.exec(
          "update auth.users set email = $2, email_confirmed_at = now(), is_anonymous = false,"
          "  raw_app_meta_data = raw_app_meta_data || '{\"provider\": \"email\", \"providers\": [\"email\"]}',"
          "  raw_user_meta_data = raw_user_meta_data || '{\"email_verified\": true}', updated_at = now()"
          " where id = $1",
          {userId, recipient});
    }
    return "otp";
  }

  HttpResponse verify(const json& body) {
    const std::string type = text(body, "type");
    const std::string token = text(body, "token");
    const std::string tokenHash = text(body, "token_hash");
    const std::string rawEmail = text(body, "email");
    if (token.empty() && tokenHash.empty()) throw validation("Verify requires either a token or a token hash");
    if (!text(body, "phone").empty() && !rawEmail.empty()) {
      throw validation("Only an email address or phone number should be provided on verify");
    }
    if (!tokenHash.empty() && (!token.empty() || !rawEmail.empty())) {
      throw validation("Only the token_hash and type should be provided");
    }
    std::vector<std::string> purposes;
    if (type == "signup")
      purposes = {"signup"};
    else if (type == "email")
      purposes = {"signup", "magiclink", "recovery"};
    else if (type == "recovery")
      purposes = {"recovery"};
    else if (type == "magiclink")
      purposes = {"magiclink"};
    else if (type == "email_change")
      purposes = {"email_change"};
    else
      throw validation("Unsupported verification type");
    if (tokenHash.empty() && rawEmail.empty()) throw validation("Verify requires either a token or a token hash");
    takeRateToken("verify", _settings.verifyRate);
    std::string purposeList;
    for (const auto& p : purposes) purposeList += (purposeList.empty() ? "" : ",") + p;
    purposeList = "{" + purposeList + "}";

    std::optional<AuthError> refusal;
    json session = transaction([&]() -> json {
      std::optional<std::pair<std::string, std::string>> found;  // user id, purpose
      std::string recipient;
      // Whose pending codes a wrong code counts against.
      std::vector<std::string> guessedUsers;
      if (!tokenHash.empty()) {
        const PgResult row = _db.exec(
            "delete from auth.one_time_codes where link_hash = $1 and purpose = any($2::text[])"
            "   and expires_at > now() and failed_attempts < $3 returning user_id, purpose, recipient",
            {linkTokenHash(tokenHash), purposeList, std::to_string(_settings.codeAttempts)});
        if (row.rows() == 1) {
          found = {std::string(row.value(0, 0)), std::string(row.value(0, 1))};
          recipient = std::string(row.value(0, 2));
        }
      } else {
        const auto email = normaliseEmail(rawEmail);
        if (!email) throw validation("Invalid email format", 422);
        if (type == "email_change") {
          if (const auto owner = addressChangeOwner(*email)) {
            guessedUsers.push_back(*owner);
            if (consumeCode(*owner, "email_change", token, *email)) found = {*owner, "email_change"};
          }
          recipient = *email;
        } else if (const auto user = userByEmail(*email)) {
          guessedUsers.push_back(user->id);
          for (const auto& purpose : purposes) {
            if (consumeCode(user->id, purpose, token)) {
              found = {user->id, purpose};
              break;
            }
          }
          recipient = *email;
        }
      }
      if (!found) {
        // Committed with the refusal: a code takes only a few wrong tries.
        for (const auto& userId : guessedUsers) countWrongCode(userId, purposeList);
        refusal = otpExpired();
        return json();
      }
      const auto user = userById(found->first);
      if (!user) throw otpExpired();
      if (user->banned) throw AuthError(403, "user_banned", "User is banned");
      const std::string method = applyCode(found->first, found->second, recipient);
      return issueSession(found->first, method);
    });
    if (refusal) throw *refusal;
    return sessionResponse(session);
  }

  // The e-mail link: verifies, then sends the browser on with the session or a PKCE auth code.
  HttpResponse verifyLink() {
    const std::string type = queryValue(_context.target.query, "type").value_or("");
    const std::string token = queryValue(_context.target.query, "token").value_or("");
    const std::string target = redirectTarget(queryValue(_context.target.query, "redirect_to").value_or(""));
    auto redirect = [](const std::string& location) {
      HttpResponse response = emptyResponse(http::status::see_other);
      response.set(http::field::location, location);
      return response;
    };
    try {
      const json session = transaction([&] {
        const PgResult row = _db.exec(
            "delete from auth.one_time_codes where link_hash = $1 and expires_at > now()"
            "   and failed_attempts < $3 and purpose <> 'reauthentication'"
            "   and (purpose = $2 or ($2 = 'email' and purpose in ('signup', 'magiclink', 'recovery')))"
            " returning user_id, purpose, recipient",
            {linkTokenHash(token), type, std::to_string(_settings.codeAttempts)});
        if (row.rows() != 1) throw otpExpired();
        const std::string userId(row.value(0, 0));
        const std::string purpose(row.value(0, 1));
        applyCode(userId, purpose, std::string(row.value(0, 2)));
        const std::string authCode = randomUuid();
        const PgResult flow = _db.exec(
            "update auth.flow_states set auth_code_hash = $3, auth_code_issued_at = now()"
            " where user_id = $1 and purpose = $2 and auth_code_hash is null returning id",
            {userId, purpose, linkTokenHash(authCode)});
        if (flow.rows() > 0) return json{{"code", authCode}};
        json out = issueSession(userId, "otp");
        out["type"] = purpose;
        return out;
      });
      const std::string separator = target.find('?') == std::string::npos ? "?" : "&";
      if (session.contains("code")) {
        return redirect(target + separator + "code=" + percentEncode(session["code"].get<std::string>()));
      }
      return redirect(target + "#access_token=" + session["access_token"].get<std::string>() +
                      "&expires_at=" + std::to_string(session["expires_at"].get<long long>()) +
                      "&expires_in=" + std::to_string(session["expires_in"].get<long long>()) +
                      "&refresh_token=" + session["refresh_token"].get<std::string>() +
                      "&token_type=bearer&type=" + session["type"].get<std::string>());
    } catch (const AuthError& error) {
      return redirect(target + "#error=access_denied&error_code=" + error.code +
                      "&error_description=" + percentEncode(error.message));
    }
  }

  std::string redirectTarget(const std::string& requested) const {
    const std::string site = _services.publicUrl + "/";
    if (requested.empty()) return site;
    // It goes into the Location header: nothing that could end the header or start another one
    // (the value arrives percent-decoded), and nothing outside printable ASCII.
    const bool plain =
        std::all_of(requested.begin(), requested.end(), [](unsigned char c) { return c > ' ' && c < 0x7f; });
    if (!plain) return site;
    // Only known destinations: an open redirect would hand sessions to anyone's page. A prefix
    // ends at a boundary, so "https://app.example" does not let "https://app.example.evil" in.
    auto under = [&](const std::string& prefix) {
      if (requested.rfind(prefix, 0) != 0) return false;
      if (requested.size() == prefix.size() || prefix.back() == '/' || prefix.back() == ':') return true;
      const char next = requested[prefix.size()];
      return next == '/' || next == '?' || next == '#';
    };
    if (under(site)) return requested;
    for (const auto& prefix : _settings.redirectUrls) {
      if (under(prefix)) return requested;
    }
    return site;
  }

  HttpResponse resend(const json& body) {
    const std::string type = text(body, "type");
    if (type != "signup" && type != "email_change" && type != "sms" && type != "phone_change") {
      throw validation("Missing one of these types: signup, email_change, sms, phone_change");
    }
    if (type == "sms" || type == "phone_change") {
      throw AuthError(422, "phone_provider_disabled", "Phone logins are disabled");
    }
    const std::string email = requireEmail(body, "An email address is required");
    checkFlowParameters(body);
    takeRateToken("email", _settings.emailRate, true);
    transaction([&] {
      takeAddressWindow(email, type);
      if (type == "signup") {
        const auto user = userByEmail(email);
        if (!user || user->confirmed) return;
        sendCode(user->id, "signup", email);
        maybeStartFlow(body, user->id, "signup");
        return;
      }
      // An address change is resent to the new address, found by either address.
      const PgResult pending = _db.exec(
          "select c.user_id, c.recipient from auth.one_time_codes c join auth.users u on u.id = c.user_id"
          " where c.purpose = 'email_change' and (c.recipient = $1 or u.email = $1) limit 1",
          {email});
      if (pending.rows() == 0) return;
      sendAddressChange(std::string(pending.value(0, 0)), std::string(pending.value(0, 1)));
    });
    return jsonResponse(http::status::ok, json::object());
  }

  HttpResponse recover(const json& body) {
    const std::string email = requireEmail(body, "Password recovery requires an email");
    checkFlowParameters(body);
    takeRateToken("email", _settings.emailRate, true);
    transaction([&] {
      takeAddressWindow(email, "recovery");
      const auto user = userByEmail(email);
      if (!user) return;
      sendCode(user->id, "recovery", email);
      maybeStartFlow(body, user->id, "recovery");
    });
    return jsonResponse(http::status::ok, json::object());
  }

  HttpResponse otp(const json& body) {
    if (!text(body, "phone").empty()) throw AuthError(422, "phone_provider_disabled", "Phone logins are disabled");
    const std::string email = requireEmail(body, "An email address is required");
    const bool createUser =
        !body.contains("create_user") || !body["create_user"].is_boolean() || body["create_user"].get<bool>();
    const json data = object(body, "data");
    checkFlowParameters(body);
    takeRateToken("email", _settings.emailRate, true);
    transaction([&] {
      _db.exec("select pg_advisory_xact_lock(hashtext('auth.signup:' || $1))", {email});
      auto user = userByEmail(email);
      if (user && user->confirmed) {
        sendCode(user->id, "magiclink", email);
        maybeStartFlow(body, user->id, "magiclink");
        return;
      }
      if (!user && !createUser) throw AuthError(422, "otp_disabled", "Signups not allowed for otp");
      std::string userId = user ? user->id : "";
      if (user) {
        // As for a second sign-up: the person who proves the address chooses the password.
        _db.exec("update auth.users set encrypted_password = null, updated_at = now() where id = $1", {user->id});
      }
      if (!user) {
        // A password nobody knows: the account is reached by codes until one is set.
        const PgResult created = _db.exec(
            "insert into auth.users (email, encrypted_password, raw_user_meta_data, raw_app_meta_data)"
            " values ($1, extensions.crypt($2, extensions.gen_salt('bf', 10)), $3::jsonb,"
            "         '{\"provider\": \"email\", \"providers\": [\"email\"]}') returning id",
            {email, base64UrlEncode(randomBytes(32)), data.dump()});
        userId = std::string(created.value(0, 0));
      }
      sendCode(userId, "signup", email);
      maybeStartFlow(body, userId, "signup");
    });
    return jsonResponse(http::status::ok, json::object());
  }

  // The caller of a user endpoint, checked against the users and sessions that still exist.
  UserCall requireUser() {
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

  HttpResponse getUser() {
    const UserCall call = requireUser();
    const auto user = transaction([&] { return userById(call.userId); });
    if (!user) throw AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
    return jsonResponse(http::status::ok, user->object);
  }

  HttpResponse updateUser(const json& body) {
    const UserCall call = requireUser();
    if (body.contains("app_metadata") && !body["app_metadata"].is_null()) {
      throw AuthError(403, "not_admin", "User not allowed");
    }
    if (!text(body, "phone").empty()) throw AuthError(422, "phone_provider_disabled", "Phone logins are disabled");
    const bool hasData = body.contains("data") && !body["data"].is_null();
    const json data = object(body, "data");
    const std::string rawEmail = text(body, "email");
    const std::string password = text(body, "password");
    const std::string nonce = text(body, "nonce");
    std::optional<std::string> newEmail;
    if (!rawEmail.empty()) {
      newEmail = normaliseEmail(rawEmail);
      if (!newEmail) throw validation("Unable to validate email address: invalid format");
    }
    if (!password.empty()) checkNewPassword(password, 422);
    checkFlowParameters(body);
    // Each password change costs bcrypt runs, and a nonce is a six-digit guess: both are bounded.
    if (!password.empty()) takeRateToken("password_change", _settings.passwordChangeRate, false, call.userId);
    if (!nonce.empty()) takeRateToken("verify", _settings.verifyRate);
    // A new address is mailed a code: the same bucket as every other mail a client asks for.
    if (newEmail) takeRateToken("email", _settings.emailRate, true);

    std::optional<AuthError> refusal;
    transaction([&] {
      auto user = userById(call.userId);
      if (!user) throw AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
      const bool emailChange = newEmail && newEmail != user->email;
      if (!password.empty() && user->anonymous && !user->email && !emailChange) {
        throw validation("Updating password of an anonymous user without an email or phone is not allowed", 422);
      }
      // Taking over an account takes its password or its address: changing either needs a recent
      // sign-in or a re-authentication code (an anonymous user giving itself a first address
      // changes no one's account).
      const bool passwordGuarded = !password.empty() && user->email && user->hasPassword;
      const bool emailGuarded = emailChange && user->email;
      if ((!password.empty() || emailGuarded) && !nonce.empty()) {
        if (!consumeCode(call.userId, "reauthentication", nonce)) {
          countWrongCode(call.userId, "{reauthentication}");
          refusal = AuthError(422, "reauthentication_not_valid", "Nonce has expired or is invalid");
          return;
        }
      } else if (call.sessionAgeSeconds > _settings.reauthenticationWindowSeconds) {
        if (passwordGuarded) {
          throw AuthError(400, "reauthentication_needed", "Password update requires reauthentication");
        }
        if (emailGuarded) throw AuthError(400, "reauthentication_needed", "Email update requires reauthentication");
      }
      if (!password.empty()) {
        const PgResult same = _db.exec(
            "select coalesce(encrypted_password = extensions.crypt($2, encrypted_password), false)"
            "  from auth.users where id = $1",
            {call.userId, password});
        if (same.value(0, 0) == "t") {
          throw AuthError(422, "same_password", "New password should be different from the old password.");
        }
        _db.exec(
            "update auth.users set encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', 10)),"
            "  updated_at = now() where id = $1",
            {call.userId, password});
        if (_settings.revokeSessionsOnPasswordChange) {
          // Whoever knew the old password (or held a session from it) is signed out everywhere
          // but here.
          _db.exec("delete from auth.sessions where user_id = $1 and ($2::uuid is null or id <> $2::uuid)",
                   {call.userId, call.sessionId ? PgParam(*call.sessionId) : PgParam()});
        }
      }
      if (hasData) {
        // Merged into the metadata; a member set to null is removed.
        _db.exec(
            "update auth.users set raw_user_meta_data = coalesce((select jsonb_object_agg(key, value)"
            "    from jsonb_each(raw_user_meta_data || $2::jsonb) where value <> 'null'::jsonb), '{}'),"
            "  updated_at = now() where id = $1",
            {call.userId, data.dump()});
      }
      if (emailChange) {
        takeAddressWindow(*newEmail, "email_change");
        sendAddressChange(call.userId, *newEmail);
        maybeStartFlow(body, call.userId, "email_change");
      }
    });
    if (refusal) throw *refusal;
    const auto user = transaction([&] { return userById(call.userId); });
    return jsonResponse(http::status::ok, user->object);
  }

  HttpResponse reauthenticate() {
    const UserCall call = requireUser();
    transaction([&] {
      const auto user = userById(call.userId);
      if (!user->email) {
        throw validation("Reauthentication requires the user to have an email or a phone number");
      }
      if (!user->confirmed) throw AuthError(422, "email_not_confirmed", "Please verify your email first.");
      sendCode(call.userId, "reauthentication", *user->email);
    });
    return jsonResponse(http::status::ok, json::object());
  }

  HttpResponse logout() {
    std::string scope = queryValue(_context.target.query, "scope").value_or("");
    if (scope.empty()) scope = "global";
    if (scope != "global" && scope != "local" && scope != "others") {
      throw validation("Unsupported logout scope");
    }
    const UserCall call = requireUser();
    transaction([&] {
      if (scope == "global" || !call.sessionId) {
        _db.exec("delete from auth.sessions where user_id = $1", {call.userId});
      } else if (scope == "local") {
        _db.exec("delete from auth.sessions where id = $1 and user_id = $2", {*call.sessionId, call.userId});
      } else {
        _db.exec("delete from auth.sessions where user_id = $1 and id <> $2", {call.userId, *call.sessionId});
      }
    });
    return emptyResponse(http::status::no_content);
  }

  Services& _services;
  const AuthSettings& _settings;
  Mailer& _mailer;
  const std::string& _refreshKey;
  const std::string& _codeKey;
  PgConnection& _db;
  const RequestContext& _context;
};

}  // namespace

AuthService::AuthService(Services& services, Mailer& mailer)
    : _services(services), _mailer(mailer), _refreshKey(hmacSha256(services.config.jwtSecret, "quelma refresh tokens")),
      _codeKey(hmacSha256(services.config.jwtSecret, "quelma one-time codes")) {}

HttpResponse AuthService::tooLarge(const RequestContext& context) const {
  return authErrorResponse(AuthError(413, "request_entity_too_large", "Request Entity Too Large"),
                           context.header("x-supabase-api-version"));
}

void AuthService::handle(RequestContext context, std::string path, Respond respond) {
  auto shared = std::make_shared<RequestContext>(std::move(context));
  _services.pool.post([this, shared, path = std::move(path), respond = std::move(respond)](PgConnection& connection) {
    const auto apiVersion = shared->header("x-supabase-api-version");
    HttpResponse response;
    try {
      AuthCall call(_services, _mailer, _refreshKey, _codeKey, connection, *shared);
      response = call.run(path);
    } catch (const AuthError& error) {
      response = authErrorResponse(error, apiVersion);
    } catch (const PgError& error) {
      if (error.connectionLost()) {
        response = authErrorResponse(AuthError(503, "unexpected_failure", "Database unavailable"), apiVersion);
      } else {
        logError("auth: database error " + error.sqlstate() + ": " + error.message());
        response = authErrorResponse(AuthError(500, "unexpected_failure", "Unexpected failure"), apiVersion);
      }
    } catch (const std::exception& error) {
      logError(std::string("auth: unexpected failure: ") + error.what());
      response = authErrorResponse(AuthError(500, "unexpected_failure", "Unexpected failure"), apiVersion);
    }
    respond(std::move(response));
  });
}

}  // namespace quelma::server
