#pragma once
// A value that a coroutine can await and someone else provides later: the bridge between
// callbacks (timers, sockets, native replies) and awaited steps. The first completion wins;
// later ones are ignored. One coroutine awaits it; it resumes inside complete()/fail().

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace quelma {

namespace detail {
template <typename T>
struct CompleterState {
  std::variant<std::monostate, T, std::exception_ptr> outcome;
  std::coroutine_handle<> waiter;
};
struct Nothing {};
}  // namespace detail

template <typename T = void>
class Completer {
  using Value = std::conditional_t<std::is_void_v<T>, detail::Nothing, T>;
  using State = detail::CompleterState<Value>;

public:
  Completer() : _state(std::make_shared<State>()) {}

  bool isCompleted() const { return _state->outcome.index() != 0; }

  template <typename... Args>
  bool complete(Args&&... args) {
    if (isCompleted()) return false;
    _state->outcome.template emplace<1>(Value{std::forward<Args>(args)...});
    resume();
    return true;
  }
  bool fail(std::exception_ptr error) {
    if (isCompleted()) return false;
    _state->outcome.template emplace<2>(std::move(error));
    resume();
    return true;
  }

  class Awaiter {
  public:
    explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
    bool await_ready() const noexcept { return _state->outcome.index() != 0; }
    void await_suspend(std::coroutine_handle<> waiter) {
      if (_state->waiter) throw std::logic_error("a Completer has one waiter");
      _state->waiter = waiter;
    }
    T await_resume() {
      _state->waiter = nullptr;
      if (auto* error = std::get_if<2>(&_state->outcome)) std::rethrow_exception(*error);
      if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(_state->outcome));
    }

  private:
    std::shared_ptr<State> _state;
  };
  Awaiter operator co_await() const { return Awaiter(_state); }

private:
  void resume() {
    // Hold the state: the resumed coroutine may drop the last other reference.
    auto state = _state;
    if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
  }
  std::shared_ptr<State> _state;
};

}  // namespace quelma
