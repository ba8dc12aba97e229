// The account objects are composed in normal launches only, and the controller's account-required
// hook then opens the account sheet.
#include <gtest/gtest.h>

#include "app/composition/testing/composition_fixture.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class CompositionAccounts : public testing::CompositionFixture {
protected:
  LaunchContext launch(bool oneShot) {
    LaunchContext context = baseLaunch(oneShot);
    context.config.quelmaProfile = "b";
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
  normal->controllerModel().accountRequiredAction("123456789", std::nullopt);
  clock.advance(1s);
  ASSERT_TRUE(normal->accountModel()->sheetRequest());
  EXPECT_EQ(normal->accountModel()->sheetRequest()->message, std::string(AccountModel::accountRequiredMessage));
}

}  // namespace
}  // namespace quelma
