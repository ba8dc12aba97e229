#pragma once
// The host's input injector as the plug-in sees it: every call comes from the platform thread,
// hands its work to one injection thread and returns at once, so input is performed in the order
// the calls were made and the platform thread never blocks on the system's input queue (it waits
// only with a deadline).

#include <memory>
#include <string>

#include "plugin/core/injection_engine.h"
#include "plugin/core/input_system.h"
#include "plugin/core/serial_queue.h"

namespace quelma::plugin {

class InputInjector {
public:
  // `log` is called from the injection thread (and from the caller's thread for the stop
  // sequence's own lines). A null `system` injects nothing.
  InputInjector(InputLog log, std::unique_ptr<InputSystem> system);
  // The stop sequence: a final release (reason "destructor", 1000 ms), then the injection thread
  // is stopped with a 1000 ms deadline and left detached when it does not end in time.
  ~InputInjector();

  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // One input wire message from the controller, as the text arrived.
  void inject(std::string text);
  void setPeerConnected(bool connected);
  void setMode(InputMode mode);
  // Positions map onto `area` from the next message on.
  void setInputArea(InputArea area);
  void releaseHeldInput(std::string reason);
  // Queues the release and waits for it at most `deadlineMs`; false (and logged) when it did not
  // finish in time. The release still runs when its turn comes.
  bool releaseAndWait(std::string reason, int deadlineMs);

  static constexpr const char* kQueueLabel = "com.brantow.quelma.input";

private:
  InputLog _log;
  std::shared_ptr<SerialQueue> _queue;
  // Shared with the tasks on the queue: a task still running on a thread that had to be left
  // detached keeps the engine (and its input system) alive until it ends.
  std::shared_ptr<InjectionEngine> _engine;
};

}  // namespace quelma::plugin
