#include "channels/messenger.h"

#include <atomic>
#include <map>
#include <mutex>

namespace quelma::channels {

struct InProcessMessenger::HandlerTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const BinaryMessageHandler>, std::less<>> handlers;
};

namespace {

// One message's reply: shared by every copy of the BinaryReply the handler holds.
class PendingReply {
public:
  PendingReply(std::string channel, BinaryReply reply, std::shared_ptr<const MessengerDiagnostic> diagnostic)
      : _channel(std::move(channel)), _reply(std::move(reply)), _diagnostic(std::move(diagnostic)) {}

  ~PendingReply() {
    if (_answered.exchange(true)) return;
    report("the handler on channel \"" + _channel + "\" dropped its reply without answering; answered with none");
    if (_reply) _reply(nullptr);
  }

  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::vector<uint8_t>* reply) {
    if (_answered.exchange(true)) {
      report("the handler on channel \"" + _channel + "\" answered a message twice; the second answer is ignored");
      return;
    }
    if (_reply) _reply(reply);
  }

private:
  void report(const std::string& text) const {
    if (_diagnostic && *_diagnostic) (*_diagnostic)(text);
  }

  std::string _channel;
  BinaryReply _reply;
  std::shared_ptr<const MessengerDiagnostic> _diagnostic;
  std::atomic<bool> _answered{false};
};

}  // namespace

InProcessMessenger::InProcessMessenger(MessengerDiagnostic diagnostic)
    : _handlers(std::make_shared<HandlerTable>()), _destination(_handlers),
      _diagnostic(std::make_shared<const MessengerDiagnostic>(std::move(diagnostic))) {}

InProcessMessenger::~InProcessMessenger() = default;

std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>>
InProcessMessenger::createLinkedPair(MessengerDiagnostic diagnostic) {
  auto first = std::make_unique<InProcessMessenger>(diagnostic);
  auto second = std::make_unique<InProcessMessenger>(std::move(diagnostic));
  first->_destination = second->_handlers;
  second->_destination = first->_handlers;
  return {std::move(first), std::move(second)};
}

void InProcessMessenger::send(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) {
  std::shared_ptr<const BinaryMessageHandler> handler;
  if (auto table = _destination.lock()) {
    std::lock_guard lock(table->mutex);
    auto it = table->handlers.find(channel);
    if (it != table->handlers.end()) handler = it->second;
  }
  if (!handler) {
    if (reply) reply(nullptr);
    return;
  }
  auto pending = std::make_shared<PendingReply>(channel, std::move(reply), _diagnostic);
  // The handler holds its own copy, so it may replace or remove itself while it runs.
  (*handler)(message, [pending = std::move(pending)](const std::vector<uint8_t>* answer) { pending->answer(answer); });
}

void InProcessMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  std::shared_ptr<const BinaryMessageHandler> previous;
  {
    std::lock_guard lock(_handlers->mutex);
    auto it = _handlers->handlers.find(channel);
    if (it != _handlers->handlers.end()) {
      previous = std::move(it->second);
      _handlers->handlers.erase(it);
    }
    if (handler) {
      _handlers->handlers.emplace(channel, std::make_shared<const BinaryMessageHandler>(std::move(handler)));
    }
  }
  // The old handler (and whatever it captured) goes away outside the lock.
}

}  // namespace quelma::channels
