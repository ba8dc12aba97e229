#include "app/ui/pages/devices_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/pages/settings_cards.h"
#include "app/ui/shell/presence_pill.h"
#include "app/ui/theme/quelma_theme.h"
#include "app/ui/theme/status_pill.h"

namespace quelma {

namespace {

constexpr int kPageGap = 18;

QVBoxLayout* pageColumn(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kPageGap);
  return column;
}

}  // namespace

SessionSummary summariseSession(const HostState& host, const ControllerState& controller, bool viewOnly,
                                QuelmaPlatform platform) {
  const QString word = QString::fromStdString(deviceWord(platform));
  if (std::holds_alternative<HostConnecting>(host) || std::holds_alternative<HostActive>(host)) {
    return {QStringLiteral("Sharing this ") + word,
            QStringLiteral("Someone else is controlling this ") + word + QStringLiteral("."), true};
  }
  if (std::holds_alternative<HostInvited>(host)) {
    return {QStringLiteral("Invite waiting"),
            QStringLiteral("Someone with your invite link is asking to share this ") + word + QStringLiteral("."),
            true};
  }
  if (std::holds_alternative<HostIncoming>(host)) {
    return {QStringLiteral("Request waiting"),
            platform == QuelmaPlatform::mac
                ? QStringLiteral("Another Mac is asking to control this one.")
                : QStringLiteral("Another device is asking to control this ") + word + QStringLiteral("."),
            true};
  }
  if (std::holds_alternative<ControllerJoining>(controller) ||
      std::holds_alternative<ControllerConnecting>(controller) ||
      std::holds_alternative<ControllerActive>(controller)) {
    if (viewOnly) {
      return {QStringLiteral("Viewing"),
              QStringLiteral("This ") + word + QStringLiteral(" is showing the other device's screen."), true};
    }
    return {QStringLiteral("Controlling"),
            QStringLiteral("This ") + word + QStringLiteral(" is controlling another device."), true};
  }
  if (std::holds_alternative<ControllerRequesting>(controller) ||
      std::holds_alternative<ControllerWaiting>(controller)) {
    return {QStringLiteral("Requesting"), QStringLiteral("Waiting for the other device to answer."), true};
  }
  return {QStringLiteral("Idle"), QStringLiteral("Nothing is connected right now."), false};
}

QString heartbeatText(WallTime at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// ---- Registration ----

RegistrationCard::RegistrationCard(PresenceView& presence, QuelmaPlatform platform, QWidget* parent)
    : QuelmaCard(parent), _presence(presence), _platform(platform) {
  const bool phone = platform == QuelmaPlatform::iphone || platform == QuelmaPlatform::android;
  body()->addWidget(new CardHeader(phone ? QuelmaIcon::phone : QuelmaIcon::desktop,
                                   QStringLiteral("This ") + QString::fromStdString(deviceWord(platform)),
                                   platform == QuelmaPlatform::mac
                                       ? QStringLiteral("How other Macs reach this one.")
                                       : QStringLiteral("How other devices reach this one.")));
  _rows = new QWidget;
  body()->addWidget(_rows);
  _changes = _presence.addListener([this] { refresh(); });
  refresh();
}

void RegistrationCard::refresh() {
  auto* rows = replaceColumn(_rows);
  const std::optional<Device> device = _presence.device();
  const PresenceLabel label = _presence.label();
  const QString none;  // an empty value while there is no device, as opposed to "—"
  rows->addWidget(new DetailRow(QStringLiteral("Computer ID"),
                                device ? QString::fromStdString(device->formattedComputerId()) : none));
  rows->addWidget(new DetailRow(QStringLiteral("Name"), device ? QString::fromStdString(device->name) : none));
  auto* pill = makePresencePill(label, true);
  pill->setObjectName(QStringLiteral("registration-status"));
  rows->addWidget(new DetailRow(QStringLiteral("Status"), std::nullopt, pill));
  rows->addWidget(new DetailRow(QStringLiteral("Last heartbeat"), device ? heartbeatText(device->lastSeenAt) : none));
  if (label.detail) {
    QLabel* detail = makeLabel(QString::fromStdString(*label.detail), "error");
    detail->setWordWrap(true);
    detail->setTextFormat(Qt::PlainText);
    rows->addWidget(detail);
  }
  _rows->show();
}

// ---- Session ----

SessionCard::SessionCard(HostScreenModel& host, ControllerScreenModel& controller, QuelmaPlatform platform,
                         QWidget* parent)
    : QuelmaCard(parent, 22), _host(host), _controller(controller), _platform(platform) {
  body()->addWidget(new CardHeader(QuelmaIcon::link, QStringLiteral("Current session"),
                                   QStringLiteral("One session at a time, in one direction.")));
  body()->addSpacing(8);
  _row = new QWidget;
  body()->addWidget(_row);
  _hostChanges = _host.addListener([this] { refresh(); });
  _controllerChanges = _controller.addListener([this] { refresh(); });
  refresh();
}

void SessionCard::refresh() {
  SessionSummary summary = summariseSession(_host.state(), _controller.state(), _controller.viewOnly(), _platform);
  if (summary == _summary && _row->layout() != nullptr && _row->layout()->count() > 0) return;
  _summary = std::move(summary);
  auto* column = replaceColumn(_row);
  auto* line = new QHBoxLayout;
  line->setSpacing(12);
  auto* pill =
      new StatusPill(_summary.label, _summary.active ? &QuelmaPalette::success : &QuelmaPalette::mutedText, true);
  pill->setObjectName(QStringLiteral("session-status"));
  line->addWidget(pill);
  QLabel* description = makeLabel(_summary.description, "bodySmall");
  description->setWordWrap(true);
  line->addWidget(description, 1);
  column->addLayout(line);
  _row->show();
}

DevicesPage::DevicesPage(DevicesPageInputs inputs, QWidget* parent) : QWidget(parent) {
  auto* column = pageColumn(this);
  _registration = new RegistrationCard(*inputs.presence, inputs.platform);
  _session = new SessionCard(*inputs.host, *inputs.controller, inputs.platform);
  column->addWidget(_registration);
  column->addWidget(_session);
  column->addStretch(1);
}

// ---- Security ----

SecurityPage::SecurityPage(QuelmaPlatform platform, LinuxSharing sharing, QWidget* parent) : QWidget(parent) {
  auto* column = pageColumn(this);
  column->addWidget(new PermissionsCard(platform, sharing));
  auto* starts = new QuelmaCard;
  starts->body()->addWidget(new CardHeader(QuelmaIcon::key, QStringLiteral("How a session starts"),
                                           QStringLiteral("Nothing happens without you saying yes.")));
  starts->body()->addWidget(new BulletLine(
      QStringLiteral("Every incoming request shows the caller's Computer ID and waits for you to accept it.")));
  starts->body()->addWidget(
      new BulletLine(QStringLiteral("An unanswered request expires by itself after 60 seconds.")));
  starts->body()->addWidget(new BulletLine(QStringLiteral("Only one session runs at a time, in one direction.")));
  column->addWidget(starts);
  column->addStretch(1);
}

}  // namespace quelma
