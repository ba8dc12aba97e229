#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quelma::server::testing {

// A fresh database made from $QUELMA_PG_URL (the cluster's admin login) with the bootstrap and
// the migrations applied, dropped again at the end.
class TestDatabase {
public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Connection strings: as the cluster admin, and as the server's login role.
  std::string adminUrl() const;
  std::string serverUrl() const;

  // Runs SQL as the admin; answers the first column of the first row (empty when none).
  std::string admin(const std::string& sql) const;

private:
  std::string _baseUrl;
  std::string _name;
};

// A running quelma-server on a port the system picked, configured against a TestDatabase: what
// every protocol, integration and end-to-end test and benchmark runs against. `overrides` is
// merged into the generated config (e.g. {"jwt": {"expirySeconds": 5}}). It can be stopped and
// started again over the same data, on the same port.
class TestServer {
public:
  TestServer(const TestDatabase& database, const nlohmann::json& overrides = nlohmann::json::object());
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void start();
  void stop();
  // Started and not exited since.
  bool running();

  std::uint16_t port() const { return _port; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
  pid_t pid() const { return _pid; }
  std::string publishableKey() const { return "sb_publishable_testtesttesttesttest"; }
  std::string secretKey() const { return "sb_secret_" + std::string(40, 's'); }
  std::string jwtSecret() const { return "test-jwt-secret-test-jwt-secret-test-jwt-secret"; }
  std::string turnSecret() const { return "test-turn-secret-test-turn-secret-test"; }
  const std::string& outboxDir() const { return _outbox; }
  // The app's settings file (client.json) for this server; the links' web host is the server itself
  // unless `webHost` names another. Returns `path`.
  std::string writeClientSettings(const std::string& path,
                                  const std::optional<std::string>& webHost = std::nullopt) const;
  // The server's standard error so far (every start of it).
  std::string log() const;

private:
  std::string _folder;
  std::string _outbox;
  nlohmann::json _config;
  pid_t _pid = -1;
  std::uint16_t _port = 0;
};

// A real SMTP server (Debian's aiosmtpd) on a port of its own, keeping what it receives in a
// maildir: what the server's mail looks like once it has really been sent.
class SmtpSink {
public:
  SmtpSink();
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  std::uint16_t port() const { return _port; }
  // Every message received so far, as it arrived (headers and body), oldest first.
  std::vector<std::string> messages() const;
  // The newest message whose headers name `to` as recipient, waiting up to `timeout` for one;
  // empty when none came.
  std::string waitForMailTo(const std::string& to, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The six-digit code of the newest mail to `to` whose subject is `subject` (for example
  // "Confirm your signup"), waiting up to `timeout`; empty when none came.
  std::string waitForCodeTo(const std::string& to, const std::string& subject,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The settings that send a TestServer's mail here.
  nlohmann::json serverSettings() const {
    return {{"mail", {{"smtp", {{"host", "127.0.0.1"}, {"port", _port}, {"security", "none"}}}}}};
  }

private:
  std::string _folder;
  pid_t _pid = -1;
  std::uint16_t _port = 0;
};

}  // namespace quelma::server::testing
