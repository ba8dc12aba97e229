#include "server/src/auth/user_endpoints.h"

#include "server/src/auth/credentials.h"

namespace quelma::server {

using nlohmann::json;

HttpResponse UserEndpoints::settings() {
  return jsonResponse(
      http::status::ok,
      {{"external", {{"email", true}, {"phone", false}, {"anonymous_users", _settings.anonymousSignIns}}},
       {"disable_signup", false},
       {"mailer_autoconfirm", false},
       {"phone_autoconfirm", false},
       {"sms_provider", ""},
       {"saml_enabled", false}});
}

HttpResponse UserEndpoints::getUser() {
  const UserCall call = requireUser();
  const auto user = transaction([&] { return userById(call.userId); });
  if (!user) throw AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
  return jsonResponse(http::status::ok, user->object);
}

HttpResponse UserEndpoints::updateUser(const json& body) {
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
      if (!_codes.consumeCode(call.userId, "reauthentication", nonce)) {
        _codes.countWrongCode(call.userId, "{reauthentication}");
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
      _codes.takeAddressWindow(*newEmail, "email_change");
      _codes.sendAddressChange(call.userId, *newEmail);
      _codes.maybeStartFlow(body, call.userId, "email_change");
    }
  });
  if (refusal) throw *refusal;
  const auto user = transaction([&] { return userById(call.userId); });
  return jsonResponse(http::status::ok, user->object);
}

HttpResponse UserEndpoints::reauthenticate() {
  const UserCall call = requireUser();
  transaction([&] {
    const auto user = userById(call.userId);
    if (!user->email) {
      throw validation("Reauthentication requires the user to have an email or a phone number");
    }
    if (!user->confirmed) throw AuthError(422, "email_not_confirmed", "Please verify your email first.");
    _codes.sendCode(call.userId, "reauthentication", *user->email);
  });
  return jsonResponse(http::status::ok, json::object());
}

HttpResponse UserEndpoints::logout() {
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

}  // namespace quelma::server
