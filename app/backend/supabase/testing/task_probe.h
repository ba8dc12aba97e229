#pragma once
// Starts a task and lets a test look at it while it runs on the fake clock: done yet, its value or
// its failure. Nothing here runs the Qt event loop; the test moves the clock.

#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quelma::testing {

template <typename T>
class TaskProbe {
  using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
  struct Outcome {
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
  };

public:
  explicit TaskProbe(QCoro::Task<T> task) : _outcome(std::make_shared<Outcome>()) {
    [](QCoro::Task<T> task, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(task);
          outcome->value = true;
        } else {
          outcome->value = co_await std::move(task);
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
      outcome->done = true;
    }(std::move(task), _outcome);
  }

  bool done() const { return _outcome->done; }
  bool failed() const { return _outcome->done && _outcome->error != nullptr; }
  std::exception_ptr error() const { return _outcome->error; }

  // The value; throws when the task is not done or failed (rethrowing its failure).
  const Value& value() const {
    if (!_outcome->done) throw std::logic_error("the task has not finished");
    if (_outcome->error) std::rethrow_exception(_outcome->error);
    return *_outcome->value;
  }

  // The failure as E, or nothing when the task did not fail with an E.
  template <typename E>
  std::optional<E> errorAs() const {
    if (!_outcome->error) return std::nullopt;
    try {
      std::rethrow_exception(_outcome->error);
    } catch (const E& error) {
      return error;
    } catch (...) {
      return std::nullopt;
    }
  }

private:
  std::shared_ptr<Outcome> _outcome;
};

template <typename T>
TaskProbe<T> probe(QCoro::Task<T> task) {
  return TaskProbe<T>(std::move(task));
}

}  // namespace quelma::testing
