// The account objects are composed in normal launches only, and the controller's account-required
// hook then opens the account sheet.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/backend/supabase/testing/fake_transport.h"
#include "app/base/fake_clock.h"
#include "app/composition/app_composition.h"
#include "app/composition/device_client.h"
#include "app/session/webrtc/testing/fake_webrtc_api.h"
#include "channels/messenger.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class CompositionAccounts : public ::testing::Test {
protected:
  LaunchContext launch(bool oneShot) {
    LaunchContext context;
    context.config.backendUrl = "http://backend.test";
    context.config.publishableKey = "sb_publishable_test";
    context.config.webHost = "quelma.test";
    context.config.quelmaProfile = "b";
    context.oneShot = oneShot;
    context.platform = QuelmaPlatform::linux;
    if (oneShot) {
      context.authStorage = std::make_shared<MemoryLocalStorage>();
      context.launchPreferences = std::make_shared<MemoryPreferences>();
    } else {
      context.preferenceStore = std::make_shared<PreferenceStore>(folder.filePath("shared_preferences.json"));
      context.authStorage = std::make_shared<StoredAuthStorage>(context.preferenceStore, "auth");
      context.launchPreferences = std::make_shared<StoredPreferences>(context.preferenceStore);
    }
    return context;
  }

  std::unique_ptr<AppComposition> compose(const LaunchContext& context) {
    auto client = createDeviceClient(context, clock, transport);
    auto composed =
        std::make_unique<AppComposition>(context, native, client, std::make_shared<testing::FakeWebrtcApi>(), clock);
    clock.advance(1s);
    return composed;
  }

  QTemporaryDir folder;
  FakeClock clock;
  std::shared_ptr<supabase::testing::FakeTransport> transport =
      std::make_shared<supabase::testing::FakeTransport>(clock);
  std::pair<std::unique_ptr<channels::InProcessMessenger>, std::unique_ptr<channels::InProcessMessenger>> ends =
      channels::InProcessMessenger::createLinkedPair();
  QuelmaNative native{*ends.first};
};

TEST_F(CompositionAccounts, OnlyNormalLaunchesHaveAccountObjects) {
  auto oneShot = compose(launch(true));
  EXPECT_EQ(oneShot->accountModel(), nullptr);
  EXPECT_EQ(oneShot->accountAuth(), nullptr);
  EXPECT_FALSE(oneShot->controllerModel().accountRequiredAction);

  auto normal = compose(launch(false));
  ASSERT_NE(normal->accountModel(), nullptr);
  ASSERT_TRUE(normal->controllerModel().accountRequiredAction);
  // Signed out: a refused connection opens the sheet with the account-required message.
  normal->controllerModel().accountRequiredAction("123456789");
  clock.advance(1s);
  ASSERT_TRUE(normal->accountModel()->sheetRequest());
  EXPECT_EQ(normal->accountModel()->sheetRequest()->message, std::string(AccountModel::accountRequiredMessage));
}

}  // namespace
}  // namespace quelma
