#include "app/backend/supabase/realtime_client.h"

#include <algorithm>

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/wire/realtime_frame.h"
#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma::supabase {

namespace {

std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The websocket address for the project address: http(s) becomes ws(s).
std::string socketBase(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return "wss://" + url.substr(8) + "/realtime/v1/websocket";
  if (url.rfind("http://", 0) == 0) return "ws://" + url.substr(7) + "/realtime/v1/websocket";
  return url + "/realtime/v1/websocket";
}

}  // namespace

std::string_view channelStatusName(ChannelStatus status) {
  switch (status) {
    case ChannelStatus::subscribed: return "subscribed";
    case ChannelStatus::timedOut: return "timedOut";
    case ChannelStatus::channelError: return "channelError";
    case ChannelStatus::closed: return "closed";
  }
  return "unknown";
}

std::string_view sendResultName(SendResult result) {
  switch (result) {
    case SendResult::ok: return "ok";
    case SendResult::timedOut: return "timedOut";
    case SendResult::rateLimited: return "rateLimited";
    case SendResult::error: return "error";
  }
  return "error";
}

std::string_view rowEventWire(RowEvent event) {
  switch (event) {
    case RowEvent::insert: return "INSERT";
    case RowEvent::update: return "UPDATE";
    case RowEvent::remove: return "DELETE";
    case RowEvent::any: return "*";
  }
  return "*";
}

// ---- RealtimeChannel ----------------------------------------------------------------------------

RealtimeChannel::RealtimeChannel(std::weak_ptr<RealtimeClient> client, std::string name, ChannelConfig config)
    : _client(std::move(client)), _name(std::move(name)), _config(std::move(config)) {}

RealtimeChannel::~RealtimeChannel() = default;

RealtimeChannel& RealtimeChannel::onPostgresChanges(RowEvent event, std::string schema, std::string table,
                                                    std::optional<std::string> filter, Listener listener) {
  _rows.push_back(RowBinding{event, std::move(schema), std::move(table), std::move(filter), std::move(listener), {}});
  return *this;
}

RealtimeChannel& RealtimeChannel::onBroadcast(std::string event, Listener listener) {
  _broadcasts.emplace(std::move(event), std::move(listener));
  return *this;
}

RealtimeChannel& RealtimeChannel::onSystem(Listener listener) {
  _system.push_back(std::move(listener));
  return *this;
}

void RealtimeChannel::subscribe(StatusCallback callback) {
  if (_removed) return;
  _statusCallback = std::move(callback);
  if (_state == State::joining || _state == State::joined) return;
  _state = State::joining;
  _rejoinAttempts = 0;
  sendJoin();
}

nlohmann::json RealtimeChannel::joinPayload(const std::optional<std::string>& token) const {
  nlohmann::json changes = nlohmann::json::array();
  for (const auto& row : _rows) {
    nlohmann::json entry{{"event", rowEventWire(row.event)}, {"schema", row.schema}, {"table", row.table}};
    if (row.filter) entry["filter"] = *row.filter;
    changes.push_back(std::move(entry));
  }
  nlohmann::json payload{{"config",
                          {{"broadcast", {{"ack", _config.broadcastAck}, {"self", _config.broadcastSelf}}},
                           {"presence", {{"enabled", _config.presenceEnabled}, {"key", _config.presenceKey}}},
                           {"postgres_changes", std::move(changes)},
                           {"private", _config.isPrivate}}}};
  if (token) payload["access_token"] = *token;
  return payload;
}

void RealtimeChannel::sendJoin() {
  auto client = _client.lock();
  if (!client || _removed || _state != State::joining) return;
  client->_idleTimer.cancel();
  if (!_joinRef.empty()) client->forgetReply(_joinRef);
  _joinRef.clear();
  _rejoinTimer.cancel();
  if (!client->isConnected()) {
    // Sent when the socket opens; until then a socket failure reports an error here.
    client->ensureConnected();
    return;
  }
  const std::string ref = client->nextRef();
  _joinRef = ref;
  _joinSocket = client->_generation;
  std::weak_ptr<RealtimeChannel> weak = weak_from_this();
  client->expectReply(ref, [weak, ref](const nlohmann::json& payload) {
    if (auto self = weak.lock()) self->onJoinReply(ref, payload);
  });
  const auto token = client->_currentToken ? client->_currentToken() : std::nullopt;
  if (token) client->_pushedToken = token;
  _joinTimer = ScopedTimer::after(*client->_context.clock, client->_options.joinTimeout, [weak, ref] {
    if (auto self = weak.lock()) self->onJoinTimeout(ref);
  });
  client->push(topic(), "phx_join", joinPayload(token), ref, ref);
}

void RealtimeChannel::onJoinReply(const std::string& joinRef, const nlohmann::json& payload) {
  if (_removed || _state != State::joining || joinRef != _joinRef) return;
  _joinTimer.cancel();
  const JoinReply reply = readJoinReply(payload);
  if (reply.status != "ok") {
    fail(!reply.reason.empty() ? reply.reason : reply.status.value_or("no status"));
    return;
  }
  if (!_rows.empty()) {
    const auto& server = reply.postgresChanges;
    bool matches = server.size() == _rows.size();
    for (std::size_t i = 0; matches && i < _rows.size(); ++i) {
      const auto& entry = server[i];
      const auto& row = _rows[i];
      matches = entry.event == std::string(rowEventWire(row.event)) && entry.schema == row.schema &&
                entry.table == row.table && entry.filter == row.filter;
      if (matches) _rows[i].id = entry.id;
    }
    if (!matches) {
      if (auto client = _client.lock(); client && client->isConnected()) {
        client->push(topic(), "phx_leave", nlohmann::json::object(), client->nextRef(), _joinRef);
      }
      fail("mismatch between server and client bindings for postgres changes");
      return;
    }
  }
  _state = State::joined;
  _rejoinAttempts = 0;
  report(ChannelStatus::subscribed);
}

void RealtimeChannel::onJoinTimeout(const std::string& joinRef) {
  if (_removed || _state != State::joining || joinRef != _joinRef) return;
  auto client = _client.lock();
  if (!client) return;
  client->forgetReply(joinRef);
  if (client->isConnected()) {
    client->push(topic(), "phx_leave", nlohmann::json::object(), client->nextRef(), joinRef);
  }
  _joinRef.clear();
  const Duration delay = client->delayFor(client->_options.rejoinDelays, _rejoinAttempts++);
  std::weak_ptr<RealtimeChannel> weak = weak_from_this();
  _rejoinTimer = ScopedTimer::after(*client->_context.clock, delay, [weak] {
    if (auto self = weak.lock()) {
      self->_rejoinTimer.release();
      self->sendJoin();
    }
  });
  report(ChannelStatus::timedOut);
}

void RealtimeChannel::onMessage(const std::string& event, const nlohmann::json& payload,
                                const std::optional<std::string>& ref) {
  if (_removed) return;
  auto self = shared_from_this();
  if (event == "phx_close") {
    if (ref && *ref != _joinRef) return;  // a superseded join's close
    if (_state == State::closed) return;
    _state = State::closed;
    cancelTimers();
    report(ChannelStatus::closed);
  } else if (event == "phx_error") {
    if (ref && *ref != _joinRef) return;
    if (_state == State::joining || _state == State::joined) fail("channel error");
  } else if (event == "postgres_changes") {
    const RowChange change = readRowChange(payload);
    const auto rows = _rows;  // listeners may change the channel
    for (const auto& row : rows) {
      if (row.event != RowEvent::any && change.type != std::string(rowEventWire(row.event))) continue;
      if (row.id && change.ids) {
        if (std::find(change.ids->begin(), change.ids->end(), *row.id) == change.ids->end()) continue;
      } else if (change.table != row.table) {
        continue;
      }
      if (row.listener && !_removed) row.listener(change.data);
    }
  } else if (event == "broadcast") {
    const auto name = textAt(payload, "event");
    if (!name) return;
    std::vector<Listener> listeners;
    for (auto [it, end] = _broadcasts.equal_range(*name); it != end; ++it) listeners.push_back(it->second);
    for (const auto& listener : listeners) {
      if (!_removed) listener(payload);
    }
  } else if (event == "system") {
    const auto listeners = _system;
    for (const auto& listener : listeners) {
      if (!_removed) listener(payload);
    }
  }
}

void RealtimeChannel::fail(const std::string& error) {
  _state = State::errored;
  cancelTimers();
  report(ChannelStatus::channelError, error);
}

void RealtimeChannel::report(ChannelStatus status, const std::optional<std::string>& error) {
  if (_removed || !_statusCallback) return;
  auto self = shared_from_this();
  auto callback = _statusCallback;
  callback(status, error);
}

void RealtimeChannel::cancelTimers() {
  _joinTimer.cancel();
  _rejoinTimer.cancel();
}

QCoro::Task<SendResult> RealtimeChannel::sendBroadcast(std::string event, nlohmann::json payload) {
  auto self = shared_from_this();
  auto client = _client.lock();
  if (!client) co_return SendResult::error;
  if (!client->isConnected() || _state != State::joined) {
    co_return co_await sendOverHttp(client, _name, _config.isPrivate, std::move(event), std::move(payload));
  }
  const nlohmann::json message{{"type", "broadcast"}, {"event", event}, {"payload", std::move(payload)}};
  const std::string ref = client->nextRef();
  if (!_config.broadcastAck) {
    client->push(topic(), "broadcast", message, ref, _joinRef);
    co_return SendResult::ok;
  }
  Completer<SendResult> done;
  client->expectReply(ref, [done](const nlohmann::json& reply) mutable {
    done.complete(textAt(reply, "status") == "ok" ? SendResult::ok : SendResult::error);
  });
  ScopedTimer limit = ScopedTimer::after(*client->_context.clock, client->_options.pushTimeout,
                                         [done]() mutable { done.complete(SendResult::timedOut); });
  client->push(topic(), "broadcast", message, ref, _joinRef);
  const SendResult result = co_await done;
  client->forgetReply(ref);
  co_return result;
}

QCoro::Task<SendResult> RealtimeChannel::sendOverHttp(std::shared_ptr<RealtimeClient> client, std::string name,
                                                      bool isPrivate, std::string event, nlohmann::json payload) {
  HttpRequest request;
  request.method = "POST";
  request.url = client->_context.endpoint("/realtime/v1/api/broadcast");
  request.timeout = client->_options.pushTimeout;
  request.headers = {{"apikey", client->_context.apiKey}, {"Content-Type", "application/json"}};
  try {
    if (client->_freshToken) {
      if (const auto token = co_await client->_freshToken())
        request.headers.emplace_back("Authorization", "Bearer " + *token);
    }
    request.body =
        nlohmann::json{
            {"messages",
             nlohmann::json::array({nlohmann::json{
                 {"topic", name}, {"event", event}, {"payload", std::move(payload)}, {"private", isPrivate}}})}}
            .dump();
    const HttpResponse response = co_await client->_context.transport->send(std::move(request));
    co_return (response.status >= 200 && response.status < 300) ? SendResult::ok : SendResult::error;
  } catch (const RequestTimeoutError&) {
    co_return SendResult::timedOut;
  } catch (...) {
    co_return SendResult::error;
  }
}

// ---- RealtimeClient -----------------------------------------------------------------------------

RealtimeClient::RealtimeClient(ClientContext context, std::function<std::optional<std::string>()> currentToken,
                               AccessTokenSource freshToken, RealtimeOptions options)
    : _context(std::move(context)), _currentToken(std::move(currentToken)), _freshToken(std::move(freshToken)),
      _options(std::move(options)) {}

RealtimeClient::~RealtimeClient() {
  for (auto& channel : _channels) {
    channel->_removed = true;
    channel->cancelTimers();
  }
}

std::string RealtimeClient::socketAddress() const { return socketBase(_context.url); }

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(std::string name, ChannelConfig config) {
  auto channel = std::make_shared<RealtimeChannel>(weak_from_this(), std::move(name), std::move(config));
  _channels.push_back(channel);
  _idleTimer.cancel();
  return channel;
}

QCoro::Task<void> RealtimeClient::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
  auto self = shared_from_this();
  if (!channel || channel->_removed) co_return;
  std::erase(_channels, channel);
  const bool live = channel->_state == RealtimeChannel::State::joined ||
                    (channel->_state == RealtimeChannel::State::joining && !channel->_joinRef.empty());
  channel->_removed = true;
  channel->cancelTimers();
  channel->_state = RealtimeChannel::State::closed;
  if (!channel->_joinRef.empty()) forgetReply(channel->_joinRef);
  if (_channels.empty()) scheduleIdleDisconnect();
  if (!live || !isConnected() || channel->_joinSocket != _generation) co_return;

  const std::string ref = nextRef();
  Completer<void> done;
  expectReply(ref, [done](const nlohmann::json&) mutable { done.complete(); });
  ScopedTimer limit = ScopedTimer::after(*_context.clock, _options.pushTimeout, [done]() mutable { done.complete(); });
  push(channel->topic(), "phx_leave", nlohmann::json::object(), ref, channel->_joinRef);
  co_await done;
  forgetReply(ref);
}

void RealtimeClient::setAuth(std::optional<std::string> token) {
  _pushedToken = token;
  if (!token || !isConnected()) return;
  const auto channels = _channels;
  for (const auto& channel : channels) {
    if (channel->_state != RealtimeChannel::State::joined) continue;
    push(channel->topic(), "access_token", nlohmann::json{{"access_token", *token}}, nextRef(), channel->_joinRef);
  }
}

bool RealtimeClient::push(const std::string& topic, const std::string& event, const nlohmann::json& payload,
                          const std::string& ref, const std::optional<std::string>& joinRef) {
  if (_socketState != SocketState::open || !_socket) return false;
  nlohmann::json message{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
  message["join_ref"] = joinRef ? nlohmann::json(*joinRef) : nlohmann::json();
  _socket->sendText(message.dump());
  return true;
}

void RealtimeClient::expectReply(const std::string& ref, std::function<void(const nlohmann::json&)> handler) {
  _replies[ref] = std::move(handler);
}

Duration RealtimeClient::delayFor(const std::vector<Duration>& delays, int attempt) const {
  if (delays.empty()) return std::chrono::seconds(1);
  return delays[std::min<std::size_t>(static_cast<std::size_t>(std::max(attempt, 0)), delays.size() - 1)];
}

void RealtimeClient::ensureConnected() {
  if (_socketState != SocketState::closed || _reconnectTimer.active()) return;
  connect();
}

void RealtimeClient::connect() {
  _reconnectTimer.cancel();
  if (_socketState != SocketState::closed) return;
  _socketState = SocketState::connecting;
  const std::uint64_t generation = ++_generation;
  std::weak_ptr<RealtimeClient> weak = weak_from_this();
  WebSocketCallbacks callbacks;
  callbacks.onOpen = [weak, generation] {
    if (auto self = weak.lock()) self->onOpen(generation);
  };
  callbacks.onText = [weak, generation](const std::string& text) {
    if (auto self = weak.lock()) self->onText(generation, text);
  };
  callbacks.onClosed = [weak, generation](int code, const std::string& reason) {
    if (auto self = weak.lock()) self->onClosed(generation, code, reason);
  };
  _socket = _context.transport->openWebSocket(
      socketAddress() + "?apikey=" + encodeQueryValue(_context.apiKey) + "&vsn=1.0.0", std::move(callbacks));
}

void RealtimeClient::onOpen(std::uint64_t generation) {
  if (generation != _generation || _socketState != SocketState::connecting) return;
  _socketState = SocketState::open;
  _reconnectAttempts = 0;
  _heartbeatRef.reset();
  std::weak_ptr<RealtimeClient> weak = weak_from_this();
  _heartbeatTimer = ScopedTimer::every(*_context.clock, _options.heartbeatInterval, [weak] {
    if (auto self = weak.lock()) self->sendHeartbeat();
  });
  appLog("realtime: connected");
  const auto channels = _channels;
  for (const auto& channel : channels) {
    if (channel->_state == RealtimeChannel::State::joining && channel->_joinRef.empty()) channel->sendJoin();
  }
  if (_channels.empty()) scheduleIdleDisconnect();
}

void RealtimeClient::onText(std::uint64_t generation, const std::string& text) {
  if (generation != _generation || _socketState != SocketState::open) return;
  const auto frame = readRealtimeFrame(text);
  if (!frame) {
    appLog("realtime: dropped a frame that is not a JSON object with a topic and an event (" +
           std::to_string(text.size()) + " bytes)");
    return;
  }
  if (frame->event == "phx_reply") {
    if (!frame->ref) return;
    const auto found = _replies.find(*frame->ref);
    if (found == _replies.end()) return;
    auto handler = std::move(found->second);
    _replies.erase(found);
    handler(frame->payload);
    return;
  }
  const auto channels = _channels;
  for (const auto& channel : channels) {
    if (channel->topic() == frame->topic) channel->onMessage(frame->event, frame->payload, frame->ref);
  }
}

void RealtimeClient::onClosed(std::uint64_t generation, int code, const std::string& reason) {
  if (generation != _generation) return;
  dropSocket("socket closed (" + std::to_string(code) + (reason.empty() ? "" : " " + reason) + ")");
}

void RealtimeClient::dropSocket(const std::string& why) {
  const bool wasOpen = _socketState == SocketState::open;
  _socketState = SocketState::closed;
  ++_generation;  // whatever the old socket still says is ignored
  _socket.reset();
  _heartbeatTimer.cancel();
  _heartbeatRef.reset();
  appLog("realtime: " + why);
  auto replies = std::exchange(_replies, {});
  const auto channels = _channels;
  for (const auto& channel : channels) {
    if (channel->_state == RealtimeChannel::State::joining || channel->_state == RealtimeChannel::State::joined) {
      channel->fail(why);
    }
  }
  // Whoever waits for a reply (a leave, an acknowledged broadcast) hears that none will come.
  const nlohmann::json failed{{"status", "error"}, {"response", {{"reason", why}}}};
  for (auto& [ref, handler] : replies) handler(failed);
  if (!_channels.empty()) {
    scheduleReconnect();
  } else if (!wasOpen) {
    _reconnectAttempts = 0;
  }
}

void RealtimeClient::scheduleReconnect() {
  const Duration delay = delayFor(_options.reconnectDelays, _reconnectAttempts++);
  std::weak_ptr<RealtimeClient> weak = weak_from_this();
  _reconnectTimer = ScopedTimer::after(*_context.clock, delay, [weak] {
    if (auto self = weak.lock()) {
      self->_reconnectTimer.release();
      if (!self->_channels.empty()) self->connect();
    }
  });
}

void RealtimeClient::sendHeartbeat() {
  if (_socketState != SocketState::open) return;
  if (_heartbeatRef) {
    // The last heartbeat went unanswered for a whole interval: the connection is dead.
    if (_socket) _socket->close(1000, "heartbeat timeout");
    dropSocket("heartbeat timeout");
    return;
  }
  const std::string ref = nextRef();
  _heartbeatRef = ref;
  std::weak_ptr<RealtimeClient> weak = weak_from_this();
  expectReply(ref, [weak, ref](const nlohmann::json&) {
    if (auto self = weak.lock(); self && self->_heartbeatRef == ref) self->_heartbeatRef.reset();
  });
  push("phoenix", "heartbeat", nlohmann::json::object(), ref, std::nullopt);
  // Make sure every joined channel carries the current token.
  if (_currentToken) {
    const auto token = _currentToken();
    if (token && token != _pushedToken) setAuth(token);
  }
}

void RealtimeClient::scheduleIdleDisconnect() {
  std::weak_ptr<RealtimeClient> weak = weak_from_this();
  _idleTimer = ScopedTimer::after(*_context.clock, _options.idleDisconnect, [weak] {
    if (auto self = weak.lock()) {
      self->_idleTimer.release();
      if (self->_channels.empty()) self->disconnect();
    }
  });
}

void RealtimeClient::disconnect() {
  _reconnectTimer.cancel();
  _idleTimer.cancel();
  if (_socketState == SocketState::closed) return;
  if (_socket) _socket->close(1000, "");
  dropSocket("disconnected");
  _reconnectTimer.cancel();
  _reconnectAttempts = 0;
}

}  // namespace quelma::supabase
