#include "channels/event_channel.h"

namespace quelma::channels {
namespace {

// What the served side of one channel shares with the sinks it hands out. Each listen starts a new
// subscription; only the sink of the current one may send.
struct StreamState {
  std::unique_ptr<StreamHandler> handler;
  std::atomic<uint64_t> currentSubscription{0};  // 0: nobody is listening
  uint64_t lastSubscription = 0;
};

class ChannelEventSink : public EventSink {
public:
  ChannelEventSink(BinaryMessenger& messenger, std::string name, StandardMethodCodec codec,
                   std::weak_ptr<StreamState> state, uint64_t subscription)
      : _messenger(messenger), _name(std::move(name)), _codec(std::move(codec)), _state(std::move(state)),
        _subscription(subscription) {}

protected:
  void deliverSuccess(const EncodableValue& event) override { send(_codec.encodeSuccessEnvelope(event)); }
  void deliverError(const std::string& code, const std::string& message,
                    const std::optional<EncodableValue>& details) override {
    send(_codec.encodeErrorEnvelope(code, message, details));
  }
  void deliverEndOfStream() override {
    if (!current()) return;
    if (auto state = _state.lock()) {
      uint64_t expected = _subscription;
      state->currentSubscription.compare_exchange_strong(expected, 0);
    }
    _messenger.send(_name, {});
  }

private:
  bool current() const {
    auto state = _state.lock();
    return state && state->currentSubscription.load() == _subscription;
  }

  void send(const CodecResult<Bytes>& envelope) {
    if (!current()) return;
    if (envelope) {
      _messenger.send(_name, envelope.value());
    } else {
      _messenger.send(_name, _codec.encodeErrorEnvelope("encoding_failed", envelope.error().reason).value());
    }
  }

  BinaryMessenger& _messenger;
  std::string _name;
  StandardMethodCodec _codec;
  std::weak_ptr<StreamState> _state;
  uint64_t _subscription;
};

void answer(MethodResult& result, const std::optional<StreamHandlerError>& refusal) {
  if (refusal) {
    result.error(refusal->code, refusal->message, refusal->details);
  } else {
    result.success();
  }
}

}  // namespace

void EventSink::success(const EncodableValue& event) {
  if (!_ended.load()) deliverSuccess(event);
}

void EventSink::error(const std::string& code, const std::string& message,
                      const std::optional<EncodableValue>& details) {
  if (!_ended.load()) deliverError(code, message, details);
}

void EventSink::endOfStream() {
  if (!_ended.exchange(true)) deliverEndOfStream();
}

std::optional<StreamHandlerError> StreamHandlerFunctions::onListen(const EncodableValue& arguments,
                                                                   std::unique_ptr<EventSink> events) {
  return _onListen ? _onListen(arguments, std::move(events)) : std::nullopt;
}

std::optional<StreamHandlerError> StreamHandlerFunctions::onCancel(const EncodableValue& arguments) {
  return _onCancel ? _onCancel(arguments) : std::nullopt;
}

EventChannel::EventChannel(BinaryMessenger& messenger, std::string name, StandardMethodCodec codec)
    : _messenger(messenger), _name(std::move(name)), _codec(std::move(codec)) {}

void EventChannel::setStreamHandler(std::unique_ptr<StreamHandler> handler) {
  MethodChannel calls(_messenger, _name, _codec);
  if (!handler) {
    calls.setMethodCallHandler(nullptr);
    return;
  }
  auto state = std::make_shared<StreamState>();
  state->handler = std::move(handler);
  calls.setMethodCallHandler([state, &messenger = _messenger, name = _name, codec = _codec](
                                 const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "listen") {
      const uint64_t subscription = ++state->lastSubscription;
      state->currentSubscription.store(subscription);
      auto sink = std::make_unique<ChannelEventSink>(messenger, name, codec, state, subscription);
      auto refusal = state->handler->onListen(call.arguments, std::move(sink));
      if (refusal) {
        uint64_t expected = subscription;
        state->currentSubscription.compare_exchange_strong(expected, 0);
      }
      answer(*result, refusal);
    } else if (call.method == "cancel") {
      state->currentSubscription.store(0);
      answer(*result, state->handler->onCancel(call.arguments));
    } else {
      result->notImplemented();
    }
  });
}

void EventChannel::listen(EncodableValue arguments, EventListener listener, MethodReplyCallback onReply) {
  _messenger.setMessageHandler(
      _name, [listener = std::move(listener), codec = _codec](const std::vector<uint8_t>& message, BinaryReply reply) {
        // Events expect no answer; answering at once marks the message as taken.
        if (reply) reply(nullptr);
        if (message.empty()) {
          if (listener.onEndOfStream) listener.onEndOfStream();
          return;
        }
        auto envelope = codec.decodeEnvelope(message);
        if (!envelope) {
          if (listener.onError) listener.onError(MethodError{"malformed_event", envelope.error().reason, std::nullopt});
          return;
        }
        if (const auto* event = std::get_if<MethodSuccess>(&envelope.value())) {
          if (listener.onEvent) listener.onEvent(event->value);
        } else if (listener.onError) {
          listener.onError(std::get<MethodError>(envelope.value()));
        }
      });
  MethodChannel(_messenger, _name, _codec).invokeMethod("listen", std::move(arguments), std::move(onReply));
}

void EventChannel::cancel(EncodableValue arguments, MethodReplyCallback onReply) {
  _messenger.setMessageHandler(_name, nullptr);
  MethodChannel(_messenger, _name, _codec).invokeMethod("cancel", std::move(arguments), std::move(onReply));
}

}  // namespace quelma::channels
