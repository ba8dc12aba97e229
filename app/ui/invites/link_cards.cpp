#include "app/ui/invites/link_cards.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme/countdown_text.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

// Puts the notice banner in `slot` when the notice changed (none: nothing).
void showNotice(QWidget*& slot, std::optional<QString>& shown, const std::optional<QString>& notice) {
  if (notice == shown) return;
  shown = notice;
  auto* column = replaceColumn(slot);
  if (notice) column->addWidget(new NoticeBanner(*notice));
  slot->setVisible(notice.has_value());
}

QString modeText(SessionMode mode) {
  return mode == SessionMode::control ? QStringLiteral("View and control") : QStringLiteral("View only");
}

}  // namespace

LiveLinkBox::LiveLinkBox(Clock& clock, const QString& copyLabel, std::function<void(const QString&)> copy,
                         QWidget* parent)
    : QWidget(parent), _onCopy(std::move(copy)), _copyLabel(copyLabel) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  _address = new QLineEdit;
  _address->setReadOnly(true);
  _address->addAction(makeIcon(QuelmaIcon::link, QuelmaTheme::palette().mutedText), QLineEdit::LeadingPosition);
  column->addWidget(_address);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  _copy = new QPushButton;
  row->addWidget(_copy);
  _countdown = new CountdownText(clock, &CountdownText::minutesFormat);
  _countdown->setProperty("role", QStringLiteral("bodySmall"));
  row->addStretch(1);
  row->addWidget(_countdown);
  column->addLayout(row);
  connect(_copy, &QPushButton::clicked, this, [this] {
    const QString address = _address->text();
    if (_onCopy) _onCopy(address);
    _copied = address;
    refreshCopy();
  });
  refreshCopy();
}

void LiveLinkBox::present(const QString& address, std::chrono::seconds remaining, bool restart) {
  if (address != _address->text()) {
    _address->setText(address);
    _address->setCursorPosition(0);
  }
  if (restart) {
    _countdown->restart(remaining);
  } else {
    _countdown->setDuration(remaining);
  }
  refreshCopy();
}

void LiveLinkBox::refreshCopy() {
  const bool copied = !_copied.isEmpty() && _copied == _address->text();
  _copy->setText(copied ? QStringLiteral("Copied") : _copyLabel);
  _copy->setIcon(makeIcon(copied ? QuelmaIcon::check : QuelmaIcon::copy, QuelmaTheme::palette().primary));
  _copy->setProperty("look", QStringLiteral("outlined"));
}

InviteCard::InviteCard(Clock& clock, InviteCardActions actions, QWidget* parent)
    : QuelmaCard(parent), _actions(std::move(actions)) {
  auto* header = new CardHeader(
      QuelmaIcon::devices, QStringLiteral("Invite a device"),
      QStringLiteral("Send a link. Opened on another computer with Quelma, it asks to share that screen with you."));
  body()->addWidget(header);
  _expired = makeLabel(QStringLiteral("This link has expired."), "bodySmall");
  body()->addWidget(_expired);
  _create = new QPushButton(makeIcon(QuelmaIcon::link, Qt::white), QStringLiteral("Create link"));
  body()->addWidget(_create, 0, Qt::AlignLeft);

  _liveArea = new QWidget;
  auto* live = new QVBoxLayout(_liveArea);
  live->setContentsMargins(0, 0, 0, 0);
  live->setSpacing(10);
  _live = new LiveLinkBox(clock, QStringLiteral("Copy link"), _actions.copy);
  live->addWidget(_live);
  auto* waiting = new QHBoxLayout;
  waiting->setSpacing(8);
  _waitingSpinner = new Spinner(14);
  waiting->addWidget(_waitingSpinner);
  waiting->addWidget(makeLabel(QStringLiteral("Waiting for the other device\u2026"), "bodySmall"), 1);
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  _cancel->setProperty("look", QStringLiteral("text"));
  waiting->addWidget(_cancel);
  live->addLayout(waiting);
  body()->addWidget(_liveArea);

  _noticeSlot = new QWidget;
  _noticeSlot->hide();
  body()->addWidget(_noticeSlot);
  body()->addStretch(1);

  connect(_create, &QPushButton::clicked, this, [this] {
    if (_actions.create) _actions.create();
  });
  connect(_cancel, &QPushButton::clicked, this, [this] {
    if (_actions.cancel) _actions.cancel();
  });
  present({});
}

void InviteCard::present(const InviteCardProps& props) {
  const bool newLink = props.kind == InviteCardKind::live &&
                       (_props.kind != InviteCardKind::live || props.generation != _props.generation);
  _props = props;
  const bool live = props.kind == InviteCardKind::live;
  _liveArea->setVisible(live);
  _create->setVisible(!live);
  _expired->setVisible(props.kind == InviteCardKind::expired);
  _create->setText(props.kind == InviteCardKind::expired ? QStringLiteral("New link") : QStringLiteral("Create link"));
  _create->setEnabled(props.enabled && props.kind != InviteCardKind::creating);
  if (live) _live->present(props.link, props.remaining, newLink);
  showNotice(_noticeSlot, _shownNotice, props.notice);
}

QStringList InviteCard::texts() const { return shownTexts(this); }

GiveAccessCard::GiveAccessCard(Clock& clock, GiveAccessCardActions actions, QWidget* parent)
    : QuelmaCard(parent), _actions(std::move(actions)) {
  body()->addWidget(new CardHeader(
      QuelmaIcon::share, QStringLiteral("Give access"),
      QStringLiteral("Send a link. Whoever opens it asks to connect, and you choose whether to allow them.")));
  _endedText = makeLabel({}, "titleMedium");
  body()->addWidget(_endedText);
  _selector = new QWidget;
  auto* selectorRow = new QHBoxLayout(_selector);
  selectorRow->setContentsMargins(0, 4, 0, 4);
  selectorRow->setSpacing(6);
  _viewOnly = makeSegmentButton(QStringLiteral("View only"));
  _control = makeSegmentButton(QStringLiteral("View and control"));
  selectorRow->addWidget(_viewOnly);
  selectorRow->addWidget(_control);
  selectorRow->addStretch(1);
  body()->addWidget(_selector);
  _create = new QPushButton(makeIcon(QuelmaIcon::link, Qt::white), QStringLiteral("Create link"));
  body()->addWidget(_create, 0, Qt::AlignLeft);

  _liveArea = new QWidget;
  auto* live = new QVBoxLayout(_liveArea);
  live->setContentsMargins(0, 0, 0, 0);
  live->setSpacing(10);
  _live = new LiveLinkBox(clock, QStringLiteral("Copy"), _actions.copy);
  live->addWidget(_live);
  auto* modeRow = new QHBoxLayout;
  _linkMode = makeLabel({}, "label");
  modeRow->addWidget(_linkMode, 1);
  _revoke = new QPushButton(QStringLiteral("Revoke"));
  _revoke->setProperty("look", QStringLiteral("text"));
  modeRow->addWidget(_revoke);
  live->addLayout(modeRow);
  body()->addWidget(_liveArea);

  _noticeSlot = new QWidget;
  _noticeSlot->hide();
  body()->addWidget(_noticeSlot);

  const auto choose = [this](SessionMode mode) {
    // The buttons show the model's mode, not the click, until the model answers.
    _viewOnly->setChecked(_props.mode == SessionMode::view);
    _control->setChecked(_props.mode == SessionMode::control);
    if (_actions.setMode) _actions.setMode(mode);
  };
  connect(_viewOnly, &QPushButton::clicked, this, [choose] { choose(SessionMode::view); });
  connect(_control, &QPushButton::clicked, this, [choose] { choose(SessionMode::control); });
  connect(_create, &QPushButton::clicked, this, [this] {
    if (_actions.create) _actions.create();
  });
  connect(_revoke, &QPushButton::clicked, this, [this] {
    if (_actions.revoke) _actions.revoke();
  });
  present({});
}

void GiveAccessCard::present(const GiveAccessCardProps& props) {
  const bool newLink = props.kind == GiveAccessCardKind::live &&
                       (_props.kind != GiveAccessCardKind::live || props.generation != _props.generation);
  _props = props;
  const bool live = props.kind == GiveAccessCardKind::live;
  const bool ended = props.kind == GiveAccessCardKind::ended;
  _liveArea->setVisible(live);
  _selector->setVisible(!live);
  _create->setVisible(!live);
  _viewOnly->setChecked(props.mode == SessionMode::view);
  _control->setChecked(props.mode == SessionMode::control);
  _create->setText(ended ? QStringLiteral("Create new link") : QStringLiteral("Create link"));
  _create->setEnabled(props.kind != GiveAccessCardKind::creating);
  _endedText->setVisible(ended);
  switch (props.ending) {
    case GiveAccessCardEnding::expired: _endedText->setText(QStringLiteral("Expired")); break;
    case GiveAccessCardEnding::used: _endedText->setText(QStringLiteral("This link was used.")); break;
    case GiveAccessCardEnding::revoked: _endedText->setText(QStringLiteral("This link was revoked.")); break;
  }
  if (live) {
    _live->present(props.url, props.remaining, newLink);
    _linkMode->setText(modeText(props.linkMode));
  }
  showNotice(_noticeSlot, _shownNotice, props.notice);
}

QStringList GiveAccessCard::texts() const { return shownTexts(this); }

}  // namespace quelma
