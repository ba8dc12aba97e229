#pragma once
// The channel that carries signal messages between the two peers of one session, as the peer flows
// see it. SupabaseSignalingChannel is the live one; tests of the flows give them a double.

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/base/subscription.h"
#include "app/protocol/signal_message.h"

namespace quelma {

class SignalingChannel {
public:
  virtual ~SignalingChannel() = default;

  virtual const std::string& topic() const = 0;
  // Received, well-formed messages, for any number of listeners (a message nobody listens for is
  // lost). `onError` hears the one failure of a channel the service closed for good; `onDone` the
  // end after close().
  [[nodiscard]] virtual Subscription listen(std::function<void(const SignalMessage&)> onMessage,
                                            std::function<void(std::exception_ptr)> onError = {},
                                            std::function<void()> onDone = {}) = 0;
  // Completes when the service accepted the message.
  virtual QCoro::Task<void> send(SignalMessage message) = 0;
  // Idempotent.
  virtual QCoro::Task<void> close() = 0;
};

// Opens the signaling channel of a session (given its identifier).
using SignalingOpener = std::function<std::shared_ptr<SignalingChannel>(const std::string& sessionId)>;

// The service did not take a signal: its response kind ("timedOut", "rateLimited", "error").
class SignalingSendException : public std::runtime_error {
public:
  explicit SignalingSendException(std::string kind)
      : std::runtime_error("the signal was not sent (" + kind + ")"), _kind(std::move(kind)) {}
  const std::string& kind() const { return _kind; }

private:
  std::string _kind;
};

// The channel is in no state to do that (being recreated, closed by the service, closed).
class SignalingStateError : public std::runtime_error {
public:
  explicit SignalingStateError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quelma
