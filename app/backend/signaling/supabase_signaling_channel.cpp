#include "app/backend/signaling/supabase_signaling_channel.h"

#include "app/base/log.h"
#include "app/base/tasks.h"

namespace quelma {

SignalingSubscribeAction signalingActionFor(supabase::ChannelStatus status) {
  switch (status) {
    case supabase::ChannelStatus::subscribed: return SignalingSubscribeAction::joined;
    case supabase::ChannelStatus::timedOut: return SignalingSubscribeAction::keepWaiting;
    case supabase::ChannelStatus::channelError: return SignalingSubscribeAction::recreate;
    case supabase::ChannelStatus::closed: return SignalingSubscribeAction::giveUp;
  }
  return SignalingSubscribeAction::recreate;
}

std::string signalingTopic(std::string_view sessionId) { return "session:" + std::string(sessionId); }

std::shared_ptr<SupabaseSignalingChannel> SupabaseSignalingChannel::join(
    std::shared_ptr<supabase::SupabaseClient> client, const std::string& sessionId) {
  auto channel = std::make_shared<SupabaseSignalingChannel>(std::move(client), signalingTopic(sessionId));
  channel->subscribe();
  return channel;
}

SupabaseSignalingChannel::SupabaseSignalingChannel(std::shared_ptr<supabase::SupabaseClient> client, std::string topic)
    : _client(std::move(client)), _topic(std::move(topic)), _recovery(_client->clock(), [this] {
        if (!_closed) spawn(recreate());
      }) {}

SupabaseSignalingChannel::~SupabaseSignalingChannel() {
  _recovery.dispose();
  // Dropped without close(): still take the realtime channel off the client.
  if (auto old = std::exchange(_current, nullptr)) spawn(_client->removeChannel(std::move(old)));
}

Subscription SupabaseSignalingChannel::listen(std::function<void(const SignalMessage&)> onMessage,
                                              std::function<void(std::exception_ptr)> onError,
                                              std::function<void()> onDone) {
  return _events.listen(
      [onMessage = std::move(onMessage), onError = std::move(onError), onDone = std::move(onDone)](const Event& event) {
        if (const auto* message = std::get_if<SignalMessage>(&event)) {
          if (onMessage) onMessage(*message);
        } else if (const auto* error = std::get_if<std::exception_ptr>(&event)) {
          if (onError) onError(*error);
        } else if (onDone) {
          onDone();
        }
      });
}

void SupabaseSignalingChannel::subscribe() {
  if (_closed) return;
  supabase::ChannelConfig config;  // private, no acknowledgement, no echo, no presence
  auto channel = _client->channel(_topic, config);
  _current = channel;
  const supabase::RealtimeChannel* identity = channel.get();
  std::weak_ptr<SupabaseSignalingChannel> weak = weak_from_this();
  channel->onBroadcast("signal", [weak, identity](const nlohmann::json& payload) {
    auto self = weak.lock();
    if (!self || self->_closed || self->_current.get() != identity) return;
    self->onBroadcast(payload);
  });
  channel->subscribe([weak, identity](supabase::ChannelStatus status, const std::optional<std::string>& error) {
    auto self = weak.lock();
    if (!self || self->_closed || self->_current.get() != identity) return;
    self->onStatus(status, error);
  });
}

void SupabaseSignalingChannel::onBroadcast(const nlohmann::json& payload) {
  auto result = readSignal(payload);
  if (auto* failure = std::get_if<SignalReadFailure>(&result)) {
    appLog(_topic + ": dropped a signal \u2014 " + failure->text());
    return;
  }
  _events.publish(Event(std::get<SignalMessage>(std::move(result))));
}

void SupabaseSignalingChannel::onStatus(supabase::ChannelStatus status, const std::optional<std::string>& error) {
  const std::string line = std::string(supabase::channelStatusName(status)) + (error ? " " + *error : "");
  switch (signalingActionFor(status)) {
    case SignalingSubscribeAction::joined:
      appLog(_topic + ": subscribed");
      _recovery.reset();
      break;
    case SignalingSubscribeAction::keepWaiting: appLog(_topic + ": " + line); break;
    case SignalingSubscribeAction::recreate:
      appLog(_topic + ": " + line);
      _recovery.scheduleReconnect();
      break;
    case SignalingSubscribeAction::giveUp:
      appLog(_topic + ": " + line);
      if (!_closed) _events.publish(Event(std::make_exception_ptr(SignalingStateError(_topic + " was closed"))));
      break;
  }
}

QCoro::Task<void> SupabaseSignalingChannel::recreate() {
  auto self = shared_from_this();
  if (_closed) co_return;
  appLog(_topic + ": recreating the channel");
  if (auto old = std::exchange(_current, nullptr)) co_await _client->removeChannel(std::move(old));
  if (_closed) co_return;
  subscribe();
}

QCoro::Task<void> SupabaseSignalingChannel::send(SignalMessage message) {
  auto self = shared_from_this();
  if (_closed) throw SignalingStateError(_topic + " is closed");
  auto channel = _current;
  if (!channel) throw SignalingStateError(_topic + " is being recreated");
  const auto result = co_await channel->sendBroadcast("signal", signalPayload(message));
  if (result != supabase::SendResult::ok) throw SignalingSendException(std::string(supabase::sendResultName(result)));
}

QCoro::Task<void> SupabaseSignalingChannel::close() {
  auto self = shared_from_this();
  if (_closed) co_return;
  _closed = true;
  _recovery.dispose();
  _events.publish(Event(Done{}));
  if (auto old = std::exchange(_current, nullptr)) co_await _client->removeChannel(std::move(old));
}

}  // namespace quelma
