#pragma once
// A handle on a listener: cancelling it (or destroying it) removes the listener. Safe to outlive
// whatever it listens to.

#include <functional>
#include <utility>

namespace quelma {

class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      _cancel = std::exchange(other._cancel, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  bool active() const { return static_cast<bool>(_cancel); }
  void cancel() {
    if (auto cancel = std::exchange(_cancel, nullptr)) cancel();
  }
  // Leaves the listener in place for as long as its source lives.
  void detach() { _cancel = nullptr; }

private:
  std::function<void()> _cancel;
};

}  // namespace quelma
