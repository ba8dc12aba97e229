#include "app/input/physical_keys.h"

#include <algorithm>
#include <array>

namespace quelma {
namespace {

constexpr std::uint32_t kKeyboardPage = 0x70000;

struct CodeToUsage {
  std::uint16_t code;
  std::uint8_t usage;  // usage id within the keyboard page
};

// Linux input event codes (the X keycode less 8) of the keys on the keyboard page.
constexpr CodeToUsage kEvdevToUsage[] = {
    {1, 0x29},                                                        // Escape
    {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},    // 1 to 5
    {7, 0x23},   {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27},   // 6 to 0
    {12, 0x2D},  {13, 0x2E},  {14, 0x2A},  {15, 0x2B},                // - = Backspace Tab
    {16, 0x14},  {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},   // Q W E R T
    {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},  {25, 0x13},   // Y U I O P
    {26, 0x2F},  {27, 0x30},  {28, 0x28},  {29, 0xE0},                // [ ] Enter LeftCtrl
    {30, 0x04},  {31, 0x16},  {32, 0x07},  {33, 0x09},  {34, 0x0A},   // A S D F G
    {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},                // H J K L
    {39, 0x33},  {40, 0x34},  {41, 0x35},  {42, 0xE1},  {43, 0x31},   // ; ' ` LeftShift Backslash
    {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},   // Z X C V B
    {49, 0x11},  {50, 0x10},                                          // N M
    {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},                // , . / RightShift
    {55, 0x55},  {56, 0xE2},  {57, 0x2C},  {58, 0x39},                // KP* LeftAlt Space CapsLock
    {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},   // F1 to F5
    {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},   // F6 to F10
    {69, 0x53},  {70, 0x47},                                          // NumLock ScrollLock
    {71, 0x5F},  {72, 0x60},  {73, 0x61},  {74, 0x56},                // KP7 KP8 KP9 KP-
    {75, 0x5C},  {76, 0x5D},  {77, 0x5E},  {78, 0x57},                // KP4 KP5 KP6 KP+
    {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {82, 0x62},  {83, 0x63},   // KP1 KP2 KP3 KP0 KP.
    {85, 0x94},  {86, 0x64},  {87, 0x44},  {88, 0x45},                // Zenkaku 102nd F11 F12
    {89, 0x87},  {90, 0x92},  {91, 0x93},  {92, 0x8A},  {93, 0x88},   // Ro Katakana Hiragana Henkan K/H
    {94, 0x8B},  {95, 0x8C},                                          // Muhenkan KPJPComma
    {96, 0x58},  {97, 0xE4},  {98, 0x54},  {99, 0x46},  {100, 0xE6},  // KPEnter RightCtrl KP/ SysRq RightAlt
    {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F},  // Home Up PageUp Left Right
    {107, 0x4D}, {108, 0x51}, {109, 0x4E}, {110, 0x49}, {111, 0x4C},  // End Down PageDown Insert Delete
    {113, 0x7F}, {114, 0x81}, {115, 0x80}, {116, 0x66}, {117, 0x67},  // Mute VolDown VolUp Power KP=
    {119, 0x48}, {121, 0x85}, {122, 0x90}, {123, 0x91}, {124, 0x89},  // Pause KPComma Hangeul Hanja Yen
    {125, 0xE3}, {126, 0xE7}, {127, 0x65},                            // LeftMeta RightMeta Compose
    {183, 0x68}, {184, 0x69}, {185, 0x6A}, {186, 0x6B}, {187, 0x6C}, {188, 0x6D},  // F13 to F18
    {189, 0x6E}, {190, 0x6F}, {191, 0x70}, {192, 0x71}, {193, 0x72}, {194, 0x73},  // F19 to F24
};

// Set-1 scan codes as Windows reports them in a key message (0x100: the extended flag). Where two
// usages share a code, the common key wins: Backslash over Non-US Hash, F24 over LANG5.
constexpr CodeToUsage kSet1ToUsage[] = {
    {0x001, 0x29},  // Escape
    {0x002, 0x1E},  // 1
    {0x003, 0x1F},  // 2
    {0x004, 0x20},  // 3
    {0x005, 0x21},  // 4
    {0x006, 0x22},  // 5
    {0x007, 0x23},  // 6
    {0x008, 0x24},  // 7
    {0x009, 0x25},  // 8
    {0x00A, 0x26},  // 9
    {0x00B, 0x27},  // 0
    {0x00C, 0x2D},  // - _
    {0x00D, 0x2E},  // = +
    {0x00E, 0x2A},  // Backspace
    {0x00F, 0x2B},  // Tab
    {0x010, 0x14},  // Q
    {0x011, 0x1A},  // W
    {0x012, 0x08},  // E
    {0x013, 0x15},  // R
    {0x014, 0x17},  // T
    {0x015, 0x1C},  // Y
    {0x016, 0x18},  // U
    {0x017, 0x0C},  // I
    {0x018, 0x12},  // O
    {0x019, 0x13},  // P
    {0x01A, 0x2F},  // [ {
    {0x01B, 0x30},  // ] }
    {0x01C, 0x28},  // Return
    {0x01D, 0xE0},  // Left Control
    {0x01E, 0x04},  // A
    {0x01F, 0x16},  // S
    {0x020, 0x07},  // D
    {0x021, 0x09},  // F
    {0x022, 0x0A},  // G
    {0x023, 0x0B},  // H
    {0x024, 0x0D},  // J
    {0x025, 0x0E},  // K
    {0x026, 0x0F},  // L
    {0x027, 0x33},  // ; :
    {0x028, 0x34},  // ' "
    {0x029, 0x35},  // ` ~
    {0x02A, 0xE1},  // Left Shift
    {0x02B, 0x31},  // Backslash
    {0x02C, 0x1D},  // Z
    {0x02D, 0x1B},  // X
    {0x02E, 0x06},  // C
    {0x02F, 0x19},  // V
    {0x030, 0x05},  // B
    {0x031, 0x11},  // N
    {0x032, 0x10},  // M
    {0x033, 0x36},  // , <
    {0x034, 0x37},  // . >
    {0x035, 0x38},  // / ?
    {0x036, 0xE5},  // Right Shift
    {0x037, 0x55},  // Keypad *
    {0x038, 0xE2},  // Left Alt
    {0x039, 0x2C},  // Space
    {0x03A, 0x39},  // Caps Lock
    {0x03B, 0x3A},  // F1
    {0x03C, 0x3B},  // F2
    {0x03D, 0x3C},  // F3
    {0x03E, 0x3D},  // F4
    {0x03F, 0x3E},  // F5
    {0x040, 0x3F},  // F6
    {0x041, 0x40},  // F7
    {0x042, 0x41},  // F8
    {0x043, 0x42},  // F9
    {0x044, 0x43},  // F10
    {0x045, 0x48},  // Pause
    {0x046, 0x47},  // Scroll Lock
    {0x047, 0x5F},  // Keypad 7
    {0x048, 0x60},  // Keypad 8
    {0x049, 0x61},  // Keypad 9
    {0x04A, 0x56},  // Keypad -
    {0x04B, 0x5C},  // Keypad 4
    {0x04C, 0x5D},  // Keypad 5
    {0x04D, 0x5E},  // Keypad 6
    {0x04E, 0x57},  // Keypad +
    {0x04F, 0x59},  // Keypad 1
    {0x050, 0x5A},  // Keypad 2
    {0x051, 0x5B},  // Keypad 3
    {0x052, 0x62},  // Keypad 0
    {0x053, 0x63},  // Keypad . and Delete
    {0x056, 0x64},  // Non-US Backslash
    {0x057, 0x44},  // F11
    {0x058, 0x45},  // F12
    {0x059, 0x67},  // Keypad =
    {0x05C, 0x8C},  // International6
    {0x064, 0x68},  // F13
    {0x065, 0x69},  // F14
    {0x066, 0x6A},  // F15
    {0x067, 0x6B},  // F16
    {0x068, 0x6C},  // F17
    {0x069, 0x6D},  // F18
    {0x06A, 0x6E},  // F19
    {0x06B, 0x6F},  // F20
    {0x06C, 0x70},  // F21
    {0x06D, 0x71},  // F22
    {0x06E, 0x72},  // F23
    {0x070, 0x88},  // International2 (Katakana/Hiragana)
    {0x071, 0x91},
    {0x072, 0x90},
    {0x073, 0x87},  // International1 (Ro)
    {0x076, 0x73},  // F24
    {0x077, 0x93},  // LANG4
    {0x078, 0x92},  // LANG3
    {0x079, 0x8A},  // International4 (Henkan)
    {0x07B, 0x8B},  // International5 (Muhenkan)
    {0x07D, 0x89},  // International3 (Yen)
    {0x07E, 0x85},  // Keypad Comma
    {0x11C, 0x58},  // Keypad Enter
    {0x11D, 0xE4},  // Right Control
    {0x120, 0x7F},  // Mute
    {0x12E, 0x81},  // Volume Down
    {0x130, 0x80},  // Volume Up
    {0x135, 0x54},  // Keypad /
    {0x137, 0x46},  // Print Screen
    {0x138, 0xE6},  // Right Alt
    {0x147, 0x4A},  // Home
    {0x148, 0x52},  // Up Arrow
    {0x149, 0x4B},  // Page Up
    {0x14B, 0x50},  // Left Arrow
    {0x14D, 0x4F},  // Right Arrow
    {0x14F, 0x4D},  // End
    {0x150, 0x51},  // Down Arrow
    {0x151, 0x4E},  // Page Down
    {0x152, 0x49},  // Insert
    {0x153, 0x4C},  // Delete Forward
    {0x15B, 0xE3},  // Left GUI
    {0x15C, 0xE7},  // Right GUI
    {0x15D, 0x65},  // Application
    {0x15E, 0x66},  // Power
    // Windows reports Num Lock as 0x45 with the extended flag and Pause as plain 0x45.
    {0x145, 0x53},  // Num Lock
    {0x054, 0x46},  // Alt+Print Screen (SysRq)
    {0x146, 0x48},  // Ctrl+Pause (Break)
};

template <std::size_t Size>
constexpr std::array<std::uint8_t, Size> makeIndex(const CodeToUsage* begin, const CodeToUsage* end) {
  std::array<std::uint8_t, Size> index{};
  for (auto it = begin; it != end; ++it) index[it->code] = it->usage;
  return index;
}

constexpr auto kEvdevIndex = makeIndex<256>(std::begin(kEvdevToUsage), std::end(kEvdevToUsage));
constexpr auto kSet1Index = makeIndex<512>(std::begin(kSet1ToUsage), std::end(kSet1ToUsage));

std::uint32_t onKeyboardPage(std::uint8_t usage) { return usage == 0 ? 0 : kKeyboardPage | usage; }

}  // namespace

NativeKeyCodes platformNativeKeyCodes() {
#ifdef _WIN32
  return NativeKeyCodes::windows;
#else
  return NativeKeyCodes::x11;
#endif
}

std::uint32_t hidUsageFromX11Keycode(std::uint32_t keycode) {
  if (keycode < 8 || keycode - 8 >= kEvdevIndex.size()) return 0;
  return onKeyboardPage(kEvdevIndex[keycode - 8]);
}

std::uint32_t hidUsageFromWindowsScanCode(std::uint32_t scanCode) {
  // Accept both the key message's form (0x100 extended) and the prefixed one (0xE0 high byte).
  if ((scanCode & 0xFF00) == 0xE000) scanCode = 0x100 | (scanCode & 0xFF);
  if (scanCode >= kSet1Index.size()) return 0;
  return onKeyboardPage(kSet1Index[scanCode]);
}

std::uint32_t hidUsageForNativeScanCode(NativeKeyCodes codes, std::uint32_t nativeScanCode) {
  return codes == NativeKeyCodes::windows ? hidUsageFromWindowsScanCode(nativeScanCode)
                                          : hidUsageFromX11Keycode(nativeScanCode);
}

}  // namespace quelma
