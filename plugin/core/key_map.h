#pragma once
// HID Keyboard/Keypad usages (page 7) to PS/2 set-1 scan codes. Keys are injected by scan code so
// that the host's own layout turns them into characters, exactly as for a key pressed locally.

#include <cstdint>
#include <optional>
#include <span>

#include "plugin/core/inject_reject.h"

namespace quelma::plugin {

enum class KeyClass : std::uint8_t {
  injectable = 0,
  noInjectableScanCode = 1,
  consumer = 2,  // a consumer key on the keyboard page (volume, mute): injectable
  capsLock = 3,
  power = 4,
  releaseOnly = 5,
};

struct KeyMapEntry {
  std::uint16_t usage;     // usage id within page 7
  std::uint16_t scanCode;  // low byte: set-1 make code; high byte 0xE0: an extended key
  KeyClass keyClass;
};

// Left and right Control, Shift, Alt and the system key.
inline constexpr std::uint16_t kLeftControlUsage = 0xE0;

struct KeyLookup {
  std::uint16_t scanCode = 0;
  InjectReject reject = InjectReject::none;
  bool ok() const { return reject == InjectReject::none; }
};

// Which modifiers the injector currently holds, for the key-down refusals.
struct HeldModifiers {
  bool control = false;
  bool alt = false;
  bool windows = false;
};

// The whole table, 135 rows in ascending usage order.
std::span<const KeyMapEntry> keyMapTable();

// Key up (and the start of key down): the scan code, or why the usage cannot be injected.
KeyLookup lookup(std::uint32_t hid);
// Key down: as lookup, and Ctrl+Alt+Delete and Windows+L are never injected from the controller.
KeyLookup lookupForKeyDown(std::uint32_t hid, HeldModifiers held);
// The row for a usage of page 7, or none.
std::optional<KeyMapEntry> entryFor(std::uint32_t hid);

constexpr bool isExtendedScanCode(std::uint16_t scanCode) { return (scanCode >> 8) == 0xE0; }
constexpr std::uint16_t scanByte(std::uint16_t scanCode) { return scanCode & 0xFF; }

}  // namespace quelma::plugin
