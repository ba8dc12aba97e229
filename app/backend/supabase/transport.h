#pragma once
// The seam under the backend client: plain HTTP requests and websockets. The live transport runs on
// Qt Network and Qt WebSockets; unit tests give the client a fake that answers from the test.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"

namespace quelma::supabase {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The whole request, answer included, must finish within this time, else it fails with
  // RequestTimeoutError.
  Duration timeout = std::chrono::seconds(30);

  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;

  // Header names compare without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// What a websocket tells its owner. Each callback runs from the event loop, never inside the call
// that opened, sent on or closed the socket. `onClosed` runs once, after which nothing else runs;
// a socket that never opened reports its failure through `onClosed` too.
struct WebSocketCallbacks {
  std::function<void()> onOpen;
  std::function<void(const std::string& text)> onText;
  std::function<void(int code, const std::string& reason)> onClosed;
};

class WebSocketConnection {
public:
  virtual ~WebSocketConnection() = default;
  virtual void sendText(const std::string& text) = 0;
  // Closes the socket; `onClosed` still follows. Destroying the connection closes it without any
  // further callback.
  virtual void close(int code = 1000, const std::string& reason = {}) = 0;
};

class Transport {
public:
  virtual ~Transport() = default;
  // Completes with the answer whatever its HTTP status; fails with TransportError when no answer
  // came (refused, reset, bad address) and with RequestTimeoutError when the time-out passed.
  virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
  virtual std::unique_ptr<WebSocketConnection> openWebSocket(const std::string& url, WebSocketCallbacks callbacks) = 0;
};

}  // namespace quelma::supabase
