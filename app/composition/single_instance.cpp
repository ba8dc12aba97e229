#include "app/composition/single_instance.h"

#include "app/session/invites/invite_links.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <array>
#include <cstdio>

#include "app/base/log.h"

#ifdef Q_OS_WIN
#include "app/composition/win/pipe_owner.h"
#endif
#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace quelma {

namespace {

constexpr std::array<std::string_view, 3> kLinkPrefixes{"quelma://", "https://", "http://"};
// Links kept for a handler that is not set yet; older ones give way.
constexpr std::size_t kUnclaimedLinkLimit = 8;
// Connections being read at once; more are closed at once (a local flood cannot pile up sockets).
constexpr int kPendingLimit = 8;
constexpr QByteArrayView kConfirmation = "ok\n";

bool startsWithPrefix(std::string_view text, std::string_view prefix, bool ignoreCase) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (ignoreCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The user and profile become a fixed-length hex name: any text may be a profile, a file or pipe
// name may not, and the profile never reaches a path.
QString hashedName(const QString& user, const std::string& profile) {
  QByteArray seed = user.toUtf8();
  seed.append('\n');
  seed.append(profile.data(), static_cast<qsizetype>(profile.size()));
  return QStringLiteral("quelma-") +
         QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(24));
}

#ifndef Q_OS_WIN
// A folder only this user can enter: $XDG_RUNTIME_DIR (the session's own, 0700 by its contract),
// else <tmp>/quelma-<uid>, created 0700 and checked to be ours, a real folder and closed to others.
std::optional<QString> runtimeFolder(std::string& error) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return runtime;
  const QString folder = QDir::tempPath() + QStringLiteral("/quelma-") + QString::number(::getuid());
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder.toStdString() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
      (status.st_mode & 0077) != 0) {
    error = folder.toStdString() + " is not a folder of this user's alone";
    return std::nullopt;
  }
  return folder;
}
#endif

}  // namespace

bool looksLikeLaunchLink(std::string_view text) {
  if (text.empty() || text.size() > kHandOffLinkLimit) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decoder.hasError()) return false;
  for (const QChar c : decoded) {
    // C1 controls and the Unicode line and paragraph separators: a link has none.
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
      return false;
    }
  }
  bool schemeFits = false;
  for (const std::string_view prefix : kLinkPrefixes) schemeFits = schemeFits || startsWithPrefix(text, prefix, true);
  return schemeFits && QUrl(decoded, QUrl::StrictMode).isValid();
}

std::optional<std::string> launchLinkText(const std::vector<std::string>& arguments, const Environment& environment,
                                          std::string_view executablePath) {
  // An invite code from "--invite", QUELMA_INVITE or the program's file name goes over as its link.
  if (const auto code = launchInviteCode(arguments, environment, executablePath)) return inviteSchemeUrl(*code);
  for (const std::string& argument : arguments) {
    for (const std::string_view prefix : kLinkPrefixes) {
      if (startsWithPrefix(argument, prefix, false)) return argument;
    }
  }
  return std::nullopt;
}

std::optional<SingleInstance::Names> SingleInstance::namesFor(const std::string& profile, std::string& error) {
#ifdef Q_OS_WIN
  // Named pipes live in one namespace for the whole machine: the user is part of the name, and
  // the pipe itself admits this user only. The lock sits in the user's own temporary folder.
  (void)error;
  const QString name =
      hashedName(qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME"), profile);
  return Names{name, QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock")};
#else
  const auto folder = runtimeFolder(error);
  if (!folder) return std::nullopt;
  const QString name = *folder + QLatin1Char('/') + hashedName(QString::number(::getuid()), profile);
  return Names{name + QStringLiteral(".socket"), name + QStringLiteral(".lock")};
#endif
}

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock, HandOffTiming timing)
    : _lock(std::move(lock)), _timing(timing) {}

SingleInstance::~SingleInstance() {
  if (_server) _server->close();
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& profile, std::string& error) {
  const auto names = namesFor(profile, error);
  if (!names) {
    appLog("single instance: " + error + "; this copy runs alone");
    return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr, {}));
  }
  return claim(*names, error);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const Names& names, std::string& error, HandOffTiming timing) {
  // The lock decides, not the socket: two launches at once could both find no socket and both
  // listen. A lock whose holder has died is taken over by QLockFile itself.
  auto lock = std::make_unique<QLockFile>(names.lock);
  if (!lock->tryLock(0)) {
    if (lock->error() == QLockFile::LockFailedError) {
      error = "another copy of Quelma is running for this profile";
      return nullptr;
    }
    error = "cannot take the lock " + names.lock.toStdString();
    appLog("single instance: " + error + "; this copy runs alone");
    return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr, timing));
  }
  std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(lock), timing));
  instance->listen(names.server, error);
  return instance;
}

void SingleInstance::listen(const QString& serverName, std::string& error) {
#ifdef Q_OS_WIN
  // A pipe of this name that this user did not make belongs to someone else: listening beside it,
  // later launches could reach theirs instead of ours.
  if (const auto owner = ownerOfPipeNamed(serverName.toStdWString()); owner && *owner != PipeOwner::thisUser) {
    error = "the pipe " + serverName.toStdString() + " was made by another account";
    appLog("single instance: " + error + "; this copy runs alone");
    return;
  }
#endif
  // Holding the lock, any socket under this name is a dead copy's: take its place.
  QLocalServer::removeServer(serverName);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  server->setMaxPendingConnections(kPendingLimit);
  if (!server->listen(serverName)) {
    error = "cannot listen on " + serverName.toStdString() + ": " + server->errorString().toStdString();
    appLog("single instance: " + error + "; this copy runs alone");
    return;
  }
  QObject::connect(server.get(), &QLocalServer::newConnection, this, [this] { accept(); });
  _server = std::move(server);
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    if (_pending >= kPendingLimit) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++_pending;
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    auto finished = std::make_shared<bool>(false);
    // Exactly once per connection: answered (a link or none), or dropped.
    auto finish = [this, socket, finished](std::optional<std::optional<std::string>> accepted) {
      if (*finished) return;
      *finished = true;
      --_pending;
      QObject::disconnect(socket, nullptr, this, nullptr);
      if (accepted) {
        socket->write(kConfirmation.data(), kConfirmation.size());
        socket->flush();
        socket->disconnectFromServer();
        QTimer::singleShot(_timing.read, socket, [socket] { socket->abort(); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->state() == QLocalSocket::UnconnectedState) socket->deleteLater();
        received(*accepted);
      } else {
        appLog("single instance: dropped a hand-off that was not one short line with a link");
        socket->abort();
        socket->deleteLater();
      }
    };
    auto readable = [socket, buffer, finish] {
      buffer->append(socket->read(static_cast<qint64>(kHandOffLinkLimit) + 1 - buffer->size()));
      const qsizetype end = buffer->indexOf('\n');
      if (end < 0) {
        if (buffer->size() > static_cast<qsizetype>(kHandOffLinkLimit)) finish(std::nullopt);
        return;
      }
      const std::string line(buffer->constData(), static_cast<std::size_t>(end));
      if (line.empty()) {
        finish(std::optional<std::string>());
      } else if (looksLikeLaunchLink(line)) {
        finish(std::optional<std::string>(line));
      } else {
        finish(std::nullopt);
      }
    };
    QObject::connect(socket, &QLocalSocket::readyRead, this, readable);
    // A client that closes its end must have sent its whole line before.
    QObject::connect(socket, &QLocalSocket::disconnected, this, [readable, finish] {
      readable();
      finish(std::nullopt);
    });
    QTimer::singleShot(_timing.read, socket, [finish] { finish(std::nullopt); });
    // Bytes that came with the connection are not announced again.
    if (socket->bytesAvailable() > 0) readable();
  }
}

void SingleInstance::received(const std::optional<std::string>& link) {
  appLog(link ? "single instance: a later launch handed over a link" : "single instance: a later launch handed over");
  if (_onHandOff) _onHandOff();
  if (!link) return;
  if (_onLink) {
    _onLink(*link);
    return;
  }
  _unclaimedLinks.push_back(*link);
  if (_unclaimedLinks.size() > kUnclaimedLinkLimit) _unclaimedLinks.pop_front();
}

void SingleInstance::setOnLink(std::function<void(const std::string&)> onLink) {
  _onLink = std::move(onLink);
  while (_onLink && !_unclaimedLinks.empty()) {
    const std::string link = std::move(_unclaimedLinks.front());
    _unclaimedLinks.pop_front();
    _onLink(link);
  }
}

bool SingleInstance::handOff(const std::string& profile, const std::optional<std::string>& link,
                             std::chrono::milliseconds limit) {
  std::string error;
  const auto names = namesFor(profile, error);
  return names && handOff(*names, link, limit);
}

bool SingleInstance::handOff(const Names& names, const std::optional<std::string>& link,
                             std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  QLocalSocket socket;
  // The running copy may hold the lock and not listen yet (two launches at once): try again.
  while (true) {
    socket.connectToServer(names.server);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) break;
    socket.abort();
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
#ifdef Q_OS_WIN
  // On Windows the socket's descriptor is the pipe's handle. A pipe another account made first
  // gets nothing of this launch, its link least of all.
  if (pipeOwnerOf(reinterpret_cast<HANDLE>(socket.socketDescriptor())) != PipeOwner::thisUser) {
    appLog("single instance: the running copy's pipe was made by another account; nothing handed over");
    socket.abort();
    return false;
  }
#endif
  QByteArray line;
  if (link && looksLikeLaunchLink(*link)) line = QByteArray::fromStdString(*link);
  line.append('\n');
  socket.write(line);
  socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < kConfirmation.size()) {
    if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) break;
    answer.append(socket.read(kConfirmation.size() - answer.size()));
  }
  socket.abort();
  return answer == kConfirmation;
}

std::variant<std::unique_ptr<SingleInstance>, int> claimOrHandOff(const std::string& profile,
                                                                  const std::optional<std::string>& link) {
  std::string reason;
  if (auto instance = SingleInstance::claim(profile, reason)) return instance;
  if (SingleInstance::handOff(profile, link)) {
    std::fputs("quelma: a copy for this profile is running already; it takes this launch over\n", stderr);
    return 0;
  }
  std::fprintf(stderr, "quelma: %s, and it does not answer\n", reason.c_str());
  return 1;
}

}  // namespace quelma
