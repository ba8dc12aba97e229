#pragma once

// Named method calls over a messenger: a call is a method name and one argument value; its reply
// is a success value, a coded error or "not implemented".

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "channels/encodable_value.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "channels/standard_codec.h"

namespace quelma::channels {

// The handler answered with an empty reply: it does not know the method.
struct MethodNotImplemented {
  friend bool operator==(const MethodNotImplemented&, const MethodNotImplemented&) = default;
};
// No handler answered at all: nothing serves the channel (or its handler let go of the reply).
struct MethodMissingPlugin {
  friend bool operator==(const MethodMissingPlugin&, const MethodMissingPlugin&) = default;
};
// The reply's bytes are not an envelope.
struct MethodUndecodable {
  std::string reason;
  friend bool operator==(const MethodUndecodable&, const MethodUndecodable&) = default;
};

// Everything a caller can get back from invokeMethod.
using MethodReply =
    std::variant<MethodSuccess, MethodError, MethodNotImplemented, MethodMissingPlugin, MethodUndecodable>;
using MethodReplyCallback = std::function<void(MethodReply reply)>;

// The handler's side of one call. It answers exactly once: the first of success, error or
// notImplemented counts and later ones are ignored. Subclasses implement the three outcomes.
class MethodResult {
public:
  virtual ~MethodResult() = default;

  void success(const EncodableValue& result = EncodableValue());
  void error(const std::string& code, const std::string& message = std::string(),
             const std::optional<EncodableValue>& details = std::nullopt);
  void notImplemented();

  bool answered() const { return _answered.load(); }

protected:
  virtual void deliverSuccess(const EncodableValue& result) = 0;
  virtual void deliverError(const std::string& code, const std::string& message,
                            const std::optional<EncodableValue>& details) = 0;
  virtual void deliverNotImplemented() = 0;

private:
  bool claimAnswer() { return !_answered.exchange(true); }

  std::atomic<bool> _answered{false};
};

// A result that hands its answer to a function as a MethodReply; handy for calling a method
// handler directly (tests, in-process dispatch).
class FunctionMethodResult : public MethodResult {
public:
  explicit FunctionMethodResult(MethodReplyCallback onReply) : _onReply(std::move(onReply)) {}

protected:
  void deliverSuccess(const EncodableValue& result) override;
  void deliverError(const std::string& code, const std::string& message,
                    const std::optional<EncodableValue>& details) override;
  void deliverNotImplemented() override;

private:
  MethodReplyCallback _onReply;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// A light handle: the handler it sets is registered with the messenger and stays there after the
// channel object is gone, until it is replaced or removed.
class MethodChannel {
public:
  MethodChannel(BinaryMessenger& messenger, std::string name, StandardMethodCodec codec = {});

  const std::string& name() const { return _name; }

  // Serves calls on this channel; an empty handler stops serving them. Calls whose bytes do not
  // decode are answered with the error "malformed_call".
  void setMethodCallHandler(MethodCallHandler handler);

  // Calls `method` on whoever serves the channel. `onReply` (may be empty) gets exactly what came
  // back; arguments that cannot be encoded (nesting too deep) are answered at once with the error
  // "encoding_failed" and nothing is sent.
  void invokeMethod(const std::string& method, EncodableValue arguments = EncodableValue(),
                    MethodReplyCallback onReply = {});

private:
  BinaryMessenger& _messenger;
  std::string _name;
  StandardMethodCodec _codec;
};

// How a reply message reads to the caller: nullptr is a missing plug-in, zero bytes not
// implemented, anything else an envelope.
MethodReply decodeMethodReply(const StandardMethodCodec& codec, const std::vector<uint8_t>* reply);

}  // namespace quelma::channels
