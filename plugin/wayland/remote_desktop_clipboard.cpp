#include "plugin/wayland/remote_desktop_clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cerrno>

#include "plugin/wayland/remote_desktop_input_system.h"

namespace quelma::plugin {
namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kOwnerChanged = QStringLiteral("SelectionOwnerChanged");
// Password managers mark secrets this way; such content is not read.
const QString kPasswordManagerHint = QStringLiteral("x-kde-passwordManagerHint");
// The program that copied writes the text itself; one that never finishes is given up on.
constexpr int kReadWaitMs = 5000;

QDBusMessage sessionCall(const QString& session, const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, session, kSessionInterface, method);
  message.setArguments(arguments);
  message.setAutoStartService(false);
  return message;
}

// An `as` as Qt hands it over (a QDBusArgument, or already a list), or one wrapped in a structure
// (`(as)`, as the compositor sends its types); empty for anything else.
QStringList stringList(const QVariant& value) {
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return value.toStringList();
  const auto argument = value.value<QDBusArgument>();
  const QString signature = argument.currentSignature();
  QStringList list;
  if (signature == QStringLiteral("as")) {
    argument >> list;
  } else if (signature == QStringLiteral("(as)")) {
    argument.beginStructure();
    argument >> list;
    argument.endStructure();
  }
  return list;
}

// The text type to ask for, best first; empty when the copy has no text.
QString textType(const QStringList& types) {
  for (const QString& wanted :
       {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain")}) {
    if (types.contains(wanted)) return wanted;
  }
  return {};
}

}  // namespace

RemoteDesktopClipboard::RemoteDesktopClipboard(Log log) : _log(std::move(log)) {}

RemoteDesktopClipboard::~RemoteDesktopClipboard() { stop(); }

void RemoteDesktopClipboard::setTarget(const RemoteDesktopTarget& target) {
  const bool mutter = target.service == "mutter" && isDBusObjectPath(target.session);
  const QString session = mutter ? QString::fromStdString(target.session) : QString();
  if (session == _session) return;
  stop();
  if (!mutter) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.connect(kService, session, kSessionInterface, kOwnerChanged, this, SLOT(ownerChanged(QVariantMap)))) {
    if (_log) _log("clipboard: the remote-desktop session's clipboard cannot be watched");
    return;
  }
  _session = session;
  _enabling = true;
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(sessionCall(session, "EnableClipboard", {QVariantMap()})), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, session] {
    watcher->deleteLater();
    if (session != _session) return;
    _enabling = false;
    if (!watcher->isError()) return;
    if (_log) {
      _log("clipboard: the desktop's remote-desktop session has no clipboard (" +
           watcher->error().message().toStdString() +
           "); copied text reaches the other device only while a Quelma window has the keyboard focus");
    }
    stop();
  });
}

void RemoteDesktopClipboard::stop() {
  ++_generation;
  _enabling = false;
  cancelRead();
  if (_session.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.disconnect(kService, _session, kSessionInterface, kOwnerChanged, this, SLOT(ownerChanged(QVariantMap)));
  bus.send(sessionCall(_session, "DisableClipboard"));
  _session.clear();
}

void RemoteDesktopClipboard::ownerChanged(const QVariantMap& options) {
  if (_session.isEmpty() || options.value(QStringLiteral("session-is-owner")).toBool()) return;
  // The compositor tells of the copy already there as it turns the clipboard on (before its
  // answer): that is no change, as on the other desktops what is there at the start is not sent.
  if (_enabling) return;
  // A newer copy replaces a read still under way.
  const std::uint64_t generation = ++_generation;
  cancelRead();
  const QStringList types = stringList(options.value(QStringLiteral("mime-types")));
  const QString type = textType(types);
  if (type.isEmpty() || types.contains(kPasswordManagerHint)) return finishRead(std::nullopt);

  auto* watcher = new QDBusPendingCallWatcher(
      QDBusConnection::sessionBus().asyncCall(sessionCall(_session, "SelectionRead", {type})), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != _generation) return;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    const int fd = reply.isValid() && reply.value().isValid() ? ::dup(reply.value().fileDescriptor()) : -1;
    if (fd < 0) {
      if (!_readFailureLogged && _log) {
        _readFailureLogged = true;
        _log("clipboard: the desktop did not hand over a copied text (" + reply.error().message().toStdString() +
             "); further failures are silent");
      }
      return finishRead(std::nullopt);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    _fd = fd;
    _incoming.clear();
    _notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { readMore(); });
    QTimer::singleShot(kReadWaitMs, this, [this, generation] {
      if (generation == _generation && _fd >= 0) finishRead(std::nullopt);
    });
  });
}

void RemoteDesktopClipboard::readMore() {
  std::array<char, 16384> chunk{};
  while (_fd >= 0) {
    const ssize_t got = ::read(_fd, chunk.data(), chunk.size());
    if (got > 0) {
      _incoming.append(chunk.data(), static_cast<std::size_t>(got));
      if (_incoming.size() > kMaxText) {
        if (_log) _log("clipboard: a copied text over 1 MiB was not read");
        return finishRead(std::nullopt);
      }
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The end (or a broken pipe): the text up to its first NUL, as on the other desktops.
    std::string text = std::move(_incoming);
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return finishRead(got == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt);
  }
}

void RemoteDesktopClipboard::cancelRead() {
  _notifier.reset();
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
  _incoming.clear();
}

void RemoteDesktopClipboard::finishRead(std::optional<std::string> text) {
  cancelRead();
  _text = std::move(text);
  ++_changes;
}

}  // namespace quelma::plugin
