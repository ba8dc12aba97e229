// The auth service (/auth/v1) against a running server and database.
#include "server/tests/support/api.h"

#include "server/src/base/crypto.h"
#include "server/src/base/url.h"
#include "server/src/gateway/jwt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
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
    EXPECT_EQ(
        api->auth("POST", "/signup", {{"email", email}, {"password", password}, {"data", {{"name", "Ada"}}}}).status,
        200u);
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

  struct Case {
    json body;
    unsigned status;
    std::string code;
  };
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

TEST_F(AuthProtocol, IdleSessionsExpireAndRefreshesAreLimited) {
  database->admin("delete from auth.rate_limits where bucket = 'refresh'");
  TestServer limited(
      *database,
      {{"auth", {{"sessionIdleSeconds", 86400}, {"rateLimits", {{"refresh", {{"capacity", 3}, {"perHour", 1}}}}}}}});
  Api limitedApi(limited);
  auto refresh = [&](const std::string& token) {
    return limitedApi.auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", token}});
  };
  // A session left unused for longer than the idle time is gone, its access token included.
  const json idle = limitedApi.signInAnonymously();
  const std::string sessionId = json::parse(claim(idle["access_token"], "session_id"));
  database->admin("update auth.sessions set updated_at = now() - interval '25 hours' where id = '" + sessionId + "'");
  EXPECT_EQ(limitedApi.auth("GET", "/user", {}, idle["access_token"]).json()["code"], "session_not_found");
  const HttpAnswer expired = refresh(idle["refresh_token"]);
  EXPECT_EQ(expired.status, 400u);
  EXPECT_EQ(expired.json()["code"], "session_expired");
  // One in use goes on, each refresh counting as use.
  std::string token = limitedApi.signInAnonymously()["refresh_token"];
  const HttpAnswer renewed = refresh(token);
  ASSERT_EQ(renewed.status, 200u) << renewed.body;
  token = renewed.json()["refresh_token"];
  EXPECT_EQ(refresh(token).status, 200u);
  // The refresh grant takes from a bucket per client (three here).
  const HttpAnswer limitedAnswer = refresh(token);
  EXPECT_EQ(limitedAnswer.status, 429u);
  EXPECT_EQ(limitedAnswer.json()["code"], "over_request_rate_limit");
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

  const HttpAnswer early =
      api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "correct horse"}});
  EXPECT_EQ(early.status, 400u);
  EXPECT_EQ(early.json()["code"], "email_not_confirmed");

  const std::string code = api->lastCode(email, "signup");
  ASSERT_EQ(code.size(), 6u);
  const HttpAnswer wrong = api->auth(
      "POST", "/verify", {{"type", "email"}, {"email", email}, {"token", code == "000000" ? "111111" : "000000"}});
  EXPECT_EQ(wrong.status, 403u);
  EXPECT_EQ(wrong.json()["code"], "otp_expired");

  const HttpAnswer verified = api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", code}});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  EXPECT_TRUE(verified.json()["user"].contains("email_confirmed_at"));
  EXPECT_EQ(verified.json()["user"]["user_metadata"]["email_verified"], true);
  // Single use.
  EXPECT_EQ(api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", code}}).status, 403u);

  const HttpAnswer signin =
      api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "correct horse"}});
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
  for (const auto& [path, body] :
       {std::pair<std::string, json>{"/signup", {{"email", email}, {"password", "secret two"}}},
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
  const HttpAnswer session = api->auth(
      "POST", "/verify", {{"type", "recovery"}, {"email", email}, {"token", api->lastCode(email, "recovery")}});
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
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "second secret"}}).status,
            200u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "first secret"}}).status,
            400u);
}

TEST_F(AuthProtocol, ReauthenticationNonceForPasswordChange) {
  const std::string email = uniqueEmail("edsger");
  const json session = confirmedAccount(email, "old secret");
  const std::string token = session["access_token"];
  ASSERT_EQ(api->auth("GET", "/reauthenticate", {}, token).status, 200u);
  const std::string nonce = api->lastCode(email, "reauthentication");
  const HttpAnswer wrong = api->auth(
      "PUT", "/user", {{"password", "new secret"}, {"nonce", nonce == "123456" ? "654321" : "123456"}}, token);
  EXPECT_EQ(wrong.status, 422u);
  EXPECT_EQ(wrong.json()["code"], "reauthentication_not_valid");
  const HttpAnswer changed =
      api->auth("PUT", "/user", {{"password", "new secret"}, {"nonce", nonce}, {"data", {{"name", "E. W."}}}}, token);
  ASSERT_EQ(changed.status, 200u) << changed.body;
  EXPECT_EQ(changed.json()["user_metadata"]["name"], "E. W.");
  // Used up.
  EXPECT_EQ(api->auth("PUT", "/user", {{"password", "third secret"}, {"nonce", nonce}}, token).status, 422u);
  // A recent sign-in is enough to change the address.
  const std::string moved = uniqueEmail("edsger.moved");
  const HttpAnswer change = api->auth("PUT", "/user", {{"email", moved}}, token);
  ASSERT_EQ(change.status, 200u) << change.body;
  EXPECT_EQ(change.json()["new_email"], moved);
  // An unconfirmed or anonymous user has no address to send a nonce to.
  const std::string anonymous = api->signInAnonymously()["access_token"];
  EXPECT_EQ(api->auth("GET", "/reauthenticate", {}, anonymous).status, 400u);
}

TEST_F(AuthProtocol, PasswordChangeFromAnOldSessionNeedsANonce) {
  TestServer strict(*database, {{"auth", {{"reauthenticationWindowSeconds", 0}}}});
  Api strictApi(strict);
  const std::string email = uniqueEmail("barbara");
  ASSERT_EQ(strictApi.auth("POST", "/signup", {{"email", email}, {"password", "old secret"}}).status, 200u);
  const HttpAnswer session =
      strictApi.auth("POST", "/verify", {{"type", "signup"}, {"email", email}, {"token", strictApi.lastCode(email)}});
  ASSERT_EQ(session.status, 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const HttpAnswer refused =
      strictApi.auth("PUT", "/user", {{"password", "new secret"}}, session.json()["access_token"]);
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
  const HttpAnswer verified = api->auth(
      "POST", "/verify", {{"type", "email_change"}, {"email", email}, {"token", api->lastCode(email, "email_change")}});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  EXPECT_EQ(verified.json()["user"]["id"], anonymous["user"]["id"]);
  EXPECT_EQ(verified.json()["user"]["email"], email);
  EXPECT_FALSE(verified.json()["user"]["is_anonymous"].get<bool>());
  ASSERT_EQ(api->auth("PUT", "/user", {{"password", "secret value"}}, verified.json()["access_token"]).status, 200u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "secret value"}}).status,
            200u);

  // Another user cannot take the address, and is not told that it is taken: the answer is the
  // one a free address gets, and the address's owner gets no mail.
  database->admin("delete from auth.email_send_windows");
  const std::size_t mails = api->outbox(email).size();
  const json other = api->signInAnonymously();
  const HttpAnswer taken = api->auth("PUT", "/user", {{"email", email}}, other["access_token"]);
  ASSERT_EQ(taken.status, 200u) << taken.body;
  EXPECT_EQ(taken.json()["new_email"], email);
  EXPECT_TRUE(taken.json().contains("email_change_sent_at"));
  EXPECT_EQ(api->outbox(email).size(), mails);
  // Nor by a resend of the change, once the windows allow one.
  database->admin("delete from auth.email_send_windows");
  database->admin("update auth.one_time_codes set created_at = now() - interval '2 minutes' where recipient = '" +
                  email + "'");
  EXPECT_EQ(api->auth("POST", "/resend", {{"type", "email_change"}, {"email", email}}).status, 200u);
  EXPECT_EQ(api->outbox(email).size(), mails);
}

// Moving an account to a new address mails a code like a sign-up does, so it is bounded like one:
// the client's mail bucket, the address's resend window, and a guess tried against one code only.
TEST_F(AuthProtocol, EmailChangeIsLimitedLikeEveryOtherMail) {
  // The buckets live in the database the suite shares: this test starts with a full one.
  database->admin("delete from auth.rate_limits where bucket = 'email'");
  TestServer limited(*database, {{"auth", {{"rateLimits", {{"email", {{"capacity", 4}, {"perHour", 1}}}}}}}});
  Api limitedApi(limited);
  auto anonymousToken = [&] { return limitedApi.signInAnonymously()["access_token"].get<std::string>(); };
  auto move = [&](const std::string& token, const std::string& address) {
    return limitedApi.auth("PUT", "/user", {{"email", address}}, token);
  };

  // Three users asking for one address within its window: one mail.
  const std::string target = uniqueEmail("change.target");
  const std::string first = anonymousToken(), second = anonymousToken();
  ASSERT_EQ(move(first, target).status, 200u);
  for (const std::string& token : {second, anonymousToken()}) {
    const HttpAnswer refused = move(token, target);
    EXPECT_EQ(refused.status, 429u) << refused.body;
    EXPECT_EQ(refused.json()["code"], "over_email_send_rate_limit");
  }
  EXPECT_EQ(limitedApi.outbox(target).size(), 1u);

  // Past the window a second user's change to the same address is pending beside the first.
  database->admin("delete from auth.email_send_windows");
  ASSERT_EQ(move(second, target).status, 200u);
  const std::string firstCode = limitedApi.outbox(target)[0]["code"];
  const std::string secondCode = limitedApi.outbox(target)[1]["code"];
  auto failures = [&] {
    return database->admin(
        "select sum(failed_attempts)::text from auth.one_time_codes where purpose = 'email_change'"
        " and recipient = '" +
        target + "'");
  };
  // A wrong guess counts against one code, not against every change pending for the address.
  std::string wrong = "000000";
  while (wrong == firstCode || wrong == secondCode) wrong[0]++;
  EXPECT_EQ(limitedApi.auth("POST", "/verify", {{"type", "email_change"}, {"email", target}, {"token", wrong}}).status,
            403u);
  EXPECT_EQ(failures(), "1");
  // A caller's code confirms only for that caller: the first user's login does not open the
  // second user's code, and its own code works.
  const HttpAnswer others =
      limitedApi.auth("POST", "/verify", {{"type", "email_change"}, {"email", target}, {"token", secondCode}}, first);
  EXPECT_EQ(others.status, 403u);
  const HttpAnswer own =
      limitedApi.auth("POST", "/verify", {{"type", "email_change"}, {"email", target}, {"token", firstCode}}, first);
  ASSERT_EQ(own.status, 200u) << own.body;
  EXPECT_EQ(own.json()["user"]["email"], target);

  // Many addresses from one client: its mail bucket (four here, each request above took one) runs dry.
  database->admin("delete from auth.email_send_windows");
  const HttpAnswer drained = move(anonymousToken(), uniqueEmail("change.elsewhere"));
  EXPECT_EQ(drained.status, 429u) << drained.body;
  EXPECT_EQ(drained.json()["code"], "over_email_send_rate_limit");
  EXPECT_EQ(drained.json()["message"], "email rate limit exceeded");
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
  EXPECT_EQ(
      api->auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", a["refresh_token"]}}).json()["code"],
      "refresh_token_not_found");

  const json d = signIn(), e = signIn();
  ASSERT_EQ(api->auth("POST", "/logout", {}, d["access_token"]).status, 204u);
  EXPECT_EQ(userStatus(e), 403u);
}

TEST_F(AuthProtocol, UserEndpointsRefuseBadTokens) {
  const std::string secret = server->jwtSecret();
  const std::string sub = api->signInAnonymously()["user"]["id"];
  struct Case {
    std::string token;
    unsigned status;
    std::string code;
  };
  const Case cases[] = {
      {"", 401, "no_authorization"},
      {"not.a.jwt", 403, "bad_jwt"},
      {signJwt({{"sub", sub}, {"role", "authenticated"}, {"exp", 1}}, secret), 403, "bad_jwt"},
      {signJwt({{"sub", sub}, {"role", "authenticated"}, {"exp", 4102444800}}, "another secret another secret another"),
       403, "bad_jwt"},
      {signJwt({{"role", "authenticated"}, {"exp", 4102444800}}, secret), 403, "bad_jwt"},
      {signJwt({{"sub", "nope"}, {"role", "authenticated"}, {"exp", 4102444800}}, secret), 400, "bad_jwt"},
      {signJwt({{"sub", "00000000-0000-4000-8000-000000000000"}, {"role", "authenticated"}, {"exp", 4102444800}},
               secret),
       403, "user_not_found"},
      {signJwt({{"sub", sub},
                {"session_id", "00000000-0000-4000-8000-000000000000"},
                {"role", "authenticated"},
                {"exp", 4102444800}},
               secret),
       403, "session_not_found"},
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
  struct Case {
    std::optional<std::string> version;
    json expected;
    bool echoed;
  };
  const Case cases[] = {
      {std::nullopt,
       {{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}},
       false},
      {"2023-12-31",
       {{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}},
       false},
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
  struct Case {
    json body;
    unsigned status;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {{{"email", "not-an-address"}, {"password", "long enough"}},
       400,
       "validation_failed",
       "Unable to validate email address: invalid format"},
      {{{"email", "a@example.com"}}, 400, "validation_failed", "Signup requires a valid password"},
      {{{"email", "a@example.com"}, {"password", "12345"}},
       422,
       "weak_password",
       "Password should be at least 6 characters."},
      {{{"email", "a@example.com"}, {"password", std::string(73, 'p')}},
       400,
       "validation_failed",
       "Password cannot be longer than 72 characters"},
      {{{"email", "a@example.com"}, {"password", "long enough"}, {"code_challenge", std::string(43, 'c')}},
       400,
       "validation_failed",
       "PKCE flow requires code_challenge_method and code_challenge"},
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
  ASSERT_EQ(api->auth("POST", "/signup",
                      {{"email", email},
                       {"password", "pkce secret"},
                       {"code_challenge", challenge},
                       {"code_challenge_method", "s256"}})
                .status,
            200u);
  const std::string link = api->outbox(email).back()["link"];
  const std::string target = link.substr(link.find("/auth/v1/verify"));
  const HttpAnswer opened = api->http.get(target);
  ASSERT_EQ(opened.status, 303u);
  const std::string location = opened.header("location");
  const auto at = location.find("code=");
  ASSERT_NE(at, std::string::npos) << location;
  const std::string authCode = location.substr(at + 5);

  const HttpAnswer badVerifier =
      api->auth("POST", "/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", std::string(43, 'v')}});
  EXPECT_EQ(badVerifier.status, 400u);
  EXPECT_EQ(badVerifier.json()["code"], "bad_code_verifier");
  EXPECT_EQ(
      api->auth("POST", "/token?grant_type=pkce", {{"auth_code", ""}, {"code_verifier", verifier}}).json()["code"],
      "validation_failed");
  const HttpAnswer session =
      api->auth("POST", "/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", verifier}});
  ASSERT_EQ(session.status, 200u) << session.body;
  EXPECT_EQ(session.json()["user"]["email"], email);
  EXPECT_TRUE(session.json()["user"].contains("email_confirmed_at"));
  // An auth code works once.
  const HttpAnswer used =
      api->auth("POST", "/token?grant_type=pkce", {{"auth_code", authCode}, {"code_verifier", verifier}});
  EXPECT_EQ(used.status, 404u);
  EXPECT_EQ(used.json()["code"], "flow_state_not_found");

  // A link used twice lands on an error.
  EXPECT_NE(api->http.get(target).header("location").find("error_code=otp_expired"), std::string::npos);
}

TEST_F(AuthProtocol, AnonymousAndPasswordSignInsAreRateLimitedPerClient) {
  TestServer limited(
      *database,
      {{"auth",
        {{"rateLimits",
          {{"anonymous", {{"capacity", 3}, {"perHour", 1}}}, {"password", {{"capacity", 2}, {"perHour", 1}}}}}}}});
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

TEST_F(AuthProtocol, PasswordChangesAreLimitedPerUser) {
  TestServer limited(*database, {{"auth", {{"rateLimits", {{"passwordChange", {{"capacity", 2}, {"perHour", 1}}}}}}}});
  Api limitedApi(limited);
  const std::string email = uniqueEmail("ada.limited");
  ASSERT_EQ(limitedApi.auth("POST", "/signup", {{"email", email}, {"password", "first secret"}}).status, 200u);
  const HttpAnswer session =
      limitedApi.auth("POST", "/verify", {{"type", "signup"}, {"email", email}, {"token", limitedApi.lastCode(email)}});
  ASSERT_EQ(session.status, 200u);
  const std::string token = session.json()["access_token"];
  EXPECT_EQ(limitedApi.auth("PUT", "/user", {{"password", "second secret"}}, token).status, 200u);
  EXPECT_EQ(limitedApi.auth("PUT", "/user", {{"password", "third secret"}}, token).status, 200u);
  const HttpAnswer refused = limitedApi.auth("PUT", "/user", {{"password", "fourth secret"}}, token);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.json()["code"], "over_request_rate_limit");
  // Other changes of the user are not held back.
  EXPECT_EQ(limitedApi.auth("PUT", "/user", {{"data", {{"name", "Ada"}}}}, token).status, 200u);
}

// Each row is a request an attacker (or a confused client) makes, with the answer it must get; the
// rows run in order against one server, whose state they build on.
TEST_F(AuthProtocol, HostileCasesAreRefusedAndTheServerKeepsServing) {
  TestServer strict(
      *database,
      {{"auth",
        {{"reauthenticationWindowSeconds", 0}, {"refreshReuseSeconds", 1}, {"redirectUrls", {"quelma-test://app"}}}}});
  Api strictApi(strict);
  const std::string site = "http://127.0.0.1:" + std::to_string(strict.port()) + "/";

  // A pending sign-up and its code.
  const std::string pending = uniqueEmail("pending");
  ASSERT_EQ(strictApi.auth("POST", "/signup", {{"email", pending}, {"password", "pending secret"}}).status, 200u);
  const std::string code = strictApi.lastCode(pending, "signup");
  const std::string wrongCode = code == "000000" ? "111111" : "000000";
  // An account whose session will be past the re-authentication window, with a nonce mailed and a
  // refresh token already replaced.
  const std::string owner = uniqueEmail("owner");
  ASSERT_EQ(strictApi.auth("POST", "/signup", {{"email", owner}, {"password", "owner secret"}}).status, 200u);
  const HttpAnswer session =
      strictApi.auth("POST", "/verify", {{"type", "signup"}, {"email", owner}, {"token", strictApi.lastCode(owner)}});
  ASSERT_EQ(session.status, 200u);
  const std::string token = session.json()["access_token"];
  const std::string replaced = session.json()["refresh_token"];
  ASSERT_EQ(strictApi.auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", replaced}}).status, 200u);
  ASSERT_EQ(strictApi.auth("GET", "/reauthenticate", {}, token).status, 200u);
  const std::string nonce = strictApi.lastCode(owner, "reauthentication");
  const std::string wrongNonce = nonce == "000000" ? "111111" : "000000";
  const std::string newAddress = uniqueEmail("taken.over");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  struct Row {
    std::string what;
    std::string method;  // "LINK": the e-mail link, opened by a browser without an API key
    std::string target;
    json body;
    std::string token;
    unsigned status;
    std::string code;  // for "LINK": the Location the browser is sent to must start with it
  };
  auto link = [&](const std::string& redirect) {
    return "/auth/v1/verify?type=signup&token=nope&redirect_to=" + percentEncode(redirect);
  };
  std::vector<Row> rows;
  for (int i = 1; i <= 5; ++i) {
    rows.push_back({"wrong sign-up code " + std::to_string(i),
                    "POST",
                    "/verify",
                    {{"type", "email"}, {"email", pending}, {"token", wrongCode}},
                    "",
                    403,
                    "otp_expired"});
  }
  rows.push_back({"the right code after five wrong ones",
                  "POST",
                  "/verify",
                  {{"type", "email"}, {"email", pending}, {"token", code}},
                  "",
                  403,
                  "otp_expired"});
  rows.push_back({"CR LF in redirect_to", "LINK", link(site + "x\r\nSet-Cookie: stolen=1"), {}, "", 303, site});
  rows.push_back({"a bare LF in redirect_to", "LINK", link(site + "x\nX-Injected: 1"), {}, "", 303, site});
  rows.push_back(
      {"redirect_to past an allowed prefix", "LINK", link("quelma-test://app.evil.example/"), {}, "", 303, site});
  rows.push_back({"redirect_to another site", "LINK", link("https://evil.example/"), {}, "", 303, site});
  rows.push_back({"e-mail change from an old session",
                  "PUT",
                  "/user",
                  {{"email", newAddress}},
                  token,
                  400,
                  "reauthentication_needed"});
  rows.push_back({"password change from an old session",
                  "PUT",
                  "/user",
                  {{"password", "taken over"}},
                  token,
                  400,
                  "reauthentication_needed"});
  for (int i = 1; i <= 5; ++i) {
    rows.push_back({"e-mail change with wrong nonce " + std::to_string(i),
                    "PUT",
                    "/user",
                    {{"email", newAddress}, {"nonce", wrongNonce}},
                    token,
                    422,
                    "reauthentication_not_valid"});
  }
  rows.push_back({"the right nonce after five wrong ones",
                  "PUT",
                  "/user",
                  {{"email", newAddress}, {"nonce", nonce}},
                  token,
                  422,
                  "reauthentication_not_valid"});
  rows.push_back({"another nonce at once", "GET", "/reauthenticate", {}, token, 429, "over_email_send_rate_limit"});
  rows.push_back({"a replaced refresh token past the reuse interval",
                  "POST",
                  "/token?grant_type=refresh_token",
                  {{"refresh_token", replaced}},
                  "",
                  400,
                  "refresh_token_already_used"});
  rows.push_back({"the revoked session's access token", "GET", "/user", {}, token, 403, "session_not_found"});

  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.method == "LINK") {
      const HttpAnswer answer = strictApi.http.get(row.target);
      EXPECT_EQ(answer.status, row.status);
      const std::string location = answer.header("location");
      EXPECT_EQ(location.rfind(row.code, 0), 0u) << location;
      EXPECT_EQ(location.find_first_of("\r\n"), std::string::npos);
      EXPECT_EQ(answer.header("set-cookie"), "");
      EXPECT_EQ(answer.header("x-injected"), "");
      continue;
    }
    const HttpAnswer answer = strictApi.auth(row.method, row.target, row.body, row.token);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_EQ(answer.json()["code"], row.code) << answer.body;
  }

  // Still serving, and the account is still its owner's.
  EXPECT_TRUE(strict.running());
  EXPECT_EQ(strictApi.http.get("/health").status, 200u);
  const HttpAnswer signIn =
      strictApi.auth("POST", "/token?grant_type=password", {{"email", owner}, {"password", "owner secret"}});
  ASSERT_EQ(signIn.status, 200u) << signIn.body;
  EXPECT_EQ(signIn.json()["user"]["email"], owner);
}

TEST_F(AuthProtocol, SigningUpAgainForAnUnconfirmedAddressKeepsNoPassword) {
  // A stranger signs up first with someone else's address.
  const std::string email = uniqueEmail("contested");
  ASSERT_EQ(api->auth("POST", "/signup", {{"email", email}, {"password", "stranger secret"}}).status, 200u);
  // Past the resend window, the address's owner signs up and confirms with the code only they get.
  database->admin("update auth.one_time_codes set created_at = now() - interval '2 minutes' where recipient = '" +
                  email + "'");
  const HttpAnswer again = api->auth("POST", "/signup", {{"email", email}, {"password", "owner secret"}});
  ASSERT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(again.json()["identities"].size(), 1u);
  const HttpAnswer verified =
      api->auth("POST", "/verify", {{"type", "email"}, {"email", email}, {"token", api->lastCode(email, "signup")}});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  auto signIn = [&](const std::string& password) {
    return api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", password}}).status;
  };
  // Neither sign-up's password works until the person who proved the address sets one, as the
  // app does right after the code.
  EXPECT_EQ(signIn("stranger secret"), 400u);
  EXPECT_EQ(signIn("owner secret"), 400u);
  ASSERT_EQ(api->auth("PUT", "/user", {{"password", "owner secret"}}, verified.json()["access_token"]).status, 200u);
  EXPECT_EQ(signIn("owner secret"), 200u);
  EXPECT_EQ(signIn("stranger secret"), 400u);

  // The same when the owner proves the address with a recovery code instead.
  const std::string other = uniqueEmail("contested.recovery");
  ASSERT_EQ(api->auth("POST", "/signup", {{"email", other}, {"password", "stranger secret"}}).status, 200u);
  ASSERT_EQ(api->auth("POST", "/recover", {{"email", other}}).status, 200u);
  ASSERT_EQ(api->auth("POST", "/verify",
                      {{"type", "recovery"}, {"email", other}, {"token", api->lastCode(other, "recovery")}})
                .status,
            200u);
  EXPECT_EQ(api->auth("POST", "/token?grant_type=password", {{"email", other}, {"password", "stranger secret"}}).status,
            400u);
}

TEST_F(AuthProtocol, PasswordChangeSignsOutTheOtherSessions) {
  const std::string email = uniqueEmail("grace.sessions");
  const json here = confirmedAccount(email, "first secret");
  const json elsewhere =
      api->auth("POST", "/token?grant_type=password", {{"email", email}, {"password", "first secret"}}).json();
  ASSERT_EQ(api->auth("PUT", "/user", {{"password", "second secret"}}, here["access_token"]).status, 200u);
  EXPECT_EQ(api->auth("GET", "/user", {}, here["access_token"]).status, 200u);
  EXPECT_EQ(api->auth("GET", "/user", {}, elsewhere["access_token"]).json()["code"], "session_not_found");
  EXPECT_EQ(api->auth("POST", "/token?grant_type=refresh_token", {{"refresh_token", elsewhere["refresh_token"]}})
                .json()["code"],
            "refresh_token_not_found");
}

TEST_F(AuthProtocol, MailRequestsAnswerAlikeForEveryAddress) {
  const std::string known = uniqueEmail("known");
  confirmedAccount(known, "known secret");
  const std::string unknown = uniqueEmail("unknown");
  for (const std::string& email : {known, unknown}) {
    for (const auto& [path, body] : {std::pair<std::string, json>{"/recover", {{"email", email}}},
                                     std::pair<std::string, json>{"/resend", {{"type", "signup"}, {"email", email}}}}) {
      SCOPED_TRACE(path + " " + (email == known ? "known" : "unknown"));
      const HttpAnswer first = api->auth("POST", path, body);
      EXPECT_EQ(first.status, 200u);
      EXPECT_EQ(first.json(), json::object());
      const HttpAnswer second = api->auth("POST", path, body);
      EXPECT_EQ(second.status, 429u);
      EXPECT_EQ(second.json()["code"], "over_email_send_rate_limit");
    }
  }
}

TEST_F(AuthProtocol, CodesReachARealMailServer) {
  SmtpSink sink;
  TestServer mailing(*database,
                     {{"mail", {{"smtp", {{"host", "127.0.0.1"}, {"port", sink.port()}, {"security", "none"}}}}}});
  Api mailApi(mailing);
  const std::string email = uniqueEmail("smtp");
  ASSERT_EQ(mailApi.auth("POST", "/signup", {{"email", email}, {"password", "mailed secret"}}).status, 200u);
  const std::string mail = sink.waitForMailTo(email);
  ASSERT_FALSE(mail.empty()) << mailing.log();
  EXPECT_NE(mail.find("Subject: Confirm your signup"), std::string::npos) << mail;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(mail, match, std::regex("Your code to confirm this e-mail address: ([0-9]{6})")))
      << mail;
  const HttpAnswer verified =
      mailApi.auth("POST", "/verify", {{"type", "signup"}, {"email", email}, {"token", match[1].str()}});
  ASSERT_EQ(verified.status, 200u) << verified.body;
  EXPECT_TRUE(verified.json()["user"].contains("email_confirmed_at"));
  // With a mail server no code is left lying in the outbox.
  EXPECT_EQ(mailApi.outbox(email), json::array());
  // The info line says a mail went out, not to whom.
  std::string log;
  for (int i = 0; i < 100 && log.find("mail: signup mail handed to") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = mailing.log();
  }
  EXPECT_NE(log.find("info: mail: signup mail handed to 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find(email), std::string::npos) << log;

  // Asked for STARTTLS, the server never falls back to plain text with a mail server that does
  // not offer it: the mail is not sent, and the log says so.
  TestServer insisting(
      *database,
      {{"mail",
        {{"smtp", {{"host", "127.0.0.1"}, {"port", sink.port()}, {"security", "starttls"}, {"attempts", 1}}}}}});
  Api insistingApi(insisting);
  const std::string careful = uniqueEmail("smtp.tls");
  ASSERT_EQ(insistingApi.auth("POST", "/signup", {{"email", careful}, {"password", "mailed secret"}}).status, 200u);
  const std::string expected = "mail: could not send the signup mail to " + careful;
  log.clear();
  for (int i = 0; i < 200 && log.find(expected) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = insisting.log();
  }
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(sink.waitForMailTo(careful, std::chrono::milliseconds(200)), "");
}

TEST_F(AuthProtocol, UndeliverableMailIsRetriedAndLoggedWithoutTheMailLogin) {
  const std::string password = "smtp-password-that-is-never-logged";
  setenv("QUELMA_SERVER_SMTP_PASSWORD", password.c_str(), 1);
  // Port 1 on loopback: nothing listens there.
  TestServer failing(*database, {{"mail",
                                  {{"testEndpoint", false},
                                   {"smtp",
                                    {{"host", "127.0.0.1"},
                                     {"port", 1},
                                     {"security", "none"},
                                     {"user", "quelma"},
                                     {"attempts", 2},
                                     {"retrySeconds", 0}}}}}});
  unsetenv("QUELMA_SERVER_SMTP_PASSWORD");
  Api failingApi(failing);
  const std::string email = uniqueEmail("bounce");
  // The answer does not wait for the mail server.
  EXPECT_EQ(failingApi.auth("POST", "/signup", {{"email", email}, {"password", "some secret"}}).status, 200u);
  const std::string expected =
      "mail: could not send the signup mail to " + email + " through 127.0.0.1:1 after 2 tries";
  std::string log;
  for (int i = 0; i < 200 && log.find(expected) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = failing.log();
  }
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_NE(log.find("mail: try 1 of 2"), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos);
  // The test endpoint is off unless the settings turn it on.
  EXPECT_EQ(failingApi.http.get("/test/v1/outbox?email=" + email, failingApi.keyHeaders()).status, 404u);
}

TEST_F(AuthProtocol, OutboxEndpointNeedsAnAddress) {
  const std::string email = uniqueEmail("outbox");
  ASSERT_EQ(api->auth("POST", "/signup", {{"email", email}, {"password", "outbox secret"}}).status, 200u);
  ASSERT_EQ(api->outbox(email).size(), 1u);
  for (const std::string target : {"/test/v1/outbox", "/test/v1/outbox?email="}) {
    EXPECT_EQ(api->http.get(target, api->keyHeaders()).status, 400u) << target;
  }
}

}  // namespace
}  // namespace quelma::server::testing
