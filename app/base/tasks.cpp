#include "app/base/tasks.h"

#include <typeinfo>

#include "app/base/log.h"

namespace quelma {

struct SleepAwaiter::State {
  Clock* clock;
  Duration delay;
  std::stop_token stop;
  TimerId timer = 0;
  bool elapsed = false;
  std::coroutine_handle<> waiter;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
};

SleepAwaiter::SleepAwaiter(Clock& clock, Duration delay, std::stop_token stop) : _state(std::make_shared<State>()) {
  _state->clock = &clock;
  _state->delay = delay;
  _state->stop = std::move(stop);
}

SleepAwaiter::SleepAwaiter(SleepAwaiter&& other) noexcept : _state(std::move(other._state)) {}

SleepAwaiter::~SleepAwaiter() {
  if (!_state) return;
  if (_state->timer != 0) _state->clock->cancel(_state->timer);
  _state->timer = 0;
  _state->onStop.reset();
}

bool SleepAwaiter::await_ready() const noexcept { return _state->stop.stop_requested(); }

void SleepAwaiter::await_suspend(std::coroutine_handle<> waiter) {
  _state->waiter = waiter;
  std::weak_ptr<State> weak = _state;
  _state->timer = _state->clock->after(_state->delay, [weak] {
    auto state = weak.lock();
    if (!state) return;
    state->timer = 0;
    state->elapsed = true;
    state->onStop.reset();
    state->waiter.resume();
  });
  if (_state->stop.stop_possible()) {
    _state->onStop.emplace(_state->stop, [weak] {
      auto state = weak.lock();
      if (!state || state->timer == 0) return;
      // Resume from the event loop rather than inside request_stop(), whose caller is mid-change.
      state->clock->cancel(state->timer);
      state->timer = state->clock->after(Duration::zero(), [weak] {
        auto state = weak.lock();
        if (!state) return;
        state->timer = 0;
        state->waiter.resume();
      });
    });
  }
}

bool SleepAwaiter::await_resume() const noexcept { return _state->elapsed; }

std::string describe(std::exception_ptr error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void spawn(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError) {
  // The wrapper owns the task and frees itself when it finishes.
  [](QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      if (onError) {
        onError(std::current_exception());
      } else {
        appLog("background task failed: " + describe(std::current_exception()));
      }
    }
  }(std::move(task), std::move(onError));
}

QCoro::Task<bool> withTimeout(Clock& clock, Duration limit, QCoro::Task<void> task) {
  auto wrapped = [](QCoro::Task<void> task) -> QCoro::Task<bool> {
    co_await std::move(task);
    co_return true;
  }(std::move(task));
  auto result = co_await withTimeout<bool>(clock, limit, std::move(wrapped));
  co_return result.has_value();
}

}  // namespace quelma
