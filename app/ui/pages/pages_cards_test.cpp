// The settings, devices and security pages' cards, state by state.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/base/tasks.h"
#include "app/session/unattended/testing/fake_unattended.h"
#include "app/ui/pages/devices_page.h"
#include "app/ui/pages/settings_page.h"
#include "app/ui/pages/sound_card.h"
#include "app/ui/session/testing/fake_session_models.h"
#include "app/ui/shell/testing/fake_presence.h"
#include "app/ui/theme/quelma_theme.h"
#include "app/ui/theme/status_pill.h"

namespace quelma {
namespace {

using testing::FakeControllerModel;
using testing::FakeHostModel;
using testing::FakePresence;

// The value shown beside a row's label, or none when there is no such row.
std::optional<QString> rowValue(const QWidget& root, const QString& label) {
  // DetailRow has no meta-object of its own, so findChildren cannot tell it from other widgets.
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    const auto* row = dynamic_cast<const DetailRow*>(widget);
    if (row == nullptr) continue;
    const auto* first = row->findChild<QLabel*>();
    if (first != nullptr && first->text() == label) return row->valueText();
  }
  return std::nullopt;
}

// StatusPill has no meta-object either.
const StatusPill* pill(const QWidget& root, const char* name) {
  auto* found = dynamic_cast<const StatusPill*>(root.findChild<QWidget*>(QString::fromLatin1(name)));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A Force relay setting over an in-memory flag.
struct NetworkFixture {
  std::optional<bool> stored;
  std::vector<bool> writes;
  NetworkSettings settings;
  NetworkCard card;

  explicit NetworkFixture(std::optional<bool> initial = std::nullopt, bool forced = false)
      : stored(initial), settings([this] { return stored; },
                                  [this](bool value) {
                                    writes.push_back(value);
                                    stored = value;
                                  },
                                  forced),
        card(settings) {}
};

TEST(NetworkCardTest, TheWarningShowsOnlyWhenTheRelayIsKnownNotToAnswer) {
  struct Case {
    std::vector<bool> reports;
    bool warning;
  };
  const Case cases[] = {
      {{}, false},             // not known yet: no TURN answer so far
      {{true}, false},         //
      {{false}, true},         // the TURN service did not answer
      {{false, true}, false},  // and then it did
  };
  for (const Case& c : cases) {
    NetworkFixture f;
    for (bool available : c.reports) f.settings.reportRelay(available);
    EXPECT_EQ(f.card.warningShown(), c.warning) << c.reports.size();
    EXPECT_EQ(f.card.texts().contains("Relay is unavailable: the TURN service did not answer."), c.warning);
  }
}

TEST(NetworkCardTest, TheSwitchShowsAndStoresForceRelay) {
  NetworkFixture f(true);
  EXPECT_TRUE(f.card.texts().contains("Network"));
  EXPECT_TRUE(f.card.texts().contains("Force relay"));
  EXPECT_TRUE(f.card.relaySwitch()->isChecked());

  f.card.relaySwitch()->click();
  EXPECT_FALSE(f.settings.relayOnly());
  EXPECT_FALSE(f.card.relaySwitch()->isChecked());
  EXPECT_EQ(f.writes, std::vector<bool>{false});

  // A change from elsewhere shows too.
  f.settings.setRelayOnly(true);
  EXPECT_TRUE(f.card.relaySwitch()->isChecked());
}

// The sound's choices over an in-memory store, whose writes can be made to fail.
struct SoundFixture {
  std::map<std::string, bool> stored;
  bool failWrites = false;
  SoundSettings settings{[this](const std::string& key) -> std::optional<bool> {
                           auto found = stored.find(key);
                           return found == stored.end() ? std::nullopt : std::optional<bool>(found->second);
                         },
                         [this](const std::string& key, bool value) {
                           if (failWrites) throw std::runtime_error("disk full");
                           stored[key] = value;
                         }};
};

TEST(SoundCardTest, SharingTheSoundIsOnUntilTurnedOffAndAFailedSaveSaysSo) {
  SoundFixture f;
  SoundCard card(f.settings);
  EXPECT_TRUE(card.texts().contains("Share this computer's sound"));
  EXPECT_TRUE(card.shareSwitch()->isChecked());
  EXPECT_TRUE(f.settings.shareSound());

  card.shareSwitch()->click();
  EXPECT_FALSE(card.shareSwitch()->isChecked());
  EXPECT_EQ(f.stored, (std::map<std::string, bool>{{"share_sound", false}}));
  EXPECT_FALSE(f.settings.shareSound());

  f.failWrites = true;
  card.shareSwitch()->click();
  EXPECT_FALSE(card.shareSwitch()->isChecked()) << "shows what is stored, not what was asked";
  EXPECT_FALSE(card.errorLine()->isHidden());
  EXPECT_TRUE(card.texts().contains("The setting could not be saved."));
}

TEST(AppearanceCardTest, TheSelectedSegmentIsTheControllersMode) {
  bool systemDark = true;
  ThemeController theme([&] { return systemDark; });
  AppearanceCard card(theme, QuelmaPlatform::windows);
  EXPECT_TRUE(shownTexts(&card).contains("Follow Windows, or pick a side."));
  EXPECT_TRUE(card.segment(ThemeMode::system)->isChecked());

  card.segment(ThemeMode::light)->click();
  EXPECT_EQ(theme.mode(), ThemeMode::light);
  EXPECT_FALSE(theme.isDark());
  card.segment(ThemeMode::light)->click();  // clicking the selected one keeps it selected
  EXPECT_TRUE(card.segment(ThemeMode::light)->isChecked());

  card.segment(ThemeMode::system)->click();  // the system is dark: so is the theme
  EXPECT_TRUE(theme.isDark());
  theme.set(ThemeMode::dark);  // the top row's switch changes it elsewhere
  EXPECT_TRUE(card.segment(ThemeMode::dark)->isChecked());
  EXPECT_FALSE(card.segment(ThemeMode::system)->isChecked());
}

struct AboutFixture {
  FakePresence presence;
  std::vector<QString> opened;
  std::vector<std::optional<QString>> licences;
  bool opens = true;
  bool throws = false;
  std::unique_ptr<AboutCard> card;

  explicit AboutFixture(std::optional<QString> version) {
    AboutCardInputs in;
    in.presence = &presence;
    in.platform = QuelmaPlatform::windows;
    in.version = std::move(version);
    in.webHost = QStringLiteral("quelma.example");
    in.legalNotice = QStringLiteral("Legal notice.");
    in.open = [this](const QString& address) {
      opened.push_back(address);
      if (throws) throw std::runtime_error("no browser");
      return opens;
    };
    in.openLicences = [this](const std::optional<QString>& version) { licences.push_back(version); };
    card = std::make_unique<AboutCard>(std::move(in));
  }
};

TEST(AboutCardTest, VersionAndIdentityRows) {
  {
    AboutFixture f(std::nullopt);
    EXPECT_TRUE(f.card->texts().contains("Quelma for Windows."));
    EXPECT_EQ(rowValue(*f.card, "Version"), std::nullopt);
    EXPECT_EQ(rowValue(*f.card, "Computer ID"), "—");
    EXPECT_EQ(rowValue(*f.card, "This PC"), "—");
    f.card->openLicences();
    EXPECT_EQ(f.licences, std::vector<std::optional<QString>>{std::nullopt});

    f.presence.registered();
    EXPECT_EQ(rowValue(*f.card, "Computer ID"), "123 456 789");
    EXPECT_EQ(rowValue(*f.card, "This PC"), "Ada's PC");
    EXPECT_TRUE(f.card->texts().contains("Legal notice."));
  }
  AboutFixture f(QStringLiteral("1.3.3 (11)"));
  EXPECT_EQ(rowValue(*f.card, "Version"), "1.3.3 (11)");
  f.card->openLicences();
  EXPECT_EQ(f.licences, std::vector<std::optional<QString>>{QStringLiteral("1.3.3 (11)")});
}

TEST(AboutCardTest, LegalPagesOpenOnTheWebHostOrSaySoWhenTheyCannot) {
  struct Case {
    bool opens;
    bool throws;
    bool notice;
  };
  for (const Case& c : {Case{true, false, false}, Case{false, false, true}, Case{false, true, true}}) {
    AboutFixture f(std::nullopt);
    f.opens = c.opens;
    f.throws = c.throws;
    f.card->openLegalPage(f.card->privacyAddress());
    f.card->openLegalPage(f.card->termsAddress());
    EXPECT_EQ(f.opened, (std::vector<QString>{"https://quelma.example/privacy/", "https://quelma.example/terms/"}));
    if (c.notice) {
      EXPECT_EQ(f.card->notice(), "Couldn\u2019t open https://quelma.example/terms/");
      EXPECT_TRUE(f.card->texts().contains("Couldn\u2019t open https://quelma.example/terms/"));
    } else {
      EXPECT_EQ(f.card->notice(), std::nullopt);
    }
  }
  // A local backend's web host is an origin of its own: plain HTTP, with its port.
  AboutFixture local(std::nullopt);
  local.card.reset();
  AboutCardInputs in;
  in.presence = &local.presence;
  in.platform = QuelmaPlatform::windows;
  in.webHost = QStringLiteral("http://127.0.0.1:54321");
  in.open = [](const QString&) { return true; };
  in.openLicences = [](const std::optional<QString>&) {};
  AboutCard card(std::move(in));
  EXPECT_EQ(card.privacyAddress(), "http://127.0.0.1:54321/privacy/");
  EXPECT_EQ(card.termsAddress(), "http://127.0.0.1:54321/terms/");
  // It serves no such pages: the rows are left out rather than opening nothing.
  EXPECT_FALSE(card.texts().contains("Privacy Policy"));
  EXPECT_FALSE(card.texts().contains("Terms of Service"));
}

TEST(PermissionsCardTest, EachPlatformSaysWhatItNeedsAndOnlyAnUnsharableDesktopAsksForX11) {
  struct Case {
    QuelmaPlatform platform;
    LinuxSharing sharing;
    QStringList shown;
    QStringList absent;
  };
  const QString accepted =
      "Once you accept a request, the other device can see this screen and use its mouse and keyboard.";
  const QString needsX11 = "Linux needs an X11 session.";
  const QString waylandNow =
      "This is a Wayland session: this computer cannot be shared until you log in to an X11 session.";
  const QString throughX11 = "Quelma shares the screen and takes the other device's mouse and keyboard through X11.";
  const Case cases[] = {
      {QuelmaPlatform::windows,
       LinuxSharing::unavailable,
       {"Windows needs none.", accepted,
        "It cannot answer an admin (UAC) prompt or unlock this PC: someone here has to.",
        "Apps run as administrator do not take its clicks or keys."},
       {needsX11, waylandNow}},
      {QuelmaPlatform::linux, LinuxSharing::x11, {"X11 needs none.", accepted, throughX11}, {needsX11, waylandNow}},
      {QuelmaPlatform::linux,
       LinuxSharing::waylandCompositor,
       {"This Wayland desktop needs none.", accepted,
        "Quelma shares the primary monitor and takes the other device's mouse and keyboard through the desktop's own "
        "screen-cast and remote-desktop services, which ask nobody.",
        "Text you copy reaches the other device through the same services, whatever window has the keyboard focus."},
       {needsX11, waylandNow, throughX11}},
      {QuelmaPlatform::linux,
       LinuxSharing::waylandPortal,
       {"This Wayland desktop asks you first.", accepted,
        "When a session starts, the desktop asks whether Quelma may share the screen and use the mouse and keyboard. "
        "Until you allow it, nothing is shared.",
        "This desktop's portal does not share the clipboard: copied text reaches the other device only while a "
        "Quelma window has the keyboard focus."},
       {needsX11, waylandNow, throughX11}},
      {QuelmaPlatform::linux, LinuxSharing::unavailable, {needsX11, accepted, waylandNow}, {throughX11}},
  };
  for (const Case& c : cases) {
    PermissionsCard card(c.platform, c.sharing);
    const QStringList texts = card.texts();
    for (const QString& text : c.shown) EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    for (const QString& text : c.absent) EXPECT_FALSE(texts.contains(text)) << text.toStdString();
  }
}

TEST(SessionCardTest, HostStateFirstThenTheController) {
  struct Case {
    HostState host;
    ControllerState controller;
    bool viewOnly;
    QuelmaPlatform platform;
    SessionSummary expected;
  };
  const Case cases[] = {
      {HostIdle{},
       ControllerIdle{},
       false,
       QuelmaPlatform::windows,
       {"Idle", "Nothing is connected right now.", false}},
      {HostConnecting{},
       ControllerIdle{},
       false,
       QuelmaPlatform::windows,
       {"Sharing this PC", "Someone else is controlling this PC.", true}},
      {HostActive{},
       ControllerActive{},
       true,
       QuelmaPlatform::windows,
       {"Sharing this PC", "Someone else is controlling this PC.", true}},
      {HostInvited{},
       ControllerIdle{},
       false,
       QuelmaPlatform::windows,
       {"Invite waiting", "Someone with your invite link is asking to share this PC.", true}},
      {HostIncoming{},
       ControllerRequesting{},
       false,
       QuelmaPlatform::windows,
       {"Request waiting", "Another device is asking to control this PC.", true}},
      {HostIncoming{},
       ControllerIdle{},
       false,
       QuelmaPlatform::mac,
       {"Request waiting", "Another Mac is asking to control this one.", true}},
      {HostIdle{},
       ControllerJoining{},
       true,
       QuelmaPlatform::windows,
       {"Viewing", "This PC is showing the other device's screen.", true}},
      {HostIdle{},
       ControllerConnecting{},
       false,
       QuelmaPlatform::linux,
       {"Controlling", "This PC is controlling another device.", true}},
      {HostIdle{},
       ControllerActive{},
       false,
       QuelmaPlatform::windows,
       {"Controlling", "This PC is controlling another device.", true}},
      {HostIdle{},
       ControllerRequesting{},
       false,
       QuelmaPlatform::windows,
       {"Requesting", "Waiting for the other device to answer.", true}},
      {HostIdle{},
       ControllerWaiting{},
       false,
       QuelmaPlatform::windows,
       {"Requesting", "Waiting for the other device to answer.", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summariseSession(c.host, c.controller, c.viewOnly, c.platform), c.expected)
        << c.expected.label.toStdString();
  }

  // The card follows both models.
  FakeHostModel host;
  FakeControllerModel controller;
  SessionCard card(host, controller, QuelmaPlatform::windows);
  EXPECT_EQ(card.summary().label, "Idle");
  EXPECT_EQ(pill(card, "session-status")->dotColour(), QuelmaTheme::palette().mutedText);
  controller.set(ControllerRequesting{});
  EXPECT_EQ(card.summary().label, "Requesting");
  host.set(HostConnecting{});
  EXPECT_EQ(card.summary().label, "Sharing this PC");
  EXPECT_TRUE(card.texts().contains("Someone else is controlling this PC."));
  EXPECT_EQ(pill(card, "session-status")->dotColour(), QuelmaTheme::palette().success);
}

TEST(RegistrationCardTest, BeforeRegistrationAfterAFailureAndOnline) {
  FakePresence presence;
  RegistrationCard card(presence, QuelmaPlatform::windows);
  EXPECT_TRUE(card.texts().contains("This PC"));
  EXPECT_TRUE(card.texts().contains("How other devices reach this one."));
  EXPECT_EQ(rowValue(card, "Computer ID"), "");
  EXPECT_EQ(rowValue(card, "Last heartbeat"), "");
  EXPECT_EQ(pill(card, "registration-status")->label(), "Connecting\u2026");
  const QStringList before = card.texts();

  presence.set(PresenceStatus::offline, BackendFailure::network);
  EXPECT_EQ(pill(card, "registration-status")->label(), "Offline");
  const auto detail = PresenceLabel::from(PresenceStatus::offline, BackendFailure::network).detail;
  ASSERT_TRUE(detail.has_value());
  EXPECT_FALSE(before.contains(QString::fromStdString(*detail)));
  EXPECT_TRUE(card.texts().contains(QString::fromStdString(*detail)));

  presence.registered();
  EXPECT_EQ(rowValue(card, "Computer ID"), "123 456 789");
  EXPECT_EQ(rowValue(card, "Name"), "Ada's PC");
  EXPECT_EQ(pill(card, "registration-status")->label(), "Online");
  EXPECT_FALSE(card.texts().contains(QString::fromStdString(*detail)));
}

TEST(RegistrationCardTest, TheHeartbeatReadsInLocalTime) {
  const QDateTime local(QDate(2026, 5, 1), QTime(9, 5, 3));
  EXPECT_EQ(heartbeatText(WallTime(std::chrono::milliseconds(local.toMSecsSinceEpoch()))), "09:05:03");
}

TEST(SecurityPageTest, PermissionsFirstThenHowASessionStarts) {
  SecurityPage page(QuelmaPlatform::linux, LinuxSharing::x11);
  const QStringList texts = page.texts();
  const auto at = [&](const char* text) { return texts.indexOf(QString::fromUtf8(text)); };
  EXPECT_GE(at("Permissions"), 0);
  EXPECT_LT(at("Permissions"), at("How a session starts"));
  for (const char* line : {"Nothing happens without you saying yes.",
                           "Every incoming request shows the caller's Computer ID and waits for you to accept it.",
                           "An unanswered request expires by itself after 60 seconds.",
                           "Only one session runs at a time, in one direction."}) {
    EXPECT_GE(at(line), 0) << line;
  }
}

TEST(SettingsPageTest, CardsInOrderAndForceRelayReachable) {
  testing::FakeUnattendedBackend backend;
  testing::FakeNative native;
  MemoryPreferences preferences;
  auto unattended = UnattendedModel::create({&backend, &native, &preferences, "u", "v"});
  spawn(unattended->load());
  ThemeController theme([] { return false; });
  NetworkSettings network([] { return std::optional<bool>(); }, [](bool) {}, false);
  FakePresence presence;

  for (bool oneShot : {false, true}) {
    SettingsPageInputs in;
    in.unattended = unattended.get();
    in.oneShot = oneShot;
    in.theme = &theme;
    in.network = &network;
    in.about.presence = &presence;
    SettingsPage page(std::move(in));
    QLayout& column = *page.layout();
    if (oneShot) {
      EXPECT_EQ(page.unattendedCard(), nullptr);
      EXPECT_EQ(column.indexOf(page.appearanceCard()), 0);  // the page starts with the appearance card
    } else {
      ASSERT_NE(page.unattendedCard(), nullptr);
      EXPECT_EQ(column.indexOf(page.unattendedCard()), 0);
      EXPECT_EQ(column.indexOf(page.appearanceCard()), 1);
    }
    EXPECT_EQ(column.indexOf(page.networkCard()), column.indexOf(page.appearanceCard()) + 1);
    EXPECT_EQ(column.indexOf(page.aboutCard()), column.indexOf(page.networkCard()) + 1);

    // The stall warning's advice names a switch that is here.
    auto* relay = page.findChild<QCheckBox*>("network-force-relay");
    ASSERT_NE(relay, nullptr);
    relay->click();
    EXPECT_TRUE(network.relayOnly());
    network.setRelayOnly(false);
  }
}

TEST(SettingsPageTest, TurningUnattendedAccessOnLeavesThePageWhereItWas) {
  // A focused field that is disabled and hidden passes the focus on down the page, and the scroll
  // area would follow it to the cards below the unattended card.
  testing::FakeUnattendedBackend backend;
  testing::FakeNative native;
  MemoryPreferences preferences;
  auto unattended = UnattendedModel::create({&backend, &native, &preferences, "u", "v"});
  spawn(unattended->load());
  ThemeController theme([] { return false; });
  NetworkSettings network([] { return std::optional<bool>(); }, [](bool) {}, false);
  SettingsPageInputs in;
  in.unattended = unattended.get();
  in.theme = &theme;
  in.network = &network;
  QScrollArea area;
  area.setWidgetResizable(true);
  auto* page = new SettingsPage(std::move(in));
  area.setWidget(page);
  area.resize(700, 360);
  area.show();
  QApplication::setActiveWindow(&area);
  page->unattendedCard()->openForm(UnattendedCard::Form::setUp);
  page->findChild<QLineEdit*>("unattended-password")->setText("a good password");
  auto* confirm = page->findChild<QLineEdit*>("unattended-confirm");
  confirm->setText("a good password");
  confirm->setFocus();
  ASSERT_TRUE(confirm->hasFocus());
  backend.hold = true;
  emit confirm->returnPressed();
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);
  backend.releaseOne();
  EXPECT_TRUE(unattended->enabled());
  EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace quelma
