#include "app/ui/account/account_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/backend/account/password_rules.h"
#include "app/base/tasks.h"
#include "app/ui/account/code_boxes.h"
#include "app/ui/account/password_checklist.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

const char* const kSomethingWrong = "Something went wrong. Try again.";

QString q(const std::string& text) { return QString::fromStdString(text); }

// The steps that do more than one call, as free coroutines: what they read is in their own frame.
QCoro::Task<void> signInStep(AccountAuth& auth, std::string address, std::string password, bool* needsCode) {
  try {
    co_await auth.signIn(address, password);
    co_return;
  } catch (const AccountFailure& failure) {
    if (failure.kind() != AccountFailureKind::emailNotConfirmed) throw;
  }
  // Not confirmed yet: a new sign-up code, and the code step.
  co_await auth.resendSignupCode(address);
  *needsCode = true;
}

QCoro::Task<void> signUpStep(AccountAuth& auth, std::string address, std::string name, std::string password,
                             SignUpOutcome* outcome) {
  try {
    *outcome = co_await auth.signUp(address, name, password);
  } catch (const AccountFailure& failure) {
    if (failure.kind() != AccountFailureKind::alreadyExists) throw;
    *outcome = SignUpOutcome::alreadyExists;
  }
}

QCoro::Task<void> resendStep(AccountAuth& auth, std::string address, CodePurpose purpose) {
  switch (purpose) {
    case CodePurpose::reauth: co_await auth.reauthenticate(); break;
    case CodePurpose::recovery: co_await auth.requestPasswordReset(address); break;
    case CodePurpose::signup: co_await auth.resendSignupCode(address); break;
  }
}

QCoro::Task<void> newPasswordStep(AccountAuth& auth, std::string password, bool ignoreSame) {
  try {
    co_await auth.setNewPassword(password);
  } catch (const AccountFailure& failure) {
    if (!(ignoreSame && failure.kind() == AccountFailureKind::samePassword)) throw;
  }
}

QCoro::Task<void> changePasswordStep(AccountAuth& auth, std::string password, bool* reauthenticating) {
  try {
    co_await auth.changePassword(password);
    co_return;
  } catch (const AccountFailure& failure) {
    if (failure.kind() != AccountFailureKind::reauthenticationNeeded) throw;
  }
  co_await auth.reauthenticate();
  *reauthenticating = true;
}

}  // namespace

AccountSheet::AccountSheet(AccountModel& model, AccountSheetRequest request, Clock& clock, AccountSheetLinks links,
                           QWidget* parent)
    : QDialog(parent), _model(model), _request(std::move(request)), _clock(clock), _links(std::move(links)) {
  setModal(true);
  setMaximumWidth(kMaxWidth);
  setMinimumWidth(400);
  setWindowTitle(QStringLiteral("Account"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 22);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new IconBadge(QuelmaIcon::security, 40), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  _title = makeLabel({}, "titleMedium");
  _title->setObjectName(QStringLiteral("account-title"));
  _subtitle = makeLabel({}, "bodySmall");
  _subtitle->setWordWrap(true);
  titles->addWidget(_title);
  titles->addWidget(_subtitle);
  header->addLayout(titles, 1);
  _close = new QPushButton(makeIcon(QuelmaIcon::close, QuelmaTheme::palette().mutedText), {});
  _close->setObjectName(QStringLiteral("account-close"));
  _close->setProperty("look", QStringLiteral("muted"));
  _close->setToolTip(QStringLiteral("Close"));
  _close->setAccessibleName(QStringLiteral("Close"));
  connect(_close, &QPushButton::clicked, this, [this] { finishWith(false); });
  header->addWidget(_close, 0, Qt::AlignTop);
  column->addLayout(header);

  _message = makeLabel({}, "body");
  _message->setObjectName(QStringLiteral("account-message"));
  _message->setWordWrap(true);
  column->addWidget(_message);

  _existsText = makeLabel(QStringLiteral("An account with this email already exists."), "body");
  _existsText->setWordWrap(true);
  column->addWidget(_existsText);

  _name = makeField("name", QStringLiteral("Name"), false);
  column->addWidget(_name.box);
  _email = makeField("email", QStringLiteral("Email"), false);
  _email.edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  column->addWidget(_email.box);
  _password = makeField("password", QStringLiteral("Password"), true);
  column->addWidget(_password.box);
  _checklist = new PasswordChecklist;
  column->addWidget(_checklist);
  _confirm = makeField("confirm", QStringLiteral("Confirm password"), true);
  column->addWidget(_confirm.box);
  _code = new CodeBoxes([this](const QString& code) { spawn(verify(code)); });
  column->addWidget(_code);

  _terms = makeLabel({}, "bodySmall");
  _terms->setObjectName(QStringLiteral("account-terms"));
  _terms->setWordWrap(true);
  _terms->setTextFormat(Qt::RichText);
  const QString link =
      QStringLiteral("<a href=\"%1\" style=\"color:%2; font-weight:600; text-decoration:none\">%3</a>");
  const QString primary = QuelmaTheme::palette().primary.name();
  // A name without an address stays plain text.
  auto named = [&](const QString& address, const QString& name) {
    return address.isEmpty() ? name : link.arg(address.toHtmlEscaped(), primary, name);
  };
  _terms->setText(QStringLiteral("By creating an account, you agree to the ") +
                  named(_links.terms, QStringLiteral("Terms of Service")) + QStringLiteral(" and ") +
                  named(_links.privacy, QStringLiteral("Privacy Policy")) + QStringLiteral("."));
  _terms->setCursor(Qt::PointingHandCursor);
  connect(_terms, &QLabel::linkActivated, this, [this](const QString& address) {
    if (_links.open) _links.open(address);
  });
  column->addWidget(_terms);

  _primary = makeButton({}, "account-submit", [this] { submit(); });
  _primary->setDefault(true);
  _spinner = new Spinner(18, QColor(Qt::white), _primary);
  column->addWidget(_primary);
  auto* secondaries = new QHBoxLayout;
  secondaries->setSpacing(4);
  const std::pair<const char*, const char*> buttons[] = {
      {"account-forgot", "Forgot password?"},
      {"account-create", "Create an account"},
      {"account-have-account", "I already have an account"},
      {"account-exists-forgot", "Forgot password"},
      {"resend-code", "Resend code"},
      {"account-wrong-email", "Wrong email?"},
      {"account-back", "Back to log in"},
  };
  for (const auto& [key, text] : buttons) {
    auto* button = makeButton(QString::fromUtf8(text), key, [this, key = std::string(key)] { secondary(key.c_str()); });
    button->setProperty("look", QStringLiteral("text"));
    secondaries->addWidget(button);
    _buttons[key] = button;
  }
  secondaries->addStretch(1);
  column->addLayout(secondaries);

  _errorBanner = makeLabel({}, "error");
  _errorBanner->setObjectName(QStringLiteral("account-error"));
  _errorBanner->setWordWrap(true);
  _errorBanner->setAccessibleDescription(QStringLiteral("alert"));
  column->addWidget(_errorBanner);

  connect(_password.edit, &QLineEdit::textChanged, this, [this] { render(); });
  connect(_confirm.edit, &QLineEdit::textChanged, this, [this] { render(); });
  moveTo(_request.changePassword ? AccountStep::changePassword : AccountStep::logIn);
}

AccountSheet::~AccountSheet() = default;

AccountSheet::Field AccountSheet::makeField(const std::string& name, const QString& label, bool password) {
  Field field;
  field.box = new QWidget;
  auto* column = new QVBoxLayout(field.box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  field.label = makeLabel(label, "label");
  column->addWidget(field.label);
  field.edit = new QLineEdit;
  field.edit->setObjectName(q("account-" + name));
  field.edit->setAccessibleName(label);
  field.edit->setInputMethodHints(Qt::ImhNoPredictiveText);
  if (password) {
    field.edit->setEchoMode(QLineEdit::Password);
    field.edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
  }
  column->addWidget(field.edit);
  field.error = makeLabel({}, "error");
  field.error->setObjectName(q("account-" + name + "-error"));
  field.error->setWordWrap(true);
  column->addWidget(field.error);
  connect(field.edit, &QLineEdit::textEdited, this, [this, name] {
    if (_fieldErrors.erase(name) > 0) render();
  });
  connect(field.edit, &QLineEdit::returnPressed, this, [this] { submit(); });
  return field;
}

QPushButton* AccountSheet::makeButton(const QString& text, const char* key, std::function<void()> onClick) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromUtf8(key));
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
  return button;
}

std::optional<QString> AccountSheet::fieldError(const std::string& field) const {
  const auto found = _fieldErrors.find(field);
  if (found == _fieldErrors.end()) return std::nullopt;
  return q(found->second);
}

QString AccountSheet::title() const { return _title->text(); }

void AccountSheet::reject() {
  // Escape counts as the close button, which is off while a call runs.
  if (_busy) return;
  finishWith(false);
}

void AccountSheet::finishWith(bool success) {
  _countdownTimer.cancel();
  done(success ? QDialog::Accepted : QDialog::Rejected);
}

std::string AccountSheet::typed(const Field& field) const { return field.edit->text().toStdString(); }

std::string AccountSheet::email() const { return normalizeEmail(typed(_email)); }

void AccountSheet::clearPasswords() {
  _password.edit->clear();
  _confirm.edit->clear();
}

void AccountSheet::moveTo(AccountStep step, bool keepError) {
  _step = step;
  _fieldErrors.clear();
  if (!keepError) _error.reset();
  render();
  if (step == AccountStep::code) {
    _code->clear();
  } else if (step == AccountStep::signUp) {
    _name.edit->setFocus();
  } else if (step == AccountStep::newPassword || step == AccountStep::changePassword) {
    _password.edit->setFocus();
  } else {
    _email.edit->setFocus();
  }
}

bool AccountSheet::validate(std::map<std::string, std::optional<std::string>> errors) {
  _fieldErrors.clear();
  for (auto& [field, error] : errors) {
    if (error) _fieldErrors[field] = *error;
  }
  render();
  return _fieldErrors.empty();
}

void AccountSheet::render() {
  struct Header {
    const char* title;
    QString subtitle;
  };
  Header header{"", {}};
  switch (_step) {
    case AccountStep::logIn: header = {"Log in", QStringLiteral("Use your Quelma account.")}; break;
    case AccountStep::signUp:
      header = {"Create an account",
                QStringLiteral("Connecting to another computer needs one. It sees your verified email.")};
      break;
    case AccountStep::exists: header = {"Account exists", {}}; break;
    case AccountStep::code: {
      // A re-authentication code goes to the signed-in account, whose address no field holds.
      std::string address = email();
      if (_purpose == CodePurpose::reauth) {
        const auto user = _model.user();
        address = user ? user->email : std::string();
      }
      header = {"Check your email",
                address.empty() ? QStringLiteral("We sent you a 6-digit code.")
                                : QStringLiteral("We sent a 6-digit code to ") + q(address) + QStringLiteral(".")};
      break;
    }
    case AccountStep::forgot: header = {"Forgot password", QStringLiteral("We'll email you a code.")}; break;
    case AccountStep::newPassword:
      header = {"New password", QStringLiteral("Choose the password for your account.")};
      break;
    case AccountStep::changePassword: header = {"Change password", {}}; break;
  }
  _title->setText(QString::fromUtf8(header.title));
  _subtitle->setText(header.subtitle);
  _subtitle->setVisible(!header.subtitle.isEmpty());
  _close->setEnabled(!_busy);
  const bool entry = _step == AccountStep::logIn || _step == AccountStep::signUp;
  _message->setText(_request.message ? q(*_request.message) : QString());
  _message->setVisible(entry && _request.message.has_value());
  _existsText->setVisible(_step == AccountStep::exists);

  const bool newPassword = _step == AccountStep::newPassword || _step == AccountStep::changePassword;
  _name.box->setVisible(_step == AccountStep::signUp);
  _email.box->setVisible(entry || _step == AccountStep::forgot);
  _password.box->setVisible(entry || newPassword);
  _password.label->setText(newPassword ? QStringLiteral("New password") : QStringLiteral("Password"));
  _checklist->setVisible(_step == AccountStep::signUp || newPassword);
  _checklist->setPassword(_password.edit->text());
  _confirm.box->setVisible(_step == AccountStep::signUp || newPassword);
  _terms->setVisible(_step == AccountStep::signUp);
  _code->setVisible(_step == AccountStep::code);
  _code->setBoxesEnabled(!_busy);

  for (Field* field : {&_name, &_email, &_password, &_confirm}) {
    field->edit->setEnabled(!_busy);
    const std::string name = field->edit->objectName().mid(8).toStdString();
    std::optional<QString> error = fieldError(name);
    if (!error && field == &_confirm && !_confirm.edit->text().isEmpty()) {
      if (auto mismatch = confirmError(typed(_password), typed(_confirm))) error = q(*mismatch);
    }
    field->error->setText(error.value_or(QString()));
    field->error->setVisible(error.has_value());
  }

  const char* primary = "";
  switch (_step) {
    case AccountStep::logIn: primary = "Log in"; break;
    case AccountStep::signUp: primary = "Sign up"; break;
    case AccountStep::exists: primary = "Log in"; break;
    case AccountStep::code: primary = "Verify"; break;
    case AccountStep::forgot: primary = "Send code"; break;
    case AccountStep::newPassword: primary = "Save password"; break;
    case AccountStep::changePassword: primary = "Change password"; break;
  }
  _primary->setText(_busy ? QString() : QString::fromUtf8(primary));
  _primary->setAccessibleName(QString::fromUtf8(primary));
  _primary->setEnabled(!_busy);
  _primary->setMinimumHeight(40);
  static_cast<Spinner*>(_spinner)->setSpinning(_busy);
  _spinner->move((_primary->width() - _spinner->width()) / 2, (_primary->height() - _spinner->height()) / 2);

  const std::map<std::string, bool> shown = {
      {"account-forgot", _step == AccountStep::logIn},
      {"account-create", _step == AccountStep::logIn},
      {"account-have-account", _step == AccountStep::signUp},
      {"account-exists-forgot", _step == AccountStep::exists},
      {"resend-code", _step == AccountStep::code},
      {"account-wrong-email", _step == AccountStep::code && _purpose == CodePurpose::signup},
      {"account-back", _step == AccountStep::forgot},
  };
  for (const auto& [key, button] : _buttons) {
    button->setVisible(shown.at(key));
    button->setEnabled(!_busy);
  }
  auto* resendButton = _buttons.at("resend-code");
  resendButton->setText(_countdown > 0 ? QStringLiteral("Resend code in 0:%1").arg(_countdown, 2, 10, QLatin1Char('0'))
                                       : QStringLiteral("Resend code"));
  resendButton->setEnabled(!_busy && _countdown == 0);

  _errorBanner->setText(_error.value_or(QString()));
  _errorBanner->setVisible(_error.has_value());
  // Each step is as tall as its contents, not as the tallest step shown before.
  if (isVisible()) adjustSize();
}

void AccountSheet::startCountdown() {
  _countdown = kResendSeconds;
  _countdownTimer = ScopedTimer::every(_clock, std::chrono::seconds(1), [this] {
    if (_countdown > 0) --_countdown;
    if (_countdown == 0) _countdownTimer.cancel();
    render();
  });
  render();
}

void AccountSheet::submit() {
  if (_busy) return;
  switch (_step) {
    case AccountStep::logIn: spawn(logIn()); break;
    case AccountStep::signUp: spawn(signUp()); break;
    case AccountStep::exists: moveTo(AccountStep::logIn); break;
    case AccountStep::code: spawn(verify(_code->code())); break;
    case AccountStep::forgot: spawn(forgot()); break;
    case AccountStep::newPassword: spawn(savePassword()); break;
    case AccountStep::changePassword: spawn(changePassword()); break;
  }
}

void AccountSheet::secondary(const char* raw) {
  if (_busy) return;
  const std::string key = raw;
  if (key == "account-forgot" || key == "account-exists-forgot") {
    moveTo(AccountStep::forgot);
  } else if (key == "account-create") {
    moveTo(AccountStep::signUp);
  } else if (key == "account-have-account" || key == "account-back") {
    moveTo(AccountStep::logIn);
  } else if (key == "resend-code") {
    spawn(resend());
  } else if (key == "account-wrong-email") {
    _pendingPassword.reset();
    clearPasswords();
    moveTo(AccountStep::signUp);
  }
}

QCoro::Task<bool> AccountSheet::run(QCoro::Task<void> action, std::optional<AccountFailure>* failure) {
  QPointer<AccountSheet> self(this);
  _busy = true;
  _error.reset();
  render();
  std::optional<AccountFailure> refused;
  try {
    co_await std::move(action);
  } catch (const AccountFailure& caught) {
    refused = caught;
  }
  if (!self) co_return false;
  _busy = false;
  if (refused) {
    _error = refused->message().empty() ? QString::fromUtf8(kSomethingWrong) : q(refused->message());
    if (failure) *failure = refused;
  }
  render();
  co_return !refused;
}

QCoro::Task<void> AccountSheet::logIn() {
  QPointer<AccountSheet> self(this);
  std::optional<std::string> noPassword;
  if (_password.edit->text().isEmpty()) noPassword = "Enter your password.";
  if (!validate({{"email", emailError(typed(_email))}, {"password", noPassword}})) co_return;
  AccountAuth& auth = _model.auth();
  const std::string address = email();
  const std::string password = typed(_password);
  bool needsCode = false;
  const bool ok = co_await run(signInStep(auth, address, password, &needsCode));
  if (!self || !ok) co_return;
  if (needsCode) {
    _pendingPassword = password;
    _purpose = CodePurpose::signup;
    moveTo(AccountStep::code);
    startCountdown();
    co_return;
  }
  co_await finish();
}

QCoro::Task<void> AccountSheet::signUp() {
  QPointer<AccountSheet> self(this);
  if (!validate({{"name", nameError(typed(_name))},
                 {"email", emailError(typed(_email))},
                 {"password", passwordError(typed(_password))},
                 {"confirm", confirmError(typed(_password), typed(_confirm))}})) {
    co_return;
  }
  AccountAuth& auth = _model.auth();
  const std::string address = email();
  const std::string name = _name.edit->text().trimmed().toStdString();
  const std::string password = typed(_password);
  SignUpOutcome outcome = SignUpOutcome::codeSent;
  const bool ok = co_await run(signUpStep(auth, address, name, password, &outcome));
  if (!self || !ok) co_return;
  switch (outcome) {
    case SignUpOutcome::alreadyExists:
      clearPasswords();
      moveTo(AccountStep::exists);
      break;
    case SignUpOutcome::signedIn:
      clearPasswords();
      co_await finish();
      break;
    case SignUpOutcome::codeSent:
      _pendingPassword = password;
      _purpose = CodePurpose::signup;
      moveTo(AccountStep::code);
      startCountdown();
      break;
  }
}

QCoro::Task<void> AccountSheet::forgot() {
  QPointer<AccountSheet> self(this);
  if (!validate({{"email", emailError(typed(_email))}})) co_return;
  AccountAuth& auth = _model.auth();
  const std::string address = email();
  const bool ok = co_await run(auth.requestPasswordReset(address));
  if (!self || !ok) co_return;
  _purpose = CodePurpose::recovery;
  moveTo(AccountStep::code);
  startCountdown();
}

QCoro::Task<void> AccountSheet::resend() {
  QPointer<AccountSheet> self(this);
  if (_countdown > 0) co_return;
  AccountAuth& auth = _model.auth();
  const std::string address = email();
  const CodePurpose purpose = _purpose;
  const bool ok = co_await run(resendStep(auth, address, purpose));
  if (!self || !ok) co_return;
  startCountdown();
}

QCoro::Task<void> AccountSheet::verify(QString code) {
  QPointer<AccountSheet> self(this);
  if (_busy || _step != AccountStep::code) co_return;
  if (!isEmailCode(code.toStdString())) {
    _error = QStringLiteral("Enter the 6-digit code from the email.");
    render();
    co_return;
  }
  AccountAuth& auth = _model.auth();
  const std::string digits = code.toStdString();
  const std::string address = email();
  switch (_purpose) {
    case CodePurpose::reauth: {
      const std::string password = typed(_password);
      const bool ok = co_await run(auth.changePassword(password, digits));
      if (!self) co_return;
      if (!ok) {
        _code->clear();
        co_return;
      }
      finishWith(true);
      co_return;
    }
    case CodePurpose::recovery: {
      const bool ok = co_await run(auth.verifyResetCode(digits, address));
      if (!self) co_return;
      if (!ok) {
        _code->clear();
        co_return;
      }
      clearPasswords();
      moveTo(AccountStep::newPassword);
      co_return;
    }
    case CodePurpose::signup: {
      const QString trimmed = _name.edit->text().trimmed();
      const std::optional<std::string> name =
          trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(trimmed.toStdString());
      const std::optional<std::string> password = _pendingPassword;
      std::optional<AccountFailure> failure;
      const bool ok = co_await run(auth.verifySignupCode(digits, address, name, password), &failure);
      if (!self) co_return;
      if (!ok) {
        if (failure && failure->passwordNotSet()) {
          // Confirmed, but the password did not take: ask for it again, keeping the reason.
          _pendingPassword.reset();
          clearPasswords();
          moveTo(AccountStep::newPassword, true);
        } else {
          _code->clear();
        }
        co_return;
      }
      if (!_pendingPassword) {
        clearPasswords();
        moveTo(AccountStep::newPassword);
        co_return;
      }
      _pendingPassword.reset();
      co_await finish();
      co_return;
    }
  }
}

QCoro::Task<void> AccountSheet::savePassword() {
  QPointer<AccountSheet> self(this);
  if (!validate({{"password", passwordError(typed(_password))},
                 {"confirm", confirmError(typed(_password), typed(_confirm))}})) {
    co_return;
  }
  AccountAuth& auth = _model.auth();
  const std::string password = typed(_password);
  const bool ignoreSame = _purpose == CodePurpose::signup;
  const bool ok = co_await run(newPasswordStep(auth, password, ignoreSame));
  if (!self || !ok) co_return;
  clearPasswords();
  co_await finish();
}

QCoro::Task<void> AccountSheet::changePassword() {
  QPointer<AccountSheet> self(this);
  if (!validate({{"password", passwordError(typed(_password))},
                 {"confirm", confirmError(typed(_password), typed(_confirm))}})) {
    co_return;
  }
  AccountAuth& auth = _model.auth();
  const std::string password = typed(_password);
  bool reauthenticating = false;
  const bool ok = co_await run(changePasswordStep(auth, password, &reauthenticating));
  if (!self || !ok) co_return;
  if (reauthenticating) {
    _purpose = CodePurpose::reauth;
    moveTo(AccountStep::code);
    startCountdown();
    co_return;
  }
  finishWith(true);
}

QCoro::Task<void> AccountSheet::finish() {
  QPointer<AccountSheet> self(this);
  auto model = _model.shared_from_this();
  _busy = true;
  render();
  const auto failure = co_await model->finishLogin();
  if (!self) co_return;
  _busy = false;
  if (!failure) {
    finishWith(true);
    co_return;
  }
  _error = failure->message().empty() ? QString::fromUtf8(kSomethingWrong) : q(failure->message());
  render();
}

}  // namespace quelma
