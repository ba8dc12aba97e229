#pragma once
// A fake input system for the injector's tests: records every batch it is given and plays a
// desktop whose cursor follows absolute moves (or not, to look like discarded input).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "plugin/core/input_system.h"

namespace quelma::plugin::testing {

struct RecordingDesktop {
  std::mutex mutex;
  std::vector<std::vector<InjectedEvent>> batches;
  std::optional<CursorPoint> cursor = CursorPoint{0, 0};
  bool cursorFollowsMoves = true;
  CursorPoint cursorOffset{0, 0};  // where a followed move lands, off the expected spot
  DisplaySize display{1920, 1080};
  int monitors = 1;
  std::set<ModifierKey> modifiersDown;
  std::uint32_t acceptAtMost = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t errorCode = 87;
  int cursorReads = 0;
  bool destroyed = false;

  std::vector<InjectedEvent> allEvents() {
    std::lock_guard lock(mutex);
    std::vector<InjectedEvent> all;
    for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
  std::size_t batchCount() {
    std::lock_guard lock(mutex);
    return batches.size();
  }
};

class RecordingInputSystem final : public InputSystem {
public:
  explicit RecordingInputSystem(std::shared_ptr<RecordingDesktop> desktop) : _desktop(std::move(desktop)) {}
  ~RecordingInputSystem() override {
    std::lock_guard lock(_desktop->mutex);
    _desktop->destroyed = true;
  }

  SendResult send(std::span<const InjectedEvent> events) override {
    std::lock_guard lock(_desktop->mutex);
    _desktop->batches.emplace_back(events.begin(), events.end());
    const auto taken = std::min<std::uint32_t>(static_cast<std::uint32_t>(events.size()), _desktop->acceptAtMost);
    for (std::uint32_t i = 0; i < taken; ++i) {
      const auto& event = events[i];
      if (_desktop->cursorFollowsMoves && _desktop->cursor && event.kind == InjectedEvent::Kind::pointer &&
          (event.flags & kPointerAbsolute) != 0) {
        _desktop->cursor = CursorPoint{scale(event.dx, _desktop->display.width) + _desktop->cursorOffset.x,
                                       scale(event.dy, _desktop->display.height) + _desktop->cursorOffset.y};
      }
    }
    return {taken, taken < events.size() ? _desktop->errorCode : 0u};
  }
  std::optional<CursorPoint> cursorPosition() override {
    std::lock_guard lock(_desktop->mutex);
    ++_desktop->cursorReads;
    return _desktop->cursor;
  }
  DisplaySize primaryDisplaySize() override {
    std::lock_guard lock(_desktop->mutex);
    return _desktop->display;
  }
  int monitorCount() override {
    std::lock_guard lock(_desktop->mutex);
    return _desktop->monitors;
  }
  bool isModifierDown(ModifierKey key) override {
    std::lock_guard lock(_desktop->mutex);
    return _desktop->modifiersDown.count(key) != 0;
  }

private:
  static std::int32_t scale(std::int32_t value, std::int32_t size) {
    return static_cast<std::int32_t>(std::llround(static_cast<double>(value) * (size - 1) / 65535));
  }

  std::shared_ptr<RecordingDesktop> _desktop;
};

}  // namespace quelma::plugin::testing
