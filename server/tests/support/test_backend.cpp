#include "server/tests/support/test_backend.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quelma::server::testing {
namespace {

std::string requireBaseUrl() {
  const char* url = std::getenv("QUELMA_PG_URL");
  if (!url || !*url) {
    throw std::runtime_error(
        "QUELMA_PG_URL is not set: start the cluster (scripts/postgres start build/pg 54329) and export "
        "QUELMA_PG_URL='host=<datadir> port=54329 user=postgres dbname=postgres'");
  }
  return url;
}

// The connection string with some keys replaced.
std::string withOptions(const std::string& url, const std::vector<std::pair<std::string, std::string>>& replace) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  if (!options) {
    std::string message = error ? error : "unparsable";
    PQfreemem(error);
    throw std::runtime_error("QUELMA_PG_URL cannot be parsed: " + message);
  }
  std::string out;
  auto quote = [](const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "'";
  };
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    std::string value = option->val ? option->val : "";
    for (const auto& [key, replacement] : replace) {
      if (key == option->keyword) value = replacement;
    }
    if (!value.empty()) out += std::string(option->keyword) + "=" + quote(value) + " ";
  }
  PQconninfoFree(options);
  return out;
}

std::string execute(const std::string& url, const std::string& sql) {
  PGconn* connection = PQconnectdb(url.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("cannot reach the test cluster: " + message);
  }
  PGresult* result = PQexec(connection, sql.c_str());
  const auto status = PQresultStatus(result);
  std::string answer;
  if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0) {
    answer = PQgetvalue(result, 0, 0);
  }
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error("SQL failed: " + message + " in: " + sql);
  }
  return answer;
}

std::string randomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> distribution;
  std::ostringstream out;
  out << std::hex << distribution(device);
  return out.str().substr(0, 10);
}

void mergeInto(nlohmann::json& target, const nlohmann::json& patch) {
  for (const auto& item : patch.items()) {
    if (item.value().is_object() && target.contains(item.key()) && target[item.key()].is_object()) {
      mergeInto(target[item.key()], item.value());
    } else {
      target[item.key()] = item.value();
    }
  }
}

}  // namespace

TestDatabase::TestDatabase() : _baseUrl(requireBaseUrl()) {
  _name = "quelma_server_test_" + std::to_string(getpid()) + "_" + randomSuffix();
  execute(_baseUrl, "create database " + _name);
  const std::string command = std::string(QUELMA_SOURCE_DIR) + "/scripts/migrate \"" + adminUrl() + "\"";
  if (std::system(command.c_str()) != 0) {
    execute(_baseUrl, "drop database if exists " + _name + " with (force)");
    throw std::runtime_error("scripts/migrate failed on the test database");
  }
}

TestDatabase::~TestDatabase() {
  try {
    execute(_baseUrl, "drop database if exists " + _name + " with (force)");
  } catch (const std::exception&) {
  }
}

std::string TestDatabase::adminUrl() const { return withOptions(_baseUrl, {{"dbname", _name}}); }

std::string TestDatabase::serverUrl() const {
  return withOptions(_baseUrl, {{"dbname", _name}, {"user", "authenticator"}});
}

std::string TestDatabase::admin(const std::string& sql) const { return execute(adminUrl(), sql); }

TestServer::TestServer(const TestDatabase& database, const nlohmann::json& overrides) {
  _folder = (std::filesystem::temp_directory_path() / ("quelma-server-test-" + randomSuffix())).string();
  std::filesystem::create_directories(_folder);
  _outbox = _folder + "/outbox";
  _config = {
      {"listen", {{"address", "127.0.0.1"}, {"port", 0}}},
      {"database", {{"url", database.serverUrl()}, {"poolSize", 4}}},
      {"jwt", {{"secret", jwtSecret()}, {"expirySeconds", 3600}}},
      {"apiKeys", {{"publishable", publishableKey()}, {"secret", secretKey()}}},
      {"turn",
       {{"sharedSecret", turnSecret()},
        {"urls", {"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=tcp"}},
        {"stunUrls", {"stun:127.0.0.1:3478"}},
        {"ttlSeconds", 3600}}},
      {"mail", {{"outboxDir", _outbox}, {"testEndpoint", true}}},
      // Tests sign in far more often than people do; the rate-limit test lowers these again.
      {"auth",
       {{"rateLimits",
         {{"anonymous", {{"capacity", 100000}, {"perHour", 100000}}},
          {"password", {{"capacity", 100000}, {"perHour", 100000}}},
          {"verify", {{"capacity", 100000}, {"perHour", 100000}}},
          {"email", {{"capacity", 100000}, {"perHour", 100000}}},
          {"refresh", {{"capacity", 100000}, {"perHour", 100000}}}}}}},
  };
  mergeInto(_config, overrides);
  start();
}

void TestServer::start() {
  if (_pid > 0) return;
  // A restart listens where the first start did, so clients that know the address find it again.
  if (_port != 0) _config["listen"]["port"] = _port;
  const std::string configPath = _folder + "/config.json";
  std::ofstream(configPath) << _config.dump(2);

  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe failed");
  _pid = fork();
  if (_pid == 0) {
    dup2(output[1], STDOUT_FILENO);
    const int log = open((_folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, STDERR_FILENO);
    close(output[0]);
    close(output[1]);
    execl(QUELMA_SERVER_BINARY, QUELMA_SERVER_BINARY, "--config", configPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(output[1]);
  // Wait for "quelma-server: listening on http://127.0.0.1:<port>".
  std::string seen;
  std::uint16_t listening = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{output[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(output[0], buffer, sizeof buffer);
    if (count <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(count));
    const auto at = seen.find("listening on http://127.0.0.1:");
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
      listening =
          static_cast<std::uint16_t>(std::stoi(seen.substr(at + std::string("listening on http://127.0.0.1:").size())));
      break;
    }
  }
  close(output[0]);
  if (listening == 0) {
    const std::string logText = log();
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
    throw std::runtime_error("quelma-server did not start: " + logText);
  }
  _port = listening;
}

void TestServer::stop() {
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
      _pid = -1;
      // A server that did not stop cleanly (a sanitizer report, a crash) shows its log.
      const std::string text = log();
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("Sanitizer") != std::string::npos) {
        std::fprintf(stderr, "quelma-server did not stop cleanly (status %d); its log:\n%s\n", status, text.c_str());
      }
      return;
    }
    usleep(100 * 1000);
  }
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
  _pid = -1;
}

TestServer::~TestServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

bool TestServer::running() { return _pid > 0 && waitpid(_pid, nullptr, WNOHANG) == 0; }

std::string TestServer::writeClientSettings(const std::string& path, const std::optional<std::string>& webHost) const {
  std::ofstream(path) << nlohmann::json{{"backendUrl", url()},
                                        {"publishableKey", publishableKey()},
                                        {"webHost", webHost.value_or(url())}}
                             .dump();
  return path;
}

std::string TestServer::log() const {
  std::ifstream file(_folder + "/server.log");
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on at the moment.
std::uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port for the SMTP sink");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

}  // namespace

SmtpSink::SmtpSink() {
  _folder = (std::filesystem::temp_directory_path() / ("quelma-smtp-sink-" + randomSuffix())).string();
  std::filesystem::create_directories(_folder);
  _port = freePort();
  const std::string listen = "127.0.0.1:" + std::to_string(_port);
  const std::string maildir = _folder + "/maildir";
  _pid = fork();
  if (_pid == 0) {
    const int log = open((_folder + "/sink.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    // Debian's interpreter, where python3-aiosmtpd is installed.
    execl("/usr/bin/python3", "/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
          "aiosmtpd.handlers.Mailbox", maildir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts(_port)) return;
    if (waitpid(_pid, nullptr, WNOHANG) == _pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string log = readFile(_folder + "/sink.log");
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
  throw std::runtime_error("the SMTP sink (python3 -m aiosmtpd, package python3-aiosmtpd) did not start: " + log);
}

SmtpSink::~SmtpSink() {
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(_pid, nullptr, WNOHANG) != _pid; ++i) usleep(100 * 1000);
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(_folder, ignored);
}

std::vector<std::string> SmtpSink::messages() const {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(_folder + "/maildir/new", error)) {
    files.emplace_back(entry.last_write_time(), entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& [time, path] : files) out.push_back(readFile(path));
  return out;
}

std::string SmtpSink::waitForMailTo(const std::string& to, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const auto all = messages();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->find("To: <" + to + ">") != std::string::npos) return *it;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

std::string SmtpSink::waitForCodeTo(const std::string& to, const std::string& subject,
                                    std::chrono::milliseconds timeout) const {
  static const std::regex code("Your code [^:\r\n]*: ([0-9]{6})");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const auto all = messages();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      std::smatch match;
      // The maildir keeps lines with or without their carriage returns.
      const auto subjectAt = it->find("Subject: " + subject);
      const auto after = subjectAt == std::string::npos ? std::string::npos : subjectAt + 9 + subject.size();
      const bool subjectMatches =
          after != std::string::npos && after < it->size() && ((*it)[after] == '\r' || (*it)[after] == '\n');
      if (it->find("To: <" + to + ">") != std::string::npos && subjectMatches && std::regex_search(*it, match, code)) {
        return match[1].str();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

}  // namespace quelma::server::testing
