#pragma once
// A TURN server of the test's own: coturn (scripts/coturn) on a free loopback port with a fresh
// shared secret, stopped when the object goes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>

namespace quelma::testing {

// A port on 127.0.0.1 that is free for both UDP and TCP right now (coturn listens on both).
inline int freeTurnPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      const int tcp = socket(AF_INET, SOCK_STREAM, 0);
      if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = ntohs(address.sin_port);
      close(tcp);
    }
    close(udp);
    if (port != 0) return port;
  }
  return 0;
}

class LocalTurn {
public:
  // Its secret and state go under `folder` (the log is `stateFolder()/coturn.log`).
  explicit LocalTurn(const QString& folder) : _secretFile(folder + "/turn.secret"), _state(folder + "/coturn") {}
  ~LocalTurn() {
    if (_started) run({"stop", _state});
  }
  LocalTurn(const LocalTurn&) = delete;
  LocalTurn& operator=(const LocalTurn&) = delete;

  // Empty once it listens, else what went wrong.
  std::string start() {
    for (int part = 0; part < 3; ++part)
      _secret += QByteArray::number(QRandomGenerator::system()->generate64(), 16).toStdString();
    QFile file(_secretFile);
    if (!file.open(QIODevice::WriteOnly)) return "cannot write " + _secretFile.toStdString();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::fromStdString(_secret + "\n"));
    file.close();
    _port = freeTurnPort();
    if (_port == 0) return "no free port for coturn";
    if (run({"start", _state, _secretFile, QString::number(_port)}) != 0) {
      QFile log(_state + "/coturn.log");
      log.open(QIODevice::ReadOnly);
      return "coturn did not start: " + log.readAll().toStdString();
    }
    _started = true;
    return "";
  }

  // The server's "turn" setting for this relay: UDP and TCP relay addresses, and it as STUN server.
  nlohmann::json settings() const {
    const std::string address = "127.0.0.1:" + std::to_string(_port);
    return {{"sharedSecret", _secret},
            {"urls", {"turn:" + address + "?transport=udp", "turn:" + address + "?transport=tcp"}},
            {"stunUrls", {"stun:" + address}}};
  }
  const QString& stateFolder() const { return _state; }

private:
  static int run(const QStringList& arguments) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QString(QUELMA_SOURCE_DIR) + "/scripts/coturn", arguments);
    if (!script.waitForFinished(60000)) {
      script.kill();
      script.waitForFinished(5000);
      return -1;
    }
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
  }

  QString _secretFile;
  QString _state;
  std::string _secret;
  int _port = 0;
  bool _started = false;
};

}  // namespace quelma::testing
