#pragma once

// A stream of events from a plug-in to one listener. The listener subscribes with the method call
// "listen" and unsubscribes with "cancel" on the channel's name; events come back on the same name
// as reply envelopes (success = an event, error = an error event) and an empty message ends the
// stream. Both directions share the name, so the two sides need the two ends of a linked messenger.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channels/encodable_value.h"
#include "channels/messenger.h"
#include "channels/method_call.h"
#include "channels/method_channel.h"
#include "channels/standard_codec.h"

namespace quelma::channels {

// Where a stream handler sends its events. After endOfStream nothing more is sent; a sink whose
// subscription was cancelled or replaced by a newer listen sends nothing either.
class EventSink {
public:
  virtual ~EventSink() = default;

  void success(const EncodableValue& event = EncodableValue());
  void error(const std::string& code, const std::string& message = std::string(),
             const std::optional<EncodableValue>& details = std::nullopt);
  void endOfStream();

protected:
  virtual void deliverSuccess(const EncodableValue& event) = 0;
  virtual void deliverError(const std::string& code, const std::string& message,
                            const std::optional<EncodableValue>& details) = 0;
  virtual void deliverEndOfStream() = 0;

private:
  std::atomic<bool> _ended{false};
};

// Returned by onListen / onCancel to refuse; the listener receives it as the call's error reply.
struct StreamHandlerError {
  std::string code;
  std::string message;
  std::optional<EncodableValue> details;
};

class StreamHandler {
public:
  virtual ~StreamHandler() = default;
  // A listener subscribed; `events` is its sink. The handler owns the sink from here on.
  virtual std::optional<StreamHandlerError> onListen(const EncodableValue& arguments,
                                                     std::unique_ptr<EventSink> events) = 0;
  virtual std::optional<StreamHandlerError> onCancel(const EncodableValue& arguments) = 0;
};

// A stream handler made of two functions; an empty function accepts without doing anything.
class StreamHandlerFunctions : public StreamHandler {
public:
  using ListenFunction =
      std::function<std::optional<StreamHandlerError>(const EncodableValue& arguments, std::unique_ptr<EventSink>)>;
  using CancelFunction = std::function<std::optional<StreamHandlerError>(const EncodableValue& arguments)>;

  StreamHandlerFunctions(ListenFunction onListen, CancelFunction onCancel)
      : _onListen(std::move(onListen)), _onCancel(std::move(onCancel)) {}

  std::optional<StreamHandlerError> onListen(const EncodableValue& arguments,
                                             std::unique_ptr<EventSink> events) override;
  std::optional<StreamHandlerError> onCancel(const EncodableValue& arguments) override;

private:
  ListenFunction _onListen;
  CancelFunction _onCancel;
};

// The listener's callbacks; any may be empty. Events that arrive malformed reach onError with the
// code "malformed_event".
struct EventListener {
  std::function<void(const EncodableValue& event)> onEvent;
  std::function<void(const MethodError& error)> onError;
  std::function<void()> onEndOfStream;
};

// A light handle like MethodChannel: what it registers stays with the messenger after it is gone.
class EventChannel {
public:
  EventChannel(BinaryMessenger& messenger, std::string name, StandardMethodCodec codec = {});

  const std::string& name() const { return _name; }

  // Plug-in side: serve "listen" and "cancel" with this handler (nullptr stops serving; the sinks
  // handed out before then go quiet). Other method names are answered as not implemented.
  void setStreamHandler(std::unique_ptr<StreamHandler> handler);

  // Listener side: receive events through `listener`, then send "listen" with `arguments`;
  // `onReply` gets the answer to the listen call.
  void listen(EncodableValue arguments, EventListener listener, MethodReplyCallback onReply = {});
  // Listener side: stop receiving events and send "cancel".
  void cancel(EncodableValue arguments = EncodableValue(), MethodReplyCallback onReply = {});

private:
  BinaryMessenger& _messenger;
  std::string _name;
  StandardMethodCodec _codec;
};

}  // namespace quelma::channels
