#include "runner/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <memory>
#include <optional>

namespace quelma::runner {

namespace {

constexpr qint64 kMaxMessageBytes = 64 * 1024;
constexpr int kHandOverMilliseconds = 2000;
// A launch that connects and then says nothing is dropped after this.
constexpr int kReadMilliseconds = 5000;

std::optional<QStringList> argumentsFrom(const QByteArray& message) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(message, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QStringList arguments;
  for (const QJsonValue& value : document.array()) {
    if (!value.isString()) return std::nullopt;
    arguments.push_back(value.toString());
  }
  return arguments;
}

}  // namespace

QString SingleInstance::socketNameFor(const QString& profile) {
  // The profile is hashed into the name: any text may be a profile, a file name may not.
  const QString suffix =
      profile.isEmpty()
          ? QString()
          : QStringLiteral("-") +
                QString::fromLatin1(
                    QCryptographicHash::hash(profile.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
#ifdef Q_OS_WIN
  return QStringLiteral("quelma-") + qEnvironmentVariable("USERNAME") + suffix;
#else
  // The user's runtime folder (mode 0700) keeps the socket and its lock to this user.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + QStringLiteral("/quelma") + suffix + QStringLiteral(".socket");
#endif
}

SingleInstance::SingleInstance(QString socketName) : _socketName(std::move(socketName)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handOver(const QStringList& arguments) {
  QLocalSocket socket;
  socket.connectToServer(_socketName);
  if (!socket.waitForConnected(kHandOverMilliseconds)) return false;
  socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kHandOverMilliseconds);
  return true;
}

bool SingleInstance::claim(const QStringList& arguments) {
  if (handOver(arguments)) return false;
  // Two launches at once: the lock decides which one listens; the other hands over to it.
  _lock = std::make_unique<QLockFile>(_socketName + QStringLiteral(".lock"));
  if (!_lock->tryLock(kHandOverMilliseconds)) {
    _lock.reset();
    return !handOver(arguments);
  }
  if (handOver(arguments)) {
    _lock.reset();
    return false;
  }
  // A socket left by a copy that crashed answers nobody: take its place.
  QLocalServer::removeServer(_socketName);
  _server = std::make_unique<QLocalServer>();
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!_server->listen(_socketName)) {
    // This copy runs on alone; later launches cannot reach it and start their own.
    _server.reset();
    return true;
  }
  QObject::connect(_server.get(), &QLocalServer::newConnection, this, [this] { accept(); });
  return true;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    socket->setParent(this);
    struct Pending {
      QByteArray message;
      bool finished = false;
    };
    auto pending = std::make_shared<Pending>();
    // Once per connection: when the launch closed its end (complete), or sent too much or too
    // late. Aborting emits `disconnected` again, which finds the connection finished.
    auto finish = [this, socket, pending](bool complete) {
      if (pending->finished) return;
      pending->finished = true;
      socket->abort();
      socket->deleteLater();
      if (!complete || pending->message.size() > kMaxMessageBytes) return;
      if (const auto arguments = argumentsFrom(pending->message); arguments && onArguments) onArguments(*arguments);
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, pending, finish] {
      if (pending->finished) return;
      pending->message.append(socket->read(kMaxMessageBytes + 1 - pending->message.size()));
      if (pending->message.size() > kMaxMessageBytes) finish(false);
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, pending, finish] {
      if (pending->finished) return;
      pending->message.append(socket->read(kMaxMessageBytes + 1 - pending->message.size()));
      finish(true);
    });
    QTimer::singleShot(kReadMilliseconds, socket, [finish] { finish(false); });
  }
}

}  // namespace quelma::runner
