#include "app/input/monitor_keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/input/keyboard_input_mapper.h"

namespace quelma {
namespace {

using Kind = KeyInputEvent::Kind;

constexpr std::uint32_t kLeftControl = 0x700E0;
constexpr std::uint32_t kLeftShift = 0x700E1;
constexpr std::uint32_t kLeftAlt = 0x700E2;
constexpr std::uint32_t kRightControl = 0x700E4;
constexpr std::uint32_t kRightShift = 0x700E5;
constexpr std::uint32_t kRightAlt = 0x700E6;
constexpr std::uint32_t kLeftGui = 0x700E3;
constexpr std::uint32_t kDigit1 = 0x7001E;
constexpr std::uint32_t kDigit2 = 0x7001F;
constexpr std::uint32_t kDigit9 = 0x70026;
constexpr std::uint32_t kDigit0 = 0x70027;
constexpr std::uint32_t kPageUp = 0x7004B;
constexpr std::uint32_t kPageDown = 0x7004E;
constexpr std::uint32_t kA = 0x70004;

TEST(MonitorKeysTest, OnlyCtrlShiftAndTheLeftAltWithADigitOrAPageKey) {
  using K = MonitorKey::Kind;
  const std::set<std::uint32_t> chord{kLeftControl, kLeftShift, kLeftAlt};
  struct Case {
    const char* what;
    std::uint32_t usage;
    std::set<std::uint32_t> held;
    std::optional<MonitorKey> key;
  };
  const Case cases[] = {
      {"1: the first monitor", kDigit1, chord, MonitorKey{K::monitor, 0}},
      {"9", kDigit9, chord, MonitorKey{K::monitor, 8}},
      {"0: all of them", kDigit0, chord, MonitorKey{K::all, 0}},
      {"Page Down: the next", kPageDown, chord, MonitorKey{K::next, 0}},
      {"Page Up: the one before", kPageUp, chord, MonitorKey{K::previous, 0}},
      {"right Ctrl and Shift count", kDigit2, {kRightControl, kRightShift, kLeftAlt}, MonitorKey{K::monitor, 1}},
      {"AltGr (the right Alt) does not", kDigit2, {kLeftControl, kLeftShift, kRightAlt}, std::nullopt},
      {"AltGr beside the left Alt", kDigit2, {kLeftControl, kLeftShift, kLeftAlt, kRightAlt}, std::nullopt},
      {"without Shift", kDigit2, {kLeftControl, kLeftAlt}, std::nullopt},
      {"without Ctrl", kDigit2, {kLeftShift, kLeftAlt}, std::nullopt},
      {"with the Windows key", kDigit2, {kLeftControl, kLeftShift, kLeftAlt, kLeftGui}, std::nullopt},
      {"with a letter held", kDigit2, {kLeftControl, kLeftShift, kLeftAlt, kA}, std::nullopt},
      {"another key", kA, chord, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(monitorKeyFor(c.usage, c.held), c.key) << c.what;
}

// The mapper keeps a key it takes for this side from the host entirely (press, repeats and
// release), while the modifiers around it travel as usual; the same key alone still goes.
TEST(MonitorKeysTest, TheMapperKeepsATakenKeyFromTheHost) {
  std::vector<InputMessage> sent;
  std::vector<std::optional<MonitorKey>> taken;
  KeyboardInputMapper mapper([&](const InputMessage& m) { sent.push_back(m); }, NativeKeyCodes::x11);
  mapper.setLocalKeys([&](std::uint32_t usage, const std::set<std::uint32_t>& held) {
    const auto key = monitorKeyFor(usage, held);
    if (key) taken.push_back(key);
    return key.has_value();
  });
  for (const KeyInputEvent& event : std::vector<KeyInputEvent>{{Kind::down, kLeftControl},
                                                               {Kind::down, kLeftAlt},
                                                               {Kind::down, kLeftShift},
                                                               {Kind::down, kDigit2},
                                                               {Kind::repeat, kDigit2},
                                                               {Kind::up, kDigit2},
                                                               {Kind::up, kLeftShift},
                                                               {Kind::up, kLeftAlt},
                                                               {Kind::up, kLeftControl},
                                                               {Kind::down, kDigit2},
                                                               {Kind::up, kDigit2}}) {
    mapper.handle(event);
  }
  EXPECT_EQ(taken, (std::vector<std::optional<MonitorKey>>{MonitorKey{MonitorKey::Kind::monitor, 1}}));
  EXPECT_EQ(sent,
            (std::vector<InputMessage>{KeyDownInput{kLeftControl, false}, KeyDownInput{kLeftAlt, false},
                                       KeyDownInput{kLeftShift, false}, KeyUpInput{kLeftShift}, KeyUpInput{kLeftAlt},
                                       KeyUpInput{kLeftControl}, KeyDownInput{kDigit2, false}, KeyUpInput{kDigit2}}));
}

}  // namespace
}  // namespace quelma
