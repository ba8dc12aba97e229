#pragma once
// The local backend for the integration tests: a fresh database made from $QUELMA_PG_URL (the test
// cluster's admin login) with the SQL applied, and quelma-server processes on a fixed loopback port
// that can be stopped and started again over the same data.

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace quelma::testing {

class LocalDatabase {
public:
  LocalDatabase();
  ~LocalDatabase();
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  std::string adminUrl() const;
  std::string serverUrl() const;

private:
  std::string _baseUrl;
  std::string _name;
};

class LocalServer {
public:
  // `overrides` is merged into the server's configuration (e.g. a short token lifetime).
  LocalServer(const LocalDatabase& database, nlohmann::json overrides = nlohmann::json::object());
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void start();
  void stop();
  bool running() const { return _pid > 0; }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
  std::string publishableKey() const { return "sb_publishable_backendintegrationtests"; }
  std::string log() const;

private:
  std::string _folder;
  std::string _config;
  std::uint16_t _port = 0;
  pid_t _pid = -1;
};

}  // namespace quelma::testing
