#include "server/src/auth/one_time_codes.h"

#include "server/src/auth/credentials.h"
#include "server/src/base/crypto.h"
#include "server/src/base/time.h"

namespace quelma::server {

using nlohmann::json;

void OneTimeCodes::sendCode(const std::string& userId, const std::string& purpose, const std::string& recipient,
                            bool deliver) {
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

void OneTimeCodes::countWrongCode(const std::string& userId, const std::string& purposes) {
  _db.exec(
      "update auth.one_time_codes set failed_attempts = failed_attempts + 1"
      " where user_id = $1 and purpose = any($2::text[])",
      {userId, purposes});
}

void OneTimeCodes::takeAddressWindow(const std::string& email, const std::string& purpose) {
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

void OneTimeCodes::equalHashWork(const std::string& password) {
  _db.exec("select extensions.crypt($1, extensions.gen_salt('bf', 10))", {password});
}

void OneTimeCodes::sendAddressChange(const std::string& userId, const std::string& address) {
  const auto holder = userByEmail(address);
  sendCode(userId, "email_change", address, !holder || holder->id == userId);
}

std::optional<std::string> OneTimeCodes::addressChangeOwner(const std::string& address) {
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

bool OneTimeCodes::consumeCode(const std::string& userId, const std::string& purpose, const std::string& code,
                               const std::optional<std::string>& recipient) {
  const PgResult result = _db.exec(
      "delete from auth.one_time_codes"
      " where user_id = $1 and purpose = $2 and code_hash = $3 and expires_at > now()"
      "   and failed_attempts < $5 and ($4::text is null or recipient = $4)"
      " returning recipient",
      {userId, purpose, codeHash(_codeKey, userId, purpose, code), recipient, std::to_string(_settings.codeAttempts)});
  return result.rows() == 1;
}

void OneTimeCodes::maybeStartFlow(const json& body, const std::string& userId, const std::string& purpose) {
  const std::string challenge = text(body, "code_challenge");
  const std::string method = text(body, "code_challenge_method");
  if (challenge.empty() && method.empty()) return;
  _db.exec("delete from auth.flow_states where user_id = $1 and purpose = $2", {userId, purpose});
  _db.exec(
      "insert into auth.flow_states (user_id, purpose, code_challenge, code_challenge_method)"
      " values ($1, $2, $3, $4)",
      {userId, purpose, challenge, *normaliseChallengeMethod(method)});
}

std::string OneTimeCodes::applyCode(const std::string& userId, const std::string& purpose,
                                    const std::string& recipient) {
  if (purpose == "recovery" || purpose == "magiclink") {
    // A code other than the sign-up's proves an address nobody had confirmed: a password set
    // before, by whoever signed up with it, does not come along.
    _db.exec("update auth.users set encrypted_password = null where id = $1 and email_confirmed_at is null", {userId});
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

HttpResponse OneTimeCodes::signup(const json& body) {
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

HttpResponse OneTimeCodes::verify(const json& body) {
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

HttpResponse OneTimeCodes::verifyLink() {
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

std::string OneTimeCodes::redirectTarget(const std::string& requested) const {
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

HttpResponse OneTimeCodes::resend(const json& body) {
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

HttpResponse OneTimeCodes::recover(const json& body) {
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

HttpResponse OneTimeCodes::otp(const json& body) {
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

}  // namespace quelma::server
