#include "app/backend/supabase/auth_client.h"

#include <openssl/sha.h>

#include <QByteArray>

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma::supabase {
namespace {

using namespace std::chrono_literals;
using testing::ClientFixture;
using testing::FakeTransport;
using testing::probe;

class AuthClientTest : public ClientFixture {
protected:
  std::optional<std::string> storedAccessToken() {
    const auto text = storage->accessToken();
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text).at("access_token").get<std::string>();
  }

  void storeSession(const std::string& access, int secondsLeft, int lifetime = 3600) {
    auto answer = sessionAnswer(access, "refresh-stored", lifetime);
    answer["expires_at"] = nowSeconds() + secondsLeft;
    ASSERT_TRUE(storage->persistSession(answer.dump()));
  }
};

TEST_F(AuthClientTest, AnonymousSignInStoresTheSessionAndAnnouncesIt) {
  transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 3600));
  auto client = makeClient(options());
  std::vector<AuthChange> changes;
  auto listening = client->auth()->onAuthStateChange([&](AuthChange change) { changes.push_back(change); });

  auto signIn = probe(client->auth()->signInAnonymously());
  clock.runDue();

  ASSERT_TRUE(signIn.done());
  EXPECT_EQ(signIn.value().userId(), "user-1");
  EXPECT_EQ(client->currentAccessToken(), "token-1");
  EXPECT_EQ(storedAccessToken(), "token-1");
  EXPECT_EQ(changes, std::vector<AuthChange>{AuthChange::signedIn});
  const auto request = transport->requestsTo("/auth/v1/signup").at(0);
  EXPECT_EQ(request.header("apikey"), key);
  EXPECT_EQ(request.header("X-Supabase-Api-Version"), "2024-01-01");
  EXPECT_FALSE(request.header("Authorization").has_value());
  EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json({{"data", nlohmann::json::object()}}));
}

// Restoring at start-up: a session with time left is taken as it is; one about to expire is
// refreshed first; a refused refresh signs out; a refresh without network keeps the session.
TEST_F(AuthClientTest, InitializeRestoresTheStoredSession) {
  struct Case {
    const char* name;
    int secondsLeft;
    std::function<void(FakeTransport&)> refresh;
    std::optional<std::string> expectedToken;
    std::size_t refreshRequests;
  };
  const auto answer = [this](int status, nlohmann::json body) {
    return [status, body](FakeTransport& transport) { transport.respond("POST", "/auth/v1/token", status, body); };
  };
  const std::vector<Case> cases{
      {"fresh", 3000, answer(500, {}), "stored", 0},
      {"expiring", 30, answer(200, sessionAnswer("renewed", "refresh-2", 3600)), "renewed", 1},
      {"refused", 30, answer(400, {{"code", "refresh_token_not_found"}, {"message", "Invalid Refresh Token"}}),
       std::nullopt, 1},
      {"offline", 30, [](FakeTransport& transport) { transport.refuse("POST", "/auth/v1/token"); }, "stored", 1},
      // A rate limit or a refusal of the moment is no lost login: kept, to be tried again.
      {"rate limited", 30, answer(429, {{"error_code", "over_request_rate_limit"}, {"msg", "Rate limit reached"}}),
       "stored", 1},
      {"refused for now", 30, answer(400, {{"error_code", "validation_failed"}, {"msg", "odd"}}), "stored", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<FakeTransport>(clock);
    storage = std::make_shared<MemoryLocalStorage>();
    c.refresh(*transport);
    storeSession("stored", c.secondsLeft);
    auto client = makeClient(options());

    auto start = probe(client->initialize());
    clock.runDue();

    ASSERT_TRUE(start.done());
    EXPECT_FALSE(start.failed());
    EXPECT_EQ(client->currentAccessToken(), c.expectedToken);
    EXPECT_EQ(storedAccessToken(), c.expectedToken);
    EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), c.refreshRequests);
  }
}

// A store that holds a login but cannot be read for a while (a locked or unreachable file).
class FlakyStorage final : public AuthStorage {
public:
  int unreadableReads = 0;
  std::optional<std::string> session;
  void initialize() override {}
  bool hasAccessToken() override { return accessToken().has_value(); }
  std::optional<std::string> accessToken() override {
    if (unreadableReads > 0) {
      --unreadableReads;
      throw std::runtime_error("cannot be read");
    }
    return session;
  }
  bool persistSession(const std::string& text) override {
    if (unsavable > 0) {
      --unsavable;
      return false;
    }
    session = text;
    return true;
  }
  void removePersistedSession() override { session.reset(); }
  int unsavable = 0;  // this many saves fail
};

TEST_F(AuthClientTest, AStoredLoginThatCannotBeReadIsNeitherDroppedNorReplaced) {
  auto flaky = std::make_shared<FlakyStorage>();
  auto answer = sessionAnswer("stored", "refresh-stored", 3600);
  flaky->session = answer.dump();
  flaky->unreadableReads = 2;  // at start-up and at the first sign-in
  transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("new-login", "refresh-1", 3600));
  auto clientOptions = options();
  clientOptions.auth.storage = flaky;
  auto client = makeClient(clientOptions);

  auto start = probe(client->initialize());
  clock.runDue();
  ASSERT_TRUE(start.done());
  EXPECT_FALSE(start.failed());
  EXPECT_FALSE(client->auth()->currentSession());

  auto first = probe(client->auth()->signInAnonymously());
  clock.runDue();
  EXPECT_TRUE(first.failed());  // still unreadable: no new login over the stored one

  auto second = probe(client->auth()->signInAnonymously());
  clock.runDue();
  ASSERT_TRUE(second.done());
  EXPECT_FALSE(second.failed());
  EXPECT_EQ(client->currentAccessToken(), "stored");
  EXPECT_TRUE(transport->requestsTo("/auth/v1/signup").empty());
  EXPECT_EQ(nlohmann::json::parse(*flaky->session).at("access_token"), "stored");
}

TEST_F(AuthClientTest, AStoredSessionThatIsNotJsonIsDropped) {
  ASSERT_TRUE(storage->persistSession("not json"));
  auto client = makeClient(options());
  auto start = probe(client->initialize());
  clock.runDue();
  EXPECT_TRUE(start.done());
  EXPECT_FALSE(client->auth()->currentSession());
  EXPECT_FALSE(storage->hasAccessToken());
}

TEST_F(AuthClientTest, RefreshesAheadOfExpiryAndBacksOffWhileTheServiceFails) {
  transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 60));
  auto client = makeClient(options());
  std::vector<AuthChange> changes;
  auto listening = client->auth()->onAuthStateChange([&](AuthChange change) { changes.push_back(change); });
  probe(client->auth()->signInAnonymously());
  clock.runDue();

  // A 60-second token is refreshed half-way: not at 29 s, at 30 s.
  transport->respond("POST", "/auth/v1/token", 503, {{"message", "unavailable"}});
  clock.advance(29s);
  EXPECT_TRUE(transport->requestsTo("/auth/v1/token").empty());
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 1u);
  const auto body = nlohmann::json::parse(transport->requestsTo("/auth/v1/token")[0].body);
  EXPECT_EQ(body, nlohmann::json({{"refresh_token", "refresh-1"}}));

  // Failures retry after 1 s, then 2 s.
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 2u);
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 2u);
  transport->respond("POST", "/auth/v1/token", 200, sessionAnswer("token-2", "refresh-2", 60));
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 3u);
  EXPECT_EQ(client->currentAccessToken(), "token-2");
  EXPECT_EQ(storedAccessToken(), "token-2");
  EXPECT_EQ(changes, (std::vector<AuthChange>{AuthChange::signedIn, AuthChange::tokenRefreshed}));

  // And the new token is refreshed half-way through its own life.
  clock.advance(30s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 4u);
}

TEST_F(AuthClientTest, ARefusalOfTheMomentOrAFailedSaveKeepsTheLoginAndTriesAgain) {
  auto flaky = std::make_shared<FlakyStorage>();
  auto clientOptions = options();
  clientOptions.auth.storage = flaky;
  transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 60));
  auto client = makeClient(clientOptions);
  probe(client->auth()->signInAnonymously());
  clock.runDue();
  const auto saved = [&]() -> std::optional<std::string> {
    if (!flaky->session) return std::nullopt;
    return nlohmann::json::parse(*flaky->session).at("access_token").get<std::string>();
  };

  // Rate limited at the half-way refresh: the login stays, and the next try goes a second later.
  transport->respond("POST", "/auth/v1/token", 429,
                     {{"error_code", "over_request_rate_limit"}, {"msg", "Request rate limit reached"}});
  clock.advance(30s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 1u);
  EXPECT_EQ(client->currentAccessToken(), "token-1");
  EXPECT_EQ(saved(), "token-1");

  // The refreshed login cannot be saved at first: it is kept and saved by a later try (1 s, 2 s).
  flaky->unsavable = 2;
  transport->respond("POST", "/auth/v1/token", 200, sessionAnswer("token-2", "refresh-2", 60));
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 2u);
  EXPECT_EQ(client->currentAccessToken(), "token-2");
  EXPECT_EQ(saved(), "token-1");
  clock.advance(1s);
  EXPECT_EQ(saved(), "token-1");
  clock.advance(2s);
  EXPECT_EQ(saved(), "token-2");

  // A refusal that means the login is gone still drops it.
  transport->respond("POST", "/auth/v1/token", 400,
                     {{"error_code", "refresh_token_already_used"}, {"msg", "Invalid Refresh Token: Already Used"}});
  clock.advance(30s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 3u);
  EXPECT_FALSE(client->currentAccessToken());
  EXPECT_FALSE(flaky->session);
}

TEST_F(AuthClientTest, ATokenIsTimedByThisComputersClock) {
  // A service whose clock runs two hours behind answers an expires_at that looks long past.
  auto answer = sessionAnswer("token-1", "refresh-1", 3600);
  answer["expires_at"] = nowSeconds() - 7200;
  transport->respond("POST", "/auth/v1/signup", 200, answer);
  auto client = makeClient(options());
  probe(client->auth()->signInAnonymously());
  transport->respond("POST", "/auth/v1/token", 200, answer);
  clock.runDue();
  clock.advance(3509s);
  EXPECT_TRUE(transport->requestsTo("/auth/v1/token").empty());
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 1u);
  clock.advance(60s);
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 1u);
}

TEST_F(AuthClientTest, ConcurrentRefreshesShareOneRequest) {
  auto client = signedInClient();
  Completer<HttpResponse> answer;
  transport->route("POST", "/auth/v1/token",
                   [answer](HttpRequest) -> QCoro::Task<HttpResponse> { co_return co_await answer; });
  auto first = probe(client->auth()->refreshSession());
  auto second = probe(client->auth()->refreshSession());
  EXPECT_FALSE(second.done());
  answer.complete(FakeTransport::json(200, sessionAnswer("token-2", "refresh-2", 3600)));
  clock.runDue();
  EXPECT_EQ(first.value().accessToken, "token-2");
  EXPECT_EQ(second.value().accessToken, "token-2");
  EXPECT_EQ(transport->requestsTo("/auth/v1/token").size(), 1u);
}

TEST_F(AuthClientTest, RequestsRefreshATokenThatIsAboutToExpire) {
  auto clientOptions = options();
  clientOptions.auth.autoRefreshToken = false;
  auto client = signedInClient(clientOptions);
  transport->respond("POST", "/auth/v1/token", 200, sessionAnswer("token-2", "refresh-2", 3600));

  clock.advance(3600s - 11s);
  auto early = probe(client->auth()->freshAccessToken());
  clock.runDue();
  EXPECT_EQ(early.value(), "token-1");
  EXPECT_EQ(client->currentAccessToken(), "token-1");  // handing it out leaves it in place

  clock.advance(2s);
  auto late = probe(client->auth()->freshAccessToken());
  clock.runDue();
  EXPECT_EQ(late.value(), "token-2");
}

TEST_F(AuthClientTest, ErrorAnswersBecomeTypedErrors) {
  auto client = makeClient(options());
  transport->respond("POST", "/auth/v1/signup", 422,
                     {{"code", "anonymous_provider_disabled"}, {"message", "Anonymous sign-ins are disabled"}});
  auto refused = probe(client->auth()->signInAnonymously());
  clock.runDue();
  const auto apiError = refused.errorAs<AuthApiError>();
  ASSERT_TRUE(apiError);
  EXPECT_EQ(apiError->status(), 422);
  EXPECT_EQ(apiError->code(), "anonymous_provider_disabled");
  EXPECT_EQ(apiError->message(), "Anonymous sign-ins are disabled");

  // The older body shape carries the code as error_code and the text as msg.
  transport->respond("POST", "/auth/v1/signup", 429,
                     {{"code", 429}, {"error_code", "over_request_rate_limit"}, {"msg", "Request rate limit reached"}});
  auto legacy = probe(client->auth()->signInAnonymously());
  clock.runDue();
  ASSERT_TRUE(legacy.errorAs<AuthApiError>());
  EXPECT_EQ(legacy.errorAs<AuthApiError>()->code(), "over_request_rate_limit");

  transport->respond("POST", "/auth/v1/signup", 500, {{"message", "boom"}});
  auto failing = probe(client->auth()->signInAnonymously());
  clock.runDue();
  ASSERT_TRUE(failing.errorAs<AuthRetryableFetchError>());
  EXPECT_EQ(failing.errorAs<AuthRetryableFetchError>()->status(), "500");

  transport->refuse("POST", "/auth/v1/signup");
  auto offline = probe(client->auth()->signInAnonymously());
  clock.runDue();
  ASSERT_TRUE(offline.errorAs<AuthRetryableFetchError>());
  EXPECT_EQ(offline.errorAs<AuthRetryableFetchError>()->status(), "0");
}

TEST_F(AuthClientTest, SignOutClearsTheSessionEvenWhenTheServiceAlreadyForgotIt) {
  auto client = signedInClient();
  transport->respond("POST", "/auth/v1/logout", 403, {{"code", "session_not_found"}, {"message", "gone"}});
  auto signOut = probe(client->auth()->signOut());
  clock.runDue();
  EXPECT_TRUE(signOut.done() && !signOut.failed());
  EXPECT_FALSE(client->currentAccessToken());
  EXPECT_FALSE(storage->hasAccessToken());
  const auto request = transport->requestsTo("/auth/v1/logout").at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
  EXPECT_NE(request.url.find("scope=local"), std::string::npos);
}

TEST_F(AuthClientTest, PkceExchangeSendsTheStoredVerifierOnce) {
  auto client = makeClient(options());
  const auto challenge = client->auth()->beginPkceFlow();
  const auto verifier = pkce->getItem("sb-backend-auth-token-code-verifier");
  ASSERT_TRUE(verifier);
  EXPECT_GE(verifier->size(), 43u);
  EXPECT_LE(verifier->size(), 128u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier->data()), verifier->size(), digest);
  const auto expected = QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH)
                            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                            .toStdString();
  EXPECT_EQ(challenge.challenge, expected);
  EXPECT_EQ(challenge.method, "s256");

  transport->respond("POST", "/auth/v1/token", 200, sessionAnswer("token-9", "refresh-9", 3600));
  auto exchange = probe(client->auth()->exchangeCodeForSession("code-1"));
  clock.runDue();
  EXPECT_EQ(exchange.value().accessToken, "token-9");
  const auto request = transport->requestsTo("/auth/v1/token").at(0);
  EXPECT_NE(request.url.find("grant_type=pkce"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(request.body),
            nlohmann::json({{"auth_code", "code-1"}, {"code_verifier", *verifier}}));
  EXPECT_FALSE(pkce->getItem("sb-backend-auth-token-code-verifier"));
}

TEST(AuthSessionTest, ExpiryComesFromExpiresAtElseExpiresInElseTheToken) {
  EXPECT_EQ(AuthSession::fromJson({{"access_token", "a"}, {"refresh_token", "r"}, {"expires_at", 500}}, 100)->expiresAt,
            500);
  EXPECT_EQ(AuthSession::fromJson({{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 60}}, 100)->expiresAt,
            160);
  // {"exp":1234} as a JWT payload.
  const std::string jwt = "e30." +
                          QByteArray(R"({"exp":1234})")
                              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                              .toStdString() +
                          ".sig";
  EXPECT_EQ(AuthSession::fromJson({{"access_token", jwt}, {"refresh_token", "r"}}, 100)->expiresAt, 1234);
  EXPECT_FALSE(AuthSession::fromJson({{"access_token", "a"}, {"refresh_token", "r"}}, 100));
  EXPECT_FALSE(AuthSession::fromJson({{"access_token", "a"}, {"expires_in", 60}}, 100));
}

}  // namespace
}  // namespace quelma::supabase
