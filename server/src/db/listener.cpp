#include "server/src/db/listener.h"

#include "server/src/base/log.h"
#include "server/src/db/pg.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace quelma::server {
namespace {

PGconn* connectAndListen(const std::string& conninfo, const std::vector<std::string>& channels) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    PQfinish(connection);
    throw PgError("08006", "the notification listener cannot connect: " + message, "", "", true);
  }
  for (const auto& channel : channels) {
    // Channel names are our own constants, never outside input.
    PGresult* result = PQexec(connection, ("listen " + channel).c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) {
      PQfinish(connection);
      throw PgError("08006", "cannot listen on " + channel, "", "", true);
    }
  }
  return connection;
}

}  // namespace

NotificationListener::NotificationListener(std::string conninfo, std::vector<std::string> channels, Callback callback)
    : _conninfo(std::move(conninfo)), _channels(std::move(channels)), _callback(std::move(callback)) {}

NotificationListener::~NotificationListener() { stop(); }

void NotificationListener::start() {
  _connection = connectAndListen(_conninfo, _channels);
  if (pipe(_wake) != 0) throw std::runtime_error("cannot create the listener's wake pipe");
  _thread = std::thread([this] { run(); });
}

void NotificationListener::stop() {
  if (!_thread.joinable()) return;
  _stopping = true;
  const char byte = 1;
  [[maybe_unused]] const auto written = write(_wake[1], &byte, 1);
  _thread.join();
  close(_wake[0]);
  close(_wake[1]);
  if (_connection) PQfinish(static_cast<PGconn*>(_connection));
  _connection = nullptr;
}

void NotificationListener::run() {
  auto delay = std::chrono::milliseconds(200);
  while (!_stopping) {
    auto* connection = static_cast<PGconn*>(_connection);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
      if (connection) PQfinish(connection);
      _connection = nullptr;
      try {
        _connection = connectAndListen(_conninfo, _channels);
        logInfo("realtime: the notification listener reconnected");
        delay = std::chrono::milliseconds(200);
      } catch (const PgError& error) {
        logWarning(error.message());
        pollfd wake{_wake[0], POLLIN, 0};
        poll(&wake, 1, static_cast<int>(delay.count()));
        delay = std::min(delay * 2, std::chrono::milliseconds(5000));
      }
      continue;
    }
    pollfd fds[2] = {{PQsocket(connection), POLLIN, 0}, {_wake[0], POLLIN, 0}};
    const int ready = poll(fds, 2, 1000);
    if (ready < 0) continue;
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      if (PQconsumeInput(connection) != 1) {
        logWarning("realtime: the notification listener lost its connection");
        PQfinish(connection);
        _connection = nullptr;
        continue;
      }
      while (PGnotify* notification = PQnotifies(connection)) {
        const std::string channel = notification->relname;
        const std::string payload = notification->extra ? notification->extra : "";
        PQfreemem(notification);
        try {
          _callback(channel, payload);
        } catch (const std::exception& error) {
          logError(std::string("realtime: a notification could not be handled: ") + error.what());
        }
      }
    }
  }
}

}  // namespace quelma::server
