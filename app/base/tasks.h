#pragma once
// Awaitable helpers over the clock seam, and the one way to start background work.

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/base/clock.h"
#include "app/base/completer.h"

namespace quelma {

// `co_await sleepFor(clock, delay, stop)` resumes with true once the delay has passed, or with
// false when `stop` is requested first (then from a zero-delay timer, never inside request_stop()).
// Destroying the suspended coroutine cancels the timer.
class SleepAwaiter {
public:
  SleepAwaiter(Clock& clock, Duration delay, std::stop_token stop);
  SleepAwaiter(SleepAwaiter&& other) noexcept;
  SleepAwaiter& operator=(SleepAwaiter&&) = delete;
  ~SleepAwaiter();

  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> waiter);
  bool await_resume() const noexcept;

private:
  struct State;
  std::shared_ptr<State> _state;
};

inline SleepAwaiter sleepFor(Clock& clock, Duration delay, std::stop_token stop = {}) {
  return SleepAwaiter(clock, delay, std::move(stop));
}

// Starts a task whose result nobody awaits. Its failure goes to `onError`, or to the log when none
// is given; it never vanishes silently.
void spawn(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError = {});

// A short text for a caught exception, for log lines.
std::string describe(std::exception_ptr error);

// Awaits `task` for at most `limit`. On time-out the task keeps running (tasks cannot be
// cancelled) and its eventual result or failure is dropped.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(Clock& clock, Duration limit, QCoro::Task<T> task) {
  Completer<std::optional<T>> done;
  spawn([](QCoro::Task<T> task, Completer<std::optional<T>> done) -> QCoro::Task<void> {
    try {
      done.complete(co_await std::move(task));
    } catch (...) {
      done.fail(std::current_exception());
    }
  }(std::move(task), done));
  ScopedTimer timer = ScopedTimer::after(clock, limit, [done]() mutable { done.complete(std::nullopt); });
  co_return co_await done;
}

// The same for a task without a result: true when it finished in time.
QCoro::Task<bool> withTimeout(Clock& clock, Duration limit, QCoro::Task<void> task);

}  // namespace quelma
