#pragma once
// One worker thread running tasks first in, first out, plus delayed tasks. Everything the
// injector does happens on this thread, so its state needs no lock; other threads only post, and
// wait on it only with deadlines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quelma::plugin {

class SerialQueue {
public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  explicit SerialQueue(std::string label);
  ~SerialQueue();  // stop(200)

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Appends the task; false (and the task is dropped) once the queue is stopping or when the task
  // is empty.
  bool post(Task task);
  // Runs the task `delay` from now (a negative delay means now). Returns the timer's id, counting
  // up from 1, or 0 when refused.
  TimerId postDelayed(std::chrono::nanoseconds delay, Task task);
  // Removes a pending timer; false when it has already run or never existed.
  bool cancel(TimerId id);
  // Runs the task on the worker and waits for it at most `deadlineMs` (0 or less: no wait).
  // On the worker thread itself the task runs at once. True when it finished in time.
  bool postAndWait(Task task, int deadlineMs);
  // Stops the worker; pending tasks and timers are destroyed without running. True when the
  // worker ended within the deadline (or a stop was already requested); otherwise the thread is
  // left detached and false is returned.
  bool stop(int deadlineMs);

  const std::string& label() const { return _label; }
  bool isWorkerThread() const;

private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::string _label;
  // Shared with the worker, so that a detached worker still has it after the queue is gone.
  std::shared_ptr<State> _state;
};

}  // namespace quelma::plugin
