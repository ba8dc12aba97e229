#include <gtest/gtest.h>
#include <QPushButton>

#include "app/base/testing/fake_clock.h"
#include "app/ui/session/request_dialogs.h"
#include "app/ui/theme/countdown_text.h"

namespace quelma {
namespace {

using std::chrono::seconds;

ConnectionRequest request(std::string id, SessionMode mode = SessionMode::control) {
  ConnectionRequest r;
  r.id = std::move(id);
  r.requesterComputerId = "123456789";
  r.requesterName = "Ada's laptop";
  r.requestedMode = mode;
  return r;
}

struct IncomingFixture {
  FakeClock clock;
  std::vector<SessionMode> accepted;
  int rejects = 0;
  IncomingRequestDialog dialog{clock, [this](SessionMode m) { accepted.push_back(m); }, [this] { ++rejects; }};
  const QString line = QStringLiteral("wants to control this PC.");
};

TEST(IncomingRequestDialogTest, ShowsWhoAsksSignedInOrNot) {
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> name;
    QStringList present;
    QStringList absent;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"Not signed in"}, {"Verified email"}},
      {"  ", "Ada", {"Not signed in"}, {"Verified email", "Says their name is Ada"}},
      {" ada@example.com ",
       " Ada ",
       {"ada@example.com", "Verified email", "Says their name is Ada"},
       {"Not signed in"}},
      {"ada@example.com", "  ", {"ada@example.com", "Verified email"}, {"Not signed in", "Says their name is "}},
  };
  for (const auto& c : cases) {
    IncomingFixture f;
    auto r = request("r1");
    r.requesterAccountEmail = c.email;
    r.requesterAccountName = c.name;
    f.dialog.present(r, seconds(60), std::nullopt, f.line);
    const QStringList texts = f.dialog.texts();
    EXPECT_TRUE(texts.contains("Connection request"));
    EXPECT_TRUE(texts.contains("Computer 123 456 789"));
    EXPECT_TRUE(texts.contains("Ada's laptop"));
    EXPECT_TRUE(texts.contains(f.line));
    EXPECT_TRUE(texts.contains("Expires in 60 s"));
    for (const auto& text : c.present) EXPECT_TRUE(texts.contains(text)) << text.toStdString();
    for (const auto& text : c.absent) EXPECT_FALSE(texts.contains(text)) << text.toStdString();
  }
}

TEST(IncomingRequestDialogTest, ModeCanBeLoweredNeverRaised) {
  IncomingFixture f;
  f.dialog.present(request("r1", SessionMode::view), seconds(60), std::nullopt, f.line);
  EXPECT_FALSE(f.dialog.controlOption()->isEnabled());
  EXPECT_TRUE(f.dialog.viewOnlyOption()->isChecked());
  f.dialog.controlOption()->click();  // disabled: no effect
  f.dialog.acceptButton()->click();
  EXPECT_EQ(f.accepted, std::vector<SessionMode>{SessionMode::view});

  IncomingFixture g;
  g.dialog.present(request("r2", SessionMode::control), seconds(60), std::nullopt, g.line);
  EXPECT_TRUE(g.dialog.controlOption()->isChecked());
  g.dialog.viewOnlyOption()->click();
  g.dialog.acceptButton()->click();
  EXPECT_EQ(g.accepted, std::vector<SessionMode>{SessionMode::view});
}

TEST(IncomingRequestDialogTest, InviteLinkRequestHasNoChoiceAndAcceptsTheLinksMode) {
  for (SessionMode mode : {SessionMode::view, SessionMode::control}) {
    IncomingFixture f;
    auto r = request("r1", mode);
    r.inviteId = "invite-1";
    f.dialog.present(r, seconds(60), std::nullopt, f.line);
    const QStringList texts = f.dialog.texts();
    EXPECT_TRUE(texts.contains("Asking via your link."));
    EXPECT_FALSE(texts.contains(f.line));
    EXPECT_TRUE(
        texts.contains(mode == SessionMode::control ? "Via your link: View and control" : "Via your link: View only"));
    EXPECT_TRUE(f.dialog.viewOnlyOption()->parentWidget()->isHidden());
    f.dialog.acceptButton()->click();
    EXPECT_EQ(f.accepted, std::vector<SessionMode>{mode});
  }
}

TEST(IncomingRequestDialogTest, BlockerDisablesAcceptButNotReject) {
  IncomingFixture f;
  f.dialog.present(request("r1"), seconds(60), "Update Quelma before accepting connections.", f.line);
  EXPECT_TRUE(f.dialog.texts().contains("Update Quelma before accepting connections."));
  EXPECT_FALSE(f.dialog.acceptButton()->isEnabled());
  f.dialog.acceptButton()->click();
  f.dialog.rejectButton()->click();
  EXPECT_TRUE(f.accepted.empty());
  EXPECT_EQ(f.rejects, 1);

  f.dialog.present(request("r1"), seconds(60), std::nullopt, f.line);
  EXPECT_TRUE(f.dialog.acceptButton()->isEnabled());
  EXPECT_FALSE(f.dialog.texts().contains("Update Quelma before accepting connections."));
}

TEST(IncomingRequestDialogTest, ANewRequestResetsTheModeAndTheCountdown) {
  IncomingFixture f;
  f.dialog.present(request("r1", SessionMode::control), seconds(60), std::nullopt, f.line);
  f.dialog.viewOnlyOption()->click();
  f.clock.advance(seconds(10));
  EXPECT_EQ(f.dialog.countdown()->text(), "Expires in 50 s");
  // The same request again keeps both.
  f.dialog.present(request("r1", SessionMode::control), seconds(60), std::nullopt, f.line);
  EXPECT_EQ(f.dialog.selectedMode(), SessionMode::view);
  EXPECT_EQ(f.dialog.countdown()->text(), "Expires in 50 s");

  f.dialog.present(request("r2", SessionMode::control), seconds(60), std::nullopt, f.line);
  EXPECT_EQ(f.dialog.selectedMode(), SessionMode::control);
  EXPECT_EQ(f.dialog.countdown()->text(), "Expires in 60 s");
}

TEST(OutgoingRequestDialogTest, RequestingShowsATitleAloneWaitingShowsTheRest) {
  FakeClock clock;
  OutgoingRequestDialog dialog(clock);
  EXPECT_EQ(dialog.title(), QStringLiteral("Sending request…"));
  EXPECT_EQ(dialog.texts(), QStringList{QStringLiteral("Sending request…")});
  EXPECT_TRUE(dialog.cancelButton()->isHidden());
  EXPECT_TRUE(dialog.usePasswordButton()->isHidden());

  int cancels = 0;
  int passwords = 0;
  dialog.present({"123 456 789", seconds(42), [&] { ++cancels; }, [&] { ++passwords; }});
  EXPECT_EQ(dialog.texts(), (QStringList{"Waiting for a response", "Computer 123 456 789", "Expires in 42 s"}));
  EXPECT_FALSE(dialog.cancelButton()->isHidden());
  EXPECT_EQ(dialog.usePasswordButton()->text(), "Nobody there? Use the unattended password");
  dialog.usePasswordButton()->click();
  dialog.cancelButton()->click();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(passwords, 1);
}

}  // namespace
}  // namespace quelma
