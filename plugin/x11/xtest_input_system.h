#pragma once
// The input system of the X11 build: XTest fake input on the X server of $DISPLAY, through a
// display connection of its own that is opened (lazily) and used only on the injection thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "plugin/core/input_system.h"

struct _XDisplay;

namespace quelma::plugin {

// The X keycode of a set-1 scan code (the evdev code + 8, as X servers number keys on Linux);
// 0 when the key has none.
std::uint32_t x11KeycodeForScanCode(std::uint8_t scan, bool extended);

class XTestInputSystem final : public InputSystem {
public:
  // `displayName` empty: the display named by $DISPLAY.
  explicit XTestInputSystem(InputLog log, std::string displayName = {});
  ~XTestInputSystem() override;

  XTestInputSystem(const XTestInputSystem&) = delete;
  XTestInputSystem& operator=(const XTestInputSystem&) = delete;

  SendResult send(std::span<const InjectedEvent> events) override;
  std::optional<CursorPoint> cursorPosition() override;
  DisplaySize primaryDisplaySize() override;
  int monitorCount() override;
  bool isModifierDown(ModifierKey key) override;
  void setInputArea(const InputArea& area) override;

private:
  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int monitors = 1;
  };

  bool open();
  const Geometry& geometry();
  bool sendOne(const InjectedEvent& event);
  bool fakeKey(std::uint32_t keycode, bool down);
  void fakeButtonClicks(unsigned int button, int count);

  InputLog _log;
  std::string _displayName;
  _XDisplay* _display = nullptr;
  bool _unavailable = false;  // no display name at all: nothing to retry
  bool _openFailureLogged = false;
  std::chrono::steady_clock::time_point _nextOpenAttempt{};
  int _minKeycode = 8;
  int _maxKeycode = 255;
  InputArea _area;
  std::optional<Geometry> _geometry;
  std::chrono::steady_clock::time_point _geometryReadAt{};
};

}  // namespace quelma::plugin
