#include "server/src/realtime/socket.h"

#include "server/src/base/log.h"
#include "server/src/realtime/realtime_service.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

namespace quelma::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

RealtimeSocket::RealtimeSocket(beast::tcp_stream stream, RealtimeService& service, RealtimeIdentity identity,
                               std::shared_ptr<const void> connectionSlot)
    : _ws(std::move(stream)), _service(service), _hub(service.sharedHub()), _identity(std::move(identity)),
      _idle(_ws.get_executor()), _lastActivity(std::chrono::steady_clock::now()),
      _connectionSlot(std::move(connectionSlot)), _windowStart(_lastActivity) {}

template <typename Work>
void RealtimeSocket::guarded(const Envelope& envelope, Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    logError(std::string("realtime: a message could not be finished: ") + error.what());
    reply(envelope.topic, envelope.ref, errorReply("the server could not handle this message"));
  }
}

RealtimeSocket::~RealtimeSocket() {
  for (auto& [topic, channel] : _channels) _hub->leave(channel.handle);
}

void RealtimeSocket::start(HttpRequest request) {
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  _ws.set_option(timeouts);
  _ws.read_message_max(_service.settings().maxPayloadBytes * 2 + 64 * 1024);
  auto self = shared_from_this();
  net::dispatch(_ws.get_executor(), [self, request = std::move(request)]() mutable {
    auto shared = std::make_shared<HttpRequest>(std::move(request));
    self->_ws.async_accept(*shared, [self, shared](beast::error_code error) {
      if (error) return;
      self->_ws.text(true);
      self->armIdle();
      self->read();
    });
  });
}

void RealtimeSocket::read() {
  if (_closed) return;
  // Keep an idle connection small: a buffer grown by one large message is given back.
  if (_buffer.capacity() > 16 * 1024) _buffer = beast::flat_buffer();
  _ws.async_read(_buffer, [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void RealtimeSocket::onRead(beast::error_code error) {
  if (error) {
    close(error != websocket::error::closed);
    return;
  }
  _lastActivity = std::chrono::steady_clock::now();
  if (_lastActivity - _windowStart >= std::chrono::seconds(1)) {
    _windowStart = _lastActivity;
    _messagesInWindow = 0;
    _joinsInWindow = 0;
  }
  if (++_messagesInWindow > _service.limits().messagesPerSecond) {
    // Answering every frame of a flood would only feed it: the socket goes.
    logWarning("realtime: closing a connection that sends more than " +
               std::to_string(_service.limits().messagesPerSecond) + " messages a second");
    close(false, "MessagePerSecondRateLimitReached");
    return;
  }
  if (!_ws.got_text()) {
    _buffer.consume(_buffer.size());
    push("phoenix", "phx_reply",
         errorReply("malformed message: binary frames need serializer 2.0.0; this server speaks 1.0.0"));
    read();
    return;
  }
  std::string text = beast::buffers_to_string(_buffer.data());
  _buffer.consume(_buffer.size());
  bool resumeNow = true;
  try {
    resumeNow = handle(text);
  } catch (const std::exception& error) {
    // A message this code did not foresee costs its sender an error, never the process.
    logError(std::string("realtime: a message could not be handled: ") + error.what());
    push("phoenix", "phx_reply", errorReply("the server could not handle this message"));
  }
  if (resumeNow) read();
}

void RealtimeSocket::resume() {
  net::post(_ws.get_executor(), [self = shared_from_this()] { self->read(); });
}

bool RealtimeSocket::handle(const std::string& text) {
  auto parsed = parseEnvelope(text, _ws.read_message_max());
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    push("phoenix", "phx_reply", errorReply(*problem));
    return true;
  }
  Envelope& envelope = std::get<Envelope>(parsed);
  if (envelope.topic == "phoenix") {
    if (envelope.event == "heartbeat") {
      reply("phoenix", envelope.ref, okReply());
    } else {
      reply("phoenix", envelope.ref, errorReply("unknown event " + envelope.event));
    }
    return true;
  }
  if (envelope.topic.size() > _service.limits().maxTopicBytes) {
    reply(envelope.topic.substr(0, _service.limits().maxTopicBytes), envelope.ref,
          errorReply("TopicTooLong: a topic may be at most " + std::to_string(_service.limits().maxTopicBytes) +
                     " bytes"));
    return true;
  }
  if (envelope.topic.rfind(topicPrefix, 0) != 0) {
    reply(envelope.topic, envelope.ref, errorReply("unmatched topic"));
    return true;
  }
  if (envelope.event == "phx_join") return join(envelope);

  auto found = _channels.find(envelope.topic);
  if (found == _channels.end()) {
    // Leaving what is not joined is fine; anything else names a topic this socket does not have.
    reply(envelope.topic, envelope.ref, envelope.event == "phx_leave" ? okReply() : errorReply("unmatched topic"));
    return true;
  }
  Channel& channel = found->second;
  // Messages for an earlier join of the same topic are ignored.
  if (envelope.joinRef && *envelope.joinRef != channel.handle->joinRef) return true;
  if (envelope.event == "phx_leave") {
    reply(envelope.topic, envelope.ref, okReply());
    endChannel(envelope.topic, "");
    return true;
  }
  if (envelope.event == "broadcast") return broadcast(envelope, channel);
  if (envelope.event == "access_token") return accessToken(envelope, channel);
  if (envelope.event == "presence") {
    reply(envelope.topic, envelope.ref, errorReply("presence is not enabled on this channel"));
    return true;
  }
  reply(envelope.topic, envelope.ref, errorReply("unknown event " + envelope.event));
  return true;
}

bool RealtimeSocket::join(const Envelope& envelope) {
  const std::string name = envelope.topic.substr(topicPrefix.size());
  if (name.empty()) {
    reply(envelope.topic, envelope.ref, errorReply("TopicNameRequired: You must provide a topic name"));
    return true;
  }
  if (++_joinsInWindow > _service.limits().joinsPerSecond) {
    reply(envelope.topic, envelope.ref, errorReply("ClientJoinRateLimitReached: Too many joins per second"));
    return true;
  }
  JoinConfig config = parseJoinPayload(envelope.payload, static_cast<std::size_t>(_service.limits().maxChangesPerJoin));
  if (!config.error.empty()) {
    reply(envelope.topic, envelope.ref, errorReply(config.error));
    return true;
  }
  RealtimeIdentity identity = _identity;
  if (config.accessToken) {
    const auto check = _service.checkToken(*config.accessToken);
    if (!check.identity) {
      reply(envelope.topic, envelope.ref, errorReply(check.code + ": " + check.message));
      return true;
    }
    identity = *check.identity;
  } else if (const auto expired = expiredFor(identity)) {
    // The token the socket was opened with has run out: it no longer grants a join.
    reply(envelope.topic, envelope.ref,
          errorReply("InvalidJWTToken: Token has expired " + std::to_string(*expired) + " seconds ago"));
    return true;
  }
  if (!_channels.count(envelope.topic) &&
      static_cast<int>(_channels.size()) >= _service.settings().maxChannelsPerSocket) {
    reply(envelope.topic, envelope.ref, errorReply("ChannelRateLimitReached: Too many channels"));
    return true;
  }
  // A second join of the same topic replaces the first.
  if (_channels.count(envelope.topic)) endChannel(envelope.topic, "");

  if (!config.isPrivate && config.changes.empty()) {
    finishJoin(envelope, std::move(config), std::move(identity), true, {}, "");
    return true;
  }
  auto self = shared_from_this();
  _service.services().pool.post([self, envelope, config, identity, name](PgConnection& connection) mutable {
    bool allowed = true;
    std::vector<std::optional<ChangeSubscription>> subscriptions;
    std::string changeError;
    try {
      if (config.isPrivate) allowed = self->_service.authorization().canRead(connection, identity, name);
      if (allowed) {
        for (const auto& entry : config.changes) {
          auto resolved = self->_service.authorization().resolve(connection, entry);
          if (!resolved.subscription && changeError.empty()) changeError = resolved.error;
          subscriptions.push_back(std::move(resolved.subscription));
        }
      }
    } catch (const std::exception& error) {
      logWarning(std::string("realtime: join check failed: ") + error.what());
      allowed = false;
    }
    net::post(self->_ws.get_executor(),
              [self, envelope = std::move(envelope), config = std::move(config), identity = std::move(identity),
               allowed, subscriptions = std::move(subscriptions), changeError = std::move(changeError)]() mutable {
                self->guarded(envelope, [&] {
                  self->finishJoin(envelope, std::move(config), std::move(identity), allowed, std::move(subscriptions),
                                   changeError);
                });
                self->read();
              });
  });
  return false;
}

void RealtimeSocket::finishJoin(const Envelope& envelope, JoinConfig config, RealtimeIdentity identity, bool allowed,
                                std::vector<std::optional<ChangeSubscription>> subscriptions, std::string changeError) {
  if (_closed) return;
  const std::string name = envelope.topic.substr(topicPrefix.size());
  if (!allowed) {
    reply(envelope.topic, envelope.ref,
          errorReply("Unauthorized: You do not have permissions to read from this Channel topic: " + name));
    return;
  }
  auto handle = std::make_shared<ChannelHandle>();
  handle->socket = weak_from_this();
  handle->name = name;
  handle->isPrivate = config.isPrivate;
  handle->self = config.broadcastSelf;
  handle->joinRef = envelope.joinRef.value_or(envelope.ref.value_or(""));
  handle->setIdentity(identity);

  json echoed = json::array();
  for (const auto& entry : config.changes) {
    json item = entry.original;
    item["id"] = entry.id;
    echoed.push_back(item);
  }
  Channel channel;
  channel.handle = handle;
  channel.identity = identity;
  const bool hasChanges = !config.changes.empty();
  channel.config = std::move(config);
  _channels[envelope.topic] = std::move(channel);
  _hub->join(handle);
  reply(envelope.topic, envelope.ref, okReply({{"postgres_changes", echoed}}));

  if (hasChanges) {
    if (changeError.empty()) {
      std::vector<ChangeSubscription> ready;
      for (auto& subscription : subscriptions) {
        subscription->channel = handle;
        ready.push_back(std::move(*subscription));
      }
      _hub->subscribe(std::move(ready));
      push(envelope.topic, "system", systemPayload("postgres_changes", "ok", "Subscribed to PostgreSQL", name));
    } else {
      push(envelope.topic, "system", systemPayload("postgres_changes", "error", changeError, name));
    }
  }
  armExpiry(envelope.topic);
}

bool RealtimeSocket::broadcast(const Envelope& envelope, Channel& channel) {
  const json& payload = envelope.payload;
  const auto type = payload.find("type");
  const auto event = payload.find("event");
  if (type == payload.end() || *type != "broadcast" || event == payload.end() || !event->is_string()) {
    reply(envelope.topic, envelope.ref, errorReply("a broadcast needs type \"broadcast\" and a text event"));
    return true;
  }
  if (const auto expired = expiredFor(channel.identity)) {
    endChannel(envelope.topic, "Token has expired " + std::to_string(*expired) + " seconds ago");
    return true;
  }
  std::string payloadJson = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  if (payloadJson.size() > _service.settings().maxPayloadBytes) {
    if (channel.config.broadcastAck) reply(envelope.topic, envelope.ref, errorReply("Payload size exceeds limit"));
    return true;
  }
  if (!channel.handle->isPrivate || channel.canWrite) {
    sendBroadcast(envelope, channel.handle, payloadJson, !channel.handle->isPrivate || *channel.canWrite);
    return true;
  }
  // The first send on a private channel asks the database whether this caller may write.
  auto self = shared_from_this();
  auto handle = channel.handle;
  const RealtimeIdentity identity = channel.identity;
  _service.services().pool.post([self, envelope, handle, identity,
                                 payloadJson = std::move(payloadJson)](PgConnection& connection) mutable {
    bool allowed = false;
    try {
      allowed = self->_service.authorization().canWrite(connection, identity, handle->name);
    } catch (const std::exception& error) {
      logWarning(std::string("realtime: write check failed: ") + error.what());
    }
    net::post(self->_ws.get_executor(),
              [self, envelope = std::move(envelope), handle, identity, allowed, payloadJson = std::move(payloadJson)] {
                self->guarded(envelope, [&] {
                  auto found = self->_channels.find(envelope.topic);
                  // The answer holds only for the identity it was asked for.
                  if (found != self->_channels.end() && found->second.handle == handle &&
                      sameCaller(found->second.identity, identity)) {
                    found->second.canWrite = allowed;
                    self->sendBroadcast(envelope, handle, payloadJson, allowed);
                  }
                });
                self->read();
              });
  });
  return false;
}

void RealtimeSocket::sendBroadcast(const Envelope& envelope, const std::shared_ptr<ChannelHandle>& handle,
                                   const std::string& payloadJson, bool allowed) {
  // A refused private send is dropped without a word, as on the hosted service.
  if (!allowed) return;
  _service.publish(handle->name, handle->isPrivate, payloadJson, handle);
  auto found = _channels.find(envelope.topic);
  if (found != _channels.end() && found->second.config.broadcastAck) reply(envelope.topic, envelope.ref, okReply());
}

bool RealtimeSocket::accessToken(const Envelope& envelope, Channel& channel) {
  const auto token = envelope.payload.find("access_token");
  if (token == envelope.payload.end() || !token->is_string()) return true;
  const std::string text = token->get<std::string>();
  if (text.empty() || text.rfind("sb_", 0) == 0) return true;
  const auto check = _service.checkToken(text);
  if (!check.identity) {
    endChannel(envelope.topic, check.message);
    return true;
  }
  RealtimeIdentity identity = *check.identity;
  const bool otherCaller = !sameCaller(channel.identity, identity);
  // Whatever was granted to the previous token is forgotten: writes are asked about again, row
  // changes are checked as the new caller, and the old expiry no longer applies.
  channel.identity = identity;
  channel.handle->setIdentity(identity);
  channel.canWrite.reset();
  armExpiry(envelope.topic);
  if (!channel.handle->isPrivate) return true;
  // A private channel's membership was granted to the previous caller: for another one nothing
  // is delivered until the database says it may read.
  if (otherCaller) channel.suspended = true;
  auto self = shared_from_this();
  auto handle = channel.handle;
  _service.services().pool.post([self, handle, identity, topic = envelope.topic](PgConnection& connection) {
    bool allowed = false;
    try {
      allowed = self->_service.authorization().canRead(connection, identity, handle->name);
    } catch (const std::exception& error) {
      logWarning(std::string("realtime: read check failed: ") + error.what());
    }
    net::post(self->_ws.get_executor(), [self, handle, identity, topic, allowed] {
      auto found = self->_channels.find(topic);
      if (found != self->_channels.end() && found->second.handle == handle &&
          sameCaller(found->second.identity, identity)) {
        if (!allowed) {
          self->endChannel(topic, "You no longer have permission to read from this Channel topic: " + handle->name);
        } else {
          found->second.suspended = false;
        }
      }
      self->read();
    });
  });
  return false;
}

std::optional<std::int64_t> RealtimeSocket::expiredFor(const RealtimeIdentity& identity) const {
  if (identity.expiresAt <= 0) return std::nullopt;
  const std::int64_t now = _service.services().nowSeconds();
  if (now < identity.expiresAt) return std::nullopt;
  return now - identity.expiresAt;
}

bool RealtimeSocket::sameCaller(const RealtimeIdentity& a, const RealtimeIdentity& b) {
  auto subject = [](const RealtimeIdentity& identity) {
    const auto sub = identity.claims.find("sub");
    return sub != identity.claims.end() && sub->is_string() ? sub->get<std::string>() : std::string();
  };
  return a.role == b.role && subject(a) == subject(b);
}

void RealtimeSocket::armExpiry(const std::string& topic) {
  auto found = _channels.find(topic);
  if (found == _channels.end()) return;
  Channel& channel = found->second;
  if (channel.expiry) channel.expiry->cancel();
  channel.expiry.reset();
  const std::int64_t expiresAt = channel.identity.expiresAt;
  if (expiresAt <= 0) return;
  const std::int64_t left = expiresAt - _service.services().nowSeconds();
  channel.expiry = std::make_unique<net::steady_timer>(_ws.get_executor());
  channel.expiry->expires_after(std::chrono::seconds(std::max<std::int64_t>(left, 0)) + std::chrono::milliseconds(50));
  auto handle = channel.handle;
  channel.expiry->async_wait([self = shared_from_this(), topic, handle, expiresAt](beast::error_code error) {
    if (error) return;
    auto current = self->_channels.find(topic);
    if (current == self->_channels.end() || current->second.handle != handle) return;
    const std::int64_t ago = std::max<std::int64_t>(self->_service.services().nowSeconds() - expiresAt, 0);
    self->endChannel(topic, "Token has expired " + std::to_string(ago) + " seconds ago");
  });
}

void RealtimeSocket::reply(const std::string& topic, const std::optional<std::string>& ref, const json& payload) {
  push(topic, "phx_reply", payload, ref);
}

void RealtimeSocket::push(const std::string& topic, const std::string& event, const json& payload,
                          const std::optional<std::string>& ref) {
  send(std::make_shared<const std::string>(encodeMessage(topic, event, payload, ref)));
}

void RealtimeSocket::endChannel(const std::string& topic, const std::string& message) {
  auto found = _channels.find(topic);
  if (found == _channels.end()) return;
  const std::string joinRef = found->second.handle->joinRef;
  if (!message.empty()) {
    push(topic, "system", systemPayload("system", "error", message, found->second.handle->name));
  }
  push(topic, "phx_close", json::object(), joinRef);
  dropChannel(topic);
}

void RealtimeSocket::dropChannel(const std::string& topic) {
  auto found = _channels.find(topic);
  if (found == _channels.end()) return;
  if (found->second.expiry) found->second.expiry->cancel();
  _hub->leave(found->second.handle);
  _channels.erase(found);
}

void RealtimeSocket::deliver(const std::shared_ptr<ChannelHandle>& channel, std::shared_ptr<const std::string> frame) {
  net::post(_ws.get_executor(), [self = shared_from_this(), channel, frame = std::move(frame)]() mutable {
    const auto found = self->_channels.find(std::string(topicPrefix) + channel->name);
    if (found == self->_channels.end() || found->second.handle != channel) return;
    // Nothing reaches a channel whose token ran out (its expiry timer closes it a moment later)
    // or whose new caller has not been cleared to read yet.
    if (found->second.suspended || self->expiredFor(found->second.identity)) return;
    self->send(std::move(frame));
  });
}

void RealtimeSocket::closeChannel(const std::shared_ptr<ChannelHandle>& channel, std::string message) {
  net::post(_ws.get_executor(), [self = shared_from_this(), channel, message = std::move(message)] {
    const std::string topic = std::string(topicPrefix) + channel->name;
    const auto found = self->_channels.find(topic);
    if (found == self->_channels.end() || found->second.handle != channel) return;
    self->endChannel(topic, message);
  });
}

void RealtimeSocket::send(std::shared_ptr<const std::string> frame) {
  if (_closed) return;
  _queuedBytes += frame->size();
  _queue.push_back(std::move(frame));
  if (_queuedBytes > _service.settings().sendQueueBytes) {
    logWarning("realtime: dropping a connection that does not read what it is sent");
    close(true);
    return;
  }
  if (!_writing) writeNext();
}

void RealtimeSocket::writeNext() {
  if (_queue.empty() || _closed) {
    _writing = false;
    return;
  }
  _writing = true;
  auto frame = _queue.front();
  _ws.async_write(net::buffer(*frame), [self = shared_from_this(), frame](beast::error_code error, std::size_t) {
    if (error || self->_closed) {
      self->close(true);
      return;
    }
    self->_queuedBytes -= frame->size();
    self->_queue.pop_front();
    self->writeNext();
  });
}

void RealtimeSocket::armIdle() {
  const auto limit = std::chrono::seconds(_service.settings().idleTimeoutSeconds);
  const auto due = _lastActivity + limit;
  _idle.expires_at(due);
  _idle.async_wait([self = shared_from_this(), limit](beast::error_code error) {
    if (error || self->_closed) return;
    if (std::chrono::steady_clock::now() - self->_lastActivity >= limit) {
      // Nothing heard for the whole limit, not even a heartbeat: the client is gone.
      self->close(false);
      return;
    }
    self->armIdle();
  });
}

void RealtimeSocket::close(bool abrupt, const char* reason) {
  if (_closed) return;
  _closed = true;
  _idle.cancel();
  for (auto& [topic, channel] : _channels) {
    if (channel.expiry) channel.expiry->cancel();
    _hub->leave(channel.handle);
  }
  _channels.clear();
  _queue.clear();
  _queuedBytes = 0;
  if (abrupt || _writing) {
    beast::error_code ignored;
    beast::get_lowest_layer(_ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(_ws).close();
    return;
  }
  _ws.async_close(websocket::close_reason(websocket::close_code::normal, reason),
                  [self = shared_from_this()](beast::error_code) { beast::get_lowest_layer(self->_ws).close(); });
}

}  // namespace quelma::server
