#include "plugin/core/evdev_key_codes.h"

namespace quelma::plugin {
namespace {

// Set-1 make codes whose Linux key code differs from the code itself (the classic keys up to F12
// share their numbers).
struct ScanToEvdev {
  std::uint8_t scan;
  std::uint16_t evdev;
};
constexpr ScanToEvdev kPlainExceptions[] = {
    {0x59, 117},                                                                   // Keypad =
    {0x5C, 95},                                                                    // International6 (Keypad JP comma)
    {0x64, 183}, {0x65, 184}, {0x66, 185}, {0x67, 186}, {0x68, 187}, {0x69, 188},  // F13 to F18
    {0x6A, 189}, {0x6B, 190}, {0x6C, 191}, {0x6D, 192}, {0x6E, 193},               // F19 to F23
    {0x70, 93},                                                                    // Katakana/Hiragana
    {0x71, 123},                                                                   // Hanja
    {0x72, 122},                                                                   // Hangeul
    {0x73, 89},                                                                    // Ro
    {0x76, 194},  // F24 (LANG5 shares the code; the more common key wins)
    {0x77, 91},   // Hiragana
    {0x78, 90},   // Katakana
    {0x79, 92},   // Henkan
    {0x7B, 94},   // Muhenkan
    {0x7D, 124},  // Yen
    {0x7E, 121},  // Keypad comma
};
constexpr ScanToEvdev kExtended[] = {
    {0x1C, 96},  {0x1D, 97},  {0x35, 98},  {0x37, 99},  {0x38, 100}, {0x47, 102}, {0x48, 103}, {0x49, 104},
    {0x4B, 105}, {0x4D, 106}, {0x4F, 107}, {0x50, 108}, {0x51, 109}, {0x52, 110}, {0x53, 111}, {0x5B, 125},
    {0x5C, 126}, {0x5D, 127}, {0x5E, 116}, {0x20, 113}, {0x2E, 114}, {0x30, 115},
};

}  // namespace

std::uint16_t evdevCodeForScanCode(std::uint8_t scan, bool extended) {
  if (extended) {
    for (const auto& entry : kExtended) {
      if (entry.scan == scan) return entry.evdev;
    }
    return 0;
  }
  for (const auto& entry : kPlainExceptions) {
    if (entry.scan == scan) return entry.evdev;
  }
  if (scan >= 0x01 && scan <= 0x58 && scan != 0x54 && scan != 0x55) return scan;
  return 0;
}

}  // namespace quelma::plugin
