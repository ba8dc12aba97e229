#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>

#include "app/base/testing/fake_clock.h"
#include "app/ui/invites/invite_dialogs.h"
#include "app/ui/invites/link_cards.h"
#include "app/ui/theme/countdown_text.h"

namespace quelma {
namespace {

using std::chrono::seconds;

TEST(InviteConsentDialogTest, SaysWhoAsksAndHoldsTheShareButtonWhileClaiming) {
  struct Case {
    std::optional<QString> computerId;
    QString name;
    QStringList present;
    QStringList absent;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("987 654 321"), QStringLiteral(" Bob's Mac "), {"Computer 987 654 321", "Bob's Mac"}, {}},
      {QStringLiteral("987 654 321"), QStringLiteral("  "), {"Computer 987 654 321"}, {"  "}},
      {std::nullopt, QStringLiteral("Bob"), {"Someone with your invite link"}, {"Bob"}},
  };
  for (const auto& c : cases) {
    int shares = 0;
    int cancels = 0;
    InviteConsentDialog dialog([&] { ++shares; }, [&] { ++cancels; });
    dialog.present({c.computerId, c.name, false, QStringLiteral("PC")});
    const QStringList texts = dialog.texts();
    EXPECT_TRUE(texts.contains("Share your screen?"));
    EXPECT_TRUE(texts.contains("asked to see this PC's screen. It can't control this PC."));
    for (const auto& text : c.present) EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    for (const auto& text : c.absent) EXPECT_FALSE(texts.contains(text)) << text.toStdString();
    dialog.shareButton()->click();
    dialog.cancelButton()->click();
    EXPECT_EQ(shares, 1);
    EXPECT_EQ(cancels, 1);
  }
  InviteConsentDialog dialog([] {}, [] {});
  dialog.present({QStringLiteral("987 654 321"), QStringLiteral("Bob"), true, QStringLiteral("PC")});
  EXPECT_FALSE(dialog.shareButton()->isEnabled());
  dialog.present({QStringLiteral("987 654 321"), QStringLiteral("Bob"), false, QStringLiteral("PC")});
  EXPECT_TRUE(dialog.shareButton()->isEnabled());
}

TEST(DeadLinkCardTest, OffersTheComputerIdOrItsPlaceholderAndCloses) {
  int dismissals = 0;
  DeadLinkCard card(std::nullopt, QStringLiteral("PC"), [&] { ++dismissals; });
  const QStringList texts = card.texts();
  EXPECT_TRUE(texts.contains("This invite link can no longer be used"));
  EXPECT_TRUE(texts.contains("Or use this PC's Computer ID"));
  EXPECT_TRUE(texts.contains("Give this number to the person helping you and they can connect to this PC."));
  EXPECT_EQ(card.computerIdText(), "--- --- ---");
  card.setComputerId(QStringLiteral("123 456 789"));
  EXPECT_EQ(card.computerIdText(), "123 456 789");
  card.closeButton()->click();
  EXPECT_EQ(dismissals, 1);
}

struct InviteCardFixture {
  FakeClock clock;
  int creates = 0;
  int cancels = 0;
  QStringList copies;
  InviteCard card{clock, {[this] { ++creates; }, [this] { ++cancels; }, [this](const QString& t) { copies << t; }}};
  static InviteCardProps live(const char* link, int generation, seconds remaining = seconds(600)) {
    InviteCardProps props;
    props.kind = InviteCardKind::live;
    props.link = QString::fromLatin1(link);
    props.generation = generation;
    props.remaining = remaining;
    return props;
  }
};

TEST(InviteCardTest, EachStateShowsItsBodyAndTheCreateButtonFollowsTheEnabledFlag) {
  InviteCardFixture f;
  InviteCardProps idle;
  idle.enabled = false;
  f.card.present(idle);
  EXPECT_FALSE(f.card.createButton()->isEnabled());
  EXPECT_EQ(f.card.createButton()->text(), "Create link");
  idle.enabled = true;
  f.card.present(idle);
  f.card.createButton()->click();
  EXPECT_EQ(f.creates, 1);

  f.card.present({InviteCardKind::creating, {}, seconds(0), 0, std::nullopt, true});
  EXPECT_FALSE(f.card.createButton()->isEnabled());

  f.card.present(InviteCardFixture::live("https://quelma.example/j/k3m9p2xq7r", 1, seconds(65)));
  EXPECT_TRUE(f.card.texts().contains("Waiting for the other device\u2026"));
  EXPECT_TRUE(f.card.texts().contains("Expires in 1:05"));
  EXPECT_EQ(f.card.liveLink()->addressField()->text(), "https://quelma.example/j/k3m9p2xq7r");
  f.clock.advance(seconds(6));
  EXPECT_TRUE(f.card.texts().contains("Expires in 0:59"));
  f.card.cancelButton()->click();
  EXPECT_EQ(f.cancels, 1);

  InviteCardProps expired;
  expired.kind = InviteCardKind::expired;
  expired.notice = QStringLiteral("Log in to view or control another computer.");
  f.card.present(expired);
  EXPECT_TRUE(f.card.texts().contains("This link has expired."));
  EXPECT_TRUE(f.card.texts().contains("Log in to view or control another computer."));
  EXPECT_EQ(f.card.createButton()->text(), "New link");
}

TEST(InviteCardTest, CopiedHoldsForThatLinkOnlyAndANewLinkRestartsTheCountdown) {
  InviteCardFixture f;
  f.card.present(InviteCardFixture::live("https://quelma.example/j/aaaaaaaaaa", 1));
  f.card.liveLink()->copyButton()->click();
  EXPECT_EQ(f.copies, QStringList{"https://quelma.example/j/aaaaaaaaaa"});
  EXPECT_EQ(f.card.liveLink()->copyButton()->text(), "Copied");
  f.clock.advance(seconds(100));
  // Cancelled, then a new link: "Copy link" again, and its own full countdown.
  f.card.present({});
  f.card.present(InviteCardFixture::live("https://quelma.example/j/bbbbbbbbbb", 2));
  EXPECT_EQ(f.card.liveLink()->copyButton()->text(), "Copy link");
  EXPECT_EQ(f.card.liveLink()->countdown()->remaining(), seconds(600));
}

TEST(GiveAccessCardTest, ModeSelectorCreatesLiveLinkWithItsModeAndEachEndingReads) {
  FakeClock clock;
  std::vector<SessionMode> modes;
  int creates = 0;
  int revokes = 0;
  QStringList copies;
  GiveAccessCard card(clock, {[&](SessionMode m) { modes.push_back(m); }, [&] { ++creates; }, [&] { ++revokes; },
                              [&](const QString& t) { copies << t; }});
  EXPECT_TRUE(card.viewOnlyOption()->isChecked());
  card.controlOption()->click();
  EXPECT_EQ(modes, std::vector<SessionMode>{SessionMode::control});
  // The model's mode, not the click, is what the selector shows.
  EXPECT_TRUE(card.viewOnlyOption()->isChecked());
  card.createButton()->click();
  EXPECT_EQ(creates, 1);

  GiveAccessCardProps live;
  live.kind = GiveAccessCardKind::live;
  live.mode = SessionMode::view;
  live.linkMode = SessionMode::control;
  live.url = QStringLiteral("https://quelma.example/s/k3m9p2xq7r");
  live.remaining = seconds(1800);
  live.generation = 1;
  card.present(live);
  EXPECT_TRUE(card.texts().contains("View and control"));
  EXPECT_TRUE(card.texts().contains("Expires in 30:00"));
  card.liveLink()->copyButton()->click();
  EXPECT_EQ(card.liveLink()->copyButton()->text(), "Copied");
  card.revokeButton()->click();
  EXPECT_EQ(revokes, 1);

  const std::vector<std::pair<GiveAccessCardEnding, const char*>> endings = {
      {GiveAccessCardEnding::expired, "Expired"},
      {GiveAccessCardEnding::used, "This link was used."},
      {GiveAccessCardEnding::revoked, "This link was revoked."},
  };
  for (const auto& [ending, text] : endings) {
    GiveAccessCardProps ended;
    ended.kind = GiveAccessCardKind::ended;
    ended.ending = ending;
    card.present(ended);
    EXPECT_TRUE(card.texts().contains(text)) << text;
    EXPECT_EQ(card.createButton()->text(), "Create new link");
    EXPECT_TRUE(card.controlOption()->isVisibleTo(&card));
  }
}

}  // namespace
}  // namespace quelma
