#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/update/testing/fake_releases.h"
#include "app/ui/session/testing/fake_session_models.h"
#include "app/ui/theme/components.h"
#include "app/ui/update/update_gate.h"
#include "app/ui/update/update_notice.h"
#include "app/ui/update/update_required_screen.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::answerOf;
using testing::FakeReleases;

struct LogLines {
  std::vector<std::string> lines;
  LogSink previous = setAppLogSink([this](std::string_view line) { lines.emplace_back(line); });
  ~LogLines() { setAppLogSink(previous); }
  bool has(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
};

TEST(UpdateRequiredScreenTest, SaysWhatIsRequiredWithTheBackendsMessageOrTheDefault) {
  struct Case {
    std::optional<AppBuild> build;
    std::optional<std::string> message;
    QString shownVersion;
    QString shownMessage;
  };
  const QString fallback = QStringLiteral(
      "This version of Quelma is out of date and can no longer be used. Install the latest version to carry on.");
  const std::vector<Case> cases{
      {AppBuild{"1.3.3", 11}, "  Please update: this build has a security fix.  ", "1.3.3 (build 11)",
       "Please update: this build has a security fix."},
      {AppBuild{"", 11}, "   ", "Build 11", fallback},
      {std::nullopt, std::nullopt, QString::fromUtf8("\u2014"), fallback},
  };
  for (const auto& c : cases) {
    UpdateRequiredInputs in;
    in.build = c.build;
    in.minBuild = 12;
    in.address = "https://quelma.example/get";
    in.message = c.message;
    UpdateRequiredScreen screen(in);
    const QStringList texts = shownTexts(&screen);
    for (const QString& text : {QStringLiteral("Update Quelma"), c.shownMessage, QStringLiteral("This version"),
                                c.shownVersion, QStringLiteral("Required"), QStringLiteral("Build 12 or newer")}) {
      EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " in " << texts.join(" | ").toStdString();
    }
    EXPECT_EQ(screen.updateButton()->text(), "Update now");
    EXPECT_EQ(screen.failureText(), std::nullopt);
  }
}

TEST(UpdateRequiredScreenTest, TheBackendsMessageIsNeverReadAsMarkup) {
  UpdateRequiredInputs in;
  in.minBuild = 12;
  in.address = "https://quelma.example/get";
  in.message = "<a href=\"https://evil.example\">Click <b>here</b></a>";
  UpdateRequiredScreen screen(in);
  bool found = false;
  for (const QLabel* label : screen.findChildren<QLabel*>()) {
    if (label->text() != QString::fromStdString(*in.message)) continue;
    found = true;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(label->openExternalLinks());
  }
  EXPECT_TRUE(found);
}

TEST(UpdateRequiredScreenTest, UpdateNowOpensTheAddressAndSaysWhereToGoWhenItCannot) {
  LogLines log;
  std::vector<std::string> opened;
  int outcome = 0;  // 0 opened, 1 refused, 2 throws
  UpdateRequiredInputs in;
  in.minBuild = 12;
  in.address = "https://quelma.example/get";
  in.open = [&](const std::string& address) {
    opened.push_back(address);
    if (outcome == 2) throw std::runtime_error("no browser");
    return outcome == 0;
  };
  UpdateRequiredScreen screen(in);
  const QString failure =
      QStringLiteral("Couldn't open the update page. Go to https://quelma.example/get to get the latest version.");

  outcome = 1;
  screen.updateButton()->click();
  EXPECT_EQ(screen.failureText(), failure);
  EXPECT_TRUE(log.has("could not open https://quelma.example/get"));
  outcome = 0;
  screen.updateButton()->click();
  EXPECT_EQ(screen.failureText(), std::nullopt);  // an earlier failure is cleared
  outcome = 2;
  screen.updateButton()->click();
  EXPECT_EQ(screen.failureText(), failure);
  EXPECT_TRUE(log.has("could not open https://quelma.example/get: no browser"));
  EXPECT_TRUE(screen.updateButton()->isEnabled());
  EXPECT_EQ(opened.size(), 3u);
}

TEST(UpdateNoticeTest, OffersTheBuildWithUpdateAndDismiss) {
  int updates = 0;
  int dismissals = 0;
  UpdateNotice notice(
      91, [&] { ++updates; }, [&] { ++dismissals; });
  const QStringList texts = shownTexts(&notice);
  EXPECT_TRUE(texts.contains("A new version of Quelma is available"));
  EXPECT_TRUE(texts.contains("Build 91 is ready to install."));
  EXPECT_EQ(notice.updateButton()->text(), "Update");
  EXPECT_EQ(notice.dismissButton()->accessibleName(), "Dismiss");
  notice.updateButton()->click();
  notice.dismissButton()->click();
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(dismissals, 1);
}

TEST(SessionHoldsUpdateTest, ARunningOrStartingSessionHolds) {
  Session session;
  session.id = "s1";
  struct Case {
    ControllerState controller;
    HostState host;
    bool liveInvite;
    bool holds;
  };
  const std::vector<Case> cases{
      {ControllerIdle{}, HostIdle{}, false, false},
      {ControllerIdle{}, HostIncoming{}, false, true},
      {ControllerIdle{}, HostInvited{"code", false, "", "", {}, {}}, false, false},
      {ControllerIdle{}, HostInvited{"code", true, "", "", {}, {}}, false, true},
      {ControllerIdle{}, HostConnecting{session, "123456789", {}}, false, true},
      {ControllerIdle{}, HostActive{std::nullopt, std::nullopt, session, "123456789", {}}, false, true},
      {ControllerRequesting{}, HostIdle{}, false, true},
      {ControllerActive{session, "123456789"}, HostIdle{}, false, true},
      {ControllerIdle{}, HostIdle{}, true, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sessionHoldsUpdate(cases[i].controller, cases[i].host, cases[i].liveInvite), cases[i].holds) << i;
  }
}

class UpdateGateTest : public ::testing::Test {
protected:
  void SetUp() override {
    check = UpdateCheck::create(
        releases, QuelmaPlatform::linux,
        [] {
          return AppBuild{"1.3.3", 11};
        },
        clock);
  }

  void makeGate() {
    child = new QPushButton(QStringLiteral("Connect"));
    UpdateGateInputs in;
    in.check = check;
    in.changeSources = {&host, &controller};
    in.holds = [this] { return sessionHoldsUpdate(controller.state(), host.state()); };
    in.open = [this](const std::string& address) {
      opened.push_back(address);
      return openWorks;
    };
    in.clock = &clock;
    in.platform = QuelmaPlatform::linux;
    gate = std::make_unique<UpdateGate>(child, std::move(in));
    gate->resize(900, 700);
    gate->show();
  }
  void answer(ClientRequirements requirements) {
    releases->answer = std::move(requirements);
    spawn(check->check());
  }
  bool blocksPointer() const { return child->testAttribute(Qt::WA_TransparentForMouseEvents); }
  bool requiredShown() const { return gate->requiredScreen() && gate->requiredScreen()->isVisible(); }

  FakeClock clock;
  std::shared_ptr<FakeReleases> releases = std::make_shared<FakeReleases>();
  std::shared_ptr<UpdateCheck> check;
  testing::FakeHostModel host;
  testing::FakeControllerModel controller;
  std::vector<std::string> opened;
  bool openWorks = true;
  QPushButton* child = nullptr;
  std::unique_ptr<UpdateGate> gate;
};

TEST_F(UpdateGateTest, ASlowBackendHoldsInputForTwoSecondsThenTheRequiredScreenComesWithTheAnswer) {
  releases->hold = Completer<void>();
  auto answered = *releases->hold;
  releases->answer = answerOf(true, true, 12, 12);
  check->start();
  makeGate();
  EXPECT_TRUE(gate->holding());
  EXPECT_TRUE(blocksPointer());
  EXPECT_TRUE(child->isVisible());

  clock.advance(1999ms);
  EXPECT_TRUE(gate->holding());
  clock.advance(1ms);
  EXPECT_FALSE(gate->holding());
  EXPECT_FALSE(blocksPointer());
  EXPECT_FALSE(requiredShown());

  clock.advance(3s);
  answered.complete();
  ASSERT_TRUE(requiredShown());
  EXPECT_EQ(gate->requiredScreen()->objectName(), "update-required");
  EXPECT_TRUE(shownTexts(gate->requiredScreen()).contains("Build 12 or newer"));
  EXPECT_FALSE(child->isVisible());  // out of the focus chain and of the screen reader's view
  EXPECT_TRUE(blocksPointer());
  gate->requiredScreen()->updateButton()->click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://quelma.example/get"});
}

TEST_F(UpdateGateTest, AQuickAnswerEndsTheHoldAtOnceAndAFailureToo) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    check = UpdateCheck::create(
        releases, QuelmaPlatform::linux,
        [] {
          return AppBuild{"1.3.3", 11};
        },
        clock);
    releases->hold = Completer<void>();
    auto answered = *releases->hold;
    releases->failure = fails ? std::optional(BackendFailure::network) : std::nullopt;
    check->start();
    makeGate();
    clock.advance(800ms);
    EXPECT_TRUE(gate->holding());
    answered.complete();
    EXPECT_FALSE(gate->holding());
    EXPECT_FALSE(blocksPointer());
    EXPECT_FALSE(requiredShown());
    EXPECT_EQ(gate->notice(), nullptr);
  }
  // A gate made after the first answer does not hold at all.
  makeGate();
  EXPECT_FALSE(gate->holding());
}

TEST_F(UpdateGateTest, ARequiredUpdateWaitsForTheSessionToEnd) {
  check->start();
  makeGate();
  Session session;
  session.id = "s1";
  host.set(HostActive{std::nullopt, std::nullopt, session, "123456789", {}});
  answer(answerOf(true, true, 12, 12));
  EXPECT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));
  EXPECT_FALSE(requiredShown());
  EXPECT_TRUE(child->isVisible());
  EXPECT_FALSE(blocksPointer());

  host.set(HostIdle{});
  EXPECT_TRUE(requiredShown());
  // A request that comes meanwhile can be answered (declined) before the page returns.
  host.set(HostIncoming{});
  EXPECT_FALSE(requiredShown());
  EXPECT_TRUE(child->isVisible());
  host.set(HostIdle{});
  EXPECT_TRUE(requiredShown());
  // Viewing another computer holds it back too; a later answer that lifts it takes it away.
  controller.set(ControllerActive{session, "123456789"});
  EXPECT_FALSE(requiredShown());
  controller.set(ControllerIdle{});
  EXPECT_TRUE(requiredShown());
  answer(answerOf(false, false, 0, 11));
  EXPECT_FALSE(requiredShown());
  EXPECT_TRUE(child->isVisible());
  EXPECT_FALSE(blocksPointer());
}

TEST_F(UpdateGateTest, ADismissedNoticeComesBackOnlyForAHigherBuild) {
  LogLines log;
  check->start();
  makeGate();
  answer(answerOf(false, true, 0, 90));
  ASSERT_NE(gate->notice(), nullptr);
  EXPECT_EQ(gate->notice()->objectName(), "update-notice");
  EXPECT_TRUE(gate->notice()->isVisible());
  // At the bottom, centred, at most 560 wide, 16 from the edge.
  EXPECT_EQ(gate->notice()->geometry().width(), 560);
  EXPECT_EQ(gate->notice()->geometry().left(), (900 - 560) / 2);
  EXPECT_EQ(gate->notice()->geometry().bottom(), 700 - 16 - 1);
  EXPECT_FALSE(blocksPointer());

  openWorks = false;
  gate->notice()->updateButton()->click();
  EXPECT_EQ(opened, std::vector<std::string>{"https://quelma.example/get"});
  EXPECT_TRUE(log.has("could not open https://quelma.example/get"));

  gate->notice()->dismissButton()->click();
  EXPECT_EQ(gate->notice(), nullptr);
  EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(check->status()));
  answer(answerOf(false, true, 0, 90));
  EXPECT_EQ(gate->notice(), nullptr);
  answer(answerOf(false, true, 0, 91));
  ASSERT_NE(gate->notice(), nullptr);
  EXPECT_TRUE(shownTexts(gate->notice()).contains("Build 91 is ready to install."));

  // Not while a session starts.
  controller.set(ControllerRequesting{});
  EXPECT_EQ(gate->notice(), nullptr);
  controller.set(ControllerIdle{});
  EXPECT_NE(gate->notice(), nullptr);
}

TEST_F(UpdateGateTest, ComingBackToTheForegroundChecksWhenDue) {
  check->start();
  makeGate();
  EXPECT_EQ(releases->asked.size(), 1u);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(releases->asked.size(), 1u);  // not due yet
  clock.shiftWall(4h);
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(releases->asked.size(), 1u);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(releases->asked.size(), 2u);
}

}  // namespace
}  // namespace quelma
