#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/backend/account/testing/memory_account_store.h"
#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/account/testing/fake_account.h"
#include "app/session/unattended/testing/fake_unattended.h"
#include "app/session/update/testing/fake_releases.h"
#include "app/ui/app/quelma_app.h"
#include "app/ui/pages/connect_card.h"
#include "app/ui/pages/devices_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/remote_view/remote_view_screen.h"
#include "app/ui/session/request_dialogs.h"
#include "app/ui/session/session_overlay.h"
#include "app/ui/session/testing/fake_session_models.h"
#include "app/ui/shell/app_shell.h"
#include "app/ui/shell/testing/fake_presence.h"
#include "app/ui/theme/quelma_theme.h"
#include "app/ui/unattended/unattended_card.h"

namespace quelma {
namespace {

using std::chrono::seconds;
using testing::FakeControllerModel;
using testing::FakeHostModel;

using testing::FakePresence;

struct AppFixture {
  FakeClock clock;
  FakePresence presence;
  FakeHostModel host;
  FakeControllerModel controller;
  int permissionRefreshes = 0;
  NetworkSettings network{[] { return std::optional<bool>(); }, [](bool) {}, false};
  std::unique_ptr<QuelmaApp> app;

  explicit AppFixture(bool unattended = false, UnattendedModel* unattendedModel = nullptr,
                      AccountModel* account = nullptr) {
    HomeScreenInputs in;
    in.account = account;
    in.presence = &presence;
    in.host = &host;
    in.controller = &controller;
    in.clock = &clock;
    in.platform = QuelmaPlatform::windows;
    in.refreshPermissions = [this] { ++permissionRefreshes; };
    in.unattended = unattended;
    in.unattendedModel = unattendedModel;
    in.network = &network;
    app = std::make_unique<QuelmaApp>(std::move(in), [] { return false; });
  }
  SessionOverlay& overlay() { return *app->homeScreen()->overlay(); }
};

TEST(HomeScreenTest, AttachesTheHostToTheRegisteredDeviceAndRefreshesPermissionsOnResume) {
  AppFixture f;
  EXPECT_TRUE(f.host.attached.empty());
  EXPECT_EQ(f.permissionRefreshes, 1);
  f.presence.registered();
  EXPECT_EQ(f.host.attached, std::vector<std::string>{"device-1"});
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(f.permissionRefreshes, 2);
}

TEST(HomeScreenTest, OneModelsNoticeSilencesTheOther) {
  AppFixture f;
  f.host.noticeText = "Sharing ended.";
  f.host.changed();
  f.controller.noticeText = "No answer from Computer 123 456 789.";
  f.controller.changed();
  EXPECT_EQ(f.host.noticeText, std::nullopt);

  f.host.set(HostIncoming{ConnectionRequest{}, seconds(60)});  // not idle: the controller's notice goes
  EXPECT_EQ(f.controller.noticeText, std::nullopt);
  f.host.set(HostIdle{});

  f.controller.noticeText = "Something";
  f.host.noticeText = "Other";
  f.app->homeScreen()->connectTo("123456789", std::nullopt);
  EXPECT_EQ(f.controller.noticeText, std::nullopt);
  EXPECT_EQ(f.host.noticeText, std::nullopt);
  using ConnectCall = FakeControllerModel::ConnectCall;
  EXPECT_EQ(f.controller.connectCalls, (std::vector<ConnectCall>{ConnectCall{"123456789", std::nullopt}}));
}

TEST(HomeScreenTest, SessionStatesSwitchBetweenTheHomeAndTheRemoteView) {
  AppFixture f;
  f.app->show();
  QApplication::processEvents();
  EXPECT_TRUE(f.overlay().isHidden());

  f.host.set(HostIncoming{ConnectionRequest{}, seconds(60)});
  EXPECT_NE(dynamic_cast<IncomingRequestDialog*>(f.overlay().shown()), nullptr);
  EXPECT_FALSE(f.overlay().isHidden());
  f.host.set(HostIdle{});

  Session session;
  session.id = "s1";
  f.controller.video = RemoteVideo{7, 1920, 1080, 0};
  f.controller.set(ControllerActive{session, "123456789"});
  auto* screen = dynamic_cast<RemoteViewScreen*>(f.overlay().shown());
  ASSERT_NE(screen, nullptr);
  QApplication::processEvents();
  EXPECT_EQ(f.overlay().geometry(), f.overlay().parentWidget()->rect());  // the whole body
  EXPECT_EQ(screen->geometry(), f.overlay().rect());

  f.controller.video.reset();
  f.controller.set(ControllerIdle{});
  EXPECT_TRUE(f.overlay().isHidden());
}

TEST(HomeScreenTest, ConnectBringsASignedInAccountsLinkUpToDateFirst) {
  FakeClock clock;
  testing::FakeAuth auth;
  testing::FakeAccounts accounts{clock};
  MemoryAccountStore store;
  testing::FakePresenceNotifier presenceNotifier;
  AccountCollaborators c;
  c.auth = &auth;
  c.repository = &accounts;
  c.store = &store;
  c.presence.notifier = &presenceNotifier;
  c.presence.deviceId = [&] { return presenceNotifier.deviceId; };
  c.presence.online = [&] { return presenceNotifier.online; };
  c.endViewer = []() -> QCoro::Task<void> { co_return; };
  c.viewing = [] { return false; };
  c.clock = &clock;
  auto account = AccountModel::create(std::move(c));
  auth.current = AccountUser{"account-1", "ada@example.com", "Ada"};  // signed in, not linked yet

  AppFixture f(false, nullptr, account.get());
  f.presence.registered();
  ConnectCard* card = nullptr;
  for (QWidget* each : f.app->homeScreen()->findChildren<QWidget*>()) {
    if (auto* found = dynamic_cast<ConnectCard*>(each)) card = found;
  }
  ASSERT_NE(card, nullptr);
  card->idField()->setText("123456789");
  card->submit();
  EXPECT_TRUE(f.controller.connectCalls.empty());  // linking first
  clock.advance(seconds(1));
  EXPECT_EQ(accounts.beginLinkCalls, 1);
  ASSERT_EQ(f.controller.connectCalls.size(), 1u);
  EXPECT_EQ(f.controller.connectCalls[0].computerId, "123456789");
}

TEST(HomeScreenTest, UsePasswordCancelsAndPrefillsOnlyWithUnattendedAccess) {
  AppFixture f(true);
  ConnectionRequest request;
  request.id = "r1";
  f.controller.set(ControllerWaiting{request, "123456789", seconds(60)});
  auto* dialog = dynamic_cast<OutgoingRequestDialog*>(f.overlay().shown());
  ASSERT_NE(dialog, nullptr);
  ASSERT_FALSE(dialog->usePasswordButton()->isHidden());
  dialog->usePasswordButton()->click();
  EXPECT_EQ(f.controller.cancels, 1);

  AppFixture plain(false);
  plain.controller.set(ControllerWaiting{request, "123456789", seconds(60)});
  dialog = dynamic_cast<OutgoingRequestDialog*>(plain.overlay().shown());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->usePasswordButton()->isHidden());
}

TEST(HomeScreenTest, TheSettingsPageHoldsTheUnattendedCardOnlyWithAModel) {
  testing::FakeUnattendedBackend backend;
  testing::FakeNative native;
  MemoryPreferences preferences;
  auto model = UnattendedModel::create({&backend, &native, &preferences, "u", "v"});
  const auto settingsOf = [](AppFixture& f) {
    f.app->homeScreen()->shell()->select(QuelmaDestination::settings);
    return dynamic_cast<SettingsPage*>(f.app->homeScreen()->shell()->page());
  };
  AppFixture f(true, model.get());
  SettingsPage* page = settingsOf(f);
  ASSERT_NE(page, nullptr);
  EXPECT_NE(page->unattendedCard(), nullptr);
  EXPECT_NE(page->appearanceCard(), nullptr);
  ASSERT_NE(page->networkCard(), nullptr);
  EXPECT_NE(page->aboutCard(), nullptr);
  // The Force relay switch the stall warning names is on this page, over the live setting.
  page->networkCard()->relaySwitch()->click();
  EXPECT_TRUE(f.network.relayOnly());

  AppFixture oneShot;
  page = settingsOf(oneShot);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->unattendedCard(), nullptr);
  EXPECT_NE(page->networkCard(), nullptr);
}

TEST(HomeScreenTest, TheDevicesAndSecurityPagesAreBuilt) {
  AppFixture f;
  f.app->homeScreen()->shell()->select(QuelmaDestination::devices);
  auto* devices = dynamic_cast<DevicesPage*>(f.app->homeScreen()->shell()->page());
  ASSERT_NE(devices, nullptr);
  f.host.set(HostIncoming{});
  EXPECT_EQ(devices->sessionCard()->summary().label, "Request waiting");

  f.app->homeScreen()->shell()->select(QuelmaDestination::security);
  auto* security = dynamic_cast<SecurityPage*>(f.app->homeScreen()->shell()->page());
  ASSERT_NE(security, nullptr);
  EXPECT_TRUE(security->texts().contains("Windows needs none."));
}

TEST(QuelmaAppTest, ThemeSwitchChangesThePaletteInEffect) {
  AppFixture f;
  EXPECT_EQ(QuelmaTheme::palette(), QuelmaPalette::light());
  f.app->theme().toggle();  // not shown: no animation
  EXPECT_EQ(QuelmaTheme::palette(), QuelmaPalette::darkPalette());
  f.app->theme().toggle();
  EXPECT_EQ(QuelmaTheme::palette(), QuelmaPalette::light());
  EXPECT_EQ(f.app->windowTitle(), "Quelma");
}

TEST(QuelmaAppTest, TheUpdateGateWrapsTheHomeScreenAndCoversItWhileAnUpdateIsRequired) {
  AppFixture f;
  auto releases = std::make_shared<testing::FakeReleases>();
  releases->answer = testing::answerOf(true, true, 12, 12);
  auto check = UpdateCheck::create(
      releases, QuelmaPlatform::windows,
      [] {
        return AppBuild{"1.3.3", 11};
      },
      f.clock);
  UpdateGateInputs gate;
  gate.check = check;
  gate.changeSources = {&f.host, &f.controller};
  gate.holds = [&f] { return sessionHoldsUpdate(f.controller.state(), f.host.state()); };
  gate.clock = &f.clock;
  f.app->installUpdateGate(std::move(gate));
  f.app->keepAlive(check);
  ASSERT_NE(f.app->updateGate(), nullptr);
  EXPECT_EQ(f.app->updateGate()->child(), f.app->homeScreen());
  f.app->show();
  EXPECT_TRUE(f.app->homeScreen()->isVisible());
  EXPECT_TRUE(f.app->updateGate()->holding());

  spawn(check->check());
  ASSERT_NE(f.app->updateGate()->requiredScreen(), nullptr);
  EXPECT_TRUE(f.app->updateGate()->requiredScreen()->isVisible());
  EXPECT_FALSE(f.app->homeScreen()->isVisible());
}

}  // namespace
}  // namespace quelma
