#pragma once
// A single-subscription stream: one consumer, a producer that starts when the consumer listens
// and whose clean-up runs exactly once, when the consumer cancels or after the stream is done.
// Events added before anyone listens are kept and delivered when the consumer listens.

#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <variant>

#include "app/base/subscription.h"

namespace quelma {

template <typename T>
class SingleStream;

template <typename T>
class StreamController {
public:
  // `onListen` runs when the consumer listens; `onCancel` is the producer's clean-up.
  explicit StreamController(std::function<void()> onListen = {}, std::function<void()> onCancel = {})
      : _state(std::make_shared<State>()) {
    _state->onListen = std::move(onListen);
    _state->onCancel = std::move(onCancel);
  }

  // Adds after close() are ignored: nothing may follow the end.
  void add(T value) {
    if (!_state->closed) deliver(_state, Event{std::move(value)});
  }
  void addError(std::exception_ptr error) {
    if (!_state->closed) deliver(_state, Event{std::move(error)});
  }
  // Ends the stream; what was added before still reaches the consumer.
  void close() {
    if (_state->closed) return;
    _state->closed = true;
    deliver(_state, Event{Done{}});
  }

  bool isClosed() const { return _state->closed; }
  bool hasListener() const { return _state->listening; }
  // True once the consumer has cancelled or the stream has finished delivering.
  bool isCancelled() const { return _state->finished; }

  SingleStream<T> stream() const { return SingleStream<T>(_state); }

private:
  friend class SingleStream<T>;
  struct Done {};
  using Event = std::variant<T, std::exception_ptr, Done>;
  struct State {
    std::function<void()> onListen;
    std::function<void()> onCancel;
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
    std::deque<Event> buffer;
    bool closed = false;
    bool listened = false;
    bool listening = false;
    bool finished = false;
    bool delivering = false;
  };

  static void finish(const std::shared_ptr<State>& state) {
    if (state->finished) return;
    state->finished = true;
    state->listening = false;
    state->buffer.clear();
    state->onData = nullptr;
    state->onError = nullptr;
    if (auto cleanUp = std::exchange(state->onCancel, nullptr)) cleanUp();
  }

  static void deliver(const std::shared_ptr<State>& state, Event event) {
    if (state->finished) return;
    state->buffer.push_back(std::move(event));
    drain(state);
  }

  // Delivers buffered events in order; re-entrant adds join the queue instead of jumping it.
  // The state and each callback are held here: a consumer that cancels from inside its callback may
  // drop the last other owner of both.
  static void drain(std::shared_ptr<State> state) {
    if (!state->listening || state->delivering) return;
    state->delivering = true;
    while (state->listening && !state->buffer.empty()) {
      Event event = std::move(state->buffer.front());
      state->buffer.pop_front();
      if (auto* value = std::get_if<T>(&event)) {
        if (auto onData = state->onData) onData(*value);
      } else if (auto* error = std::get_if<std::exception_ptr>(&event)) {
        if (auto onError = state->onError) onError(*error);
      } else {
        auto onDone = std::exchange(state->onDone, nullptr);
        finish(state);
        if (onDone) onDone();
      }
    }
    state->delivering = false;
  }

  std::shared_ptr<State> _state;
};

template <typename T>
class SingleStream {
public:
  SingleStream() = default;

  // Starts the producer and delivers what is buffered. A second listen is a programming error.
  [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                    std::function<void(std::exception_ptr)> onError = {},
                                    std::function<void()> onDone = {}) {
    using Controller = StreamController<T>;
    if (!_state) throw std::logic_error("listen on an empty stream");
    if (_state->listened) throw std::logic_error("a single-subscription stream was listened to twice");
    _state->listened = true;
    _state->listening = true;
    _state->onData = std::move(onData);
    _state->onError = std::move(onError);
    _state->onDone = std::move(onDone);
    auto state = _state;
    // The subscription keeps the state alive, so cancelling always reaches the producer's clean-up.
    Subscription subscription([state] { Controller::finish(state); });
    if (auto onListen = std::exchange(state->onListen, nullptr)) onListen();
    Controller::drain(state);
    return subscription;
  }

private:
  friend class StreamController<T>;
  explicit SingleStream(std::shared_ptr<typename StreamController<T>::State> state) : _state(std::move(state)) {}
  std::shared_ptr<typename StreamController<T>::State> _state;
};

}  // namespace quelma
