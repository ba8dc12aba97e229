#include "app/ui/pages/connect_card.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/devices/computer_id.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

ConnectCard::ConnectCard(ConnectCardActions actions, ConnectPrefill* prefill, QWidget* parent)
    : QuelmaCard(parent), _actions(std::move(actions)), _prefill(prefill) {
  body()->addWidget(new CardHeader(QuelmaIcon::link, QStringLiteral("Connect to another device"),
                                   QStringLiteral("Enter the other device's Computer ID")));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  _id = new QLineEdit;
  _id->setPlaceholderText(QStringLiteral("Computer ID"));
  _id->addAction(makeIcon(QuelmaIcon::desktop, QuelmaTheme::palette().mutedText), QLineEdit::LeadingPosition);
  _id->setInputMethodHints(Qt::ImhNoPredictiveText);
  row->addWidget(_id, 1);
  _connect = new QPushButton(makeIcon(QuelmaIcon::link, Qt::white), QStringLiteral("Connect"));
  row->addWidget(_connect);
  body()->addLayout(row);

  _password = new QLineEdit;
  _password->setPlaceholderText(QStringLiteral("Unattended password"));
  _password->addAction(makeIcon(QuelmaIcon::key, QuelmaTheme::palette().mutedText), QLineEdit::LeadingPosition);
  _password->setEchoMode(QLineEdit::Password);  // dots; also what password managers look for
  _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase);
  _password->hide();
  body()->addWidget(_password);

  if (_actions.connectWithPassword) {
    _usePassword = new QPushButton(QStringLiteral("Use a password"));
    _usePassword->setProperty("look", QStringLiteral("text"));
    connect(_usePassword, &QPushButton::clicked, this, [this] { showPassword(); });
    body()->addWidget(_usePassword, 0, Qt::AlignLeft);
  }

  // Beside a taller invite card the rows stay at the top.
  body()->addStretch(1);

  connect(_connect, &QPushButton::clicked, this, [this] { submit(); });
  connect(_id, &QLineEdit::returnPressed, this, [this] { submit(); });
  connect(_password, &QLineEdit::returnPressed, this, [this] { submit(); });

  if (_prefill != nullptr && _actions.connectWithPassword) {
    _prefillChanges = _prefill->addListener([this] { takePrefill(); });
    takePrefill();
  }
}

void ConnectCard::setEnabledState(bool enabled) {
  _enabled = enabled;
  _id->setEnabled(enabled);
  _connect->setEnabled(enabled);
}

void ConnectCard::showPassword() {
  _password->show();
  if (_usePassword != nullptr) _usePassword->hide();
}

void ConnectCard::submit() {
  if (!_enabled) return;
  const std::string id = _id->text().toStdString();
  if (!_password->isHidden() && !_password->text().isEmpty() && _actions.connectWithPassword) {
    _actions.connectWithPassword(id, _password->text().toStdString());
    return;
  }
  if (_actions.connect) _actions.connect(id);
}

void ConnectCard::takePrefill() {
  const auto id = _prefill->take();
  if (!id) return;
  _id->setText(QString::fromStdString(formatComputerId(*id)));
  showPassword();
  // A widget not on screen yet takes the focus as soon as its window is shown.
  _password->setFocus(Qt::OtherFocusReason);
}

}  // namespace quelma
