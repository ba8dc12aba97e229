// The auth service (/auth/v1) against a running server and database.
#include "server/tests/support/api.h"

#include "server/src/base/crypto.h"
#include "server/src/gateway/jwt.h"

#include <gtest/gtest.h>

#include <thread>

namespace quelma::server::testing {
namespace {

using nlohmann::json;

class AuthProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database = new TestDatabase();
    server = new TestServer(*database);
  }
  static void TearDownTestSuite() {
    delete server;
    delete database;
  }
  void SetUp() override { api = std::make_unique<Api>(*server); }

  static std::string uniqueEmail(const std::string& name) {
    static int counter = 0;
    return name + "." + std::to_string(++counter) + "." + hexEncode(randomBytes(3)) + "@example.com";
  }

  // Signs up, confirms with the mailed code and answers the confirmed session.
  json confirmedAccount(const std::string& email, const std::string& password) {
    EXPECT_EQ(api->auth("POST", "/signup", {{"email", email}, {"password", password}, {"data", {{"name", "Ada"}}}}).status, 200u);
    const HttpAnswer verified =
        api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", api->lastCode(email, "signup")}});
    EXPECT_EQ(verified.status, 200u) << verified.body;
    return verified.json();
  }

  static std::string claim(const std::string& token, const std::string& name) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    const json payload = json::parse(*base64UrlDecode(token.substr(first + 1, second - first - 1)));
    return payload.contains(name) ? payload[name].dump() : "";
  }

  static TestDatabase* database;
  static TestServer* server;
  std::unique_ptr<Api> api;
};

TestDatabase* AuthProtocol::database = nullptr;
TestServer* AuthProtocol::server = nullptr;

TEST_F(AuthProtocol, AnonymousSignInAndItsSession) {
  const json session = api->signInAnonymously();
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_TRUE(session["user"]["is_anonymous"].get<bool>());
  EXPECT_EQ(session["user"]["email"], "");
  EXPECT_EQ(session["user"]["identities"], json::array());
  const std::string token = session["access_token"];
  EXPECT_EQ(claim(token, "role"), "\"authenticated\"");
  EXPECT_EQ(claim(token, "aud"), "\"authenticated\"");
  EXPECT_EQ(claim(token, "is_anonymous"), "true");
  EXPECT_EQ(claim(token, "sub"), session["user"]["id"].dump());
  EXPECT_NE(claim(token, "session_id"), "");
  EXPECT_EQ(json::parse(claim(token, "amr"))[0]["method"], "anonymous");

  const HttpAnswer user = api->auth("GET", "/user", {}, token);
  ASSERT_EQ(user.status, 200u);
  EXPECT_EQ(user.json()["id"], session["user"]["id"]);
}

TEST_F(AuthProtocol, RefreshRotatesAndDetectsReuse) {
  const json first = api->signInAnonymously();
  const std::string r0 = first["refresh_token"];
  auto refresh = [&](const std::string& token) {
    return api->auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", token}});
  };
  const HttpAnswer second = refresh(r0);
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string r1 = second.json()["refresh_token"];
  EXPECT_NE(r1, r0);
  EXPECT_EQ(second.json()["user"]["id"], first["user"]["id"]);

  // The parent of the active token (a lost answer, retried) gives that active token again.
  const HttpAnswer retried = refresh(r0);
  ASSERT_EQ(retried.status, 200u);
  EXPECT_EQ(retried.json()["refresh_token"], r1);

  const HttpAnswer third = refresh(r1);
  ASSERT_EQ(third.status, 200u);
  const std::string r2 = third.json()["refresh_token"];

  // r0 is two generations old; within the reuse interval it still works once more.
  ASSERT_EQ(refresh(r0).status, 200u);
  // Past the interval, reuse revokes the whole session.
  std::this_thread::sleep_for(std::chrono::milliseconds(10500));
  const HttpAnswer reused = refresh(r1);
  EXPECT_EQ(reused.status, 400u);
  EXPECT_EQ(reused.json()["code"], "refresh_token_already_used");
  EXPECT_EQ(reused.json()["message"], "Invalid Refresh Token: Already Used");
  EXPECT_EQ(refresh(r2).json()["code"], "refresh_token_not_found");

  struct Case { json body; unsigned status; std::string code; };
  const Case cases[] = {
      {{{"refresh_token", "not-a-token"}}, 400, "refresh_token_not_found"},
      {{{"refresh_token", base64UrlEncode(std::string(40, 'x'))}}, 400, "refresh_token_not_found"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->auth("POST", "/token?grant_type=refresh_token", c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json()["code"], c.code);
  }
  const HttpAnswer missing = api->auth("POST", "/token?grant_type=refresh_token", json::object());
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.json(), json({{"error", "invalid_request"}, {"error_description", "refresh_token required"}}));
}

TEST_F(AuthProtocol, SignUpConfirmAndSignIn) {
  const std::string email = uniqueEmail("ada");
  const HttpAnswer signup =
      api->auth("POST", "/signup", {{"email", email}, {"password", "correct horse"}, {"data", {{"name", "Ada"}}}});
  ASSERT_EQ(signup.status, 200u) << signup.body;
  const json user = signup.json();
  EXPECT_FALSE(user.contains("access_token"));
  EXPECT_FALSE(user.contains("email_confirmed_at"));
  EXPECT_TRUE(user.contains("confirmation_sent_at"));
  EXPECT_EQ(user["user_metadata"]["name"], "Ada");
  EXPECT_EQ(user["identities"].size(), 1u);

  const HttpAnswer early = api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "correct horse"}});
  EXPECT_EQ(early.status, 400u);
  EXPECT_EQ(early.json()["code"], "email_not_confirmed");

  const std::string code = api->lastCode(email, "signup");
  ASSERT_EQ(code.size(), 6u);
  const HttpAnswer wrong = api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", code == "000000" ? "111111" : "000000"}});
  EXPECT_EQ(wrong.status, 403u);
  EXPECT_EQ(wrong.json()["code"], "otp_expired");

  const HttpAnswer verified = api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", code}});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  EXPECT_TRUE(verified.json()["user"].contains("email_confirmed_at"));
  EXPECT_EQ(verified.json()["user"]["user_metadata"]["email_verified"], true);
  // Single use.
  EXPECT_EQ(api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", code}}).status, 403u);

  const HttpAnswer signin = api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "correct horse"}});
  ASSERT_EQ(signin.status, 200u);
  EXPECT_EQ(json::parse(claim(signin.json()["access_token"], "amr"))[0]["method"], "password");
  EXPECT_TRUE(signin.json()["user"].contains("last_sign_in_at"));

  // The same answer for a wrong password, an unknown address and an anonymous user.
  for (const json& body : {json{{"email", email}, {"password", "wrong horse"}},
                           json{{"email", uniqueEmail("nobody")}, {"password", "correct horse"}}}) {
    const HttpAnswer refused = api->auth("POST", "/token?grant_type=password", body);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.json()["code"], "invalid_credentials");
    EXPECT_EQ(refused.json()["message"], "Invalid login credentials");
  }

  // Signing up again: no account is revealed, only a user with no identities; no mail is sent.
  const std::size_t mails = api->outbox(email).size();
  const HttpAnswer again = api->auth("POST", "/signup", {{"email", email}, {"password", "other horse"}});
  ASSERT_EQ(again.status, 200u);
  EXPECT_EQ(again.json()["identities"], json::array());
  EXPECT_NE(again.json()["id"], user["id"]);
  EXPECT_EQ(api->outbox(email).size(), mails);
}

TEST_F(AuthProtocol, UnconfirmedSignUpResendsWithinItsWindow) {
  const std::string email = uniqueEmail("grace");
  ASSERT_EQ(api->auth("POST", "/signup", {{"email", email}, {"password", "secret one"}}).status, 200u);
  const std::string first = api->lastCode(email);
  // Inside the 60 s window both a second sign-up and a resend are refused, with the wait.
  for (const auto& [path, body] : {std::pair<std::string, json>{"/signup", {{"email", email}, {"password", "secret two"}}},
                                   std::pair<std::string, json>{"/resend", {{"type", "signup"}, {"email", email}}}}) {
    const HttpAnswer answer = api->auth("POST", path, body);
    EXPECT_EQ(answer.status, 429u) << path;
    EXPECT_EQ(answer.json()["code"], "over_email_send_rate_limit");
    const std::string message = answer.json()["message"];
    EXPECT_EQ(message.rfind("For security purposes, you can only request this after ", 0), 0u) << message;
    EXPECT_NE(message.find(" seconds."), std::string::npos);
  }
  EXPECT_EQ(api->lastCode(email), first);
  // Resend answers 200 {} for unknown addresses (no enumeration).
  const HttpAnswer unknown = api->auth("POST", "/resend", {{"type", "signup"}, {"email", uniqueEmail("none")}});
  EXPECT_EQ(unknown.status, 200u);
  EXPECT_EQ(unknown.json(), json::object());
}

TEST_F(AuthProtocol, RecoveryThenNewPassword) {
  const std::string email = uniqueEmail("alan");
  confirmedAccount(email, "first secret");
  EXPECT_EQ(api->auth("POST", "/recover", {{"email", uniqueEmail("ghost")}}).json(), json::object());
  const HttpAnswer recover = api->auth("POST", "/recover", {{"email", email}});
  ASSERT_EQ(recover.status, 200u);
  const HttpAnswer session =
      api->auth("POST", "/verify", {{"type", "recovery"}, {"email", email}, {"token", api->lastCode(email, "recovery")}});
  ASSERT_EQ(session.status, 200u) << session.body;
  const std::string token = session.json()["access_token"];
  const HttpAnswer same = api->auth("PUT", "/user", {{"password", "first secret"}}, token);
  EXPECT_EQ(same.status, 422u);
  EXPECT_EQ(same.json()["code"], "same_password");
  const HttpAnswer weak = api->auth("PUT", "/user", {{"password", "abc"}}, token);
  EXPECT_EQ(weak.status, 422u);
  EXPECT_EQ(weak.json()["code"], "weak_password");
  EXPECT_EQ(weak.json()["weak_password"]["reasons"], json({"length"}));
  ASSERT_EQ(api->auth("PUT", "/user", {{"password", "second secret"}}, token).status, 200u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "second secret"}}).status, 200u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "first secret"}}).status, 400u);
}

TEST_F(AuthProtocol, ReauthenticationNonceForPasswordChange) {
  const std::string email = uniqueEmail("edsger");
  const json session = confirmedAccount(email, "old secret");
  const std::string token = session["access_token"];
  ASSERT_EQ(api->auth("GET", "/reauthenticate", {}, token).status, 200u);
  const std::string nonce = api->lastCode(email, "reauthentication");
  const HttpAnswer wrong = api->auth("PUT", "/user", {{"password", "new secret"}, {"nonce", nonce == "123456" ? "654321" : "123456"}}, token);
  EXPECT_EQ(wrong.status, 422u);
  EXPECT_EQ(wrong.json()["code"], "reauthentication_not_valid");
  const HttpAnswer changed = api->auth("PUT", "/user", {{"password", "new secret"}, {"nonce", nonce}, {"data", {{"name", "E. W."}}}}, token);
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(changed.json()["user_metadata"]["name"], "E. W.");
  // Used up.
  EXPECT_EQ(api->auth("PUT", "/user", {{"password", "third secret"}, {"nonce", nonce}}, token).status, 422u);
  // An unconfirmed or anonymous user has no address to send a nonce to.
  const std::string anonymous = api->signInAnonymously()["access_token"];
  EXPECT_EQ(api->auth("GET", "/reauthenticate", {}, anonymous).status, 400u);
}

TEST_F(AuthProtocol, PasswordChangeFromAnOldSessionNeedsANonce) {
  TestServer strict(*database, {{"auth", {{"reauthenticationWindowSeconds", 0}}}});
  Api strictApi(strict);
  const std::string email = uniqueEmail("barbara");
  ASSERT_EQ(strictApi.auth("POST", "/signup", {{"email", email}, {"password", "old secret"}}).status, 200u);
  const HttpAnswer session = strictApi.auth("POST", "/verify", {{"type", "signup"}, {"email", email}, {"token", strictApi.lastCode(email)}});
  ASSERT_EQ(session.status, 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const HttpAnswer refused = strictApi.auth("PUT", "/user", {{"password", "new secret"}}, session.json()["access_token"]);
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.json()["code"], "reauthentication_needed");
}

TEST_F(AuthProtocol, AnonymousDeviceBecomesAnAccountByEmailChange) {
  const json anonymous = api->signInAnonymously();
  const std::string token = anonymous["access_token"];
  const HttpAnswer lonePassword = api->auth("PUT", "/user", {{"password", "secret value"}}, token);
  EXPECT_EQ(lonePassword.status, 422u);
  EXPECT_EQ(lonePassword.json()["code"], "validation_failed");

  const std::string email = uniqueEmail("katherine");
  const HttpAnswer pending = api->auth("PUT", "/user", {{"email", email}}, token);
  ASSERT_EQ(pending.status, 200u) << pending.body;
  EXPECT_EQ(pending.json()["new_email"], email);
  EXPECT_TRUE(pending.json().contains("email_change_sent_at"));
  const HttpAnswer verified = api->auth("POST", "/verify", {{"type", "email_change"}, {"email", email}, {"token", api->lastCode(email, "email_change")}});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  EXPECT_EQ(verified.json()["user"]["id"], anonymous["user"]["id"]);
  EXPECT_EQ(verified.json()["user"]["email"], email);
  EXPECT_FALSE(verified.json()["user"]["is_anonymous"].get<bool>());
  ASSERT_EQ(api->auth("PUT", "/user", {{"password", "secret value"}}, verified.json()["access_token"]).status, 200u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "secret value"}}).status, 200u);

  // Another user cannot take the address.
  const HttpAnswer taken = api->auth("PUT", "/user", {{"email", email}}, api->signInAnonymously()["access_token"]);
  EXPECT_EQ(taken.status, 422u);
  EXPECT_EQ(taken.json()["code"], "email_exists");
}

TEST_F(AuthProtocol, LogoutScopes) {
  const std::string email = uniqueEmail("margaret");
  confirmedAccount(email, "apollo eleven");
  auto signIn = [&] {
    return api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "apollo eleven"}}).json();
  };
  const json a = signIn(), b = signIn(), c = signIn();
  auto userStatus = [&](const json& session) { return api->auth("GET", "/user", {}, session["access_token"]).status; };

  EXPECT_EQ(api->auth("POST", "/logout?scope=sideways", {}, a["access_token"]).status, 400u);
  ASSERT_EQ(api->auth("POST", "/logout?scope=others", {}, a["access_token"]).status, 204u);
  EXPECT_EQ(userStatus(a), 200u);
  EXPECT_EQ(userStatus(b), 403u);
  EXPECT_EQ(api->auth("GET", "/user", {}, c["access_token"]).json()["code"], "session_not_found");
  EXPECT_EQ(api->auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", b["refresh_token"]}}).status, 400u);

  ASSERT_EQ(api->auth("POST", "/logout?scope=local", {}, a["access_token"]).status, 204u);
  EXPECT_EQ(userStatus(a), 403u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", a["refresh_token"]}}).json()["code"],
            "refresh_token_not_found");

  const json d = signIn(), e = signIn();
  ASSERT_EQ(api->auth("POST", "/logout", {}, d["access_token"]).status, 204u);
  EXPECT_EQ(userStatus(e), 403u);
}

TEST_F(AuthProtocol, UserEndpointsRefuseBadTokens) {
  const std::string secret = server->jwtSecret();
  const std::string sub = api->signInAnonymously()["user"]["id"];
  struct Case { std::string token; unsigned status; std::string code; };
  const Case cases[] = {
      {"", 401, "no_authorization"},
      {"not.a.jwt", 403, "bad_jwt"},
      {signJwt({{"sub", sub}, {"role", "authenticated"}, {"exp", 1}}, secret), 403, "bad_jwt"},
      {signJwt({{"sub", sub}, {"role", "authenticated"}, {"exp", 4102444800}}, "another secret another secret another"), 403, "bad_jwt"},
      {signJwt({{"role", "authenticated"}, {"exp", 4102444800}}, secret), 403, "bad_jwt"},
      {signJwt({{"sub", "nope"}, {"role", "authenticated"}, {"exp", 4102444800}}, secret), 400, "bad_jwt"},
      {signJwt({{"sub", "00000000-0000-4000-8000-000000000000"}, {"role", "authenticated"}, {"exp", 4102444800}}, secret), 403, "user_not_found"},
      {signJwt({{"sub", sub}, {"session_id", "00000000-0000-4000-8000-000000000000"}, {"role", "authenticated"}, {"exp", 4102444800}}, secret), 403, "session_not_found"},
  };
  for (const auto& c : cases) {
    auto headers = api->keyHeaders();
    if (!c.token.empty()) headers["Authorization"] = "Bearer " + c.token;
    const HttpAnswer answer = api->http.get("/auth/v1/user", headers);
    EXPECT_EQ(answer.status, c.status) << c.code;
    EXPECT_EQ(answer.json()["code"], c.code);
    EXPECT_EQ(answer.header("x-sb-error-code"), c.code);
  }
}

TEST_F(AuthProtocol, ErrorShapeFollowsTheApiVersionHeader) {
  const json body = {{"email", "x@example.com"}, {"password", "nope nope"}};
  struct Case { std::optional<std::string> version; json expected; bool echoed; };
  const Case cases[] = {
      {std::nullopt, {{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}, false},
      {"2023-12-31", {{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}, false},
      {"2024-01-01", {{"code", "invalid_credentials"}, {"message", "Invalid login credentials"}}, true},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers = {{"apikey", server->publishableKey()}};
    if (c.version) headers["X-Supabase-Api-Version"] = *c.version;
    const HttpAnswer answer = api->http.post("/auth/v1/token?grant_type=password", body, headers);
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.json(), c.expected);
    EXPECT_EQ(!answer.header("x-supabase-api-version").empty(), c.echoed);
  }
  // Bodies that are not JSON objects.
  for (const std::string text : {"", "{", "[1]", "{\"email\": 5}"}) {
    const HttpAnswer answer = api->http.request("POST", "/auth/v1/signup", api->keyHeaders(), text);
    EXPECT_EQ(answer.status, 400u) << text;
    EXPECT_EQ(answer.json()["code"], "bad_json") << text;
  }
  const HttpAnswer grant = api->auth("POST", "/token?grant_type=magic", json::object());
  EXPECT_EQ(grant.status, 400u);
  EXPECT_EQ(grant.json()["message"], "unsupported_grant_type");
}

TEST_F(AuthProtocol, SignUpInputChecks) {
  struct Case { json body; unsigned status; std::string code; std::string message; };
  const Case cases[] = {
      {{{"email", "not-an-address"}, {"password", "long enough"}}, 400, "validation_failed", "Unable to validate email address: invalid format"},
      {{{"email", "a@example.com"}}, 400, "validation_failed", "Signup requires a valid password"},
      {{{"email", "a@example.com"}, {"password", "12345"}}, 422, "weak_password", "Password should be at least 6 characters."},
      {{{"email", "a@example.com"}, {"password", std::string(73, 'p')}}, 400, "validation_failed", "Password cannot be longer than 72 characters"},
      {{{"email", "a@example.com"}, {"password", "long enough"}, {"code_challenge", std::string(43, 'c')}}, 400, "validation_failed", "PKCE flow requires code_challenge_method and code_challenge"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = api->auth("POST", "/signup", c.body);
    EXPECT_EQ(answer.status, c.status) << c.message;
    EXPECT_EQ(answer.json()["code"], c.code);
    EXPECT_EQ(answer.json()["message"], c.message);
  }
  EXPECT_EQ(api->http.post("/auth/v1/signup", json::object(), {}).status, 401u);
}

TEST_F(AuthProtocol, PkceFlowThroughTheMailedLink) {
  const std::string email = uniqueEmail("ida");
  const std::string verifier = base64UrlEncode(randomBytes(40));
  const std::string challenge = base64UrlEncode(sha256(verifier));
  ASSERT_EQ(api->auth("POST", "/signup", {{"email", email}, {"password", "pkce secret"},
                                          {"code_challenge", challenge}, {"code_challenge_method", "s256"}}).status, 200u);
  const std::string link = api->outbox(email).back()["link"];
  const std::string target = link.substr(link.find("/auth/v1/verify"));
  const HttpAnswer opened = api->http.get(target);
  ASSERT_EQ(opened.status, 303u);
  const std::string location = opened.header("location");
  const auto at = location.find("code=");
  ASSERT_NE(at, std::string::npos) << location;
  const std::string authCode = location.substr(at + 5);

  const HttpAnswer badVerifier = api->auth("POST", "/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", std::string(43, 'v')}});
  EXPECT_EQ(badVerifier.status, 400u);
  EXPECT_EQ(badVerifier.json()["code"], "bad_code_verifier");
  EXPECT_EQ(api->auth("POST", "/token?grant_type=pkce", {{"auth_code", ""}, {"code_verifier", verifier}}).json()["code"], "validation_failed");
  const HttpAnswer session = api->auth("POST", "/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", verifier}});
  ASSERT_EQ(session.status, 200u) << session.body;
  EXPECT_EQ(session.json()["user"]["email"], email);
  EXPECT_TRUE(session.json()["user"].contains("email_confirmed_at"));
  // An auth code works once.
  const HttpAnswer used = api->auth("POST", "/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", verifier}});
  EXPECT_EQ(used.status, 404u);
  EXPECT_EQ(used.json()["code"], "flow_state_not_found");

  // A link used twice lands on an error.
  EXPECT_NE(api->http.get(target).header("location").find("error_code=otp_expired"), std::string::npos);
}

TEST_F(AuthProtocol, AnonymousAndPasswordSignInsAreRateLimitedPerClient) {
  TestServer limited(*database, {{"auth", {{"rateLimits", {{"anonymous", {{"capacity", 3}, {"perHour", 1}}},
                                                            {"password", {{"capacity", 2}, {"perHour", 1}}}}}}}});
  Api limitedApi(limited);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limitedApi.auth("POST", "/signup", {{"data", json::object()}}).status, 200u);
  const HttpAnswer refused = limitedApi.auth("POST", "/signup", {{"data", json::object()}});
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.json()["code"], "over_request_rate_limit");
  EXPECT_EQ(refused.json()["message"], "Request rate limit reached");
  const json body = {{"email", "someone@example.com"}, {"password", "whatever it is"}};
  EXPECT_EQ(limitedApi.auth("POST", "/token?grant_type=password", body).status, 400u);
  EXPECT_EQ(limitedApi.auth("POST", "/token?grant_type=password", body).status, 400u);
  EXPECT_EQ(limitedApi.auth("POST", "/token?grant_type=password", body).status, 429u);
}

}  // namespace
}  // namespace quelma::server::testing
