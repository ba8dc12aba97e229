#include "app/ui/invites/invite_dialogs.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {
constexpr int kConsentWidth = 440;
}

InviteConsentDialog::InviteConsentDialog(std::function<void()> share, std::function<void()> cancel, QWidget* parent)
    : QuelmaCard(parent) {
  setFixedWidth(kConsentWidth);
  body()->addWidget(makeLabel(QStringLiteral("Share your screen?"), "titleLarge"));
  _who = makeLabel({}, "titleMedium");
  body()->addWidget(_who);
  _name = makeLabel({}, "body");
  body()->addWidget(_name);
  _asked = makeLabel({}, "body");
  body()->addWidget(_asked);
  auto* small = makeLabel(
      QStringLiteral("Nothing is shared until you choose Share my screen. You can stop at any time."), "bodySmall");
  small->setWordWrap(true);
  body()->addWidget(small);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  _cancel->setProperty("look", QStringLiteral("text"));
  _share = new QPushButton(QStringLiteral("Share my screen"));
  // While claiming, a small spinner stands before the label.
  auto* shareRow = new QHBoxLayout(_share);
  shareRow->setContentsMargins(10, 0, 0, 0);
  _spinner = new Spinner(14, QColor(Qt::white));
  _spinner->hide();
  shareRow->addWidget(_spinner, 0, Qt::AlignVCenter | Qt::AlignLeft);
  shareRow->addStretch(1);
  actions->addWidget(_cancel);
  actions->addWidget(_share);
  body()->addLayout(actions);
  connect(_share, &QPushButton::clicked, this, [share = std::move(share)] { share(); });
  connect(_cancel, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
  present({});
}

void InviteConsentDialog::present(const InviteConsentProps& props) {
  _who->setText(props.computerId ? QStringLiteral("Computer ") + *props.computerId
                                 : QStringLiteral("Someone with your invite link"));
  const QString name = props.name.trimmed();
  _name->setText(name);
  _name->setVisible(props.computerId.has_value() && !name.isEmpty());
  // Invite sessions are view-only: the other side sees the screen and cannot drive it.
  _asked->setText(QStringLiteral("asked to see this ") + props.deviceWord +
                  QStringLiteral("'s screen. It can't control this ") + props.deviceWord + QStringLiteral("."));
  _share->setEnabled(!props.claiming);
  // Room for the spinner so the label does not shift under it.
  _share->setStyleSheet(props.claiming ? QStringLiteral("padding-left: 30px;") : QString());
  _spinner->setSpinning(props.claiming);
}

QStringList InviteConsentDialog::texts() const { return shownTexts(this); }

ShareLinkConsentDialog::ShareLinkConsentDialog(std::function<void()> onConnect, std::function<void()> onCancel,
                                               QWidget* parent)
    : QuelmaCard(parent) {
  setFixedWidth(kConsentWidth);
  body()->addWidget(makeLabel(QStringLiteral("Open this share link?"), "titleLarge"));
  body()->addWidget(makeLabel(QStringLiteral("Someone shared their screen with you."), "titleMedium"));
  // The link carries nothing that says who made it.
  auto* who =
      makeLabel(QStringLiteral("Quelma can't tell who made this link. Connect only if you know who sent it."), "body");
  who->setWordWrap(true);
  body()->addWidget(who);
  auto* modeRow = new QHBoxLayout;
  _spinner = new Spinner(14);
  modeRow->addWidget(_spinner, 0, Qt::AlignVCenter);
  _mode = makeLabel({}, "body");
  modeRow->addWidget(_mode, 1);
  body()->addLayout(modeRow);
  _seen = makeLabel({}, "bodySmall");
  _seen->setWordWrap(true);
  body()->addWidget(_seen);
  _problem = makeLabel({}, "error");
  _problem->setWordWrap(true);
  body()->addWidget(_problem);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  _cancel->setProperty("look", QStringLiteral("text"));
  _connect = new QPushButton(QStringLiteral("Connect"));
  actions->addWidget(_cancel);
  actions->addWidget(_connect);
  body()->addLayout(actions);
  connect(_connect, &QPushButton::clicked, this, [onConnect = std::move(onConnect)] { onConnect(); });
  connect(_cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
  present({});
}

void ShareLinkConsentDialog::present(const ShareLinkConsentProps& props) {
  _spinner->setSpinning(props.checking);
  if (props.checking) {
    _mode->setText(QStringLiteral("Checking the link…"));
  } else if (props.mode) {
    _mode->setText(*props.mode == SessionMode::control ? QStringLiteral("Mode: View and control")
                                                       : QStringLiteral("Mode: View only"));
  } else {
    _mode->setText(QStringLiteral("Mode: as the link's maker chose"));
  }
  _mode->setVisible(!props.problem);
  QString seen =
      QStringLiteral("The other side will see this ") + props.deviceWord + QStringLiteral("'s name and Computer ID");
  if (props.accountEmail) {
    seen += QStringLiteral(", and your account's name and e-mail (") + *props.accountEmail + QStringLiteral(").");
  } else {
    seen += QStringLiteral(".");
  }
  _seen->setText(seen);
  _seen->setVisible(!props.problem);
  _problem->setText(props.problem.value_or(QString()));
  _problem->setVisible(props.problem.has_value());
  _connect->setVisible(!props.problem);
  _connect->setEnabled(props.canConnect);
  _cancel->setText(props.problem ? QStringLiteral("Close") : QStringLiteral("Cancel"));
}

QStringList ShareLinkConsentDialog::texts() const { return shownTexts(this); }

FittedText::FittedText(const QString& text, int largestPixelSize, QWidget* parent)
    : QLabel(text, parent), _largest(largestPixelSize) {
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  fit();
}

void FittedText::setText(const QString& text) {
  QLabel::setText(text);
  fit();
}

QSize FittedText::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void FittedText::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void FittedText::fit() {
  QFont face = font();
  face.setWeight(QFont::DemiBold);
  int size = _largest;
  const int room = std::max(1, width() - 2);
  for (; size > 10; --size) {
    face.setPixelSize(size);
    if (QFontMetrics(face).horizontalAdvance(text()) <= room) break;
  }
  face.setPixelSize(size);
  if (face != font()) setFont(face);
}

DeadLinkCard::DeadLinkCard(std::optional<QString> computerId, const QString& deviceWord, std::function<void()> dismiss,
                           QWidget* parent)
    : QuelmaCard(parent) {
  setMaximumWidth(kMaxWidth);
  auto* title = makeLabel(QStringLiteral("This invite link can no longer be used"), "titleLarge");
  title->setWordWrap(true);
  body()->addWidget(title);
  auto* why = makeLabel(QStringLiteral("Invite links work once, and only for a few minutes. A new one will work "
                                       "\u2014 ask whoever sent this one to send another."),
                        "body");
  why->setWordWrap(true);
  body()->addWidget(why);
  body()->addSpacing(8);
  body()->addWidget(makeLabel(QStringLiteral("Or use this ") + deviceWord + QStringLiteral("'s Computer ID"), "label"));
  _id = new FittedText({}, 40);
  body()->addWidget(_id);
  auto* give = makeLabel(QStringLiteral("Give this number to the person helping you and they can connect to this ") +
                             deviceWord + QStringLiteral("."),
                         "bodySmall");
  give->setWordWrap(true);
  body()->addWidget(give);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _close = new QPushButton(QStringLiteral("Close"));
  actions->addWidget(_close);
  body()->addLayout(actions);
  connect(_close, &QPushButton::clicked, this, [dismiss = std::move(dismiss)] { dismiss(); });
  setComputerId(std::move(computerId));
}

void DeadLinkCard::setComputerId(std::optional<QString> computerId) {
  _id->setText(computerId.value_or(QStringLiteral("--- --- ---")));
}

QStringList DeadLinkCard::texts() const { return shownTexts(this); }

}  // namespace quelma
