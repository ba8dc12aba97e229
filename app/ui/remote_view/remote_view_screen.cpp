#include "app/ui/remote_view/remote_view_screen.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "app/input/physical_keys.h"
#include "app/session/webrtc/remote_sound.h"
#include "app/ui/files/file_drop_zone.h"
#include "app/ui/files/send_files_button.h"
#include "app/ui/files/transfer_tray.h"
#include "app/ui/remote_view/video_surface.h"
#include "app/ui/theme/components.h"

namespace quelma {

namespace {

constexpr int kTopBarHeight = 44;
const QColor kAmberText(0xFF, 0xD5, 0x80);
const QColor kAmberStrip(0x5A, 0x3A, 0x00);
const QColor kAmberIcon(0xFF, 0xB0, 0x20);

class Strip : public QWidget {
public:
  explicit Strip(QColor colour) : _colour(colour) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), _colour);
  }

private:
  QColor _colour;
};

}  // namespace

RemoteViewScreen::RemoteViewScreen(Clock& clock, std::function<void(const InputMessage&)> sendInput,
                                   std::function<void()> disconnect, QWidget* parent)
    : QWidget(parent) {
  _surface = new VideoSurface(clock, std::move(sendInput), this);
  _surface->keyboard().setLocalKeys([this](std::uint32_t usage, const std::set<std::uint32_t>& held) {
    return monitorKey(monitorKeyFor(usage, held));
  });

  _topBar = new Strip(QColor(0, 0, 0, static_cast<int>(0.87 * 255)));
  _topBar->setParent(this);
  auto* bar = new QHBoxLayout(_topBar);
  bar->setContentsMargins(14, 6, 10, 6);
  bar->setSpacing(10);
  // The peer's kind of device, then its name.
  _deviceIcon = new IconView(QuelmaIcon::desktop, Qt::white, 18);
  bar->addWidget(_deviceIcon);
  _label = new QLabel;
  _label->setTextFormat(Qt::PlainText);
  _label->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
  bar->addWidget(_label);
  _viewOnlyChip = new QWidget;
  _viewOnlyChip->setObjectName(QStringLiteral("viewOnlyChip"));
  _viewOnlyChip->setAttribute(Qt::WA_StyledBackground);
  _viewOnlyChip->setStyleSheet(
      QStringLiteral("#viewOnlyChip { background: rgba(255,255,255,40); border-radius: 10px; }"
                     "QLabel { color: white; font-size: 12px; }"));
  auto* chip = new QHBoxLayout(_viewOnlyChip);
  chip->setContentsMargins(8, 2, 9, 2);
  chip->setSpacing(5);
  chip->addWidget(new IconView(QuelmaIcon::eye, Qt::white, 14));
  chip->addWidget(new QLabel(QStringLiteral("View only")));
  bar->addWidget(_viewOnlyChip);
  _clipboardHint = new QWidget;
  auto* hint = new QHBoxLayout(_clipboardHint);
  hint->setContentsMargins(6, 0, 0, 0);
  hint->setSpacing(5);
  hint->addWidget(new IconView(QuelmaIcon::clipboard, QColor(255, 255, 255, 170), 15));
  auto* hintText = new QLabel(QStringLiteral("Text copied there comes to your clipboard."));
  hintText->setStyleSheet(QStringLiteral("color: rgba(255,255,255,170); font-size: 12px;"));
  hint->addWidget(hintText);
  bar->addWidget(_clipboardHint);
  bar->addStretch(1);
  _sound = new QPushButton;
  _sound->setObjectName(QStringLiteral("remote-sound"));
  _sound->setProperty("look", QStringLiteral("light"));
  _sound->setFocusPolicy(Qt::NoFocus);  // the video keeps the keyboard
  _sound->hide();
  connect(_sound, &QPushButton::clicked, this, [this] {
    if (_soundSettings == nullptr) return;
    _soundSettings->setMuted(_soundComputer, !_soundSettings->mutedFor(_soundComputer));
    showSound();
  });
  bar->addWidget(_sound);
  _monitorButton = new QPushButton;
  _monitorButton->setObjectName(QStringLiteral("remote-monitors"));
  _monitorButton->setProperty("look", QStringLiteral("light"));
  _monitorButton->setFocusPolicy(Qt::NoFocus);  // the video keeps the keyboard
  _monitorMenu = new QMenu(_monitorButton);
  _monitorButton->setMenu(_monitorMenu);
  _monitorButton->hide();
  bar->addWidget(_monitorButton);
  _sendFiles = new SendFilesButton(true);
  bar->addWidget(_sendFiles);
  auto* disconnectButton = new QPushButton(QStringLiteral("Disconnect"));
  disconnectButton->setProperty("look", QStringLiteral("light"));
  disconnectButton->setFocusPolicy(Qt::NoFocus);  // the video keeps the keyboard
  connect(disconnectButton, &QPushButton::clicked, this, [disconnect] { disconnect(); });
  bar->addWidget(disconnectButton);

  _warningLine = new Strip(kAmberStrip);
  _warningLine->setParent(this);
  _warningLine->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* warning = new QHBoxLayout(_warningLine);
  warning->setContentsMargins(14, 6, 14, 6);
  warning->addWidget(new IconView(QuelmaIcon::warning, kAmberIcon, 18));
  _warningText = new QLabel;
  _warningText->setTextFormat(Qt::PlainText);
  _warningText->setWordWrap(true);
  _warningText->setStyleSheet(QStringLiteral("color: rgb(255,213,128); font-weight: 700;"));
  warning->addWidget(_warningText, 1);
  _warningLine->hide();

  _tray = new TransferTray(clock, true, currentPlatform(), this);
  _tray->sizeChanged = [this] { relayout(); };
  _drop = new FileDropZone(this);
}

void RemoteViewScreen::setSound(SoundSettings* settings, const std::string& computerId) {
  if (settings == _soundSettings && computerId == _soundComputer) return;
  _soundSettings = settings;
  _soundComputer = computerId;
  if (settings != nullptr) RemoteSound::setMuted(settings->mutedFor(computerId));
  showSound();
}

void RemoteViewScreen::showSound() {
  _sound->setVisible(_soundSettings != nullptr);
  if (_soundSettings == nullptr) return;
  const bool muted = _soundSettings->mutedFor(_soundComputer);
  _sound->setText(muted ? QStringLiteral("Sound off") : QStringLiteral("Sound on"));
  _sound->setToolTip(muted ? QStringLiteral("Hear this computer's sound")
                           : QStringLiteral("Mute this computer's sound"));
}

void RemoteViewScreen::setMonitors(MonitorMenuSource* monitors) {
  if (monitors == _monitors) return;
  _monitors = monitors;
  _monitorChanges = monitors != nullptr ? monitors->addListener([this] { showMonitors(); }) : Subscription();
  showMonitors();
}

void RemoteViewScreen::showMonitors() {
  const std::optional<MonitorsMessage> list = _monitors != nullptr ? _monitors->monitors() : std::nullopt;
  _monitorButton->setVisible(list && list->monitors.size() > 1);
  if (_monitorButton->isHidden()) return;
  _monitorButton->setText(QString::fromStdString(shortMonitorLabel(list->shared)));
  _monitorButton->setToolTip(QStringLiteral("Which of its screens to see (") +
                             QString::fromLatin1(monitorKeyText(MonitorKey::Kind::next)) +
                             QStringLiteral(": the next one)"));
  _monitorMenu->clear();
  auto* group = new QActionGroup(_monitorMenu);
  const auto add = [&](const std::string& label, const QString& keys, const MonitorChoice& choice) {
    // The host names its monitors: its text is shown as it is, never as a mnemonic or a column.
    QString text = QString::fromStdString(label);
    for (QChar& c : text) {
      if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    }
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = _monitorMenu->addAction(text + QLatin1Char('\t') + keys);
    action->setCheckable(true);
    action->setChecked(choice == list->shared);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, choice] {
      if (_monitors != nullptr) _monitors->pick(choice);
    });
  };
  for (std::size_t i = 0; i < list->monitors.size(); ++i) {
    const QString keys =
        i < 9 ? QString::fromLatin1(monitorKeyText(MonitorKey::Kind::monitor)) + QString::number(i + 1) : QString();
    add(monitorLabel(list->monitors[i], i), keys, MonitorChoice{i});
  }
  _monitorMenu->addSeparator();
  add(allMonitorsLabel, QString::fromLatin1(monitorKeyText(MonitorKey::Kind::all)), MonitorChoice{AllMonitors{}});
}

bool RemoteViewScreen::monitorKey(const std::optional<MonitorKey>& key) {
  if (!key) return false;
  // Taken even when there is nothing to switch: the host never gets half a chord.
  const std::optional<MonitorsMessage> list = _monitors != nullptr ? _monitors->monitors() : std::nullopt;
  if (!list || list->monitors.size() < 2) return true;
  switch (key->kind) {
    case MonitorKey::Kind::monitor:
      if (key->index < list->monitors.size()) _monitors->pick(key->index);
      break;
    case MonitorKey::Kind::all: _monitors->pick(AllMonitors{}); break;
    case MonitorKey::Kind::next: _monitors->pick(stepMonitor(list->shared, list->monitors.size(), 1)); break;
    case MonitorKey::Kind::previous: _monitors->pick(stepMonitor(list->shared, list->monitors.size(), -1)); break;
  }
  return true;
}

void RemoteViewScreen::keyPressEvent(QKeyEvent* event) {
  std::set<std::uint32_t> held;
  if (event->modifiers() & Qt::ControlModifier) held.insert(0x700E0);
  if (event->modifiers() & Qt::ShiftModifier) held.insert(0x700E1);
  if (event->modifiers() & Qt::AltModifier) held.insert(0x700E2);
  const std::uint32_t usage = hidUsageForNativeScanCode(platformNativeKeyCodes(), event->nativeScanCode());
  if (!event->isAutoRepeat() && monitorKey(monitorKeyFor(usage, held))) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void RemoteViewScreen::setFileTransfers(std::shared_ptr<FileTransfersModel> transfers,
                                        const std::string& fallbackPeerName, bool dropAllowed) {
  _sendFiles->setTransfers(transfers);
  _tray->setTransfers(transfers, fallbackPeerName);
  _drop->setTransfers(dropAllowed ? transfers : nullptr, fallbackPeerName);
}

QString RemoteViewScreen::computerName(const RemoteViewProps& props) {
  if (props.requestedId) return QStringLiteral("Computer ") + QString::fromStdString(*props.requestedId);
  if (props.peerName && !QString::fromStdString(*props.peerName).trimmed().isEmpty()) {
    return QString::fromStdString(*props.peerName).trimmed();
  }
  return QStringLiteral("Invited device");
}

void RemoteViewScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

QString RemoteViewScreen::topBarLabel() const { return _label->text(); }

QuelmaIcon RemoteViewScreen::deviceIcon() const { return _deviceIcon->icon(); }

bool RemoteViewScreen::showsViewOnlyChip() const { return !_viewOnlyChip->isHidden(); }

bool RemoteViewScreen::showsClipboardMark() const { return !_clipboardHint->isHidden(); }

std::optional<QString> RemoteViewScreen::warningText() const {
  if (_warningLine->isHidden()) return std::nullopt;
  return _warningText->text();
}

void RemoteViewScreen::setProps(const RemoteViewProps& props) {
  if (!_first && props == _props) return;
  _first = false;
  _props = props;
  const bool phone = props.viewOnly && props.drawAsPhone;
  if (phone) {
    _label->setText(props.requestedId ? QStringLiteral("Phone ") + QString::fromStdString(*props.requestedId)
                                      : QStringLiteral("Phone"));
  } else {
    _label->setText(computerName(props));
  }
  _deviceIcon->setIcon(phone ? QuelmaIcon::phone : QuelmaIcon::desktop);
  _label->setToolTip(props.statsText ? QString::fromStdString(*props.statsText) : QString());
  _viewOnlyChip->setVisible(props.viewOnly);
  _clipboardHint->setVisible(!props.viewOnly && !props.peerIsAndroid);
  _warningLine->setVisible(props.warning.has_value());
  if (props.warning) _warningText->setText(QString::fromStdString(*props.warning));

  _surface->setVideo(props.video);
  _surface->setPhoneFrame(phone);
  _surface->setRemoteDrawsCursor(props.remoteDrawsCursor);
  _surface->setViewOnly(props.viewOnly);
  // View only, the screen itself takes the keyboard for the monitor keys.
  setFocusPolicy(props.viewOnly ? Qt::StrongFocus : Qt::NoFocus);
  if (props.viewOnly && isVisible() && !hasFocus()) setFocus(Qt::OtherFocusReason);
  relayout();
}

void RemoteViewScreen::resizeEvent(QResizeEvent*) { relayout(); }

void RemoteViewScreen::setCornerWidget(QWidget* widget) {
  if (_corner != nullptr) _corner->deleteLater();
  _corner = widget;
  if (_corner != nullptr) {
    _corner->setParent(this);
    _corner->show();
  }
  relayout();
}

void RemoteViewScreen::placeCornerWidget() { relayout(); }

void RemoteViewScreen::relayout() {
  const int width = this->width();
  _topBar->setGeometry(0, 0, width, kTopBarHeight);
  int top = kTopBarHeight;
  if (!_warningLine->isHidden()) {
    const int warningHeight = _warningLine->heightForWidth(width) > 0 ? _warningLine->heightForWidth(width)
                                                                      : _warningLine->sizeHint().height();
    _warningLine->setGeometry(0, top, width, warningHeight);
    top += warningHeight;
  }
  if (_props.viewOnly) {
    // View only: the bars sit above the video, which fills the rest.
    _surface->setGeometry(0, top, width, std::max(0, height() - top));
  } else {
    // Control: the video fills the window and the bars lie over its top edge.
    _surface->setGeometry(rect());
  }
  _surface->lower();
  if (_corner != nullptr && !_corner->isHidden()) {
    const QSize size = _corner->sizeHint();
    _corner->setGeometry(std::max(0, width - 12 - size.width()), top + 8, size.width(), size.height());
    _corner->raise();
  }
  if (!_tray->isHidden()) {
    const QSize size = _tray->sizeHint().expandedTo(_tray->minimumSize());
    _tray->setGeometry(std::max(0, width - 16 - size.width()), std::max(top, height() - 16 - size.height()),
                       size.width(), size.height());
    _tray->raise();
  }
}

}  // namespace quelma
