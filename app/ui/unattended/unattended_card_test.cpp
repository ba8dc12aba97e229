#include "app/ui/unattended/unattended_card.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>

#include "app/base/tasks.h"
#include "app/session/unattended/testing/fake_unattended.h"

namespace quelma {
namespace {

using testing::FakeNative;
using testing::FakeUnattendedBackend;

struct CardFixture {
  FakeUnattendedBackend backend;
  FakeNative native;
  MemoryPreferences preferences;
  std::shared_ptr<UnattendedModel> model;
  std::unique_ptr<UnattendedCard> card;

  explicit CardFixture(bool on = false) {
    if (on) preferences = MemoryPreferences({{"u", true}});
    model = UnattendedModel::create({&backend, &native, &preferences, "u", "v"});
    spawn(model->load());
    card = std::make_unique<UnattendedCard>(*model);
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    auto* widget = card->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  bool shown(const char* name) const { return find(name)->isVisibleTo(card.get()); }
  void type(const QString& password, const QString& confirmation) {
    find<QLineEdit>("unattended-password")->setText(password);
    find<QLineEdit>("unattended-confirm")->setText(confirmation);
  }
};

TEST(UnattendedCardTest, SettingUpOpensTheFormAndTurningOnClosesIt) {
  CardFixture f;
  EXPECT_TRUE(f.card->texts().contains(
      "Connect to this computer from anywhere with a password, without anyone here to click Allow."));
  EXPECT_TRUE(f.shown("unattended-setup"));
  EXPECT_FALSE(f.shown("unattended-password"));
  EXPECT_FALSE(f.shown("unattended-off"));

  f.find<QPushButton>("unattended-setup")->click();
  EXPECT_EQ(f.card->form(), UnattendedCard::Form::setUp);
  EXPECT_FALSE(f.shown("unattended-setup"));
  EXPECT_TRUE(f.shown("unattended-mode"));
  EXPECT_TRUE(f.find<QCheckBox>("unattended-start-at-login")->isChecked());
  EXPECT_EQ(f.find<QLineEdit>("unattended-password")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(f.find<QPushButton>("unattended-submit")->text(), "Turn on");
  EXPECT_TRUE(f.shown("unattended-rules")) << "the rules show before any refusal";

  // Mismatched passwords leave the form open with the model's text.
  f.type("a good password", "a good passwort");
  f.find<QPushButton>("unattended-submit")->click();
  EXPECT_EQ(f.card->message(), "The two passwords don\u2019t match.");
  EXPECT_EQ(f.card->form(), UnattendedCard::Form::setUp);
  EXPECT_TRUE(f.backend.calls.empty());

  // A held answer: every input of the form is disabled while it is out.
  f.backend.hold = true;
  for (auto* button : f.find<QWidget>("unattended-mode")->findChildren<QPushButton*>()) {
    if (button->text() == "View only") button->click();
  }
  f.find<QCheckBox>("unattended-start-at-login")->setChecked(false);
  f.type("a good password", "a good password");
  emit f.find<QLineEdit>("unattended-confirm")->returnPressed();
  EXPECT_EQ(f.card->message(), std::nullopt);
  for (const char* name :
       {"unattended-password", "unattended-confirm", "unattended-start-at-login", "unattended-submit"}) {
    EXPECT_FALSE(f.find(name)->isEnabled()) << name;
  }
  for (auto* button : f.find<QWidget>("unattended-mode")->findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isEnabled());
  }
  f.backend.releaseOne();
  EXPECT_EQ(f.backend.calls, std::vector<std::string>{"enable a good password view"});
  EXPECT_EQ(f.card->form(), UnattendedCard::Form::none);
  EXPECT_TRUE(f.find<QLineEdit>("unattended-password")->text().isEmpty());
  EXPECT_TRUE(f.card->texts().contains(QStringLiteral("On \u00b7 View only")));
  EXPECT_TRUE(f.card->texts().contains("This computer must be on, awake and logged in, with Quelma running."));
  EXPECT_TRUE(f.shown("unattended-change"));
  EXPECT_TRUE(f.shown("unattended-off"));
  EXPECT_FALSE(f.find<QCheckBox>("unattended-login")->isChecked());  // the box was unticked
}

TEST(UnattendedCardTest, PasswordRulesShowTheirTexts) {
  CardFixture f;
  const QString weak = "Use at least 8 characters, not all the same, and not this computer\u2019s ID.";
  const std::vector<std::pair<QString, QString>> cases{
      {"", weak}, {"seven77", weak}, {"xxxxxxxxxxxx", weak}, {QString(129, 'a') + "b", weak}};
  for (const auto& [password, text] : cases) {
    SCOPED_TRACE(password.toStdString());
    f.card->openForm(UnattendedCard::Form::setUp);
    f.type(password, password);
    f.card->submit();
    EXPECT_EQ(f.card->message(), text);
    EXPECT_EQ(f.card->form(), UnattendedCard::Form::setUp);
  }
  // Opening the form again clears the message and the fields.
  f.card->openForm(UnattendedCard::Form::setUp);
  EXPECT_EQ(f.card->message(), std::nullopt);
  EXPECT_TRUE(f.find<QLineEdit>("unattended-confirm")->text().isEmpty());
  EXPECT_TRUE(f.backend.calls.empty());
}

TEST(UnattendedCardTest, ChangingThePasswordAndTheLoginSwitch) {
  CardFixture f(true);
  EXPECT_TRUE(f.card->texts().contains(QStringLiteral("On \u00b7 View and control")));
  f.find<QPushButton>("unattended-change")->click();
  EXPECT_EQ(f.card->form(), UnattendedCard::Form::change);
  EXPECT_FALSE(f.shown("unattended-mode"));
  EXPECT_FALSE(f.shown("unattended-change"));
  EXPECT_EQ(f.find<QPushButton>("unattended-submit")->text(), "Change password");
  f.type("another password", "another password");
  f.find<QPushButton>("unattended-submit")->click();
  EXPECT_EQ(f.backend.calls, std::vector<std::string>{"enable another password control"});
  EXPECT_EQ(f.card->form(), UnattendedCard::Form::none);

  f.find<QCheckBox>("unattended-login")->click();
  EXPECT_TRUE(f.native.loginEntry);
  EXPECT_TRUE(f.find<QCheckBox>("unattended-login")->isChecked());
}

TEST(UnattendedCardTest, TurningOffShowsSetUpAgainEvenWhenTheBackendCannotBeReached) {
  CardFixture f(true);
  f.find<QPushButton>("unattended-change")->click();
  f.backend.failure = UnattendedFailureKind::network;
  f.card->turnOff();
  EXPECT_EQ(f.card->message(), "No connection to the Quelma server.");
  EXPECT_EQ(f.card->form(), UnattendedCard::Form::none);
  EXPECT_TRUE(f.shown("unattended-setup"));
  EXPECT_FALSE(f.shown("unattended-change"));
  EXPECT_FALSE(f.shown("unattended-off"));
  EXPECT_FALSE(f.native.keepRunning);
}

TEST(UnattendedCardTest, RefusalsShowAPlainLineReadAgainWhenTheCardIsShown) {
  CardFixture f(true);
  f.backend.backendEnabled = true;
  const WallTime at = std::chrono::system_clock::now();
  f.backend.refusals = UnattendedStatus{true, 21, at, false};
  const auto line = [&] {
    for (const QString& text : f.card->texts()) {
      if (text.startsWith("Someone entered")) return text;
    }
    return QString();
  };
  EXPECT_EQ(line(), QString());  // not read before it is shown
  f.card->show();
  const QString time = QDateTime::fromMSecsSinceEpoch(
                           std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count())
                           .toLocalTime()
                           .toString("HH:mm");
  EXPECT_EQ(line(), "Someone entered a wrong password for this computer 21 times in the last day (last at " + time +
                        "). If it wasn\u2019t you or someone you asked, change the password.");

  // Shown again later: read again, now paced.
  f.card->hide();
  f.backend.refusals = UnattendedStatus{true, 1, std::nullopt, true};
  f.card->show();
  EXPECT_EQ(line(),
            "Someone entered a wrong password for this computer once in the last day. If it wasn\u2019t you "
            "or someone you asked, change the password. Quelma is slowing down these tries.");

  // None: no line.
  f.card->hide();
  f.backend.refusals = UnattendedStatus{true};
  f.card->show();
  EXPECT_EQ(line(), QString());
}

}  // namespace
}  // namespace quelma
