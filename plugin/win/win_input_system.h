#pragma once
// The input system of the Windows build: SendInput for the events, and the cursor, metrics and
// key-state calls the injector's probe and modifier sweep ask.

#include <vector>

#include "plugin/core/input_system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quelma::plugin {

// The system's INPUT record for one event; the tag goes into dwExtraInfo.
INPUT toWindowsInput(const InjectedEvent& event);

class WinInputSystem final : public InputSystem {
public:
  WinInputSystem();

  // One SendInput call: the system inserts the events without interleaving other input.
  SendResult send(std::span<const InjectedEvent> events) override;
  std::optional<CursorPoint> cursorPosition() override;
  DisplaySize primaryDisplaySize() override;
  int monitorCount() override;
  bool isModifierDown(ModifierKey key) override;

private:
  std::vector<INPUT> _inputs;  // keeps its capacity between messages
};

}  // namespace quelma::plugin
