#include <gtest/gtest.h>
#include <QApplication>
#include <QLayout>
#include <QPushButton>

#include "app/base/testing/fake_clock.h"
#include "app/session/invites/testing/fake_invites.h"
#include "app/ui/invites/invite_dialogs.h"
#include "app/ui/remote_view/remote_view_screen.h"
#include "app/ui/session/request_dialogs.h"
#include "app/ui/session/safety_code_item.h"
#include "app/ui/session/session_cards.h"
#include "app/ui/session/session_overlay.h"
#include "app/ui/session/testing/fake_session_models.h"

namespace quelma {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::FakeControllerModel;
using testing::FakeHostModel;

Session session(std::string id) {
  Session s;
  s.id = std::move(id);
  return s;
}

ConnectionRequest request(std::string id) {
  ConnectionRequest r;
  r.id = std::move(id);
  r.requesterComputerId = "123456789";
  r.requesterName = "Ada's laptop";
  return r;
}

TEST(ChooseOverlayTest, FirstMatchWins) {
  const HostState idle = HostIdle{};
  const HostState incoming = HostIncoming{request("r1"), seconds(60)};
  const HostState invited = HostInvited{"code", false, "987654321", "Bob", std::nullopt, std::nullopt};
  const HostState connecting = HostConnecting{session("s1"), "123456789", std::nullopt};
  const HostState active = HostActive{std::nullopt, std::nullopt, session("s2"), "123456789", std::nullopt};
  const ControllerState controllerIdle = ControllerIdle{};
  const ControllerState requesting = ControllerRequesting{};
  const ControllerState waiting = ControllerWaiting{request("r9"), "123456789", seconds(60)};
  const ControllerState joining = ControllerJoining{};
  const ControllerState controllerConnecting = ControllerConnecting{session("s3"), "123456789"};
  const ControllerState controllerActive = ControllerActive{session("s4"), "123456789"};

  struct Case {
    HostState host;
    ControllerState controller;
    bool video;
    bool showHostStates;
    OverlayKind expected;
    bool deadLink = false;
    bool shareLinkCard = false;
  };
  const std::vector<Case> cases = {
      {idle, controllerIdle, false, true, OverlayKind::none},
      {incoming, controllerActive, true, true, OverlayKind::incomingRequest},
      {invited, waiting, false, true, OverlayKind::inviteConsent},
      {connecting, requesting, false, true, OverlayKind::hostConnecting},
      {active, controllerActive, true, true, OverlayKind::hostActive},
      {idle, requesting, false, true, OverlayKind::outgoingRequesting},
      {idle, controllerActive, false, true, OverlayKind::connected},
      {idle, controllerActive, true, true, OverlayKind::remoteView},
      {idle, controllerConnecting, false, true, OverlayKind::controllerConnecting},
      {idle, joining, false, true, OverlayKind::controllerConnecting},
      {idle, waiting, false, true, OverlayKind::outgoingWaiting},
      // Without host states only the controller counts.
      {active, waiting, false, false, OverlayKind::outgoingWaiting},
      // A dead launch link shows only when nothing else does.
      {idle, controllerIdle, false, true, OverlayKind::deadLink, true},
      {invited, controllerIdle, false, true, OverlayKind::inviteConsent, true},
      {idle, waiting, false, true, OverlayKind::outgoingWaiting, true},
      // An opened share link's card comes before a dead link, after the host's states and never
      // over a session of this side.
      {idle, controllerIdle, false, true, OverlayKind::shareLinkConsent, true, true},
      {incoming, controllerIdle, false, true, OverlayKind::incomingRequest, false, true},
      {idle, controllerActive, true, true, OverlayKind::remoteView, false, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(chooseOverlay(c.host, c.controller, c.video, c.showHostStates, c.deadLink, c.shareLinkCard).kind,
              c.expected)
        << "case " << i;
  }
  EXPECT_FALSE((OverlayChoice{OverlayKind::remoteView, "s"}.modal()));
  EXPECT_TRUE((OverlayChoice{OverlayKind::connected, "s"}.modal()));
}

class FakeLaunchLink final : public LaunchLinkScreenModel {
public:
  bool isDead = false;
  bool dead() const override { return isDead; }
  void dismiss() override {
    isDead = false;
    notifyListeners();
  }
  void kill() {
    isDead = true;
    notifyListeners();
  }
};

class FakePresence final : public PresenceView {
public:
  std::optional<Device> registered;
  PresenceStatus status() const override { return PresenceStatus::online; }
  std::optional<BackendFailure> failure() const override { return std::nullopt; }
  std::optional<Device> device() const override { return registered; }
  void changed() { notifyListeners(); }
};

class FakeSafetyCode final : public SafetyCodeSource {
public:
  std::optional<SafetyCodeView> view;
  int marks = 0;
  std::optional<SafetyCodeView> current() const override { return view; }
  void markMatched() override {
    ++marks;
    if (view) view->status = SafetyCodeStatus::checkedNow;
    notifyListeners();
  }
  void set(std::optional<SafetyCodeView> next) {
    view = std::move(next);
    notifyListeners();
  }
};

struct OverlayFixture {
  FakeClock clock;
  FakeSafetyCode safety;
  FakeHostModel host;
  FakeControllerModel controller;
  FakeLaunchLink launchLink;
  FakePresence presence;
  std::vector<std::string> passwordFor;
  std::unique_ptr<SessionOverlay> overlay;

  explicit OverlayFixture(bool offerPassword = true) {
    SessionOverlayInputs in;
    in.host = &host;
    in.controller = &controller;
    in.clock = &clock;
    in.presence = &presence;
    in.launchLink = &launchLink;
    in.platform = QuelmaPlatform::windows;
    in.safetyCode = &safety;
    if (offerPassword) in.usePasswordFor = [this](const std::string& id) { passwordFor.push_back(id); };
    overlay = std::make_unique<SessionOverlay>(std::move(in));
    overlay->resize(1200, 800);
  }
  template <typename T>
  T* shown() const {
    return dynamic_cast<T*>(overlay->shown());
  }
};

TEST(SessionOverlayTest, SharingHostShowsOnlyItsCardAndActsOnTheModel) {
  OverlayFixture f;
  EXPECT_TRUE(f.overlay->isHidden());
  f.controller.set(ControllerWaiting{request("r9"), "555666777", seconds(60)});
  f.host.set(HostActive{"Ada", "ada@example.com", session("s1"), "123456789", "Ada's laptop"});
  auto* card = f.shown<RemoteControlActiveCard>();
  ASSERT_NE(card, nullptr);
  const QStringList texts = card->texts();
  for (const char* text : {"Sharing this PC", "Computer 123 456 789", "Ada's laptop", "ada@example.com",
                           "Verified email · says their name is Ada", "View and control",
                           "It can see this screen and control this PC. Stop sharing ends that at once.",
                           "Text you copy here goes to their clipboard."}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  }
  card->findChild<QPushButton*>("switchToViewOnly")->click();
  card->findChild<QPushButton*>("stopSharing")->click();
  EXPECT_EQ(f.host.viewOnlySwitches, 1);
  EXPECT_EQ(f.host.stops, 1);

  // The same session in view mode keeps the card and drops the control-only parts.
  f.host.sessionMode = SessionMode::view;
  f.host.changed();
  EXPECT_EQ(f.shown<RemoteControlActiveCard>(), card);
  EXPECT_TRUE(
      card->texts().contains("It can see this screen, but not control this PC. Stop sharing ends that at once."));
  EXPECT_EQ(card->findChild<QPushButton*>("switchToViewOnly"), nullptr);
}

TEST(SessionOverlayTest, InviteConsentAnswersTheHostModelAndADeadLaunchLinkOffersTheComputerId) {
  OverlayFixture f;
  f.host.set(HostInvited{"k3m9p2xq7r", false, "987654321", "Bob's Mac", std::nullopt, std::nullopt});
  auto* consent = f.shown<InviteConsentDialog>();
  ASSERT_NE(consent, nullptr);
  EXPECT_TRUE(consent->texts().contains("Computer 987 654 321"));
  EXPECT_TRUE(consent->texts().contains("asked to see this PC's screen. It can't control this PC."));
  consent->shareButton()->click();
  f.host.set(HostInvited{"k3m9p2xq7r", true, "987654321", "Bob's Mac", std::nullopt, std::nullopt});
  EXPECT_EQ(f.shown<InviteConsentDialog>(), consent);
  EXPECT_FALSE(consent->shareButton()->isEnabled());
  f.host.set(HostIdle{});
  EXPECT_EQ(f.host.inviteShares, 1);

  f.launchLink.kill();
  auto* dead = f.shown<DeadLinkCard>();
  ASSERT_NE(dead, nullptr);
  EXPECT_EQ(dead->computerIdText(), "--- --- ---");
  Device device;
  device.id = "d1";
  device.computerId = "123456789";
  f.presence.registered = device;
  f.presence.changed();
  EXPECT_EQ(f.shown<DeadLinkCard>()->computerIdText(), "123 456 789");
  f.shown<DeadLinkCard>()->closeButton()->click();
  EXPECT_EQ(f.overlay->shown(), nullptr);
}

// The card of a share link opened here: what the other side learns, Connect only once it may.
TEST(SessionOverlayTest, AShareLinkCardSaysWhatTheOtherSideSeesAndConnectsOnlyWhenAsked) {
  FakeClock clock;
  testing::FakeShareLinkBackend links{clock};
  std::vector<std::string> opened;
  std::optional<std::string> email = "ann@example.com";
  ShareLinkConsentCollaborators c;
  c.links = &links;
  c.clock = &clock;
  c.open = [&](std::string code) -> QCoro::Task<void> {
    opened.push_back(code);
    co_return;
  };
  c.accountEmail = [&] { return email; };
  auto consent = ShareLinkConsentModel::create(std::move(c));
  FakeHostModel host;
  FakeControllerModel controller;
  SessionOverlayInputs in;
  in.host = &host;
  in.controller = &controller;
  in.clock = &clock;
  in.shareLink = consent.get();
  in.platform = QuelmaPlatform::windows;
  SessionOverlay overlay(std::move(in));

  links.peekAnswer = ShareLinkPeek{SessionMode::view, std::nullopt};
  consent->offer("k3m9p2xq7r");
  auto* card = dynamic_cast<ShareLinkConsentDialog*>(overlay.shown());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->texts().contains("Mode: View only"));
  EXPECT_TRUE(card->texts().contains(
      "The other side will see this PC's name and Computer ID, and your account's name and e-mail "
      "(ann@example.com)."));
  EXPECT_FALSE(card->connectButton()->isEnabled());
  card->connectButton()->click();
  clock.advance(ShareLinkConsentModel::armDelay);
  ASSERT_TRUE(card->connectButton()->isEnabled());
  card->connectButton()->click();
  clock.runDue();
  EXPECT_EQ(opened, std::vector<std::string>{"k3m9p2xq7r"});
  EXPECT_EQ(overlay.shown(), nullptr);

  // A used link says so and offers only Close; not signed in, no e-mail is mentioned.
  links.peekFailure = BackendFailure::linkUsed;
  consent->offer("zzzzzzzzzz");
  card = dynamic_cast<ShareLinkConsentDialog*>(overlay.shown());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->texts().contains("This link has expired or was already used."));
  EXPECT_TRUE(card->connectButton()->isHidden());
  EXPECT_EQ(card->cancelButton()->text(), "Close");
  card->cancelButton()->click();
  EXPECT_EQ(overlay.shown(), nullptr);
  email.reset();
  links.peekFailure.reset();
  consent->offer("zzzzzzzzzz");
  card = dynamic_cast<ShareLinkConsentDialog*>(overlay.shown());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->texts().contains("The other side will see this PC's name and Computer ID."));
  EXPECT_EQ(opened.size(), 1u);
  consent->cancel();
}

class ReceivedOne final : public FileTransfersModel {
public:
  bool canSend() const override { return sendable; }
  int send(const std::vector<std::string>&) override { return 0; }
  void cancel(const std::string&) override {}
  std::vector<TransferView> transfers() const override {
    TransferView view;
    view.id = "t";
    view.direction = TransferDirection::incoming;
    view.name = "notes.txt";
    view.size = 5;
    view.done = 5;
    view.state = TransferState::received;
    view.savedPath = "/tmp/notes.txt";
    return {view};
  }
  std::optional<std::string> peerName() const override { return std::nullopt; }
  void change() { notifyListeners(); }
  bool sendable = true;
};

TEST(SessionOverlayTest, TheSharingCardShowsSendFilesAboveStopAndTheTrayBelowIt) {
  OverlayFixture f;
  auto files = std::make_shared<ReceivedOne>();
  f.host.files = files;
  f.host.set(HostActive{std::nullopt, std::nullopt, session("s1"), "123456789", std::nullopt});
  auto* card = f.shown<RemoteControlActiveCard>();
  ASSERT_NE(card, nullptr);
  auto* send = card->findChild<QPushButton*>("sendFiles");
  auto* stop = card->findChild<QPushButton*>("stopSharing");
  auto* tray = card->findChild<QWidget*>("transferTray");
  ASSERT_TRUE(send && stop && tray);
  EXPECT_FALSE(send->isHidden());
  EXPECT_FALSE(tray->isHidden());
  auto* column = stop->parentWidget()->layout();
  EXPECT_LT(column->indexOf(send), column->indexOf(stop));
  EXPECT_GT(column->indexOf(tray), column->indexOf(stop));
  EXPECT_TRUE(card->texts().contains("Saved to Downloads › Quelma"));
  // The card is placed with the tray in it: nothing of it is cut off.
  f.overlay->show();
  QCoreApplication::sendPostedEvents();
  EXPECT_GE(card->height(), card->sizeHint().height());
  EXPECT_TRUE(card->rect().contains(tray->geometry().bottomRight() + tray->parentWidget()->mapTo(card, QPoint())));
  // The card rebuilt for another mode keeps the file widgets; the button goes when nothing can be
  // sent.
  files->sendable = false;
  f.host.sessionMode = SessionMode::view;
  f.host.changed();
  files->change();
  EXPECT_TRUE(card->findChild<QPushButton*>("sendFiles")->isHidden());
  EXPECT_FALSE(card->findChild<QWidget*>("transferTray")->isHidden());
}

TEST(SessionOverlayTest, LiveChipCountsFromTheConnectedTime) {
  OverlayFixture f;
  Session s = session("s1");
  s.connectedAt = f.clock.wallNow() - minutes(65);
  f.host.set(HostActive{std::nullopt, std::nullopt, s, "123456789", std::nullopt});
  auto* card = f.shown<RemoteControlActiveCard>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->liveText(), QStringLiteral("Live  ·  1:05:00"));
  EXPECT_EQ(card->liveAccessibleText(), QStringLiteral("Live, sharing for 1 hour 5 minutes"));
  f.clock.advance(seconds(1));
  EXPECT_EQ(card->liveText(), QStringLiteral("Live  ·  1:05:01"));
}

TEST(SessionCardsTest, ElapsedTimeFormats) {
  struct Case {
    long long seconds;
    const char* clock;
    const char* words;
  };
  const std::vector<Case> cases = {
      {0, "0:00", "Live, sharing for 0 seconds"},
      {61, "1:01", "Live, sharing for 1 minute 1 second"},
      {600, "10:00", "Live, sharing for 10 minutes 0 seconds"},
      {3600, "1:00:00", "Live, sharing for 1 hour 0 minutes"},
      {2 * 3600 + 60 + 5, "2:01:05", "Live, sharing for 2 hours 1 minute"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatElapsed(seconds(c.seconds)), QString::fromUtf8(c.clock));
    EXPECT_EQ(elapsedInWords(seconds(c.seconds)), QString::fromUtf8(c.words));
  }
}

TEST(SessionOverlayTest, IncomingRequestAnswersThroughTheHostModel) {
  OverlayFixture f;
  f.host.blocker = std::nullopt;
  f.host.set(HostIncoming{request("r1"), seconds(30)});
  auto* dialog = f.shown<IncomingRequestDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->texts().contains("wants to control this PC."));
  EXPECT_TRUE(dialog->texts().contains("Expires in 30 s"));
  dialog->acceptButton()->click();
  EXPECT_EQ(f.host.accepted, std::vector<SessionMode>{SessionMode::control});
  f.host.set(HostIdle{});
  EXPECT_TRUE(f.overlay->isHidden());
}

TEST(SessionOverlayTest, OutgoingDialogOffersThePasswordOnlyForAPlainRequest) {
  struct Case {
    bool offered;
    bool unattended;
    bool expectButton;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    OverlayFixture f(c.offered);
    auto r = request("r1");
    r.unattended = c.unattended;
    f.controller.set(ControllerWaiting{r, "123456789", seconds(60)});
    auto* dialog = f.shown<OutgoingRequestDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->usePasswordButton()->isHidden(), !c.expectButton);
    if (c.expectButton) {
      dialog->usePasswordButton()->click();
      EXPECT_EQ(f.passwordFor, std::vector<std::string>{"123456789"});
    }
    dialog->cancelButton()->click();
    EXPECT_EQ(f.controller.cancels, 1);
  }
}

TEST(SessionOverlayTest, ConnectingCardsNameWhoAndDisconnect) {
  OverlayFixture f;
  f.host.set(HostConnecting{session("s1"), "123456789", " Ada "});
  auto* hostCard = f.shown<ConnectingCard>();
  ASSERT_NE(hostCard, nullptr);
  EXPECT_TRUE(hostCard->texts().contains("Sharing this PC"));
  EXPECT_TRUE(hostCard->texts().contains("Computer 123 456 789 (Ada)"));
  hostCard->disconnectButton()->click();
  EXPECT_EQ(f.host.stops, 1);

  f.host.set(HostIdle{});
  f.controller.set(ControllerConnecting{session("s2"), "123456789"});
  auto* card = f.shown<ConnectingCard>();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->texts().contains("Connecting to the other device"));
  EXPECT_TRUE(card->texts().contains("If it's an iPhone, tap Start Broadcast on it."));
  card->disconnectButton()->click();
  EXPECT_EQ(f.controller.disconnects, std::vector<std::string>{"user"});
}

TEST(SessionOverlayTest, FirstFrameTurnsTheConnectedCardIntoTheRemoteView) {
  OverlayFixture f;
  f.controller.stall = "Video stopped — the network is dropping it. Turn on Force relay and reconnect.";
  f.controller.set(ControllerActive{session("s1"), "123456789"});
  auto* card = f.shown<ConnectedCard>();
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->texts().contains("Computer 123 456 789"));
  EXPECT_TRUE(card->texts().contains(QString::fromStdString(*f.controller.stall)));
  EXPECT_TRUE(f.overlay->choice().modal());

  f.controller.video = RemoteVideo{1, 1920, 1080, 0};
  f.controller.changed();
  auto* screen = f.shown<RemoteViewScreen>();
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(f.overlay->choice().modal());
  EXPECT_EQ(screen->geometry(), f.overlay->rect());
  EXPECT_EQ(screen->topBarLabel(), "Computer 123 456 789");
  EXPECT_EQ(screen->warningText(), QString::fromStdString(*f.controller.stall));
}

TEST(SessionOverlayTest, TheSafetyCodeSitsOnTheSharingCardAndOverTheRemoteViewAndMarksAMatch) {
  OverlayFixture f;
  f.host.set(HostActive{"Ada", "ada@example.com", session("s1"), "123456789", "Ada's laptop"});
  auto* card = f.shown<RemoteControlActiveCard>();
  ASSERT_NE(card, nullptr);
  auto* item = card->findChild<SafetyCodeItem*>();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isHidden());  // no code before the handshake

  f.safety.set(SafetyCodeView{"172 990", SafetyCodeStatus::unchecked});
  EXPECT_FALSE(item->isHidden());
  EXPECT_FALSE(item->expanded());
  EXPECT_FALSE(card->texts().contains("172 990"));
  item->toggle()->click();
  QApplication::processEvents();
  EXPECT_TRUE(card->texts().contains("172 990"));
  EXPECT_EQ(item->noteText(), "Read this code to the other person. If it is different, end the session.");
  item->matchButton()->click();
  EXPECT_EQ(f.safety.marks, 1);
  EXPECT_TRUE(item->matchButton()->isHidden());
  EXPECT_TRUE(item->noteText().endsWith("Checked: the codes match."));
  EXPECT_TRUE(item->toggle()->text().contains("checked"));
  f.host.set(HostIdle{});

  // The viewer: over the remote view, and a changed code opens by itself.
  f.safety.set(SafetyCodeView{"555 010", SafetyCodeStatus::unchecked});
  f.controller.video = RemoteVideo{1, 1920, 1080, 0};
  f.controller.set(ControllerActive{session("s2"), "123456789"});
  auto* screen = f.shown<RemoteViewScreen>();
  ASSERT_NE(screen, nullptr);
  auto* corner = dynamic_cast<SafetyCodeItem*>(screen->cornerWidget());
  ASSERT_NE(corner, nullptr);
  EXPECT_FALSE(corner->expanded());
  EXPECT_TRUE(screen->rect().contains(corner->geometry()));
  f.safety.set(SafetyCodeView{"555 010", SafetyCodeStatus::changed});
  EXPECT_TRUE(corner->expanded());
  EXPECT_TRUE(screen->rect().contains(corner->geometry()));  // placed again as it opened
  EXPECT_TRUE(corner->noteText().contains("That is normal after Quelma was reinstalled on either computer"));
  EXPECT_FALSE(corner->matchButton()->isHidden());
}

TEST(SessionNoticeBannerTest, ControllerNoticeFirstAndDismissClearsBoth) {
  FakeHostModel host;
  FakeControllerModel controller;
  SessionNoticeBanner banner(host, controller);
  EXPECT_EQ(banner.text(), std::nullopt);
  EXPECT_TRUE(banner.isHidden());

  host.noticeText = "Host notice";
  host.changed();
  EXPECT_EQ(banner.text(), QStringLiteral("Host notice"));
  controller.noticeText = "Controller notice";
  controller.changed();
  EXPECT_EQ(banner.text(), QStringLiteral("Controller notice"));

  auto* dismiss = banner.findChild<QAbstractButton*>("dismiss");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->toolTip(), "Dismiss");
  dismiss->click();
  EXPECT_EQ(controller.noticeText, std::nullopt);
  EXPECT_EQ(host.noticeText, std::nullopt);
  EXPECT_EQ(banner.text(), std::nullopt);
  QApplication::processEvents();
}

TEST(SessionNoticeBannerTest, AnEndingSomeoneChoseIsNewsAndAFaultAnError) {
  FakeHostModel host;
  FakeControllerModel controller;
  SessionNoticeBanner banner(host, controller);
  struct Case {
    const char* notice;
    NoticeBanner::Tone tone;
  };
  for (const Case& c :
       {Case{"The other device disconnected.", NoticeBanner::Tone::info},
        Case{"Ada's PC ended the session.", NoticeBanner::Tone::info},
        Case{"The other computer left.", NoticeBanner::Tone::info}, Case{"Connection lost.", NoticeBanner::Tone::error},
        Case{"Could not connect.", NoticeBanner::Tone::error}}) {
    host.noticeText = c.notice;
    host.changed();
    NoticeBanner* shown = nullptr;
    for (auto* child : banner.findChildren<QWidget*>()) {
      // (No meta-object of its own: found by its C++ type.)
      if (auto* candidate = dynamic_cast<NoticeBanner*>(child); candidate && !candidate->isHidden()) shown = candidate;
    }
    ASSERT_NE(shown, nullptr) << c.notice;
    EXPECT_EQ(shown->tone(), c.tone) << c.notice;
    host.noticeText.reset();
    host.changed();
  }
}

}  // namespace
}  // namespace quelma
