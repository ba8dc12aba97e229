#include "plugin/core/input_injector.h"

#include <utility>

#include "plugin/core/null_input_system.h"

namespace quelma::plugin {
namespace {

constexpr int kStopDeadlineMs = 1000;

// The engine's time and timers on the injection queue. It holds the queue weakly: after the
// injector is gone, a task still running on a detached thread finds no queue and arms nothing.
class QueueTimers final : public InjectionTimers {
public:
  explicit QueueTimers(std::weak_ptr<SerialQueue> queue) : _queue(std::move(queue)) {}

  TimePoint now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override {
    const auto queue = _queue.lock();
    return queue ? queue->postDelayed(delay, std::move(task)) : 0;
  }
  bool cancel(std::uint64_t id) override {
    const auto queue = _queue.lock();
    return queue && queue->cancel(id);
  }

private:
  std::weak_ptr<SerialQueue> _queue;
};

}  // namespace

InputInjector::InputInjector(InputLog log, std::unique_ptr<InputSystem> system)
    : _log(std::move(log)), _queue(std::make_shared<SerialQueue>(kQueueLabel)) {
  if (!system) system = std::make_unique<NullInputSystem>();
  _engine = std::make_shared<InjectionEngine>(_log, std::move(system), std::make_unique<QueueTimers>(_queue));
}

InputInjector::~InputInjector() {
  // A timeout of the final release is not logged: the stop line below says what matters.
  _queue->postAndWait([engine = _engine] { engine->releaseHeldInput("destructor"); }, kStopDeadlineMs);
  if (!_queue->stop(kStopDeadlineMs)) {
    _log("input: the injection thread did not stop within " + std::to_string(kStopDeadlineMs) + "ms");
  }
}

void InputInjector::inject(std::string text) {
  _queue->post([engine = _engine, text = std::move(text)] { engine->handleFrame(text); });
}

void InputInjector::setPeerConnected(bool connected) {
  _queue->post([engine = _engine, connected] { engine->setPeerConnected(connected); });
}

void InputInjector::setMode(InputMode mode) {
  _queue->post([engine = _engine, mode] { engine->setMode(mode); });
}

void InputInjector::setInputArea(InputArea area) {
  _queue->post([engine = _engine, area] { engine->setInputArea(area); });
}

void InputInjector::releaseHeldInput(std::string reason) {
  _queue->post([engine = _engine, reason = std::move(reason)] { engine->releaseHeldInput(reason); });
}

bool InputInjector::releaseAndWait(std::string reason, int deadlineMs) {
  const bool finished =
      _queue->postAndWait([engine = _engine, reason] { engine->releaseHeldInput(reason); }, deadlineMs);
  if (!finished) {
    _log("input: release-all (" + reason + ") did not finish within " + std::to_string(deadlineMs) + "ms");
  }
  return finished;
}

}  // namespace quelma::plugin
