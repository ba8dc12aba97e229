#pragma once

// Byte messages addressed by channel name, each with at most one reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quelma::channels {

// The answer to one message. nullptr means no handler answered it: none was set for the channel,
// or (with InProcessMessenger) the handler let go of its reply without answering.
using BinaryReply = std::function<void(const std::vector<uint8_t>* reply)>;
using BinaryMessageHandler = std::function<void(const std::vector<uint8_t>& message, BinaryReply reply)>;

class BinaryMessenger {
public:
  virtual ~BinaryMessenger() = default;

  // `reply` may be empty when the sender wants no answer.
  virtual void send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply = {}) = 0;
  // An empty handler removes the channel's handler.
  virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

// Reports misuse by handlers (answering twice, dropping a reply); never called for bad input.
using MessengerDiagnostic = std::function<void(const std::string& text)>;

// Delivers each message synchronously, on the sender's thread, to the handler of its channel.
//
// A standalone messenger is a loopback: what it sends reaches its own handlers. createLinkedPair()
// makes the two ends of one link instead, one for the application and one for the plug-ins: what
// one end sends reaches the handlers set on the other, so each direction (method calls one way,
// events the other) has its own handler table. Once an end is destroyed, sends towards it are
// answered with nullptr.
//
// Replies: the first answer is delivered and any later one is ignored and reported. A handler that
// keeps its reply and never answers leaves the sender waiting. A handler that lets go of every
// copy of its reply without answering gets nullptr answered on its behalf (and reported): the
// sender could otherwise never be released, and nullptr is the one answer that claims no result.
//
// Handlers may be set and messages sent from any thread; no lock is held while a handler or a
// reply runs, so either may send or replace handlers, its own included.
class InProcessMessenger : public BinaryMessenger {
public:
  explicit InProcessMessenger(MessengerDiagnostic diagnostic = {});
  ~InProcessMessenger() override;

  InProcessMessenger(const InProcessMessenger&) = delete;
  InProcessMessenger& operator=(const InProcessMessenger&) = delete;

  static std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>> createLinkedPair(
      MessengerDiagnostic diagnostic = {});

  void send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply = {}) override;
  void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

private:
  struct HandlerTable;

  std::shared_ptr<HandlerTable> _handlers;
  // Where sends go: this messenger's own table, or the other end's.
  std::weak_ptr<HandlerTable> _destination;
  std::shared_ptr<const MessengerDiagnostic> _diagnostic;
};

}  // namespace quelma::channels
