#include "app/backend/supabase/testing/fake_transport.h"

#include <algorithm>

#include "app/backend/supabase/errors.h"
#include "app/base/completer.h"
#include "app/base/tasks.h"

namespace quelma::supabase::testing {

// ---- FakeSocket ---------------------------------------------------------------------------------

FakeSocket::FakeSocket(FakeRealtimeServer& server, std::string url, WebSocketCallbacks callbacks)
    : _server(&server), _url(std::move(url)), _callbacks(std::move(callbacks)) {}

FakeSocket::~FakeSocket() {
  *_alive = false;
  if (_server) _server->forget(*this);
}

void FakeSocket::sendText(const std::string& text) {
  if (!_open || _ended) return;
  _sent.push_back(nlohmann::json::parse(text));
  if (_server) _server->onClientMessage(*this, _sent.back());
}

void FakeSocket::close(int code, const std::string& reason) {
  if (_ended || !_server) return;
  FakeRealtimeServer* server = _server;
  server->forget(*this);
  _open = false;
  server->later([this, alive = _alive, code, reason] {
    if (*alive) deliverClosed(code, reason);
  });
}

void FakeSocket::deliverOpen() {
  if (_ended) return;
  _open = true;
  if (_callbacks.onOpen) _callbacks.onOpen();
}

void FakeSocket::deliver(nlohmann::json message) { deliverText(message.dump()); }

void FakeSocket::deliverText(std::string text) {
  if (!_open || _ended) return;
  if (_callbacks.onText) _callbacks.onText(text);
}

void FakeSocket::deliverClosed(int code, std::string reason) {
  if (_ended) return;
  _ended = true;
  _open = false;
  if (_callbacks.onClosed) _callbacks.onClosed(code, reason);
}

// ---- FakeRealtimeServer -------------------------------------------------------------------------

void FakeRealtimeServer::later(std::function<void()> action) { _clock.after(Duration::zero(), std::move(action)); }

std::unique_ptr<FakeSocket> FakeRealtimeServer::open(const std::string& url, WebSocketCallbacks callbacks) {
  _attempts.push_back(_clock.monotonicNow().time_since_epoch());
  auto socket = std::make_unique<FakeSocket>(*this, url, std::move(callbacks));
  FakeSocket* raw = socket.get();
  auto alive = raw->_alive;
  if (_accepting) {
    _sockets.push_back(raw);
    ++_socketsOpened;
    later([raw, alive] {
      if (*alive) raw->deliverOpen();
    });
  } else {
    raw->_server = nullptr;
    later([raw, alive] {
      if (*alive) raw->deliverClosed(1006, "connection refused");
    });
  }
  return socket;
}

void FakeRealtimeServer::forget(FakeSocket& socket) {
  std::erase(_sockets, &socket);
  _joined.erase(&socket);
  socket._server = nullptr;
}

void FakeRealtimeServer::dropAll(int code) {
  const auto sockets = _sockets;
  for (FakeSocket* socket : sockets) {
    forget(*socket);
    socket->_open = false;
    later([socket, alive = socket->_alive, code] {
      if (*alive) socket->deliverClosed(code, "going away");
    });
  }
}

void FakeRealtimeServer::onClientMessage(FakeSocket& socket, const nlohmann::json& message) {
  const std::string topic = message.value("topic", "");
  const std::string event = message.value("event", "");
  const nlohmann::json ref = message.contains("ref") ? message["ref"] : nlohmann::json();
  const nlohmann::json payload = message.value("payload", nlohmann::json::object());
  FakeSocket* raw = &socket;
  auto alive = socket._alive;
  auto reply = [this, raw, alive, topic, ref](nlohmann::json response, std::string status = "ok") {
    later([raw, alive, topic, ref, response = std::move(response), status] {
      if (*alive) {
        raw->deliver({{"topic", topic},
                      {"event", "phx_reply"},
                      {"payload", {{"status", status}, {"response", response}}},
                      {"ref", ref}});
      }
    });
  };

  _received.push_back(message);
  if (event == "heartbeat") {
    if (_answerHeartbeats) reply(nlohmann::json::object());
    return;
  }
  if (event == "phx_join") {
    _joins.push_back(Join{topic, payload, _clock.monotonicNow().time_since_epoch(), raw});
    const JoinAnswer answer = _joinAnswer ? _joinAnswer(topic) : JoinAnswer{};
    if (answer.kind == JoinAnswer::silent) return;
    if (answer.kind == JoinAnswer::error) {
      reply({{"reason", answer.reason}}, "error");
      return;
    }
    auto& joined = _joined[raw];
    if (const auto old = joined.find(topic); old != joined.end()) {
      later([raw, alive, topic, oldRef = old->second.joinRef] {
        if (*alive)
          raw->deliver(
              {{"topic", topic}, {"event", "phx_close"}, {"payload", nlohmann::json::object()}, {"ref", oldRef}});
      });
    }
    const auto config = payload.value("config", nlohmann::json::object());
    JoinedTopic entry;
    entry.joinRef = ref.is_string() ? ref.get<std::string>() : "";
    entry.ack = config.value("broadcast", nlohmann::json::object()).value("ack", false);
    nlohmann::json changes = nlohmann::json::array();
    std::int64_t id = 100;
    for (auto binding : config.value("postgres_changes", nlohmann::json::array())) {
      entry.table = binding.value("table", "");
      entry.ids.push_back(id);
      binding["id"] = id++;
      changes.push_back(binding);
    }
    joined[topic] = entry;
    reply({{"postgres_changes", changes}});
    return;
  }
  if (event == "phx_leave") {
    reply(nlohmann::json::object());
    auto& joined = _joined[raw];
    if (const auto found = joined.find(topic); found != joined.end()) {
      const std::string joinRef = found->second.joinRef;
      joined.erase(found);
      later([raw, alive, topic, joinRef] {
        if (*alive)
          raw->deliver(
              {{"topic", topic}, {"event", "phx_close"}, {"payload", nlohmann::json::object()}, {"ref", joinRef}});
      });
    }
    return;
  }
  if (event == "broadcast") {
    // Relay to the topic's other sockets (nobody here joins with "self").
    for (FakeSocket* other : _sockets) {
      if (other == raw || !_joined[other].contains(topic)) continue;
      later([other, otherAlive = other->_alive, topic, payload] {
        if (*otherAlive)
          other->deliver({{"topic", topic}, {"event", "broadcast"}, {"payload", payload}, {"ref", nullptr}});
      });
    }
    const auto& joined = _joined[raw];
    if (const auto found = joined.find(topic); found != joined.end() && found->second.ack)
      reply(nlohmann::json::object());
    return;
  }
}

void FakeRealtimeServer::sendFrame(FakeSocket& socket, nlohmann::json message) {
  later([raw = &socket, alive = socket._alive, message = std::move(message)] {
    if (*alive) raw->deliver(message);
  });
}

void FakeRealtimeServer::pushChange(const std::string& topic, const std::string& type, const nlohmann::json& record) {
  for (FakeSocket* socket : _sockets) {
    const auto& joined = _joined[socket];
    const auto found = joined.find(topic);
    if (found == joined.end()) continue;
    // Every binding of the join hears the change; the client picks by event, as with real servers.
    nlohmann::json data{{"schema", "public"},
                        {"table", found->second.table},
                        {"commit_timestamp", "2026-03-01T12:00:05.123Z"},
                        {"type", type},
                        {"errors", nullptr}};
    if (!record.is_null()) data["record"] = record;
    later([socket, alive = socket->_alive, topic, ids = found->second.ids, data] {
      if (*alive) {
        socket->deliver({{"topic", topic},
                         {"event", "postgres_changes"},
                         {"payload", {{"ids", ids}, {"data", data}}},
                         {"ref", nullptr}});
      }
    });
  }
}

void FakeRealtimeServer::pushRawFrame(const std::string& topic, std::string text) {
  for (FakeSocket* socket : _sockets) {
    if (!_joined[socket].contains(topic)) continue;
    later([socket, alive = socket->_alive, text] {
      if (*alive) socket->deliverText(text);
    });
  }
}

void FakeRealtimeServer::pushBroadcast(const std::string& topic, const std::string& event,
                                       const nlohmann::json& payload) {
  for (FakeSocket* socket : _sockets) {
    if (!_joined[socket].contains(topic)) continue;
    later([socket, alive = socket->_alive, topic, event, payload] {
      if (*alive) {
        socket->deliver({{"topic", topic},
                         {"event", "broadcast"},
                         {"payload", {{"type", "broadcast"}, {"event", event}, {"payload", payload}}},
                         {"ref", nullptr}});
      }
    });
  }
}

void FakeRealtimeServer::pushSystem(const std::string& topic, const nlohmann::json& payload) {
  for (FakeSocket* socket : _sockets) {
    if (!_joined[socket].contains(topic)) continue;
    later([socket, alive = socket->_alive, topic, payload] {
      if (*alive) socket->deliver({{"topic", topic}, {"event", "system"}, {"payload", payload}, {"ref", nullptr}});
    });
  }
}

void FakeRealtimeServer::closeChannel(const std::string& topic) { endChannel(topic, "phx_close"); }

void FakeRealtimeServer::errorChannel(const std::string& topic) { endChannel(topic, "phx_error"); }

void FakeRealtimeServer::endChannel(const std::string& topic, const std::string& event) {
  for (FakeSocket* socket : _sockets) {
    auto& joined = _joined[socket];
    const auto found = joined.find(topic);
    if (found == joined.end()) continue;
    const std::string joinRef = found->second.joinRef;
    joined.erase(found);
    later([socket, alive = socket->_alive, topic, event, joinRef] {
      if (*alive)
        socket->deliver({{"topic", topic}, {"event", event}, {"payload", nlohmann::json::object()}, {"ref", joinRef}});
    });
  }
}

std::size_t FakeRealtimeServer::joinCount(const std::string& topic) const {
  return static_cast<std::size_t>(
      std::count_if(_joins.begin(), _joins.end(), [&](const Join& join) { return join.topic == topic; }));
}

std::vector<nlohmann::json> FakeRealtimeServer::sentEvents(const std::string& event) const {
  std::vector<nlohmann::json> found;
  for (const auto& message : _received) {
    if (message.value("event", "") == event) found.push_back(message);
  }
  return found;
}

std::vector<FakeSocket*> FakeRealtimeServer::openSockets() const { return _sockets; }

bool FakeRealtimeServer::isJoined(const std::string& topic) const {
  for (const auto& [socket, topics] : _joined) {
    if (topics.contains(topic)) return true;
  }
  return false;
}

// ---- FakeTransport ------------------------------------------------------------------------------

std::string FakeTransport::pathOf(const std::string& url) {
  std::string rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) {
    rest = rest.substr(scheme + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  if (const auto query = rest.find('?'); query != std::string::npos) rest.resize(query);
  return rest;
}

HttpResponse FakeTransport::json(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json"}};
  if (!body.is_null() || status != 204) response.body = body.dump();
  if (status == 204) response.body.clear();
  return response;
}

void FakeTransport::route(const std::string& method, const std::string& path, Handler handler) {
  _routes[{method, path}] = std::move(handler);
}

void FakeTransport::respond(const std::string& method, const std::string& path, int status,
                            const nlohmann::json& body) {
  route(method, path, [status, body](HttpRequest) -> QCoro::Task<HttpResponse> { co_return json(status, body); });
}

void FakeTransport::refuse(const std::string& method, const std::string& path) {
  route(method, path, [](HttpRequest) -> QCoro::Task<HttpResponse> {
    throw TransportError("Connection refused");
    co_return HttpResponse{};
  });
}

std::vector<HttpRequest> FakeTransport::requestsTo(const std::string& path) const {
  std::vector<HttpRequest> found;
  for (const auto& request : _requests) {
    if (pathOf(request.url) == path) found.push_back(request);
  }
  return found;
}

QCoro::Task<HttpResponse> FakeTransport::send(HttpRequest request) {
  _requests.push_back(request);
  const auto found = _routes.find({request.method, pathOf(request.url)});
  if (found == _routes.end()) {
    co_return json(404,
                   {{"code", "PGRST202"}, {"message", "no route for " + request.method + " " + pathOf(request.url)}});
  }
  Completer<HttpResponse> done;
  spawn([](Handler handler, HttpRequest request, Completer<HttpResponse> done) -> QCoro::Task<void> {
    try {
      done.complete(co_await handler(std::move(request)));
    } catch (...) {
      done.fail(std::current_exception());
    }
  }(found->second, request, done));
  ScopedTimer limit = ScopedTimer::after(_clock, request.timeout, [done]() mutable {
    done.fail(std::make_exception_ptr(RequestTimeoutError("the request timed out")));
  });
  co_return co_await done;
}

std::unique_ptr<WebSocketConnection> FakeTransport::openWebSocket(const std::string& url,
                                                                  WebSocketCallbacks callbacks) {
  return _realtime.open(url, std::move(callbacks));
}

}  // namespace quelma::supabase::testing
