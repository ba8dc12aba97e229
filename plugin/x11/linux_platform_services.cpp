#include "plugin/x11/linux_platform_services.h"

#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSaveFile>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <cerrno>

#include "plugin/x11/desktop_entry.h"

namespace quelma::plugin {

namespace {

// Password managers mark secrets this way on Linux; such content is not read, as on Windows the
// "exclude from monitoring" format is honoured.
constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

}  // namespace

LinuxPlatformServices::LinuxPlatformServices(void* viewWindow, std::unique_ptr<SessionClipboard> sessionClipboard)
    : _viewWindow(reinterpret_cast<quintptr>(viewWindow)), _sessionClipboard(std::move(sessionClipboard)) {
  if (auto* clipboard = QGuiApplication::clipboard()) {
    // The counter moves on every change of the clipboard's content, ours included.
    QObject::connect(clipboard, &QClipboard::dataChanged, &_context, [this] { ++_clipboardChanges; });
  }
}

LinuxPlatformServices::~LinuxPlatformServices() = default;

QWidget* LinuxPlatformServices::mainWindow() {
  if (_mainWindow) return _mainWindow;
  if (_viewWindow == 0) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->internalWinId() == _viewWindow) {
      _mainWindow = widget;
      break;
    }
  }
  return _mainWindow;
}

std::variant<std::string, SystemError> LinuxPlatformServices::computerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return SystemError{errno};
  if (name[0] == '\0') return SystemError{13};
  return std::string(name);
}

// Both counters only grow, so their sum moves on every change of either.
std::int64_t LinuxPlatformServices::clipboardChangeCount() {
  return _clipboardChanges + (_sessionClipboard ? _sessionClipboard->changes() : 0);
}

void LinuxPlatformServices::setRemoteDesktopTarget(const RemoteDesktopTarget& target) {
  if (_sessionClipboard) _sessionClipboard->setTarget(target);
}

ClipboardReadResult LinuxPlatformServices::clipboardRead() {
  // Qt's Wayland clipboard knows only what was copied while one of our windows had the focus.
  if (_sessionClipboard && _sessionClipboard->active()) return _sessionClipboard->read();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!data || data->hasFormat(kPasswordManagerHint) || !data->hasText()) return std::optional<std::string>();
  QString text = data->text();
  const qsizetype nul = text.indexOf(QChar(0));
  if (nul >= 0) text.truncate(nul);
  return std::optional<std::string>(text.toStdString());
}

ClipboardWriteResult LinuxPlatformServices::clipboardWrite(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  return std::nullopt;
}

bool LinuxPlatformServices::hasMainWindow() { return mainWindow() != nullptr; }

bool LinuxPlatformServices::mainWindowHidden() {
  QWidget* window = mainWindow();
  return window != nullptr && !window->isVisible();
}

void LinuxPlatformServices::bringToFront() {
  QWidget* window = mainWindow();
  if (!window) return;
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

void LinuxPlatformServices::hideMainWindow() {
  if (QWidget* window = mainWindow()) window->hide();
}

void LinuxPlatformServices::minimizeMainWindow() {
  if (QWidget* window = mainWindow()) window->showMinimized();
}

bool LinuxPlatformServices::showWithAttention() {
  QWidget* window = mainWindow();
  if (!window) return false;
  bringToFront();
  QApplication::alert(window, 0);
  return true;
}

std::optional<SystemError> LinuxPlatformServices::setAlwaysOnTop(bool onTop) {
  QWidget* window = mainWindow();
  if (!window) return SystemError{1400};
  if (onTop && !window->isVisible()) {
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->showMinimized();
    window->setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
  // On the native window itself: the window manager is told (_NET_WM_STATE_ABOVE) and the window
  // stays the same one, where the widget's own flag would destroy and re-create it (a new window,
  // shown again, at each session's start and end).
  if (QWindow* native = window->windowHandle()) {
    native->setFlag(Qt::WindowStaysOnTopHint, onTop);
    return std::nullopt;
  }
  window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  _viewWindow = window->internalWinId();
  return std::nullopt;
}

void LinuxPlatformServices::postClose() {
  if (QWidget* window = mainWindow()) QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

void LinuxPlatformServices::postQuit() {
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool LinuxPlatformServices::showTrayIcon(TrayActions actions) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  QIcon icon = mainWindow() ? mainWindow()->windowIcon() : QIcon();
  if (icon.isNull()) icon = QApplication::windowIcon();
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
  _trayMenu = std::make_unique<QMenu>();
  QAction* caption = _trayMenu->addAction(QStringLiteral("Unattended access on"));
  caption->setEnabled(false);
  QObject::connect(_trayMenu->addAction(QStringLiteral("Open Quelma")), &QAction::triggered, &_context, actions.open);
  _trayMenu->addSeparator();
  QObject::connect(_trayMenu->addAction(QStringLiteral("Quit Quelma…")), &QAction::triggered, &_context,
                   [this, quit = actions.quit] {
                     if (confirmQuit()) quit();
                   });
  _tray = std::make_unique<QSystemTrayIcon>(icon);
  _tray->setToolTip(QStringLiteral("Quelma · Unattended access on"));
  _tray->setContextMenu(_trayMenu.get());
  QObject::connect(_tray.get(), &QSystemTrayIcon::activated, &_context,
                   [open = actions.open](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) open();
                   });
  _tray->show();
  return true;
}

void LinuxPlatformServices::removeTrayIcon() {
  if (_tray) _tray->hide();
  _tray.reset();
  _trayMenu.reset();
}

bool LinuxPlatformServices::confirmQuit() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Quit Quelma?"),
                  QStringLiteral("This PC can't be reached with your unattended password until Quelma opens again "
                                 "(it opens at your next sign-in)."),
                  QMessageBox::Ok | QMessageBox::Cancel, mainWindow());
  box.setDefaultButton(QMessageBox::Cancel);
  box.raise();
  box.activateWindow();
  return box.exec() == QMessageBox::Ok;
}

QString LinuxPlatformServices::autostartPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/autostart/quelma.desktop");
}

bool LinuxPlatformServices::launchAtLogin() { return QFileInfo(autostartPath()).isFile(); }

std::optional<SystemError> LinuxPlatformServices::setLaunchAtLogin(bool enabled) {
  const QString path = autostartPath();
  if (!enabled) {
    if (!QFile::exists(path) || QFile::remove(path)) return std::nullopt;
    return SystemError{errno != 0 ? errno : EACCES};
  }
  const QString program = QCoreApplication::applicationFilePath();
  if (program.isEmpty()) return SystemError{ENOENT};
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return SystemError{errno != 0 ? errno : EACCES};
  // The profile and settings file this copy runs with (the run command's launcher sets them): the
  // copy that starts at login must be this one, not a bare program without a backend.
  LaunchSettings settings;
  const QString profile = qEnvironmentVariable("QUELMA_PROFILE");
  if (!profile.isEmpty()) settings.emplace_back(QStringLiteral("QUELMA_PROFILE"), profile);
  const QString config = qEnvironmentVariable("QUELMA_CONFIG");
  if (!config.isEmpty()) settings.emplace_back(QStringLiteral("QUELMA_CONFIG"), QFileInfo(config).absoluteFilePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return SystemError{errno != 0 ? errno : EACCES};
  file.write(autostartEntry(program, settings).toUtf8());
  if (!file.commit()) return SystemError{errno != 0 ? errno : EIO};
  return std::nullopt;
}

bool LinuxPlatformServices::dispatch(std::function<void()> task) {
  if (!task || !QCoreApplication::instance()) return false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  return true;
}

}  // namespace quelma::plugin
