#include "app/ui/session/session_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/backend/devices/computer_id.h"
#include "app/ui/files/send_files_button.h"
#include "app/ui/files/transfer_tray.h"
#include "app/ui/theme/quelma_theme.h"

namespace quelma {

namespace {

QString trimmed(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text).trimmed() : QString();
}

QString unitWords(long long count, const char* unit) {
  return QStringLiteral("%1 %2%3")
      .arg(count)
      .arg(QLatin1String(unit))
      .arg(count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

QString formatElapsed(std::chrono::seconds elapsed) {
  const long long total = std::max<long long>(0, elapsed.count());
  const long long hours = total / 3600;
  const long long minutes = (total % 3600) / 60;
  const long long seconds = total % 60;
  if (hours > 0) {
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString elapsedInWords(std::chrono::seconds elapsed) {
  const long long total = std::max<long long>(0, elapsed.count());
  const long long hours = total / 3600;
  const long long minutes = (total % 3600) / 60;
  const long long seconds = total % 60;
  QStringList parts;
  if (hours > 0) parts << unitWords(hours, "hour");
  if (hours > 0 || minutes != 0) parts << unitWords(minutes, "minute");
  if (hours == 0) parts << unitWords(seconds, "second");
  return QStringLiteral("Live, sharing for ") + parts.join(QLatin1Char(' '));
}

ConnectingCard::ConnectingCard(const QString& title, std::optional<QString> who, std::optional<QString> note,
                               std::function<void()> disconnect, QWidget* parent)
    : QuelmaCard(parent) {
  setFixedWidth(400);
  body()->addWidget(makeLabel(title, "titleLarge"));
  if (who) body()->addWidget(makeLabel(*who, "titleMedium"));
  auto* busy = new QHBoxLayout;
  busy->setSpacing(8);
  busy->addWidget(new Spinner);
  busy->addWidget(makeLabel(QStringLiteral("Connecting…"), "body"), 1);
  body()->addLayout(busy);
  if (note) body()->addWidget(makeLabel(*note, "bodySmall"));
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _disconnect = new QPushButton(QStringLiteral("Disconnect"));
  _disconnect->setProperty("look", QStringLiteral("text"));
  connect(_disconnect, &QPushButton::clicked, this, [disconnect] { disconnect(); });
  actions->addWidget(_disconnect);
  body()->addLayout(actions);
}

QStringList ConnectingCard::texts() const { return shownTexts(this); }

ConnectedCard::ConnectedCard(std::function<void()> disconnect, QWidget* parent) : QuelmaCard(parent) {
  setFixedWidth(400);
  body()->addWidget(makeLabel(QStringLiteral("Connected"), "titleLarge"));
  _line = makeLabel({}, "titleMedium");
  body()->addWidget(_line);
  _warningRow = new QWidget;
  auto* row = new QHBoxLayout(_warningRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new IconView(QuelmaIcon::warning, QColor(0xF5, 0x9E, 0x0B), 18), 0, Qt::AlignTop);
  _warning = makeLabel({}, "body");
  row->addWidget(_warning, 1);
  body()->addWidget(_warningRow);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* button = new QPushButton(QStringLiteral("Disconnect"));
  button->setProperty("look", QStringLiteral("text"));
  connect(button, &QPushButton::clicked, this, [disconnect] { disconnect(); });
  actions->addWidget(button);
  body()->addLayout(actions);
}

void ConnectedCard::present(const QString& line, const std::optional<std::string>& warning) {
  _line->setText(line);
  _warningRow->setVisible(warning.has_value());
  _warning->setText(warning ? QString::fromStdString(*warning) : QString());
}

QStringList ConnectedCard::texts() const { return shownTexts(this); }

RemoteControlActiveCard::RemoteControlActiveCard(Clock& clock, std::function<void()> switchToViewOnly,
                                                 std::function<void()> stop, QWidget* parent)
    : QuelmaCard(parent), _clock(clock), _switchToViewOnly(std::move(switchToViewOnly)), _stop(std::move(stop)) {
  setMaximumWidth(kMaxWidth + 2 * kShadow);
  setFixedWidth(kMaxWidth + 2 * kShadow);
  auto* chip = new QWidget;
  chip->setObjectName(QStringLiteral("liveChip"));
  chip->setStyleSheet(QStringLiteral("#liveChip { background: rgba(217,58,58,30); border-radius: 12px; }"));
  auto* chipRow = new QHBoxLayout(chip);
  chipRow->setContentsMargins(10, 4, 12, 4);
  chipRow->setSpacing(7);
  _dot = new QLabel;
  chipRow->addWidget(_dot);
  _live = new QLabel;
  _live->setTextFormat(Qt::PlainText);
  _live->setStyleSheet(QStringLiteral("color: #D93A3A; font-weight: 700; font-size: 12.5px;"));
  chipRow->addWidget(_live);
  body()->addWidget(chip, 0, Qt::AlignLeft);
  _content = new QWidget;
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  body()->addWidget(_content);
  _ticker = ScopedTimer::every(_clock, std::chrono::seconds(1), [this] { tick(); });
}

std::chrono::seconds RemoteControlActiveCard::elapsed() const {
  const WallTime now = _clock.wallNow();
  WallTime from = _firstDrawn.value_or(now);
  if (_props && _props->state.session.connectedAt && *_props->state.session.connectedAt <= now) {
    from = *_props->state.session.connectedAt;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - from);
}

QString RemoteControlActiveCard::liveText() const { return _live->text(); }
QString RemoteControlActiveCard::liveAccessibleText() const { return _live->accessibleName(); }

void RemoteControlActiveCard::tick() {
  const auto time = elapsed();
  // The dot pulses with the seconds.
  _dot->setStyleSheet(time.count() % 2 == 0 ? QStringLiteral("color: #D93A3A; font-size: 11px;")
                                            : QStringLiteral("color: rgba(217,58,58,90); font-size: 11px;"));
  _dot->setText(QStringLiteral("●"));
  _live->setText(QStringLiteral("Live  ·  ") + formatElapsed(time));
  _live->setAccessibleName(elapsedInWords(time));
}

void RemoteControlActiveCard::present(const ActiveCardProps& props) {
  if (!_firstDrawn) _firstDrawn = _clock.wallNow();
  if (_props == props) return;
  _props = props;
  tick();
  // The file widgets outlive the column they sit in.
  if (_sendFiles) _sendFiles->setParent(this);
  if (_tray) _tray->setParent(this);
  auto* column = replaceColumn(_content);
  const QString word = QString::fromStdString(deviceWord(props.platform));
  const bool control = props.mode == SessionMode::control;
  const auto& state = props.state;
  column->addWidget(makeLabel(QStringLiteral("Sharing this ") + word, "titleLarge"));
  if (props.activeNote) {
    auto* note = makeLabel(QString::fromStdString(*props.activeNote), "body");
    note->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(note);
  }
  auto* who = new QHBoxLayout;
  who->setSpacing(10);
  who->addWidget(new IconView(QuelmaIcon::desktop, &QuelmaPalette::mutedText, 22), 0, Qt::AlignTop);
  auto* whoText = new QVBoxLayout;
  whoText->setSpacing(2);
  whoText->addWidget(
      makeLabel(QStringLiteral("Computer ") + QString::fromStdString(formatComputerId(state.requesterComputerId)),
                "titleMedium"));
  if (const QString peer = trimmed(state.peerName); !peer.isEmpty()) {
    auto* name = makeLabel(peer, "body");
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);  // at most two lines
    whoText->addWidget(name);
  }
  who->addLayout(whoText, 1);
  column->addLayout(who);
  if (const QString email = trimmed(state.requesterAccountEmail); !email.isEmpty()) {
    column->addWidget(makeLabel(email, "body"));
    const QString name = trimmed(state.requesterAccountName);
    column->addWidget(makeLabel(name.isEmpty() ? QStringLiteral("Verified email")
                                               : QStringLiteral("Verified email · says their name is ") + name,
                                "bodySmall"));
  }
  column->addWidget(makeLabel(control ? QStringLiteral("View and control") : QStringLiteral("View only"), "chip"), 0,
                    Qt::AlignLeft);
  column->addWidget(makeLabel(control ? QStringLiteral("It can see this screen and control this ") + word +
                                            QStringLiteral(". Stop sharing ends that at once.")
                                      : QStringLiteral("It can see this screen, but not control this ") + word +
                                            QStringLiteral(". Stop sharing ends that at once."),
                              "body"));
  if (control && props.hasLocalClipboard) {
    column->addWidget(makeLabel(QStringLiteral("Text you copy here goes to their clipboard."), "bodySmall"));
  }
  if (control) {
    auto* viewOnly = new QPushButton(makeIcon(QuelmaIcon::eye, QuelmaTheme::palette().primary),
                                     QStringLiteral("Switch to view only"));
    viewOnly->setObjectName(QStringLiteral("switchToViewOnly"));
    viewOnly->setProperty("look", QStringLiteral("outlined"));
    viewOnly->setMinimumHeight(38);
    connect(viewOnly, &QPushButton::clicked, this, [this] {
      if (_switchToViewOnly) _switchToViewOnly();
    });
    column->addWidget(viewOnly);
  }
  auto* stop = new QPushButton(makeIcon(QuelmaIcon::stop, Qt::white), QStringLiteral("Stop sharing"));
  stop->setObjectName(QStringLiteral("stopSharing"));
  stop->setProperty("look", QStringLiteral("danger"));
  stop->setMinimumHeight(42);
  connect(stop, &QPushButton::clicked, this, [this] {
    if (_stop) _stop();
  });
  column->addWidget(stop);
  _content->show();
  placeFileWidgets();
}

void RemoteControlActiveCard::setFileTransfers(std::shared_ptr<FileTransfersModel> transfers,
                                               const std::string& peerName) {
  if (!transfers && !_sendFiles) return;
  if (!_sendFiles) {
    _sendFiles = new SendFilesButton(false, this);
    _tray = new TransferTray(_clock, false, _props ? _props->platform : currentPlatform(), this);
    _tray->sizeChanged = [this] { updateGeometry(); };
    placeFileWidgets();
  }
  _sendFiles->setTransfers(transfers);
  _tray->setTransfers(transfers, peerName);
}

void RemoteControlActiveCard::placeFileWidgets() {
  if (!_sendFiles) return;
  auto* column = qobject_cast<QVBoxLayout*>(_content->layout());
  auto* stop = _content->findChild<QPushButton*>(QStringLiteral("stopSharing"));
  if (column == nullptr || stop == nullptr || column->indexOf(_sendFiles) >= 0) return;
  column->insertWidget(column->indexOf(stop), _sendFiles);
  column->addWidget(_tray);
  _sendFiles->refresh();
  _tray->refresh();
}

QStringList RemoteControlActiveCard::texts() const { return shownTexts(this); }

}  // namespace quelma
