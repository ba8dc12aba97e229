#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quelma::server::testing {

struct HttpAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  nlohmann::json json() const;
  std::string header(const std::string& name) const;
};

// A plain HTTP/1.1 client over one connection per request.
class HttpClient {
public:
  explicit HttpClient(std::uint16_t port) : _port(port) {}

  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::map<std::string, std::string>& headers = {}, const std::string& body = "") const;

  HttpAnswer get(const std::string& target, const std::map<std::string, std::string>& headers = {}) const {
    return request("GET", target, headers);
  }
  HttpAnswer post(const std::string& target, const nlohmann::json& body,
                  const std::map<std::string, std::string>& headers = {}) const;

private:
  std::uint16_t _port;
};

// A websocket client that reads in the background; tests take messages with a time-out.
class WsClient {
public:
  // Connects to `target` (path and query); throws on a refused upgrade. Without `reading` the
  // client never reads what the server sends (a stuck subscriber).
  WsClient(std::uint16_t port, const std::string& target, bool reading = true);
  ~WsClient();

  void send(const nlohmann::json& message);
  void sendText(const std::string& text);

  // The next message, or none after `timeout`.
  std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message that satisfies `wanted` (others are skipped), or none after `timeout`.
  std::optional<nlohmann::json> nextWhere(const std::function<bool(const nlohmann::json&)>& wanted,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The reply to `ref`.
  std::optional<nlohmann::json> replyTo(const std::string& ref,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Sends phx_join and answers its reply.
  std::optional<nlohmann::json> join(const std::string& topic, const nlohmann::json& payload);

  bool closed(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  std::string nextRef();

private:
  struct State;
  std::shared_ptr<State> _state;
  std::thread _reader;
  int _ref = 0;
};

// The HTTP status of a refused websocket upgrade and its body.
HttpAnswer refusedUpgrade(std::uint16_t port, const std::string& target);

}  // namespace quelma::server::testing
