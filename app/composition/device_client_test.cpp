#include "app/composition/device_client.h"

#include <QTemporaryDir>

#include "app/backend/supabase/testing/client_fixture.h"

namespace quelma {
namespace {

using supabase::testing::probe;

class DeviceClientTest : public supabase::testing::ClientFixture {
protected:
  LaunchContext launch(bool oneShot) {
    LaunchContext context;
    context.config.backendUrl = "http://backend.test/";
    context.config.publishableKey = key;
    context.oneShot = oneShot;
    if (oneShot) {
      context.authStorage = std::make_shared<MemoryLocalStorage>();
      context.pkceStorage = std::make_shared<MemoryPkceStorage>();
    } else {
      context.preferenceStore = std::make_shared<PreferenceStore>(directory.filePath("shared_preferences.json"));
      context.authStorage =
          std::make_shared<StoredAuthStorage>(context.preferenceStore, context.config.authStorageKey());
    }
    return context;
  }
  QTemporaryDir directory;
};

TEST_F(DeviceClientTest, OptionsFollowTheLaunch) {
  const auto normal = launch(false);
  const auto options = deviceClientOptions(normal);
  EXPECT_EQ(options.url, "http://backend.test/");
  EXPECT_EQ(options.publishableKey, key);
  EXPECT_EQ(options.auth.storage, normal.authStorage);
  EXPECT_EQ(options.auth.storageKey, "sb-backend-auth-token");
  EXPECT_EQ(options.auth.flow, supabase::AuthFlow::pkce);
  EXPECT_TRUE(options.auth.autoRefreshToken);
  EXPECT_FALSE(options.auth.detectSessionInUri);
  // Without a PKCE storage of the launch's own, verifiers go to the preference store.
  options.auth.pkceStorage->setItem("k", "v");
  EXPECT_EQ(normal.preferenceStore->readString("k"), "v");

  const auto oneShot = launch(true);
  EXPECT_EQ(deviceClientOptions(oneShot).auth.pkceStorage, oneShot.pkceStorage);
}

TEST_F(DeviceClientTest, TheLoginSurvivesIntoTheNextLaunchUnlessOneShot) {
  for (const bool oneShot : {false, true}) {
    SCOPED_TRACE(oneShot ? "one-shot" : "normal");
    transport->respond("POST", "/auth/v1/signup", 200, sessionAnswer("token-1", "refresh-1", 3600));
    auto first = launch(oneShot);
    auto client = createDeviceClient(first, clock, transport);
    probe(client->initialize());
    probe(client->auth()->signInAnonymously());
    clock.runDue();
    EXPECT_EQ(client->currentAccessToken(), "token-1");

    // The next launch reads the same store (a one-shot launch had only memory).
    auto second = launch(oneShot);
    auto again = createDeviceClient(second, clock, transport);
    probe(again->initialize());
    clock.runDue();
    EXPECT_EQ(again->currentAccessToken().has_value(), !oneShot);
  }
}

}  // namespace
}  // namespace quelma
