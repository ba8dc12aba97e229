#pragma once
// What models derive from: screens and observers listen, the model calls notifyListeners() after
// every change of its state.

#include <variant>

#include "app/base/event_stream.h"

namespace quelma {

class ChangeNotifier {
public:
  virtual ~ChangeNotifier() = default;

  [[nodiscard]] Subscription addListener(std::function<void()> listener) {
    return _changes.listen([listener = std::move(listener)](const std::monostate&) { listener(); });
  }
  std::size_t listenerCount() const { return _changes.listenerCount(); }

protected:
  void notifyListeners() { _changes.publish(std::monostate{}); }

private:
  EventStream<std::monostate> _changes;
};

}  // namespace quelma
