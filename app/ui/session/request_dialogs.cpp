#include "app/ui/session/request_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/devices/computer_id.h"
#include "app/ui/theme/countdown_text.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

constexpr int kDialogWidth = 440;

QString trimmed(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text).trimmed() : QString();
}

}  // namespace

IncomingRequestDialog::IncomingRequestDialog(Clock& clock, std::function<void(SessionMode)> accept,
                                             std::function<void()> reject, QWidget* parent)
    : QuelmaCard(parent), _onAccept(std::move(accept)), _onReject(std::move(reject)) {
  setFixedWidth(kDialogWidth);
  body()->addWidget(makeLabel(QStringLiteral("Connection request"), "titleLarge"));
  _details = new QWidget;
  new QVBoxLayout(_details);
  _details->layout()->setContentsMargins(0, 0, 0, 0);
  _details->layout()->setSpacing(4);
  body()->addWidget(_details);

  _selector = new QWidget;
  auto* selectorRow = new QHBoxLayout(_selector);
  selectorRow->setContentsMargins(0, 4, 0, 4);
  selectorRow->setSpacing(6);
  _viewOnly = makeSegmentButton(QStringLiteral("View only"));
  _control = makeSegmentButton(QStringLiteral("View and control"));
  selectorRow->addWidget(_viewOnly);
  selectorRow->addWidget(_control);
  connect(_viewOnly, &QPushButton::clicked, this, [this] { select(SessionMode::view); });
  connect(_control, &QPushButton::clicked, this, [this] { select(SessionMode::control); });
  body()->addWidget(_selector);

  _countdown = new CountdownText(clock);
  _countdown->setProperty("role", QStringLiteral("bodySmall"));
  body()->addWidget(_countdown);
  _blockerLabel = makeLabel({}, "error");
  body()->addWidget(_blockerLabel);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _reject = new QPushButton(QStringLiteral("Reject"));
  _reject->setProperty("look", QStringLiteral("text"));
  _accept = new QPushButton(QStringLiteral("Accept"));
  actions->addWidget(_reject);
  actions->addWidget(_accept);
  body()->addLayout(actions);
  connect(_reject, &QPushButton::clicked, this, [this] {
    if (_onReject) _onReject();
  });
  connect(_accept, &QPushButton::clicked, this, [this] {
    if (_blocker || !_onAccept) return;
    // A request through an invite link was already granted its mode by the link.
    _onAccept(_request.inviteId ? _request.requestedMode : _selected);
  });
}

void IncomingRequestDialog::present(const ConnectionRequest& request, std::chrono::seconds timeLeft,
                                    const std::optional<std::string>& acceptBlocker, const QString& requestLine) {
  const bool newRequest = _shownId != request.id;
  _request = request;
  _blocker = acceptBlocker;
  _requestLine = requestLine;
  if (newRequest) {
    _shownId = request.id;
    _selected = request.requestedMode;
    _countdown->restart(timeLeft);
  }
  rebuild();
}

void IncomingRequestDialog::select(SessionMode mode) {
  // The user can lower the mode, never raise it above what was asked for.
  if (mode == SessionMode::control && _request.requestedMode != SessionMode::control) mode = SessionMode::view;
  _selected = mode;
  rebuild();
}

void IncomingRequestDialog::rebuild() {
  auto* details = replaceColumn(_details);
  details->addWidget(
      makeLabel(QStringLiteral("Computer ") + QString::fromStdString(formatComputerId(_request.requesterComputerId)),
                "titleMedium"));
  details->addWidget(makeLabel(QString::fromStdString(_request.requesterName), "body"));
  const QString email = trimmed(_request.requesterAccountEmail);
  if (!email.isEmpty()) {
    auto* verified = new QWidget;
    auto* row = new QHBoxLayout(verified);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new IconView(QuelmaIcon::verified, &QuelmaPalette::success, 16));
    row->addWidget(makeLabel(email, "body"), 1);
    details->addWidget(verified);
    details->addWidget(makeLabel(QStringLiteral("Verified email"), "bodySmall"));
    const QString name = trimmed(_request.requesterAccountName);
    if (!name.isEmpty()) details->addWidget(makeLabel(QStringLiteral("Says their name is ") + name, "bodySmall"));
  } else {
    details->addWidget(makeLabel(QStringLiteral("Not signed in"), "bodySmall"));
  }
  const bool viaLink = _request.inviteId.has_value();
  details->addWidget(makeLabel(viaLink ? QStringLiteral("Asking via your link.") : _requestLine, "body"));
  if (viaLink) {
    details->addWidget(makeLabel(_request.requestedMode == SessionMode::control
                                     ? QStringLiteral("Via your link: View and control")
                                     : QStringLiteral("Via your link: View only"),
                                 "titleMedium"));
  }
  _details->show();
  _selector->setVisible(!viaLink);
  _control->setEnabled(_request.requestedMode == SessionMode::control);
  _viewOnly->setChecked(_selected == SessionMode::view);
  _control->setChecked(_selected == SessionMode::control);
  _blockerLabel->setVisible(_blocker.has_value());
  _blockerLabel->setText(_blocker ? QString::fromStdString(*_blocker) : QString());
  _accept->setEnabled(!_blocker.has_value());
}

QStringList IncomingRequestDialog::texts() const { return shownTexts(this); }

OutgoingRequestDialog::OutgoingRequestDialog(Clock& clock, QWidget* parent) : QuelmaCard(parent) {
  setFixedWidth(kDialogWidth);
  _title = makeLabel({}, "titleLarge");
  body()->addWidget(_title);
  _computer = makeLabel({}, "titleMedium");
  body()->addWidget(_computer);
  _countdown = new CountdownText(clock);
  _countdown->setProperty("role", QStringLiteral("bodySmall"));
  body()->addWidget(_countdown);
  // The long action takes a row of its own: beside "Cancel" it would not fit the dialog's width.
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _usePassword = new QPushButton(QStringLiteral("Nobody there? Use the unattended password"));
  _usePassword->setProperty("look", QStringLiteral("muted"));
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  _cancel->setProperty("look", QStringLiteral("text"));
  body()->addWidget(_usePassword, 0, Qt::AlignRight);
  actions->addWidget(_cancel);
  body()->addLayout(actions);
  connect(_usePassword, &QPushButton::clicked, this, [this] {
    if (_props.usePassword) _props.usePassword();
  });
  connect(_cancel, &QPushButton::clicked, this, [this] {
    if (_props.cancel) _props.cancel();
  });
  present({});
}

void OutgoingRequestDialog::present(OutgoingRequestProps props) {
  _props = std::move(props);
  _title->setText(_props.timeLeft ? QStringLiteral("Waiting for a response") : QStringLiteral("Sending request…"));
  _computer->setVisible(_props.requestedId.has_value());
  _computer->setText(_props.requestedId ? QStringLiteral("Computer ") + QString::fromStdString(*_props.requestedId)
                                        : QString());
  _countdown->setVisible(_props.timeLeft.has_value());
  if (_props.timeLeft) _countdown->setDuration(*_props.timeLeft);
  _usePassword->setVisible(static_cast<bool>(_props.usePassword));
  _cancel->setVisible(static_cast<bool>(_props.cancel));
}

QString OutgoingRequestDialog::title() const { return _title->text(); }

QStringList OutgoingRequestDialog::texts() const { return shownTexts(this); }

}  // namespace quelma
