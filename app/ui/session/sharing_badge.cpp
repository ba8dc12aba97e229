#include "app/ui/session/sharing_badge.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/backend/devices/computer_id.h"
#include "app/ui/theme/icons.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

SharingBadge::SharingBadge(SharingBadgeInputs inputs)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      _in(std::move(inputs)) {
  setObjectName(QStringLiteral("sharingBadge"));
  setWindowTitle(QStringLiteral("Quelma · Sharing"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 10, 10, 10);
  row->setSpacing(10);
  auto* dot = new QLabel;
  dot->setFixedSize(10, 10);
  dot->setStyleSheet(QStringLiteral("background: #e5484d; border-radius: 5px;"));
  row->addWidget(dot, 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout;
  text->setSpacing(0);
  _title = makeLabel(QStringLiteral("Sharing this ") + QString::fromStdString(deviceWord(_in.platform)), "label");
  _who = makeLabel(QString(), "bodySmall");
  _title->setWordWrap(false);
  _who->setWordWrap(false);
  text->addWidget(_title);
  text->addWidget(_who);
  row->addLayout(text, 1);
  auto* stop = new QPushButton(makeIcon(QuelmaIcon::stop, Qt::white), QStringLiteral("Stop sharing"));
  stop->setObjectName(QStringLiteral("badgeStopSharing"));
  stop->setProperty("look", QStringLiteral("danger"));
  connect(stop, &QPushButton::clicked, this, [this] {
    if (_in.host) _in.host->stop();
  });
  auto* open = new QPushButton(QStringLiteral("Open Quelma"));
  open->setObjectName(QStringLiteral("badgeOpen"));
  open->setProperty("look", QStringLiteral("text"));
  connect(open, &QPushButton::clicked, this, [this] {
    if (!_window) return;
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
  });
  auto* quit = new QPushButton(QStringLiteral("Quit"));
  quit->setObjectName(QStringLiteral("badgeQuit"));
  quit->setProperty("look", QStringLiteral("muted"));
  connect(quit, &QPushButton::clicked, this, [this] {
    if (_in.quit) _in.quit();
  });
  for (QPushButton* button : {stop, open, quit}) {
    button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
  if (_in.host) _hostChanges = _in.host->addListener([this] { refresh(); });
  hide();
}

SharingBadge::~SharingBadge() {
  if (_window) _window->removeEventFilter(this);
}

void SharingBadge::follow(QWidget* window) {
  if (_window == window) return;
  if (_window) _window->removeEventFilter(this);
  _window = window;
  if (_window) _window->installEventFilter(this);
  refresh();
}

bool SharingBadge::sharing() const {
  if (!_in.host) return false;
  const HostState& state = _in.host->state();
  return std::holds_alternative<HostConnecting>(state) || std::holds_alternative<HostActive>(state);
}

QString SharingBadge::whoText() const {
  if (!_in.host) return {};
  auto who = [](const std::string& computerId, const std::optional<std::string>& peerName) {
    QString text = QStringLiteral("With Computer ") + QString::fromStdString(formatComputerId(computerId));
    if (peerName && !QString::fromStdString(*peerName).trimmed().isEmpty())
      text += QStringLiteral(" (") + QString::fromStdString(*peerName).trimmed() + QStringLiteral(")");
    return text;
  };
  const HostState& state = _in.host->state();
  if (const auto* active = std::get_if<HostActive>(&state)) return who(active->requesterComputerId, active->peerName);
  if (const auto* connecting = std::get_if<HostConnecting>(&state))
    return who(connecting->requesterComputerId, connecting->peerName);
  return {};
}

bool SharingBadge::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowStateChange:
        // The window's new state is settled once this event is handled.
        QTimer::singleShot(0, this, [this] { refresh(); });
        break;
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SharingBadge::refresh() {
  const bool outOfSight = !_window || !_window->isVisible() || _window->isMinimized();
  if (!sharing() || !outOfSight) {
    hide();
    return;
  }
  _who->setText(whoText());
  const QuelmaPalette palette = QuelmaTheme::palette();
  QuelmaTheme::apply(this, palette);
  setStyleSheet(QuelmaTheme::styleSheet(palette) +
                QStringLiteral("#sharingBadge { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(palette.cardSurface.name(), palette.cardBorder.name()));
  adjustSize();
  place();
  show();
  raise();
}

void SharingBadge::place() {
  QScreen* screen = _window ? _window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.center().x() - width() / 2, area.top() + 12);
}

}  // namespace quelma
