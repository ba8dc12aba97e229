#pragma once
// An input system that takes every event and does nothing with it: the injector's stand-in where
// there is nothing to drive, and the baseline of the injection benchmark.

#include "plugin/core/input_system.h"

namespace quelma::plugin {

class NullInputSystem final : public InputSystem {
public:
  SendResult send(std::span<const InjectedEvent> events) override {
    return {static_cast<std::uint32_t>(events.size()), 0};
  }
  std::optional<CursorPoint> cursorPosition() override { return std::nullopt; }
  DisplaySize primaryDisplaySize() override { return {0, 0}; }
  int monitorCount() override { return 1; }
  bool isModifierDown(ModifierKey) override { return false; }
};

}  // namespace quelma::plugin
