#pragma once
// A stream with any number of listeners (a broadcast). Listeners may subscribe or cancel, their
// own subscription included, while an event is being delivered: a listener added during delivery
// sees the next event, one removed during delivery sees no more.

#include <memory>
#include <utility>
#include <vector>

#include "app/base/subscription.h"

namespace quelma {

template <typename T>
class EventStream {
public:
  using Listener = std::function<void(const T&)>;

  EventStream() : _state(std::make_shared<State>()) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() {
    for (auto& entry : _state->entries) entry->active = false;
  }

  [[nodiscard]] Subscription listen(Listener listener) {
    auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
    _state->entries.push_back(entry);
    return Subscription([weakState = std::weak_ptr<State>(_state), weakEntry = std::weak_ptr<Entry>(entry)] {
      auto state = weakState.lock();
      auto entry = weakEntry.lock();
      if (!state || !entry) return;
      entry->active = false;
      std::erase(state->entries, entry);
    });
  }

  void publish(const T& value) {
    // Deliver to a snapshot, so changes to the listener list during delivery are safe.
    const auto snapshot = _state->entries;
    const auto keepAlive = _state;
    for (const auto& entry : snapshot) {
      if (entry->active) entry->listener(value);
    }
  }

  std::size_t listenerCount() const { return _state->entries.size(); }

private:
  struct Entry {
    Listener listener;
    bool active;
  };
  struct State {
    std::vector<std::shared_ptr<Entry>> entries;
  };
  std::shared_ptr<State> _state;
};

}  // namespace quelma
