#pragma once
// The viewer's own keys for the host's monitors, taken here and never sent to the host: Ctrl,
// Shift and the left Alt held, then 1 to 9 (that monitor), 0 (all of them), Page Down (the next
// one) or Page Up (the one before). Only the left Alt counts: the right one is AltGr on many
// layouts, where Ctrl+AltGr+Shift with a digit types a character the host should get. Nothing
// the host needs is lost: desktops give Ctrl+Alt+Shift with a digit or a page key no meaning.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace quelma {

struct MonitorKey {
  enum class Kind { monitor, all, next, previous };
  Kind kind = Kind::next;
  std::size_t index = 0;  // for `monitor`, from 0
  bool operator==(const MonitorKey&) const = default;
};

// `usage`: the HID usage of a key going down (page 7 in the upper 16 bits); `held`: the keys held
// before it (any other key held besides the three modifiers makes it no monitor key).
std::optional<MonitorKey> monitorKeyFor(std::uint32_t usage, const std::set<std::uint32_t>& held);

// The shortcut as a menu shows it (for `monitor`, the digit follows).
const char* monitorKeyText(MonitorKey::Kind kind);

}  // namespace quelma
