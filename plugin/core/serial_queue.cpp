#include "plugin/core/serial_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelma::plugin {

using SteadyClock = std::chrono::steady_clock;

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable condition;
  std::deque<Task> tasks;
  // Ordered by due time, then id: timers due together run in the order they were made.
  std::map<std::pair<SteadyClock::time_point, TimerId>, Task> timers;
  std::unordered_map<TimerId, SteadyClock::time_point> dueById;
  TimerId nextTimerId = 1;
  bool stopping = false;
  bool stopRequested = false;
  bool exited = false;
  std::thread thread;
  std::thread::id workerId;
};

SerialQueue::SerialQueue(std::string label) : _label(std::move(label)), _state(std::make_shared<State>()) {
  std::lock_guard lock(_state->mutex);
  _state->thread = std::thread([state = _state] { work(state); });
  _state->workerId = _state->thread.get_id();
}

SerialQueue::~SerialQueue() { stop(200); }

bool SerialQueue::isWorkerThread() const {
  std::lock_guard lock(_state->mutex);
  return std::this_thread::get_id() == _state->workerId;
}

void SerialQueue::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  // Waits are cut into pieces of at most a day, so that a far-off timer never overflows a wait.
  constexpr auto longestWait = std::chrono::milliseconds(86'400'000);
  while (!state->stopping) {
    const auto now = SteadyClock::now();
    while (!state->timers.empty() && state->timers.begin()->first.first <= now) {
      auto node = state->timers.extract(state->timers.begin());
      state->dueById.erase(node.key().second);
      state->tasks.push_back(std::move(node.mapped()));
    }
    if (!state->tasks.empty()) {
      Task task = std::move(state->tasks.front());
      state->tasks.pop_front();
      lock.unlock();
      task();
      // The task's captures are released before the lock is taken again: they may be the last
      // owners of objects whose destructors post.
      task = nullptr;
      lock.lock();
      continue;
    }
    if (state->timers.empty()) {
      state->condition.wait(lock);
    } else {
      const auto due = state->timers.begin()->first.first;
      const auto until = due - now > longestWait ? now + longestWait : due;
      state->condition.wait_until(lock, until);
    }
  }
  state->exited = true;
  lock.unlock();
  state->condition.notify_all();
}

bool SerialQueue::post(Task task) {
  if (!task) return false;
  {
    std::lock_guard lock(_state->mutex);
    if (_state->stopping) return false;
    _state->tasks.push_back(std::move(task));
  }
  _state->condition.notify_all();
  return true;
}

SerialQueue::TimerId SerialQueue::postDelayed(std::chrono::nanoseconds delay, Task task) {
  if (!task) return 0;
  const auto now = SteadyClock::now();
  const auto due = delay.count() < 0 ? now : now + delay;
  TimerId id = 0;
  {
    std::lock_guard lock(_state->mutex);
    if (_state->stopping) return 0;
    id = _state->nextTimerId++;
    _state->timers.emplace(std::make_pair(due, id), std::move(task));
    _state->dueById.emplace(id, due);
  }
  _state->condition.notify_all();
  return id;
}

bool SerialQueue::cancel(TimerId id) {
  Task removed;
  {
    std::lock_guard lock(_state->mutex);
    auto found = _state->dueById.find(id);
    if (found == _state->dueById.end()) return false;
    auto node = _state->timers.extract(std::make_pair(found->second, id));
    _state->dueById.erase(found);
    removed = std::move(node.mapped());
  }
  // Destroyed outside the lock: its captures may post.
  return true;
}

bool SerialQueue::postAndWait(Task task, int deadlineMs) {
  if (!task) return false;
  if (isWorkerThread()) {
    task();
    return true;
  }
  auto done = std::make_shared<bool>(false);
  std::weak_ptr<State> weakState = _state;
  const bool posted = post([task = std::move(task), done, weakState] {
    task();
    if (auto state = weakState.lock()) {
      {
        std::lock_guard lock(state->mutex);
        *done = true;
      }
      state->condition.notify_all();
    }
  });
  if (!posted) return false;
  if (deadlineMs <= 0) {
    std::lock_guard lock(_state->mutex);
    return *done;
  }
  const auto until = SteadyClock::now() + std::chrono::milliseconds(deadlineMs);
  std::unique_lock lock(_state->mutex);
  _state->condition.wait_until(lock, until, [&] { return *done; });
  return *done;
}

bool SerialQueue::stop(int deadlineMs) {
  std::deque<Task> takenTasks;
  std::map<std::pair<SteadyClock::time_point, TimerId>, Task> takenTimers;
  std::unique_lock lock(_state->mutex);
  _state->stopping = true;
  takenTasks.swap(_state->tasks);
  takenTimers.swap(_state->timers);
  _state->dueById.clear();
  if (_state->stopRequested) return true;
  _state->stopRequested = true;
  lock.unlock();
  _state->condition.notify_all();
  takenTasks.clear();
  takenTimers.clear();

  lock.lock();
  if (std::this_thread::get_id() == _state->workerId) {
    _state->thread.detach();
    return false;
  }
  const auto until = SteadyClock::now() + std::chrono::milliseconds(std::max(deadlineMs, 0));
  const bool ended = _state->condition.wait_until(lock, until, [&] { return _state->exited; });
  std::thread thread = std::move(_state->thread);
  lock.unlock();
  if (ended) {
    thread.join();
    return true;
  }
  thread.detach();
  return false;
}

}  // namespace quelma::plugin
