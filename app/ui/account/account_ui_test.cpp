// The account screens over the account model with a fake login and backend on the fake clock:
// the sheet's steps with their enabled states, the code boxes, the resend countdown, the chip, the
// settings card and the delete dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/account/testing/memory_account_store.h"
#include "app/backend/supabase/testing/task_probe.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/account/testing/fake_account.h"
#include "app/ui/account/account_card.h"
#include "app/ui/account/account_chip.h"
#include "app/ui/account/account_sheet.h"
#include "app/ui/account/account_sheet_host.h"
#include "app/ui/account/code_boxes.h"
#include "app/ui/account/delete_account_dialog.h"
#include "app/ui/account/password_checklist.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccounts;
using testing::FakeAuth;
using testing::FakePresenceNotifier;
using testing::probe;
using K = AccountFailureKind;

void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

template <typename T = QPushButton>
T* find(QWidget* root, const char* key) {
  settle();
  // Prefer the shown one: a rebuilt card retires its old widgets.
  const auto all = root->findChildren<T*>(QString::fromUtf8(key));
  for (T* each : all) {
    if (each->isVisible()) return each;
  }
  return all.isEmpty() ? nullptr : all.front();
}

class AccountScreensTest : public ::testing::Test {
protected:
  void SetUp() override {
    AccountCollaborators c;
    c.auth = &auth;
    c.repository = &accounts;
    c.store = &store;
    c.presence.notifier = &presence;
    c.presence.deviceId = [this] { return presence.deviceId; };
    c.presence.online = [this] { return presence.online; };
    c.endViewer = []() -> QCoro::Task<void> { co_return; };
    c.viewing = [this] { return viewing; };
    c.clock = &clock;
    model = AccountModel::create(std::move(c));
    probe(model->start());
    clock.advance(1s);
  }
  void TearDown() override { clock.advance(1min); }

  std::unique_ptr<AccountSheet> sheet(AccountSheetRequest request = {}) {
    auto made = std::make_unique<AccountSheet>(*model, request, clock);
    made->show();
    return made;
  }
  static void type(QWidget* root, const char* key, const QString& text) {
    auto* field = find<QLineEdit>(root, key);
    ASSERT_NE(field, nullptr) << key;
    field->setText(text);
  }
  static void click(QWidget* root, const char* key) {
    auto* button = find(root, key);
    ASSERT_NE(button, nullptr) << key;
    ASSERT_TRUE(button->isVisible()) << key;
    ASSERT_TRUE(button->isEnabled()) << key;
    button->click();
  }

  FakeClock clock;
  FakeAuth auth;
  FakeAccounts accounts{clock};
  MemoryAccountStore store;
  FakePresenceNotifier presence;
  bool viewing = false;
  std::shared_ptr<AccountModel> model;
};

TEST_F(AccountScreensTest, LogInValidatesThenFinishesWhileBusyDisablesTheSheet) {
  auto s = sheet(AccountSheetRequest{"Log in to view or control another computer.", false});
  EXPECT_EQ(s->title(), "Log in");
  EXPECT_TRUE(find<QLabel>(s.get(), "account-message")->isVisible());
  click(s.get(), "account-submit");
  EXPECT_EQ(s->fieldError("email"), "Enter your email.");
  EXPECT_EQ(s->fieldError("password"), "Enter your password.");
  EXPECT_TRUE(auth.calls.empty());

  type(s.get(), "account-email", " Ada@Example.com ");
  type(s.get(), "account-password", "a long secret 1");
  click(s.get(), "account-submit");
  EXPECT_EQ(auth.calls, std::vector<std::string>{"signIn ada@example.com"});
  // Linking runs now: everything is off until it ends.
  EXPECT_TRUE(s->busy());
  EXPECT_FALSE(find(s.get(), "account-submit")->isEnabled());
  EXPECT_FALSE(find(s.get(), "account-close")->isEnabled());
  EXPECT_FALSE(find<QLineEdit>(s.get(), "account-email")->isEnabled());
  clock.advance(1s);
  EXPECT_EQ(s->result(), QDialog::Accepted);
  EXPECT_TRUE(model->linked());
}

// Each refusal shows its message and keeps what was typed; the sheet can be used again at once.
TEST_F(AccountScreensTest, RefusedLoginsShowTheirMessageAndKeepTheFields) {
  const AccountFailure refusals[] = {
      AccountFailure(K::invalidCredentials, "That email and password don't match."),
      AccountFailure(K::rateLimited, "Too many attempts. Try again in 37 seconds.", 37s),
      AccountFailure(K::network, "No connection. Check your internet and try again."),
      AccountFailure(K::unknown, ""),
  };
  auto s = sheet();
  for (const auto& refusal : refusals) {
    auth.failNext("signIn", refusal);
    type(s.get(), "account-email", "ada@example.com");
    type(s.get(), "account-password", "a long secret 1");
    click(s.get(), "account-submit");
    EXPECT_EQ(s->errorText(), refusal.message().empty() ? "Something went wrong. Try again."
                                                        : QString::fromStdString(refusal.message()));
    EXPECT_TRUE(find<QLabel>(s.get(), "account-error")->isVisible());
    EXPECT_EQ(s->step(), AccountStep::logIn);
    EXPECT_EQ(find<QLineEdit>(s.get(), "account-email")->text(), "ada@example.com");
    EXPECT_TRUE(find(s.get(), "account-submit")->isEnabled());
  }
  // Moving to another step clears the banner.
  click(s.get(), "account-forgot");
  EXPECT_FALSE(s->errorText());
}

TEST_F(AccountScreensTest, AnUnconfirmedLoginGoesThroughTheCodeAndSetsThePasswordAgain) {
  auth.failNext("signIn", AccountFailure(K::emailNotConfirmed));
  auto s = sheet();
  type(s.get(), "account-email", "ada@example.com");
  type(s.get(), "account-password", "a long secret 1");
  click(s.get(), "account-submit");
  ASSERT_EQ(s->step(), AccountStep::code);
  EXPECT_FALSE(s->errorText());
  EXPECT_EQ(auth.calls.back(), "resendSignupCode ada@example.com");
  EXPECT_EQ(s->title(), "Check your email");
  auto* resend = find(s.get(), "resend-code");
  EXPECT_EQ(resend->text(), "Resend code in 0:60");
  EXPECT_FALSE(resend->isEnabled());
  clock.advance(59s);
  EXPECT_EQ(resend->text(), "Resend code in 0:01");
  clock.advance(1s);
  EXPECT_EQ(resend->text(), "Resend code");
  EXPECT_TRUE(resend->isEnabled());

  // A letter changes nothing; a pasted whole code fills every box and verifies at once.
  auto* first = s->codeBoxes()->box(0);
  first->setText("x");
  EXPECT_EQ(first->text(), "");
  first->setText("123456");
  EXPECT_EQ(s->codeBoxes()->code(), "123456");
  EXPECT_EQ(auth.calls.back(), "verifySignupCode 123456 ada@example.com with password");
  clock.advance(1s);
  EXPECT_EQ(s->result(), QDialog::Accepted);
}

TEST_F(AccountScreensTest, AWrongCodeShowsItsMessageAndClearsTheBoxes) {
  auto s = sheet();
  click(s.get(), "account-create");
  ASSERT_EQ(s->step(), AccountStep::signUp);
  EXPECT_TRUE(find<QLabel>(s.get(), "account-terms")->isVisible());
  type(s.get(), "account-name", "Ada");
  type(s.get(), "account-email", "ada@example.com");
  type(s.get(), "account-password", "short");
  type(s.get(), "account-confirm", "shorter");
  EXPECT_EQ(find<QLabel>(s.get(), "account-confirm-error")->text(), "Passwords don't match.");
  click(s.get(), "account-submit");
  EXPECT_EQ(s->fieldError("password"), "Choose a stronger password: at least 10 characters, a number.");
  type(s.get(), "account-password", "a long secret 1");
  type(s.get(), "account-confirm", "a long secret 1");
  click(s.get(), "account-submit");
  ASSERT_EQ(s->step(), AccountStep::code);
  EXPECT_TRUE(find(s.get(), "account-wrong-email")->isVisible());

  auth.failNext("verifySignupCode",
                AccountFailure(K::codeExpired, "That code isn't right or has run out. Check it, or send a new one."));
  s->codeBoxes()->box(0)->setText("654321");
  EXPECT_EQ(s->errorText(), "That code isn't right or has run out. Check it, or send a new one.");
  EXPECT_EQ(s->codeBoxes()->code(), "");
  EXPECT_EQ(s->step(), AccountStep::code);
  // The name and address stay; "Wrong email?" clears only the passwords.
  click(s.get(), "account-wrong-email");
  EXPECT_EQ(s->step(), AccountStep::signUp);
  EXPECT_EQ(find<QLineEdit>(s.get(), "account-email")->text(), "ada@example.com");
  EXPECT_EQ(find<QLineEdit>(s.get(), "account-name")->text(), "Ada");
  EXPECT_EQ(find<QLineEdit>(s.get(), "account-password")->text(), "");
}

TEST_F(AccountScreensTest, SigningUpWithAnExistingAddressEndsOnExistsWithoutPasswords) {
  auth.signUpOutcome = SignUpOutcome::alreadyExists;
  auto s = sheet();
  click(s.get(), "account-create");
  type(s.get(), "account-name", "Ada");
  type(s.get(), "account-email", "ada@example.com");
  type(s.get(), "account-password", "a long secret 1");
  type(s.get(), "account-confirm", "a long secret 1");
  click(s.get(), "account-submit");
  EXPECT_EQ(s->step(), AccountStep::exists);
  EXPECT_EQ(find<QLineEdit>(s.get(), "account-password")->text(), "");
  EXPECT_EQ(find<QLineEdit>(s.get(), "account-confirm")->text(), "");
  click(s.get(), "account-exists-forgot");
  EXPECT_EQ(s->step(), AccountStep::forgot);
  click(s.get(), "account-submit");
  EXPECT_EQ(s->step(), AccountStep::code);
  EXPECT_EQ(s->codePurpose(), CodePurpose::recovery);
  EXPECT_FALSE(find(s.get(), "account-wrong-email")->isVisible());
  s->codeBoxes()->box(0)->setText("111111");
  EXPECT_EQ(s->step(), AccountStep::newPassword);
  type(s.get(), "account-password", "a new secret 22");
  type(s.get(), "account-confirm", "a new secret 22");
  click(s.get(), "account-submit");
  clock.advance(1s);
  EXPECT_EQ(s->result(), QDialog::Accepted);
}

TEST_F(AccountScreensTest, ChangingThePasswordWithReauthentication) {
  auth.current = AccountUser{"account-1", "ada@example.com", "Ada"};
  auth.needsReauthentication = true;
  auto s = sheet(AccountSheetRequest{std::nullopt, true});
  EXPECT_EQ(s->step(), AccountStep::changePassword);
  type(s.get(), "account-password", "a new secret 22");
  type(s.get(), "account-confirm", "a new secret 22");
  click(s.get(), "account-submit");
  ASSERT_EQ(s->step(), AccountStep::code);
  EXPECT_EQ(s->codePurpose(), CodePurpose::reauth);
  EXPECT_EQ(auth.calls.back(), "reauthenticate");
  // The code went to the signed-in account's address, and the sheet says which.
  QStringList texts;
  for (auto* label : s->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("We sent a 6-digit code to ada@example.com.")) << texts.join(" | ").toStdString();
  s->codeBoxes()->box(0)->setText("222333");
  EXPECT_EQ(auth.calls.back(), "changePassword nonce 222333");
  EXPECT_EQ(s->result(), QDialog::Accepted);
}

TEST_F(AccountScreensTest, TheHostOpensTheSheetForARequestAndReportsItsClose) {
  QWidget window;
  AccountSheetHost host(*model, clock, &window);
  model->openSheet();
  settle();
  ASSERT_NE(host.sheet(), nullptr);
  host.sheet()->reject();
  settle();
  EXPECT_EQ(host.sheet(), nullptr);
  EXPECT_FALSE(model->sheetRequest());
}

TEST_F(AccountScreensTest, TheChipAndTheCardFollowTheLogin) {
  bool tapped = false;
  AccountChip chip(*model, [&] { tapped = true; });
  chip.show();
  click(&chip, "account-chip-login");
  EXPECT_TRUE(model->sheetRequest());
  probe(model->sheetClosed(false));

  auth.setUser(AccountUser{"account-1", "ada@example.com", "Ada"});
  clock.advance(1s);
  auto* signedIn = find<QAbstractButton>(&chip, "account-chip");
  ASSERT_NE(signedIn, nullptr);
  signedIn->click();
  EXPECT_TRUE(tapped);

  viewing = true;
  int asked = 0;
  AccountCardHooks hooks;
  hooks.confirmLogOut = [&](QWidget*) {
    ++asked;
    return asked > 1;
  };
  AccountCard card(*model, hooks);
  card.show();
  click(&card, "settings-logout");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(model->signedIn());
  click(&card, "settings-logout-everywhere");
  EXPECT_TRUE(card.busy());
  EXPECT_FALSE(find(&card, "settings-delete-account")->isEnabled());
  clock.advance(1s);
  EXPECT_FALSE(model->signedIn());
  EXPECT_NE(find(&card, "settings-login"), nullptr);
}

TEST_F(AccountScreensTest, DeletingWithAWrongPasswordStaysOnThePasswordStep) {
  auth.current = AccountUser{"account-1", "ada@example.com", "Ada"};
  DeleteAccountDialog dialog(*model);
  dialog.show();
  click(&dialog, "delete-continue");
  ASSERT_TRUE(dialog.onPasswordStep());
  click(&dialog, "delete-confirm");
  EXPECT_EQ(find<QLabel>(&dialog, "delete-password-error")->text(), "Enter your password.");
  type(&dialog, "delete-password", "wrong password");
  click(&dialog, "delete-confirm");
  clock.advance(1s);
  EXPECT_EQ(dialog.errorText(), "That password isn't right. Try again.");
  EXPECT_EQ(find<QLineEdit>(&dialog, "delete-password")->text(), "");
  EXPECT_TRUE(dialog.onPasswordStep());
  type(&dialog, "delete-password", "right password");
  click(&dialog, "delete-confirm");
  EXPECT_TRUE(dialog.deleting());
  EXPECT_FALSE(find(&dialog, "delete-cancel")->isEnabled());
  clock.advance(1s);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(model->notice(), std::string(AccountModel::deletedNotice));
}

// Typing the first character of a new password brings the strength meter without moving what is
// below the checklist (a click would land in the wrong field).
TEST(PasswordChecklistTest, TheFirstCharacterMovesNothingBelow) {
  QWidget form;
  auto* column = new QVBoxLayout(&form);
  auto* checklist = new PasswordChecklist;
  auto* below = new QLineEdit;
  column->addWidget(checklist);
  column->addWidget(below);
  form.show();
  QApplication::processEvents();
  const int before = below->geometry().top();
  checklist->setPassword(QStringLiteral("a"));
  QApplication::processEvents();
  EXPECT_EQ(below->geometry().top(), before);
}

}  // namespace
}  // namespace quelma
