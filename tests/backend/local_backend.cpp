#include "tests/backend/local_backend.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quelma::testing {

namespace {

std::string randomHex(std::size_t length) {
  std::random_device device;
  std::string text;
  while (text.size() < length) {
    std::ostringstream out;
    out << std::hex << device();
    text += out.str();
  }
  return text.substr(0, length);
}

// The connection string with some keywords replaced.
std::string withOptions(const std::string& url, const std::vector<std::pair<std::string, std::string>>& replace) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (!options) {
    const std::string message = error ? error : "unparsable";
    PQfreemem(error);
    throw std::runtime_error("QUELMA_PG_URL cannot be parsed: " + message);
  }
  std::string out;
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    std::string value = option->val ? option->val : "";
    for (const auto& [key, replacement] : replace) {
      if (key == option->keyword) value = replacement;
    }
    if (value.empty()) continue;
    std::string quoted = "'";
    for (const char c : value) {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    out += std::string(option->keyword) + "=" + quoted + "' ";
  }
  PQconninfoFree(options);
  return out;
}

void execute(const std::string& url, const std::string& sql) {
  PGconn* connection = PQconnectdb(url.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("cannot reach the test cluster: " + message);
  }
  PGresult* result = PQexec(connection, sql.c_str());
  const auto status = PQresultStatus(result);
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("SQL failed: " + message);
}

std::uint16_t freePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(probe);
    throw std::runtime_error("no free loopback port");
  }
  close(probe);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

void merge(nlohmann::json& target, const nlohmann::json& patch) {
  for (const auto& item : patch.items()) {
    if (item.value().is_object() && target.contains(item.key()) && target[item.key()].is_object()) {
      merge(target[item.key()], item.value());
    } else {
      target[item.key()] = item.value();
    }
  }
}

}  // namespace

LocalDatabase::LocalDatabase() {
  const char* url = std::getenv("QUELMA_PG_URL");
  if (!url || !*url) {
    throw std::runtime_error(
        "QUELMA_PG_URL is not set: start a cluster (scripts/postgres start <dir> <port>) and export "
        "QUELMA_PG_URL='host=<dir> port=<port> user=postgres dbname=postgres'");
  }
  _baseUrl = url;
  _name = "quelma_backend_test_" + std::to_string(getpid()) + "_" + randomHex(8);
  execute(_baseUrl, "create database " + _name);
  const std::string command = std::string(QUELMA_SOURCE_DIR) + "/scripts/migrate \"" + adminUrl() + "\" >/dev/null";
  if (std::system(command.c_str()) != 0) {
    execute(_baseUrl, "drop database if exists " + _name + " with (force)");
    throw std::runtime_error("scripts/migrate failed on the test database");
  }
}

LocalDatabase::~LocalDatabase() {
  try {
    execute(_baseUrl, "drop database if exists " + _name + " with (force)");
  } catch (const std::exception&) {
  }
}

std::string LocalDatabase::adminUrl() const { return withOptions(_baseUrl, {{"dbname", _name}}); }

std::string LocalDatabase::serverUrl() const {
  return withOptions(_baseUrl, {{"dbname", _name}, {"user", "authenticator"}});
}

LocalServer::LocalServer(const LocalDatabase& database, nlohmann::json overrides) {
  _folder = (std::filesystem::temp_directory_path() / ("quelma-backend-test-" + randomHex(10))).string();
  std::filesystem::create_directories(_folder);
  _port = freePort();
  nlohmann::json config = {
      {"listen", {{"address", "127.0.0.1"}, {"port", _port}}},
      {"publicUrl", url()},
      {"database", {{"url", database.serverUrl()}, {"poolSize", 4}}},
      {"jwt", {{"secret", randomHex(48)}, {"expirySeconds", 3600}}},
      {"apiKeys", {{"publishable", publishableKey()}}},
      {"turn",
       {{"sharedSecret", randomHex(40)},
        {"urls", {"turn:127.0.0.1:3478?transport=udp"}},
        {"stunUrls", {"stun:127.0.0.1:3478"}},
        {"ttlSeconds", 3600}}},
      {"mail", {{"outboxDir", _folder + "/outbox"}, {"testEndpoint", true}}},
      {"auth",
       {{"rateLimits",
         {{"anonymous", {{"capacity", 100000}, {"perHour", 100000}}},
          {"password", {{"capacity", 100000}, {"perHour", 100000}}},
          {"verify", {{"capacity", 100000}, {"perHour", 100000}}},
          {"email", {{"capacity", 100000}, {"perHour", 100000}}}}}}},
  };
  merge(config, overrides);
  _config = _folder + "/config.json";
  std::ofstream(_config) << config.dump(2);
  start();
}

LocalServer::~LocalServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

void LocalServer::start() {
  if (_pid > 0) return;
  const std::string binary = QUELMA_SERVER_BINARY;
  _pid = fork();
  if (_pid == 0) {
    const std::string logPath = _folder + "/server.log";
    if (!freopen(logPath.c_str(), "a", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
    execl(binary.c_str(), binary.c_str(), "--config", _config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
      _pid = -1;
      throw std::runtime_error("quelma-server exited at start: " + log());
    }
    if (accepts(_port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("quelma-server did not start: " + log());
}

void LocalServer::stop() {
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
      _pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
  _pid = -1;
}

std::string LocalServer::log() const {
  std::ifstream file(_folder + "/server.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace quelma::testing
