#pragma once
// The seam between the injector and the operating system: one batch of native input events sent
// as one unit, and the few questions the injector asks (cursor, primary display, monitors, the
// state of the modifier keys). The live systems are XTest (X11) and SendInput (Windows); tests use
// a recording fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quelma::plugin {

// The plug-in's log function: one diagnostic line, without the plug-in's prefix.
using InputLog = std::function<void(const std::string& line)>;

// Marks every event this injector creates (dwExtraInfo on Windows), so that a hook can tell
// injected input from the user's own.
inline constexpr std::uint32_t kInjectedEventTag = 0x514C4D41;

// Pointer flags (the system's values on Windows).
inline constexpr std::uint32_t kPointerMove = 0x0001;
inline constexpr std::uint32_t kPointerLeftDown = 0x0002;
inline constexpr std::uint32_t kPointerLeftUp = 0x0004;
inline constexpr std::uint32_t kPointerRightDown = 0x0008;
inline constexpr std::uint32_t kPointerRightUp = 0x0010;
inline constexpr std::uint32_t kPointerMiddleDown = 0x0020;
inline constexpr std::uint32_t kPointerMiddleUp = 0x0040;
inline constexpr std::uint32_t kPointerWheel = 0x0800;
inline constexpr std::uint32_t kPointerHorizontalWheel = 0x1000;
inline constexpr std::uint32_t kPointerVirtualDesktop = 0x4000;
inline constexpr std::uint32_t kPointerAbsolute = 0x8000;
// Key flags.
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// One native input event, shaped like the system's INPUT record.
struct InjectedEvent {
  enum class Kind : std::uint8_t { pointer = 0, key = 1 };

  Kind kind = Kind::pointer;
  // Pointer: absolute position 0..65535 across the primary display when flags hold absolute.
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  // Pointer: wheel amount in the system's units (120 a notch); positive is away from the user
  // (up) for the vertical wheel and to the right for the horizontal one.
  std::int32_t wheelData = 0;
  // Key: always 0, keys go by scan code.
  std::uint16_t virtualKey = 0;
  // Key: the low byte of the set-1 scan code; flags carry the extended bit.
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint32_t extraInfo = kInjectedEventTag;

  friend bool operator==(const InjectedEvent&, const InjectedEvent&) = default;
};

struct SendResult {
  std::uint32_t sent = 0;       // how many events the system took
  std::uint32_t errorCode = 0;  // the system's last error when it took fewer
};

struct CursorPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const CursorPoint&, const CursorPoint&) = default;
};

struct DisplaySize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The eight modifier keys the sweep asks about, in the order it asks.
enum class ModifierKey : std::uint8_t {
  leftShift,
  rightShift,
  leftControl,
  rightControl,
  leftAlt,
  rightAlt,
  leftWindows,
  rightWindows,
};

// Where a desktop takes injected input only through the session that shares its screen (Wayland's
// remote-desktop services), as the application names it; an empty service is none.
struct RemoteDesktopTarget {
  std::string service;  // "mutter" or "portal"
  std::string session;  // the session's D-Bus object path
  std::string stream;   // mutter: the stream's object path; portal: its PipeWire node id
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const RemoteDesktopTarget&, const RemoteDesktopTarget&) = default;
};

// Where normalised positions land: the primary monitor (the default), the whole desktop, or a
// rectangle of it in desktop pixels (the monitor the session shares).
struct InputArea {
  enum class Kind : std::uint8_t { primary, all, rect };
  Kind kind = Kind::primary;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const InputArea&) const = default;
};

// Every call is made on the injection thread, and only there (setRemoteDesktopTarget excepted).
class InputSystem {
public:
  virtual ~InputSystem() = default;

  // From the platform thread: the session input goes through from now on; the default has none.
  virtual void setRemoteDesktopTarget(const RemoteDesktopTarget&) {}

  // Sends the events as one unit that no other input interleaves with.
  virtual SendResult send(std::span<const InjectedEvent> events) = 0;
  // The physical cursor position relative to the primary display's top-left corner; none when
  // the system cannot tell.
  virtual std::optional<CursorPoint> cursorPosition() = 0;
  virtual DisplaySize primaryDisplaySize() = 0;
  virtual int monitorCount() = 0;
  // Whether the system reports the key as down right now (the asynchronous key state).
  virtual bool isModifierDown(ModifierKey key) = 0;
  // A system that maps onto one display only keeps doing so.
  virtual void setInputArea(const InputArea&) {}
};

// The live input system of the platform this plug-in is built for (defined in plugin/x11 or
// plugin/win). It may write diagnostics through `log` from the injection thread.
std::unique_ptr<InputSystem> makePlatformInputSystem(InputLog log);

}  // namespace quelma::plugin
