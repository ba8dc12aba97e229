#include "app/ui/account/delete_account_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/tasks.h"
#include "app/ui/theme/components.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

DeleteAccountDialog::DeleteAccountDialog(AccountModel& model, QWidget* parent) : QDialog(parent), _model(model) {
  setModal(true);
  setMaximumWidth(kMaxWidth);
  setWindowTitle(QStringLiteral("Delete account"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  _icon = new IconView(QuelmaIcon::stop, &QuelmaPalette::error, 28);
  header->addWidget(_icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  _title = makeLabel({}, "titleMedium");
  _title->setObjectName(QStringLiteral("delete-title"));
  titles->addWidget(_title);
  const auto user = _model.user();
  if (user && !user->email.empty()) titles->addWidget(makeLabel(QString::fromStdString(user->email), "bodySmall"));
  header->addLayout(titles, 1);
  column->addLayout(header);

  _first = new QWidget;
  auto* first = new QVBoxLayout(_first);
  first->setContentsMargins(0, 0, 0, 0);
  first->setSpacing(6);
  auto* permanent =
      makeLabel(QStringLiteral("This permanently deletes your Quelma account. It can't be undone."), "body");
  permanent->setWordWrap(true);
  first->addWidget(permanent);
  QStringList lines{QStringLiteral("Your name, email address and password."),
                    QStringLiteral("Your login on every device, and its link to this account."),
                    QStringLiteral("Your name and email in the history of computers you connected to.")};
  if (_model.isViewing()) lines << QStringLiteral("The session you are viewing now ends.");
  for (const QString& line : lines) first->addWidget(new BulletLine(line, QuelmaIcon::close));
  auto* keeps = makeLabel(
      QStringLiteral("This device keeps its Computer ID and can still share its screen, which needs no account."),
      "bodySmall");
  keeps->setWordWrap(true);
  first->addWidget(keeps);
  column->addWidget(_first);

  _second = new QWidget;
  auto* second = new QVBoxLayout(_second);
  second->setContentsMargins(0, 0, 0, 0);
  second->setSpacing(6);
  second->addWidget(makeLabel(QStringLiteral("To confirm it is you, enter the password for this account."), "body"));
  second->addWidget(makeLabel(QStringLiteral("Password"), "label"));
  _password = new QLineEdit;
  _password->setObjectName(QStringLiteral("delete-password"));
  _password->setAccessibleName(QStringLiteral("Password"));
  _password->setEchoMode(QLineEdit::Password);
  _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  connect(_password, &QLineEdit::textEdited, this, [this] {
    if (_fieldError) {
      _fieldError.reset();
      render();
    }
  });
  connect(_password, &QLineEdit::returnPressed, this, [this] { spawn(remove()); });
  second->addWidget(_password);
  _passwordError = makeLabel({}, "error");
  _passwordError->setObjectName(QStringLiteral("delete-password-error"));
  second->addWidget(_passwordError);
  column->addWidget(_second);

  _banner = makeLabel({}, "error");
  _banner->setObjectName(QStringLiteral("delete-error"));
  _banner->setWordWrap(true);
  column->addWidget(_banner);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  _cancel->setObjectName(QStringLiteral("delete-cancel"));
  _cancel->setProperty("look", QStringLiteral("text"));
  _cancel->setAutoDefault(false);
  connect(_cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  buttons->addWidget(_cancel);
  _continue = new QPushButton(QStringLiteral("Continue"));
  _continue->setObjectName(QStringLiteral("delete-continue"));
  _continue->setProperty("look", QStringLiteral("danger"));
  connect(_continue, &QPushButton::clicked, this, [this] { toPasswordStep(); });
  buttons->addWidget(_continue);
  _confirm = new QPushButton(QStringLiteral("Delete account"));
  _confirm->setObjectName(QStringLiteral("delete-confirm"));
  _confirm->setProperty("look", QStringLiteral("danger"));
  connect(_confirm, &QPushButton::clicked, this, [this] { spawn(remove()); });
  buttons->addWidget(_confirm);
  column->addLayout(buttons);
  render();
}

void DeleteAccountDialog::reject() {
  if (!_deleting) done(QDialog::Rejected);
}

void DeleteAccountDialog::toPasswordStep() {
  _passwordStep = true;
  render();
  _password->setFocus();
}

void DeleteAccountDialog::render() {
  _title->setText(_passwordStep ? QStringLiteral("Enter your password") : QStringLiteral("Delete your account?"));
  static_cast<IconView*>(_icon)->setIcon(_passwordStep ? QuelmaIcon::key : QuelmaIcon::stop);
  _first->setVisible(!_passwordStep);
  _second->setVisible(_passwordStep);
  _password->setEnabled(!_deleting && _stillSignedIn);
  _passwordError->setText(_fieldError.value_or(QString()));
  _passwordError->setVisible(_fieldError.has_value());
  _banner->setText(_error.value_or(QString()));
  _banner->setVisible(_error.has_value());
  _cancel->setText(_stillSignedIn ? QStringLiteral("Cancel") : QStringLiteral("Close"));
  _cancel->setEnabled(!_deleting);
  _continue->setVisible(!_passwordStep);
  _confirm->setVisible(_passwordStep && _stillSignedIn);
  _confirm->setEnabled(!_deleting);
  _confirm->setText(_deleting ? QStringLiteral("Deleting…") : QStringLiteral("Delete account"));
}

QCoro::Task<void> DeleteAccountDialog::remove() {
  QPointer<DeleteAccountDialog> self(this);
  if (_deleting || !_passwordStep || !_stillSignedIn) co_return;
  if (_password->text().isEmpty()) {
    _fieldError = QStringLiteral("Enter your password.");
    render();
    co_return;
  }
  _deleting = true;
  _error.reset();
  _fieldError.reset();
  render();
  auto model = _model.shared_from_this();
  const auto failure = co_await model->deleteAccount(_password->text().toStdString());
  if (!self) co_return;
  _deleting = false;
  if (!failure) {
    done(QDialog::Accepted);
    co_return;
  }
  _error = failure->message().empty() ? QStringLiteral("Something went wrong. Try again.")
                                      : QString::fromStdString(failure->message());
  if (failure->kind() == AccountFailureKind::invalidCredentials) _password->clear();
  _stillSignedIn = model->signedIn();
  render();
}

}  // namespace quelma
