#pragma once
// A backend client on the fake clock and the fake transport, with helpers for the answers the auth
// service gives. Shared by the unit tests of the client and of the repositories built on it.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/backend/supabase/supabase_client.h"
#include "app/backend/supabase/testing/fake_transport.h"
#include "app/backend/supabase/testing/task_probe.h"
#include "app/base/testing/fake_clock.h"
#include "app/config/auth_storage.h"

namespace quelma::supabase::testing {

using quelma::testing::probe;
using quelma::testing::TaskProbe;

class ClientFixture : public ::testing::Test {
protected:
  // Work the test left in flight (a leave waiting for its reply, a removal, a slow answer) finishes
  // on the fake clock, so nothing stays suspended when the test ends.
  void TearDown() override { clock.advance(std::chrono::minutes(2)); }

  static constexpr const char* url = "http://backend.test";
  static constexpr const char* key = "sb_publishable_test";

  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
  }

  // A token answer as the auth service gives it; the access token is a JWT-shaped text whose name
  // the test chooses.
  nlohmann::json sessionAnswer(const std::string& access, const std::string& refresh, int lifetimeSeconds,
                               const std::string& userId = "user-1") const {
    return {{"access_token", access},        {"token_type", "bearer"},
            {"expires_in", lifetimeSeconds}, {"expires_at", nowSeconds() + lifetimeSeconds},
            {"refresh_token", refresh},      {"user", {{"id", userId}, {"is_anonymous", true}}}};
  }

  ClientOptions options() {
    ClientOptions options;
    options.url = url;
    options.publishableKey = key;
    options.auth.storage = storage;
    options.auth.pkceStorage = pkce;
    options.auth.storageKey = "sb-backend-auth-token";
    return options;
  }

  std::shared_ptr<SupabaseClient> makeClient(ClientOptions options) {
    return SupabaseClient::create(std::move(options), clock, transport);
  }

  // A client already signed in with the access token "token-1" (valid for an hour).
  std::shared_ptr<SupabaseClient> signedInClient(ClientOptions clientOptions) {
    transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 3600));
    auto client = makeClient(std::move(clientOptions));
    auto signIn = probe(client->auth()->signInAnonymously());
    clock.runDue();
    EXPECT_TRUE(signIn.done() && !signIn.failed());
    return client;
  }
  std::shared_ptr<SupabaseClient> signedInClient() { return signedInClient(options()); }

  FakeClock clock;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(clock);
  std::shared_ptr<MemoryLocalStorage> storage = std::make_shared<MemoryLocalStorage>();
  std::shared_ptr<MemoryPkceStorage> pkce = std::make_shared<MemoryPkceStorage>();
};

}  // namespace quelma::supabase::testing
