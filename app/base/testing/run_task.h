#pragma once
// Test helpers for awaited code. QCoro's own waitFor has no time-out and hangs on a throwing task,
// so tests run the Qt event loop until the task is done or the limit passes.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/base/completer.h"

namespace quelma::testing {

// Processes Qt events until `done()` is true or `limit` passes; returns done().
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < limit.count()) {
    // Sleep in the event loop until something happens, checking again at least every 5 ms (some
    // conditions change on other threads without posting an event).
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// Runs `task` to its end (through the Qt event loop) and returns its result or rethrows its
// failure. Throws std::runtime_error when it does not finish within `limit`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct Outcome {
    std::optional<Value> result;
    std::exception_ptr failure;
    bool finished = false;
  };
  // Shared, so a task that finishes after the limit writes into live memory.
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome->result = true;
      } else {
        outcome->result = co_await std::move(task);
      }
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    outcome->finished = true;
  }(std::move(task), outcome);
  if (!runEventsUntil([&] { return outcome->finished; }, limit)) {
    throw std::runtime_error("the task did not finish in time");
  }
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->result);
}

}  // namespace quelma::testing
