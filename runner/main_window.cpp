#include "runner/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "plugin/core/platform_services.h"

namespace quelma::runner {

namespace {

// A second copy (another profile) is told apart by its title and remembers its own place.
QString profileName() { return qEnvironmentVariable("QUELMA_PROFILE").trimmed(); }

QString geometryKey() {
  const QString profile = profileName();
  return QStringLiteral("window/geometry") + (profile.isEmpty() ? QString() : QStringLiteral("-") + profile);
}

// The program names itself (organisation and product) before its window exists; a window without
// those names (in a test) keeps no settings file.
bool remembers() { return !QCoreApplication::organizationName().isEmpty(); }

}  // namespace

MainWindow::MainWindow() {
  const QString profile = profileName();
  // The run command's first copy is profile "a": the plain title; others name theirs.
  setWindowTitle(profile.isEmpty() || profile == QLatin1String("a")
                     ? QStringLiteral("Quelma")
                     : QStringLiteral("Quelma (") + profile + QStringLiteral(")"));
  // Logical units: Qt scales them by the screen's device pixel ratio.
  setGeometry(10, 10, 1280, 720);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
#ifdef Q_OS_WIN
  // The native window exists from here on (winId creates it): a dark title bar in dark app mode.
  _messages.windowCreated(reinterpret_cast<HWND>(winId()));
#endif
}

void MainWindow::placeOnFirstShow() {
  if (remembers()) {
    QSettings settings;
    if (restoreGeometry(settings.value(geometryKey()).toByteArray())) return;
  }
  // No place of its own yet: inside the screen's free area (title bar included), and a second
  // profile's copy a step down and right of the first.
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = QSize(1280, 720).boundedTo(area.size() - QSize(40, 60));
  const QString profile = profileName();
  const int step = profile.isEmpty() || profile == QLatin1String("a") ? 0 : 48;
  resize(size);
  move(area.left() + 10 + step, area.top() + 10 + step);
}

void MainWindow::rememberPlace() {
  if (!_shownOnce || !remembers()) return;
  QSettings settings;
  settings.setValue(geometryKey(), saveGeometry());
}

void MainWindow::hideEvent(QHideEvent* event) {
  if (!isMinimized()) rememberPlace();
  QWidget::hideEvent(event);
}

void MainWindow::setContent(std::unique_ptr<QWidget> content) {
  if (_content) {
    layout()->removeWidget(_content);
    _content->deleteLater();
  }
  _content = content.release();
  layout()->addWidget(_content);
  _content->setFocus();
  if (!_shownOnce) {
    _shownOnce = true;
    placeOnFirstShow();
    const QPoint place = pos();
    show();
    // The window manager may place it elsewhere; ask for our position once more after mapping.
    move(place);
  }
}

void MainWindow::clearContent() {
  if (!_content) return;
  layout()->removeWidget(_content);
  delete _content;
  _content = nullptr;
}

void MainWindow::setRegistrar(channels::SimplePluginRegistrar* registrar) {
  _registrar = registrar;
#ifdef Q_OS_WIN
  _messages.setRegistrar(registrar);
#endif
}

bool MainWindow::keptByPlugins() {
#ifdef Q_OS_WIN
  // A close that came as WM_CLOSE has been offered by nativeEvent already.
  return _messages.offerClose(reinterpret_cast<HWND>(winId()));
#else
  return _registrar &&
         _registrar->handleTopLevelWindowMessage(reinterpret_cast<void*>(winId()), plugin::kMessageClose, 0, 0);
#endif
}

void MainWindow::closeEvent(QCloseEvent* event) {
  rememberPlace();
  if (keptByPlugins()) {
    event->ignore();  // a plug-in kept the window (hidden in the tray)
    return;
  }
  event->accept();
  if (_quit) {
    _quit();
  } else {
    QApplication::quit();
  }
}

void MainWindow::bringForward() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::endSession() {
#ifdef Q_OS_WIN
  // The system's own WM_ENDSESSION reaches the delegates through nativeEvent.
  return;
#else
  if (_registrar) {
    _registrar->handleTopLevelWindowMessage(reinterpret_cast<void*>(winId()), plugin::kMessageEndSession, 1, 0);
  }
#endif
}

#ifdef Q_OS_WIN
bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (eventType == "windows_generic_MSG") {
    LRESULT answer = 0;
    if (_messages.forward(*static_cast<const MSG*>(message), &answer)) {
      *result = answer;
      return true;
    }
  }
  return QWidget::nativeEvent(eventType, message, result);
}
#endif

}  // namespace quelma::runner
