#pragma once
// A queue a coroutine reads with `co_await queue.next()`: values pushed while nobody waits are
// kept in order; next() yields nothing once the queue is closed and empty. Bursts are safe, unlike
// awaiting a signal twice. One reader at a time.

#include <deque>
#include <optional>

#include "app/base/completer.h"

namespace quelma {

template <typename T>
class AsyncQueue {
public:
  void push(T value) {
    if (_closed) return;
    if (_waiter) {
      auto waiter = std::move(*_waiter);
      _waiter.reset();
      waiter.complete(std::optional<T>(std::move(value)));
      return;
    }
    _items.push_back(std::move(value));
  }

  void close() {
    _closed = true;
    if (_waiter && _items.empty()) {
      auto waiter = std::move(*_waiter);
      _waiter.reset();
      waiter.complete(std::optional<T>());
    }
  }

  bool isClosed() const { return _closed; }
  std::size_t size() const { return _items.size(); }

  Completer<std::optional<T>> next() {
    Completer<std::optional<T>> result;
    if (!_items.empty()) {
      result.complete(std::optional<T>(std::move(_items.front())));
      _items.pop_front();
    } else if (_closed) {
      result.complete(std::optional<T>());
    } else {
      _waiter = result;
    }
    return result;
  }

private:
  std::deque<T> _items;
  std::optional<Completer<std::optional<T>>> _waiter;
  bool _closed = false;
};

}  // namespace quelma
