#pragma once
// Accounts for the end-to-end runs. Connecting needs a device linked to an account. A running copy
// that is signed out removes its device's link at its next check, so a link written straight into
// the database does not last: the runs sign an account up through the auth service instead (the
// code read from the server's outbox) and leave its login in the copy's preference file before
// the copy starts; the copy then links its own device, as after signing up in its account sheet.
#include <libpq-fe.h>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quelma::testing {

// The Computer IDs of the devices registered so far, oldest first (empty when the database is
// out of reach).
inline std::vector<std::string> computerIds(const std::string& adminUrl) {
  std::vector<std::string> ids;
  PGconn* connection = PQconnectdb(adminUrl.c_str());
  if (PQstatus(connection) == CONNECTION_OK) {
    PGresult* result = PQexec(connection, "select computer_id from public.devices order by created_at");
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(result); ++row) ids.emplace_back(PQgetvalue(result, row, 0));
    }
    PQclear(result);
  }
  PQfinish(connection);
  return ids;
}

// Links an account straight in the database. Only for runs without a signed-out copy of the
// program on that device (one would remove the link). Empty on success, else what went wrong.
inline std::string linkAccount(const std::string& adminUrl, const std::string& computerId) {
  PGconn* connection = PQconnectdb(adminUrl.c_str());
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    const char* parameters[] = {computerId.c_str()};
    PGresult* result = PQexecParams(connection,
                                    "with account as (insert into auth.users (email, email_confirmed_at) "
                                    "values ('viewer-' || $1 || '@example.com', now()) returning id) "
                                    "update public.devices set account_id = (select id from account) "
                                    "where computer_id = $1",
                                    1, nullptr, parameters, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) {
      error = PQerrorMessage(connection);
    } else if (std::string(PQcmdTuples(result)) != "1") {
      error = "no device with Computer ID " + computerId;
    }
    PQclear(result);
  }
  PQfinish(connection);
  return error;
}

namespace detail {

// One HTTP call to the local server, waited for (10 s at most); the answer's status and body.
inline std::pair<int, std::string> call(const std::string& method, const std::string& url, const std::string& key,
                                        const std::string& body = {}) {
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setRawHeader("apikey", QByteArray::fromStdString(key));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply =
      method == "GET" ? network.get(request) : network.post(request, QByteArray::fromStdString(body));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const std::string answer = reply->readAll().toStdString();
  reply->deleteLater();
  return {status, answer};
}

}  // namespace detail

// Signs `email` up on the server at `serverUrl`, confirms it with the mailed code, and stores the
// login under the profile's account key in the preference file `preferences` (created when
// missing). The code is read from the server's test outbox unless `mailedCode` reads it (from an
// SMTP sink, for a server that really sends its mail). Empty on success, else what went wrong.
inline std::string seedAccount(const std::string& serverUrl, const std::string& key, const std::string& email,
                               const std::string& password, const QString& preferences, const std::string& profile,
                               const std::function<std::string(const std::string&)>& mailedCode = {}) {
  const nlohmann::json signUp = {{"email", email}, {"password", password}, {"data", {{"name", "Viewer"}}}};
  if (const auto [status, body] = detail::call("POST", serverUrl + "/auth/v1/signup", key, signUp.dump());
      status != 200) {
    return "sign-up answered " + std::to_string(status) + ": " + body;
  }
  std::string code;
  if (mailedCode) {
    code = mailedCode(email);
    if (code.empty()) return "no mail to " + email;
  } else {
    const auto [mailStatus, mail] = detail::call("GET", serverUrl + "/test/v1/outbox?email=" + email, key);
    const auto messages = nlohmann::json::parse(mail, nullptr, false);
    if (mailStatus != 200 || !messages.contains("messages") || messages["messages"].empty()) {
      return "no mail to " + email + ": " + mail;
    }
    code = messages["messages"].back().value("code", "");
  }
  const nlohmann::json verify = {{"type", "signup"}, {"email", email}, {"token", code}};
  const auto [verifyStatus, session] = detail::call("POST", serverUrl + "/auth/v1/verify", key, verify.dump());
  if (verifyStatus != 200) return "the code was refused: " + session;

  nlohmann::json stored = nlohmann::json::object();
  QFile file(preferences);
  if (file.open(QIODevice::ReadOnly)) {
    stored = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (!stored.is_object()) stored = nlohmann::json::object();
  }
  stored[profile.empty() ? "quelma-account" : "quelma-account-" + profile] = session;
  QDir().mkpath(QFileInfo(preferences).absolutePath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return "cannot write " + preferences.toStdString();
  file.write(QByteArray::fromStdString(stored.dump()));
  return {};
}

// Waits until the device with this Computer ID is linked to an account. Empty on success.
inline std::string waitForLink(const std::string& adminUrl, const std::string& computerId,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    PGconn* connection = PQconnectdb(adminUrl.c_str());
    bool linked = false;
    if (PQstatus(connection) == CONNECTION_OK) {
      const char* parameters[] = {computerId.c_str()};
      PGresult* result =
          PQexecParams(connection, "select 1 from public.devices where computer_id = $1 and account_id is not null", 1,
                       nullptr, parameters, nullptr, nullptr, 0);
      linked = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
      PQclear(result);
    }
    PQfinish(connection);
    if (linked) return {};
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return "the device " + computerId + " was not linked to an account in time";
}

// Forgets every device's recent request attempts, so a benchmark may connect more than ten times a
// minute without the backend's rate limit refusing it. Empty on success.
inline std::string forgetRequestAttempts(const std::string& adminUrl) {
  PGconn* connection = PQconnectdb(adminUrl.c_str());
  std::string error;
  if (PQstatus(connection) != CONNECTION_OK) {
    error = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, "delete from private.request_attempts");
    if (PQresultStatus(result) != PGRES_COMMAND_OK) error = PQerrorMessage(connection);
    PQclear(result);
  }
  PQfinish(connection);
  return error;
}

}  // namespace quelma::testing
