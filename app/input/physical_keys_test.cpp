#include "app/input/physical_keys.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(PhysicalKeysTest, X11KeycodesAreEvdevCodesPlusEight) {
  const struct {
    std::uint32_t keycode;
    std::uint32_t usage;
  } cases[] = {
      {38, 0x70004},   // A
      {9, 0x70029},    // Escape
      {36, 0x70028},   // Return
      {50, 0x700E1},   // Left Shift
      {62, 0x700E5},   // Right Shift
      {105, 0x700E4},  // Right Control
      {108, 0x700E6},  // Right Alt (AltGr)
      {133, 0x700E3},  // Left Super
      {111, 0x70052},  // Up
      {119, 0x7004C},  // Delete
      {66, 0x70039},   // Caps Lock: mapped, the mapper refuses it
      {94, 0x70064},   // the key between Left Shift and Z on ISO keyboards
      {127, 0x70048},  // Pause
      {77, 0x70053},   // Num Lock
      {202, 0x70073},  // F24
      {0, 0},         {7, 0}, {8, 0}, {92, 0}, {255, 0}, {256, 0}, {0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hidUsageFromX11Keycode(c.keycode), c.usage) << c.keycode;
    EXPECT_EQ(hidUsageForNativeScanCode(NativeKeyCodes::x11, c.keycode), c.usage) << c.keycode;
  }
}

TEST(PhysicalKeysTest, WindowsScanCodesWithTheExtendedFlag) {
  const struct {
    std::uint32_t scanCode;
    std::uint32_t usage;
  } cases[] = {
      {0x1E, 0x70004},  {0x148, 0x70052}, {0xE048, 0x70052}, {0x48, 0x70060},  // Up vs Keypad 8
      {0x1D, 0x700E0},  {0x11D, 0x700E4}, {0x38, 0x700E2},   {0x138, 0x700E6}, {0x15B, 0x700E3},
      {0x15C, 0x700E7}, {0x153, 0x7004C}, {0x53, 0x70063},   {0x45, 0x70048},  {0x145, 0x70053},  // Pause and Num Lock
      {0x137, 0x70046}, {0x54, 0x70046},  // Print Screen, Alt+Print Screen
      {0x2B, 0x70031},  {0x56, 0x70064},  {0x76, 0x70073},   {0x11C, 0x70058}, {0x3A, 0x70039},
      {0x0, 0},         {0x1FF, 0},       {0x200, 0},        {0xE1FF, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hidUsageFromWindowsScanCode(c.scanCode), c.usage) << std::hex << c.scanCode;
    EXPECT_EQ(hidUsageForNativeScanCode(NativeKeyCodes::windows, c.scanCode), c.usage) << std::hex << c.scanCode;
  }
}

TEST(PhysicalKeysTest, BothTablesAgreeWhereEvdevFollowsSet1) {
  // Linux numbers the classic keys by their set-1 make code, so the two tables must give the same
  // usage for them; a slip in either shows here.
  for (std::uint32_t code = 1; code <= 0x58; ++code) {
    // 0x45 is Pause on Windows (Num Lock below); 0x54 to 0x55 are no keys of their own on
    // Linux (0x55 is Zenkaku/Hankaku there).
    if (code == 0x45 || code == 0x54 || code == 0x55) continue;
    EXPECT_EQ(hidUsageFromX11Keycode(code + 8), hidUsageFromWindowsScanCode(code)) << std::hex << code;
    EXPECT_NE(hidUsageFromWindowsScanCode(code), 0u) << std::hex << code;
  }
  // Windows reports Num Lock as extended 0x45.
  EXPECT_EQ(hidUsageFromX11Keycode(0x45 + 8), hidUsageFromWindowsScanCode(0x145));
  const struct {
    std::uint32_t evdev;
    std::uint32_t set1;
  } extended[] = {{96, 0x11C},  {97, 0x11D},  {98, 0x135},  {99, 0x137},  {100, 0x138}, {102, 0x147}, {103, 0x148},
                  {104, 0x149}, {105, 0x14B}, {106, 0x14D}, {107, 0x14F}, {108, 0x150}, {109, 0x151}, {110, 0x152},
                  {111, 0x153}, {113, 0x120}, {114, 0x12E}, {115, 0x130}, {125, 0x15B}, {126, 0x15C}, {127, 0x15D},
                  {117, 0x59},  {194, 0x76},  {183, 0x64},  {193, 0x6E}};
  for (const auto& pair : extended) {
    EXPECT_EQ(hidUsageFromX11Keycode(pair.evdev + 8), hidUsageFromWindowsScanCode(pair.set1)) << pair.evdev;
  }
}

}  // namespace
}  // namespace quelma
