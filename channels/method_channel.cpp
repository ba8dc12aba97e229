#include "channels/method_channel.h"

namespace quelma::channels {
namespace {

// Answers a call by sending the encoded envelope back through the messenger's reply.
class EnvelopeMethodResult : public MethodResult {
public:
  EnvelopeMethodResult(BinaryReply reply, StandardMethodCodec codec)
      : _reply(std::move(reply)), _codec(std::move(codec)) {}

protected:
  void deliverSuccess(const EncodableValue& result) override { send(_codec.encodeSuccessEnvelope(result)); }
  void deliverError(const std::string& code, const std::string& message,
                    const std::optional<EncodableValue>& details) override {
    send(_codec.encodeErrorEnvelope(code, message, details));
  }
  void deliverNotImplemented() override {
    const std::vector<uint8_t> empty;
    if (_reply) _reply(&empty);
  }

private:
  // A result that cannot be encoded still gets an answer, so the caller is not left waiting.
  void send(const CodecResult<Bytes>& envelope) {
    if (!_reply) return;
    if (envelope) {
      _reply(&envelope.value());
      return;
    }
    auto fallback = _codec.encodeErrorEnvelope("encoding_failed", envelope.error().reason);
    _reply(&fallback.value());
  }

  BinaryReply _reply;
  StandardMethodCodec _codec;
};

}  // namespace

void MethodResult::success(const EncodableValue& result) {
  if (claimAnswer()) deliverSuccess(result);
}

void MethodResult::error(const std::string& code, const std::string& message,
                         const std::optional<EncodableValue>& details) {
  if (claimAnswer()) deliverError(code, message, details);
}

void MethodResult::notImplemented() {
  if (claimAnswer()) deliverNotImplemented();
}

void FunctionMethodResult::deliverSuccess(const EncodableValue& result) {
  if (_onReply) _onReply(MethodSuccess{result});
}

void FunctionMethodResult::deliverError(const std::string& code, const std::string& message,
                                        const std::optional<EncodableValue>& details) {
  // Null details travel as "none", so a direct call reads the same as one over the wire.
  std::optional<EncodableValue> carried;
  if (details && !details->isNull()) carried = details;
  if (_onReply) _onReply(MethodError{code, message, std::move(carried)});
}

void FunctionMethodResult::deliverNotImplemented() {
  if (_onReply) _onReply(MethodNotImplemented{});
}

MethodReply decodeMethodReply(const StandardMethodCodec& codec, const std::vector<uint8_t>* reply) {
  if (!reply) return MethodMissingPlugin{};
  if (reply->empty()) return MethodNotImplemented{};
  auto envelope = codec.decodeEnvelope(*reply);
  if (!envelope) return MethodUndecodable{envelope.error().reason};
  return std::visit([](auto&& outcome) -> MethodReply { return std::move(outcome); }, std::move(envelope).value());
}

MethodChannel::MethodChannel(BinaryMessenger& messenger, std::string name, StandardMethodCodec codec)
    : _messenger(messenger), _name(std::move(name)), _codec(std::move(codec)) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    _messenger.setMessageHandler(_name, nullptr);
    return;
  }
  // Captures only values: the channel object may be gone long before the handler is.
  _messenger.setMessageHandler(
      _name, [handler = std::move(handler), codec = _codec](const std::vector<uint8_t>& message, BinaryReply reply) {
        auto call = codec.decodeMethodCall(message);
        auto result = std::make_unique<EnvelopeMethodResult>(std::move(reply), codec);
        if (!call) {
          result->error("malformed_call", call.error().reason);
          return;
        }
        handler(call.value(), std::move(result));
      });
}

void MethodChannel::invokeMethod(const std::string& method, EncodableValue arguments, MethodReplyCallback onReply) {
  auto message = _codec.encodeMethodCall(MethodCall{method, std::move(arguments)});
  if (!message) {
    if (onReply) onReply(MethodError{"encoding_failed", message.error().reason, std::nullopt});
    return;
  }
  if (!onReply) {
    _messenger.send(_name, std::move(message).value());
    return;
  }
  _messenger.send(_name, std::move(message).value(),
                  [onReply = std::move(onReply), codec = _codec](const std::vector<uint8_t>* reply) {
                    onReply(decodeMethodReply(codec, reply));
                  });
}

}  // namespace quelma::channels
