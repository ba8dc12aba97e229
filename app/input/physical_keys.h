#pragma once
// Physical-key tables of the controller: Qt's native scan code of a key event to the USB HID usage
// of the key (page 7 in the upper 16 bits). Keys travel by position, never by character, so the
// host's own layout decides what is typed.

#include <cstdint>

class QKeyEvent;

namespace quelma {

// What QKeyEvent::nativeScanCode() holds on a platform.
enum class NativeKeyCodes {
  // The X keycode: the evdev code + 8 (also what Wayland compositors report).
  x11,
  // The set-1 scan code: the make code in the low byte, 0x100 for the extended (0xE0) flag.
  windows,
};

// The key codes of the platform this build runs on.
NativeKeyCodes platformNativeKeyCodes();

// The HID usage of a native key code; 0 when the key has none on the keyboard page.
std::uint32_t hidUsageFromX11Keycode(std::uint32_t keycode);
std::uint32_t hidUsageFromWindowsScanCode(std::uint32_t scanCode);
std::uint32_t hidUsageForNativeScanCode(NativeKeyCodes codes, std::uint32_t nativeScanCode);

}  // namespace quelma
