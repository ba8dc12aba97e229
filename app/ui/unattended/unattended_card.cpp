#include "app/ui/unattended/unattended_card.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

QLineEdit* passwordField(const QString& placeholder, const char* name) {
  auto* field = new QLineEdit;
  field->setObjectName(QString::fromLatin1(name));
  field->setPlaceholderText(placeholder);
  field->setEchoMode(QLineEdit::Password);
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  field->setMaxLength(1024);  // the rule allows 128 code points; anything far beyond is refused anyway
  return field;
}

QString modeText(SessionMode mode) {
  return mode == SessionMode::view ? QStringLiteral("View only") : QStringLiteral("View and control");
}

// Runs a model operation and hands its text to the card, if the card is still there.
QCoro::Task<void> deliver(QPointer<UnattendedCard> card, QCoro::Task<std::optional<std::string>> operation,
                          std::function<void(UnattendedCard&, std::optional<std::string>)> then) {
  std::optional<std::string> text = co_await std::move(operation);
  if (card) then(*card, std::move(text));
}

}  // namespace

QString unattendedRefusalText(std::int64_t refusals, std::optional<WallTime> lastRefusedAt, bool paced) {
  if (refusals <= 0) return {};
  QString text = QStringLiteral("Someone entered a wrong password for this computer ");
  text += refusals == 1 ? QStringLiteral("once") : QString::number(refusals) + QStringLiteral(" times");
  // The backend counts a rolling day, so "today" could be wrong just after midnight.
  text += QStringLiteral(" in the last day");
  if (lastRefusedAt) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lastRefusedAt->time_since_epoch()).count();
    text += QStringLiteral(" (last at ") +
            QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral(")");
  }
  text += QStringLiteral(". If it wasn\u2019t you or someone you asked, change the password.");
  if (paced) text += QStringLiteral(" Quelma is slowing down these tries.");
  return text;
}

UnattendedCard::UnattendedCard(UnattendedModel& model, QWidget* parent) : QuelmaCard(parent), _model(model) {
  _header = new QWidget;
  body()->addWidget(_header);

  _setUp = new QPushButton(makeIcon(QuelmaIcon::key, Qt::white), QStringLiteral("Set up unattended access"));
  _setUp->setObjectName(QStringLiteral("unattended-setup"));
  connect(_setUp, &QPushButton::clicked, this, [this] { openForm(Form::setUp); });
  body()->addWidget(_setUp, 0, Qt::AlignLeft);

  _onPanel = new QWidget;
  auto* onColumn = new QVBoxLayout(_onPanel);
  onColumn->setContentsMargins(0, 0, 0, 0);
  onColumn->setSpacing(10);
  _refusals = new QWidget;
  _refusals->setObjectName(QStringLiteral("unattended-refusals"));
  onColumn->addWidget(_refusals);
  onColumn->addWidget(
      makeLabel(QStringLiteral("This computer must be on, awake and logged in, with Quelma running."), "bodySmall"));
  auto* loginRow = new QHBoxLayout;
  loginRow->addWidget(makeLabel(QStringLiteral("Start Quelma when I log in"), "body"), 1);
  _loginSwitch = new QCheckBox;
  _loginSwitch->setObjectName(QStringLiteral("unattended-login"));
  connect(_loginSwitch, &QCheckBox::clicked, this, [this](bool checked) {
    spawn(_model.setLaunchAtLogin(checked));
    refresh();  // shows what the system says, not the click, until the answer comes
  });
  loginRow->addWidget(_loginSwitch);
  onColumn->addLayout(loginRow);
  _onActions = new QWidget;
  auto* actionRow = new QHBoxLayout(_onActions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(10);
  _change = new QPushButton(QStringLiteral("Change password"));
  _change->setObjectName(QStringLiteral("unattended-change"));
  _change->setProperty("look", QStringLiteral("outlined"));
  connect(_change, &QPushButton::clicked, this, [this] { openForm(Form::change); });
  _off = new QPushButton(QStringLiteral("Turn off"));
  _off->setObjectName(QStringLiteral("unattended-off"));
  _off->setProperty("look", QStringLiteral("danger"));
  connect(_off, &QPushButton::clicked, this, [this] { turnOff(); });
  actionRow->addWidget(_change);
  actionRow->addWidget(_off);
  actionRow->addStretch(1);
  onColumn->addWidget(_onActions);
  body()->addWidget(_onPanel);

  _formPanel = new QWidget;
  auto* formColumn = new QVBoxLayout(_formPanel);
  formColumn->setContentsMargins(0, 0, 0, 0);
  formColumn->setSpacing(10);
  _password = passwordField(QStringLiteral("Password"), "unattended-password");
  _confirm = passwordField(QStringLiteral("Type it again"), "unattended-confirm");
  connect(_confirm, &QLineEdit::returnPressed, this, [this] { submit(); });
  formColumn->addWidget(_password);
  formColumn->addWidget(_confirm);
  // The rules up front, not only after a refusal.
  auto* rules = makeLabel(QStringLiteral("At least 8 characters, not all the same, and not this computer\u2019s ID."),
                          "bodySmall");
  rules->setObjectName(QStringLiteral("unattended-rules"));
  rules->setWordWrap(true);
  formColumn->addWidget(rules);
  _modePanel = new QWidget;
  auto* modeColumn = new QVBoxLayout(_modePanel);
  modeColumn->setContentsMargins(0, 0, 0, 0);
  modeColumn->setSpacing(6);
  modeColumn->addWidget(makeLabel(QStringLiteral("What it may do"), "label"));
  auto* choice = new QWidget;
  choice->setObjectName(QStringLiteral("unattended-mode"));
  auto* choiceRow = new QHBoxLayout(choice);
  choiceRow->setContentsMargins(0, 0, 0, 0);
  choiceRow->setSpacing(6);
  _control = makeSegmentButton(modeText(SessionMode::control));
  _viewOnly = makeSegmentButton(modeText(SessionMode::view));
  connect(_control, &QPushButton::clicked, this, [this] { selectMode(SessionMode::control); });
  connect(_viewOnly, &QPushButton::clicked, this, [this] { selectMode(SessionMode::view); });
  choiceRow->addWidget(_control);
  choiceRow->addWidget(_viewOnly);
  choiceRow->addStretch(1);
  modeColumn->addWidget(choice);
  _startAtLogin = new QCheckBox(QStringLiteral("Start Quelma when I log in"));
  _startAtLogin->setObjectName(QStringLiteral("unattended-start-at-login"));
  modeColumn->addWidget(_startAtLogin);
  formColumn->addWidget(_modePanel);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  _submit = new QPushButton;
  _submit->setObjectName(QStringLiteral("unattended-submit"));
  connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  _cancel->setProperty("look", QStringLiteral("text"));
  connect(_cancel, &QPushButton::clicked, this, [this] { openForm(Form::none); });
  buttons->addWidget(_submit);
  buttons->addWidget(_cancel);
  buttons->addStretch(1);
  formColumn->addLayout(buttons);
  body()->addWidget(_formPanel);

  _banner = new QWidget;
  body()->addWidget(_banner);

  _changes = _model.addListener([this] { refresh(); });
  refresh();
}

void UnattendedCard::showEvent(QShowEvent* event) {
  QuelmaCard::showEvent(event);
  _model.refreshStatus();
}

void UnattendedCard::openForm(Form form) {
  _form = form;
  _message.reset();
  _chosenMode = SessionMode::control;
  _startAtLogin->setChecked(true);
  _password->clear();
  _confirm->clear();
  refresh();
}

void UnattendedCard::selectMode(SessionMode mode) {
  _chosenMode = mode;
  refresh();
}

void UnattendedCard::submit() {
  if (_form == Form::none || _model.busy()) return;
  _message.reset();
  const std::string password = _password->text().toStdString();
  const std::string confirmation = _confirm->text().toStdString();
  auto operation = _form == Form::setUp ? _model.turnOn(password, confirmation, _chosenMode, _startAtLogin->isChecked())
                                        : _model.changePassword(password, confirmation);
  spawn(deliver(QPointer<UnattendedCard>(this), std::move(operation),
                [](UnattendedCard& card, std::optional<std::string> text) {
                  if (!text) {
                    card._form = Form::none;
                    card._password->clear();
                    card._confirm->clear();
                  }
                  card.showMessage(std::move(text));
                }));
  refresh();
}

void UnattendedCard::turnOff() {
  _message.reset();
  _form = Form::none;
  _password->clear();
  _confirm->clear();
  spawn(deliver(QPointer<UnattendedCard>(this), _model.turnOff(),
                [](UnattendedCard& card, std::optional<std::string> text) { card.showMessage(std::move(text)); }));
  refresh();
}

void UnattendedCard::showMessage(std::optional<std::string> message) {
  _message = message ? std::optional(QString::fromStdString(*message)) : std::nullopt;
  refresh();
}

void UnattendedCard::refresh() {
  const bool on = _model.enabled();
  const bool busy = _model.busy();
  // A change form belongs to unattended access that is on; a set-up form to one that is off.
  if ((_form == Form::change && !on) || (_form == Form::setUp && on && !busy)) _form = Form::none;
  // A focused control that is disabled or hidden hands the focus to the next one down, and the
  // page's scroll area scrolls to that one — a card further down the page. The card holds the
  // focus meanwhile and gives it back when the control is still usable.
  QPointer<QWidget> focused = QApplication::focusWidget();
  if (!focused || !isAncestorOf(focused)) focused = nullptr;
  if (focused) setFocus(Qt::OtherFocusReason);

  auto* header = replaceColumn(_header);
  header->addWidget(new CardHeader(
      QuelmaIcon::key, QStringLiteral("Unattended access"),
      on ? QStringLiteral("On \u00b7 ") + modeText(_model.mode())
         : QStringLiteral("Connect to this computer from anywhere with a password, without anyone here to click "
                          "Allow.")));
  _header->show();

  _setUp->setVisible(!on && _form == Form::none);
  _onPanel->setVisible(on);
  const QString refused = unattendedRefusalText(_model.refusals(), _model.lastRefusedAt(), _model.paced());
  auto* refusals = replaceColumn(_refusals);
  if (!refused.isEmpty()) refusals->addWidget(new NoticeBanner(refused));
  _refusals->setVisible(!refused.isEmpty());
  _loginSwitch->setChecked(_model.launchAtLogin());
  _loginSwitch->setEnabled(!busy);
  _onActions->setVisible(on && _form == Form::none);
  _change->setEnabled(!busy);
  _off->setEnabled(!busy);

  _formPanel->setVisible(_form != Form::none);
  _modePanel->setVisible(_form == Form::setUp);
  _submit->setText(_form == Form::change ? QStringLiteral("Change password") : QStringLiteral("Turn on"));
  _control->setChecked(_chosenMode == SessionMode::control);
  _viewOnly->setChecked(_chosenMode == SessionMode::view);
  for (QWidget* input :
       std::initializer_list<QWidget*>{_password, _confirm, _control, _viewOnly, _startAtLogin, _submit, _cancel}) {
    input->setEnabled(!busy);
  }

  auto* banner = replaceColumn(_banner);
  if (_message) banner->addWidget(new NoticeBanner(*_message));
  _banner->setVisible(_message.has_value());
  if (focused && focused->isVisibleTo(this) && focused->isEnabled()) focused->setFocus(Qt::OtherFocusReason);
}

}  // namespace quelma
