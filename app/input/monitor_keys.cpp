#include "app/input/monitor_keys.h"

namespace quelma {
namespace {

constexpr std::uint32_t kDigit1 = 0x7001E;  // 1 … 9 follow, then 0
constexpr std::uint32_t kDigit0 = 0x70027;
constexpr std::uint32_t kPageUp = 0x7004B;
constexpr std::uint32_t kPageDown = 0x7004E;
constexpr std::uint32_t kLeftControl = 0x700E0;
constexpr std::uint32_t kLeftShift = 0x700E1;
constexpr std::uint32_t kLeftAlt = 0x700E2;
constexpr std::uint32_t kRightControl = 0x700E4;
constexpr std::uint32_t kRightShift = 0x700E5;

}  // namespace

std::optional<MonitorKey> monitorKeyFor(std::uint32_t usage, const std::set<std::uint32_t>& held) {
  bool control = false;
  bool shift = false;
  bool alt = false;
  for (const std::uint32_t key : held) {
    if (key == kLeftControl || key == kRightControl) {
      control = true;
    } else if (key == kLeftShift || key == kRightShift) {
      shift = true;
    } else if (key == kLeftAlt) {
      alt = true;
    } else if (key != usage) {
      return std::nullopt;  // another key (the right Alt, a Windows key, a letter) is held
    }
  }
  if (!control || !shift || !alt) return std::nullopt;
  if (usage >= kDigit1 && usage < kDigit0) return MonitorKey{MonitorKey::Kind::monitor, usage - kDigit1};
  if (usage == kDigit0) return MonitorKey{MonitorKey::Kind::all, 0};
  if (usage == kPageDown) return MonitorKey{MonitorKey::Kind::next, 0};
  if (usage == kPageUp) return MonitorKey{MonitorKey::Kind::previous, 0};
  return std::nullopt;
}

const char* monitorKeyText(MonitorKey::Kind kind) {
  switch (kind) {
    case MonitorKey::Kind::monitor: return "Ctrl+Alt+Shift+";
    case MonitorKey::Kind::all: return "Ctrl+Alt+Shift+0";
    case MonitorKey::Kind::next: return "Ctrl+Alt+Shift+Page Down";
    case MonitorKey::Kind::previous: return "Ctrl+Alt+Shift+Page Up";
  }
  return "";
}

}  // namespace quelma
