#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/backend/supabase/testing/task_probe.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/invites/testing/fake_invites.h"
#include "app/session/unattended/testing/fake_unattended.h"
#include "app/session/watch/testing/fake_session_backend.h"
#include "app/ui/invites/link_cards.h"
#include "app/ui/pages/home_page.h"
#include "app/ui/pages/identity_card.h"
#include "app/ui/session/testing/fake_session_models.h"
#include "app/ui/shell/testing/fake_presence.h"

namespace quelma {
namespace {

using std::chrono::seconds;
using testing::FakeControllerModel;
using testing::FakeHostModel;

using testing::FakePresence;

struct HomeFixture {
  FakePresence presence;
  FakeHostModel host;
  FakeControllerModel controller;
  ConnectPrefill prefill;
  std::vector<std::pair<std::string, std::optional<std::string>>> connectCalls;
  std::unique_ptr<HomePage> page;

  explicit HomeFixture(bool oneShot = false, bool passwords = true) {
    HomePageInputs in;
    in.presence = &presence;
    in.host = &host;
    in.controller = &controller;
    in.prefill = &prefill;
    in.oneShot = oneShot;
    in.platform = QuelmaPlatform::windows;
    in.actions.connect = [this](const std::string& id) { connectCalls.push_back({id, std::nullopt}); };
    if (passwords) {
      in.actions.connectWithPassword = [this](const std::string& id, const std::string& pw) {
        connectCalls.push_back({id, pw});
      };
    }
    page = std::make_unique<HomePage>(std::move(in));
  }
  ConnectCard& card() { return *page->connectCard(); }
};

TEST(IdentityCardTest, ShowsTheComputerIdOnceRegisteredAndCopiesItsDigits) {
  HomeFixture f;
  IdentityCard& card = *f.page->identityCard();
  EXPECT_EQ(card.computerIdText(), "--- --- ---");
  EXPECT_EQ(card.copyButton(), nullptr);
  EXPECT_TRUE(card.texts().contains("This PC"));
  EXPECT_TRUE(card.texts().contains("Your Computer ID"));

  f.presence.registered();
  EXPECT_EQ(card.computerIdText(), "123 456 789");
  EXPECT_TRUE(card.texts().contains("Ada's PC"));
  ASSERT_NE(card.copyButton(), nullptr);
  EXPECT_EQ(card.copyButton()->toolTip(), "Copy Computer ID");
  card.copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "123456789");
  EXPECT_EQ(card.copyButton()->toolTip(), "Copied");
}

TEST(IdentityCardTest, SaysWhenUnattendedAccessIsOn) {
  testing::FakeUnattendedBackend backend;
  testing::FakeNative native;
  MemoryPreferences preferences;
  auto model = UnattendedModel::create({&backend, &native, &preferences, "u", "v"});
  FakePresence presence;
  IdentityCard card(presence, QuelmaPlatform::windows, model.get());
  EXPECT_FALSE(card.texts().contains("Unattended access on"));
  auto on = testing::probe(model->turnOn("a good password", "a good password", SessionMode::control, false));
  ASSERT_TRUE(on.done());
  EXPECT_TRUE(card.texts().contains("Unattended access on"));
  auto off = testing::probe(model->turnOff());
  EXPECT_FALSE(card.texts().contains("Unattended access on"));
  // Without a model (one-shot) it never says so.
  IdentityCard oneShot(presence, QuelmaPlatform::windows);
  EXPECT_FALSE(oneShot.texts().contains("Unattended access on"));
}

TEST(IdentityCardTest, IllustrationFromSixHundredFortyWide) {
  HomeFixture f;
  IdentityCard& card = *f.page->identityCard();
  f.page->show();
  f.page->resize(639 + 2 * IdentityCard::kShadow, 600);
  QApplication::processEvents();
  EXPECT_FALSE(card.illustrationShown()) << card.width();
  f.page->resize(640 + 2 * IdentityCard::kShadow, 600);
  QApplication::processEvents();
  EXPECT_TRUE(card.illustrationShown()) << card.width();
}

TEST(ConnectCardTest, EnabledOnlyWhileOnlineAndBothModelsIdle) {
  HomeFixture f;
  EXPECT_FALSE(f.card().cardEnabled());  // still connecting
  f.presence.registered();
  EXPECT_TRUE(f.card().cardEnabled());
  EXPECT_TRUE(f.card().idField()->isEnabled());

  f.controller.set(ControllerWaiting{ConnectionRequest{}, "555666777", seconds(60)});
  EXPECT_FALSE(f.card().idField()->isEnabled());
  EXPECT_FALSE(f.card().connectButton()->isEnabled());
  f.card().idField()->setText("123456789");
  f.card().submit();
  EXPECT_TRUE(f.connectCalls.empty());

  f.controller.set(ControllerIdle{});
  f.host.set(HostActive{});
  EXPECT_FALSE(f.card().cardEnabled());
  f.host.set(HostIdle{});
  EXPECT_TRUE(f.card().cardEnabled());
  f.presence.offline();
  EXPECT_FALSE(f.card().cardEnabled());
}

TEST(ConnectCardTest, ConnectsAsTypedWithAPasswordOnlyWhenOneWasGiven) {
  HomeFixture f;
  f.presence.registered();
  f.card().idField()->setText("123-456 789");
  f.card().connectButton()->click();
  ASSERT_NE(f.card().usePasswordButton(), nullptr);
  f.card().usePasswordButton()->click();
  EXPECT_FALSE(f.card().passwordField()->isHidden());
  EXPECT_EQ(f.card().passwordField()->echoMode(), QLineEdit::Password);
  emit f.card().idField()->returnPressed();  // the field is open but empty
  f.card().passwordField()->setText("s3cret");
  emit f.card().passwordField()->returnPressed();
  using ConnectCall = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(f.connectCalls,
            (std::vector<ConnectCall>{
                {"123-456 789", std::nullopt}, {"123-456 789", std::nullopt}, {"123-456 789", "s3cret"}}));
}

TEST(ConnectCardTest, WithoutUnattendedAccessThereIsNoPasswordButton) {
  HomeFixture f(false, false);
  EXPECT_EQ(f.card().usePasswordButton(), nullptr);
  f.prefill.usePasswordFor("123456789");
  EXPECT_TRUE(f.card().idField()->text().isEmpty());
}

TEST(ConnectCardTest, PrefillFillsTheIdAndOpensThePasswordField) {
  HomeFixture f;
  f.presence.registered();
  f.page->show();
  f.prefill.usePasswordFor("123456789");
  EXPECT_FALSE(f.prefill.holdsId());
  EXPECT_EQ(f.card().idField()->text(), "123 456 789");
  EXPECT_FALSE(f.card().passwordField()->isHidden());
  EXPECT_EQ(f.page->focusWidget(), f.card().passwordField());
}

// The page over the live invite and give-access models, on fake repositories and fake time.
struct LinksFixture {
  FakeClock clock;
  testing::FakeInviteBackend inviteBackend{clock};
  testing::FakeShareLinkBackend shareBackend{clock};
  testing::FakeSessionBackend sessions;
  FakePresence presence;
  FakeHostModel host;
  FakeControllerModel controller;
  ConnectPrefill prefill;
  std::shared_ptr<InviteModel> invites;
  std::shared_ptr<GiveAccessModel> giveAccess;
  QStringList copied;
  std::unique_ptr<HomePage> page;

  LinksFixture() {
    InviteCollaborators c;
    c.invites = &inviteBackend;
    c.sessions = &sessions;
    c.busy = [] { return false; };
    c.join = [](std::string) -> QCoro::Task<void> { co_return; };
    c.clock = &clock;
    c.webHost = "quelma.example";
    invites = InviteModel::create(std::move(c));
    giveAccess = GiveAccessModel::create({&shareBackend, &clock, "quelma.example"});
    HomePageInputs in;
    in.presence = &presence;
    in.host = &host;
    in.controller = &controller;
    in.prefill = &prefill;
    in.platform = QuelmaPlatform::windows;
    in.invites = invites.get();
    in.giveAccess = giveAccess.get();
    in.copyText = [this](const QString& text) { copied << text; };
    in.clock = &clock;
    page = std::make_unique<HomePage>(std::move(in));
  }
};

TEST(HomePageTest, AnInviteGoesLiveFromTheCardAndHoldsTheConnectCardUntilCancelled) {
  LinksFixture f;
  InviteCard& card = *f.page->inviteCard();
  // Offline: no invite can be made.
  EXPECT_FALSE(card.createButton()->isEnabled());
  f.presence.registered();
  ASSERT_TRUE(card.createButton()->isEnabled());
  card.createButton()->click();
  f.clock.runDue();
  ASSERT_TRUE(std::holds_alternative<InviteLive>(f.invites->state()));
  EXPECT_TRUE(card.liveLink()->addressField()->text().startsWith("https://quelma.example/j/"));
  EXPECT_TRUE(card.texts().contains("Expires in 10:00"));
  // While the invite is live nobody connects.
  EXPECT_FALSE(f.page->connectCard()->cardEnabled());
  card.liveLink()->copyButton()->click();
  EXPECT_EQ(f.copied, QStringList{card.liveLink()->addressField()->text()});
  card.cancelButton()->click();
  f.clock.runDue();
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(f.invites->state()));
  EXPECT_TRUE(f.page->connectCard()->cardEnabled());
  EXPECT_TRUE(card.createButton()->isVisibleTo(&card));
}

TEST(HomePageTest, AShareLinkIsMadeInTheChosenModeAndItsEndingShows) {
  LinksFixture f;
  GiveAccessCard& card = *f.page->giveAccessCard();
  card.controlOption()->click();
  EXPECT_EQ(f.giveAccess->mode(), SessionMode::control);
  EXPECT_TRUE(card.controlOption()->isChecked());
  card.createButton()->click();
  f.clock.runDue();
  ASSERT_TRUE(std::holds_alternative<GiveAccessLive>(f.giveAccess->state()));
  EXPECT_TRUE(card.liveLink()->addressField()->text().startsWith("https://quelma.example/s/"));
  EXPECT_TRUE(card.texts().contains("View and control"));
  card.revokeButton()->click();
  f.clock.runDue();
  EXPECT_TRUE(card.texts().contains("This link was revoked."));
}

TEST(HomePageTest, TheInviteCardStandsBesideTheConnectCardOnlyWhenThereIsRoom) {
  LinksFixture f;
  f.page->show();
  f.page->resize(HomePage::kSideBySideWidth, 900);
  EXPECT_TRUE(f.page->sideBySide());
  f.page->resize(HomePage::kSideBySideWidth - 1, 900);
  EXPECT_FALSE(f.page->sideBySide());
}

TEST(HomePageTest, OneShotShowsOnlyTheIdentityCard) {
  HomeFixture f(true);
  EXPECT_NE(f.page->identityCard(), nullptr);
  EXPECT_EQ(f.page->connectCard(), nullptr);
}

}  // namespace
}  // namespace quelma
