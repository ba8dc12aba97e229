#include "plugin/core/key_map.h"

#include <algorithm>
#include <array>

namespace quelma::plugin {
namespace {

constexpr KeyClass I = KeyClass::injectable;

// The published translation of the Keyboard/Keypad page to scan code set 1.
constexpr std::array<KeyMapEntry, 135> kTable{{
    {0x04, 0x1E, I},  // A
    {0x05, 0x30, I},  // B
    {0x06, 0x2E, I},  // C
    {0x07, 0x20, I},  // D
    {0x08, 0x12, I},  // E
    {0x09, 0x21, I},  // F
    {0x0A, 0x22, I},  // G
    {0x0B, 0x23, I},  // H
    {0x0C, 0x17, I},  // I
    {0x0D, 0x24, I},  // J
    {0x0E, 0x25, I},  // K
    {0x0F, 0x26, I},  // L
    {0x10, 0x32, I},  // M
    {0x11, 0x31, I},  // N
    {0x12, 0x18, I},  // O
    {0x13, 0x19, I},  // P
    {0x14, 0x10, I},  // Q
    {0x15, 0x13, I},  // R
    {0x16, 0x1F, I},  // S
    {0x17, 0x14, I},  // T
    {0x18, 0x16, I},  // U
    {0x19, 0x2F, I},  // V
    {0x1A, 0x11, I},  // W
    {0x1B, 0x2D, I},  // X
    {0x1C, 0x15, I},  // Y
    {0x1D, 0x2C, I},  // Z
    {0x1E, 0x02, I},  // 1
    {0x1F, 0x03, I},  // 2
    {0x20, 0x04, I},  // 3
    {0x21, 0x05, I},  // 4
    {0x22, 0x06, I},  // 5
    {0x23, 0x07, I},  // 6
    {0x24, 0x08, I},  // 7
    {0x25, 0x09, I},  // 8
    {0x26, 0x0A, I},  // 9
    {0x27, 0x0B, I},  // 0
    {0x28, 0x1C, I},  // Return
    {0x29, 0x01, I},  // Escape
    {0x2A, 0x0E, I},  // Backspace
    {0x2B, 0x0F, I},  // Tab
    {0x2C, 0x39, I},  // Space
    {0x2D, 0x0C, I},  // - _
    {0x2E, 0x0D, I},  // = +
    {0x2F, 0x1A, I},  // [ {
    {0x30, 0x1B, I},  // ] }
    {0x31, 0x2B, I},  // Backslash
    {0x32, 0x2B, I},  // Non-US # (the same key position as Backslash)
    {0x33, 0x27, I},  // ; :
    {0x34, 0x28, I},  // ' "
    {0x35, 0x29, I},  // ` ~
    {0x36, 0x33, I},  // , <
    {0x37, 0x34, I},  // . >
    {0x38, 0x35, I},  // / ?
    {0x39, 0x3A, KeyClass::capsLock},
    {0x3A, 0x3B, I},    // F1
    {0x3B, 0x3C, I},    // F2
    {0x3C, 0x3D, I},    // F3
    {0x3D, 0x3E, I},    // F4
    {0x3E, 0x3F, I},    // F5
    {0x3F, 0x40, I},    // F6
    {0x40, 0x41, I},    // F7
    {0x41, 0x42, I},    // F8
    {0x42, 0x43, I},    // F9
    {0x43, 0x44, I},    // F10
    {0x44, 0x57, I},    // F11
    {0x45, 0x58, I},    // F12
    {0x46, 0xE037, I},  // Print Screen
    {0x47, 0x46, I},    // Scroll Lock
    // Pause shares make code 0x45 with Num Lock and really is a multi-byte sequence; only Num Lock
    // gets the code.
    {0x48, 0x45, KeyClass::noInjectableScanCode},
    {0x49, 0xE052, I},  // Insert
    {0x4A, 0xE047, I},  // Home
    {0x4B, 0xE049, I},  // Page Up
    {0x4C, 0xE053, I},  // Delete Forward
    {0x4D, 0xE04F, I},  // End
    {0x4E, 0xE051, I},  // Page Down
    {0x4F, 0xE04D, I},  // Right Arrow
    {0x50, 0xE04B, I},  // Left Arrow
    {0x51, 0xE050, I},  // Down Arrow
    {0x52, 0xE048, I},  // Up Arrow
    {0x53, 0x45, I},    // Keypad Num Lock
    {0x54, 0xE035, I},  // Keypad /
    {0x55, 0x37, I},    // Keypad *
    {0x56, 0x4A, I},    // Keypad -
    {0x57, 0x4E, I},    // Keypad +
    {0x58, 0xE01C, I},  // Keypad Enter
    {0x59, 0x4F, I},    // Keypad 1
    {0x5A, 0x50, I},    // Keypad 2
    {0x5B, 0x51, I},    // Keypad 3
    {0x5C, 0x4B, I},    // Keypad 4
    {0x5D, 0x4C, I},    // Keypad 5
    {0x5E, 0x4D, I},    // Keypad 6
    {0x5F, 0x47, I},    // Keypad 7
    {0x60, 0x48, I},    // Keypad 8
    {0x61, 0x49, I},    // Keypad 9
    {0x62, 0x52, I},    // Keypad 0
    {0x63, 0x53, I},    // Keypad . and Delete
    {0x64, 0x56, I},    // Non-US Backslash
    {0x65, 0xE05D, I},  // Application
    {0x66, 0xE05E, KeyClass::power},
    {0x67, 0x59, I},                     // Keypad =
    {0x68, 0x64, I},                     // F13
    {0x69, 0x65, I},                     // F14
    {0x6A, 0x66, I},                     // F15
    {0x6B, 0x67, I},                     // F16
    {0x6C, 0x68, I},                     // F17
    {0x6D, 0x69, I},                     // F18
    {0x6E, 0x6A, I},                     // F19
    {0x6F, 0x6B, I},                     // F20
    {0x70, 0x6C, I},                     // F21
    {0x71, 0x6D, I},                     // F22
    {0x72, 0x6E, I},                     // F23
    {0x73, 0x76, I},                     // F24
    {0x7F, 0xE020, KeyClass::consumer},  // Mute
    {0x80, 0xE030, KeyClass::consumer},  // Volume Up
    {0x81, 0xE02E, KeyClass::consumer},  // Volume Down
    {0x85, 0x7E, I},                     // Keypad Comma
    {0x87, 0x73, I},                     // International1 (Ro)
    {0x88, 0x70, I},                     // International2 (Katakana/Hiragana)
    {0x89, 0x7D, I},                     // International3 (Yen)
    {0x8A, 0x79, I},                     // International4 (Henkan)
    {0x8B, 0x7B, I},                     // International5 (Muhenkan)
    {0x8C, 0x5C, I},                     // International6
    // LANG1 and LANG2 (Hangul/English, Hanja) send only a release on real keyboards.
    {0x90, 0x72, KeyClass::releaseOnly},
    {0x91, 0x71, KeyClass::releaseOnly},
    {0x92, 0x78, I},    // LANG3
    {0x93, 0x77, I},    // LANG4
    {0x94, 0x76, I},    // LANG5
    {0xE0, 0x1D, I},    // Left Control
    {0xE1, 0x2A, I},    // Left Shift
    {0xE2, 0x38, I},    // Left Alt
    {0xE3, 0xE05B, I},  // Left GUI
    {0xE4, 0xE01D, I},  // Right Control
    {0xE5, 0x36, I},    // Right Shift
    {0xE6, 0xE038, I},  // Right Alt
    {0xE7, 0xE05C, I},  // Right GUI
}};

static_assert(std::is_sorted(kTable.begin(), kTable.end(),
                             [](const KeyMapEntry& a, const KeyMapEntry& b) { return a.usage < b.usage; }));

constexpr std::uint16_t kDeleteForwardUsage = 0x4C;
constexpr std::uint16_t kKeypadDeleteUsage = 0x63;
constexpr std::uint16_t kLUsage = 0x0F;

InjectReject rejectFor(KeyClass keyClass) {
  switch (keyClass) {
    case KeyClass::injectable:
    case KeyClass::consumer: return InjectReject::none;
    case KeyClass::noInjectableScanCode: return InjectReject::noInjectableScanCode;
    case KeyClass::capsLock: return InjectReject::capsLock;
    case KeyClass::power: return InjectReject::powerClass;
    case KeyClass::releaseOnly: return InjectReject::releaseOnlyKey;
  }
  return InjectReject::unmappedUsage;
}

}  // namespace

std::span<const KeyMapEntry> keyMapTable() { return kTable; }

std::optional<KeyMapEntry> entryFor(std::uint32_t hid) {
  if ((hid >> 16) != 7) return std::nullopt;
  const auto usage = static_cast<std::uint16_t>(hid & 0xFFFF);
  const auto found =
      std::lower_bound(kTable.begin(), kTable.end(), usage,
                       [](const KeyMapEntry& entry, std::uint16_t wanted) { return entry.usage < wanted; });
  if (found == kTable.end() || found->usage != usage) return std::nullopt;
  return *found;
}

KeyLookup lookup(std::uint32_t hid) {
  if ((hid >> 16) != 7) return {0, InjectReject::notKeyboardPage};
  const auto entry = entryFor(hid);
  if (!entry) return {0, InjectReject::unmappedUsage};
  const InjectReject reject = rejectFor(entry->keyClass);
  if (reject != InjectReject::none) return {0, reject};
  return {entry->scanCode, InjectReject::none};
}

KeyLookup lookupForKeyDown(std::uint32_t hid, HeldModifiers held) {
  const KeyLookup found = lookup(hid);
  if (!found.ok()) return found;
  const auto usage = static_cast<std::uint16_t>(hid & 0xFFFF);
  if (held.control && held.alt && (usage == kDeleteForwardUsage || usage == kKeypadDeleteUsage)) {
    return {0, InjectReject::ctrlAltDel};
  }
  if (held.windows && usage == kLUsage) return {0, InjectReject::winL};
  return found;
}

}  // namespace quelma::plugin
