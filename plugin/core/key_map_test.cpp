#include "plugin/core/key_map.h"

#include <gtest/gtest.h>

namespace quelma::plugin {
namespace {

TEST(KeyMapTest, LookupTable) {
  struct Case {
    std::uint32_t hid;
    std::uint16_t scanCode;
    InjectReject reject;
  };
  const Case cases[] = {
      {0x70004, 0x1E, InjectReject::none},    // A
      {0x70052, 0xE048, InjectReject::none},  // Up Arrow: extended
      {0x70031, 0x2B, InjectReject::none},    // Backslash and Non-US Hash share a key
      {0x70032, 0x2B, InjectReject::none},          {0x70053, 0x45, InjectReject::none},  // Num Lock gets 0x45
      {0x70046, 0xE037, InjectReject::none},                                              // Print Screen
      {0x70073, 0x76, InjectReject::none},                                                // F24
      {0x7007F, 0xE020, InjectReject::none},  // Mute: consumer key, injectable
      {0x70092, 0x78, InjectReject::none},    // LANG3
      {0x700E7, 0xE05C, InjectReject::none},  // Right GUI
      {0x70039, 0, InjectReject::capsLock},         {0x70048, 0, InjectReject::noInjectableScanCode},  // Pause
      {0x70066, 0, InjectReject::powerClass},       {0x70090, 0, InjectReject::releaseOnlyKey},
      {0x70091, 0, InjectReject::releaseOnlyKey},   {0x70000, 0, InjectReject::unmappedUsage},
      {0x70003, 0, InjectReject::unmappedUsage},    {0x70074, 0, InjectReject::unmappedUsage},
      {0x700FF, 0, InjectReject::unmappedUsage},    {0x7E000, 0, InjectReject::unmappedUsage},
      {0x0C00E2, 0, InjectReject::notKeyboardPage}, {0x80001, 0, InjectReject::notKeyboardPage},
      {0x00004, 0, InjectReject::notKeyboardPage},  {0xFFFFFFFF, 0, InjectReject::notKeyboardPage},
  };
  for (const auto& c : cases) {
    const KeyLookup found = lookup(c.hid);
    EXPECT_EQ(found.reject, c.reject) << std::hex << c.hid;
    EXPECT_EQ(found.scanCode, c.scanCode) << std::hex << c.hid;
    // Key down refuses the same keys (no modifiers held).
    EXPECT_EQ(lookupForKeyDown(c.hid, {}).reject, c.reject) << std::hex << c.hid;
  }
}

TEST(KeyMapTest, ShapeOfTheTable) {
  const auto table = keyMapTable();
  ASSERT_EQ(table.size(), 135u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].usage, table[i].usage);
  for (const auto& entry : table) {
    const bool extended = (entry.scanCode >> 8) == 0xE0;
    EXPECT_TRUE(extended || entry.scanCode <= 0xFF) << std::hex << entry.usage;
    EXPECT_EQ(entryFor(0x70000u | entry.usage)->scanCode, entry.scanCode);
  }
  EXPECT_FALSE(entryFor(0x80004).has_value());
  EXPECT_TRUE(isExtendedScanCode(0xE01D));
  EXPECT_FALSE(isExtendedScanCode(0x1D));
  EXPECT_EQ(scanByte(0xE048), 0x48);
}

TEST(KeyMapTest, KeyDownRefusesSecureAttentionAndLockShortcuts) {
  struct Case {
    std::uint32_t hid;
    HeldModifiers held;
    InjectReject reject;
  };
  const Case cases[] = {
      {0x7004C, {.control = true, .alt = true}, InjectReject::ctrlAltDel},
      {0x70063, {.control = true, .alt = true}, InjectReject::ctrlAltDel},
      {0x70063, {.alt = true}, InjectReject::none},
      {0x7004C, {.control = true}, InjectReject::none},
      {0x7000F, {.windows = true}, InjectReject::winL},
      {0x7000F, {.control = true, .alt = true}, InjectReject::none},
      {0x70004, {.control = true, .alt = true, .windows = true}, InjectReject::none},
      // A key the table already refuses keeps that reason.
      {0x70048, {.control = true, .alt = true}, InjectReject::noInjectableScanCode},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lookupForKeyDown(c.hid, c.held).reject, c.reject) << std::hex << c.hid;
    // Key up never looks at the modifiers.
    EXPECT_EQ(lookup(c.hid).ok(), c.hid != 0x70048) << std::hex << c.hid;
  }
}

}  // namespace
}  // namespace quelma::plugin
