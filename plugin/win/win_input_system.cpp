#include "plugin/win/win_input_system.h"

#include <array>

namespace quelma::plugin {
namespace {

// In ModifierKey order.
constexpr std::array<int, 8> kModifierVirtualKeys = {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL,
                                                     VK_LMENU,  VK_RMENU,  VK_LWIN,     VK_RWIN};

}  // namespace

INPUT toWindowsInput(const InjectedEvent& event) {
  INPUT input{};
  if (event.kind == InjectedEvent::Kind::key) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = event.virtualKey;
    input.ki.wScan = event.scan;
    input.ki.dwFlags = event.flags;
    input.ki.time = event.time;
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(event.extraInfo);
  } else {
    input.type = INPUT_MOUSE;
    input.mi.dx = event.dx;
    input.mi.dy = event.dy;
    // mouseData is a DWORD; a negative wheel amount travels as its two's complement.
    input.mi.mouseData = static_cast<DWORD>(event.wheelData);
    input.mi.dwFlags = event.flags;
    input.mi.time = event.time;
    input.mi.dwExtraInfo = static_cast<ULONG_PTR>(event.extraInfo);
  }
  return input;
}

WinInputSystem::WinInputSystem() { _inputs.reserve(16); }

SendResult WinInputSystem::send(std::span<const InjectedEvent> events) {
  _inputs.clear();
  for (const auto& event : events) _inputs.push_back(toWindowsInput(event));
  if (_inputs.empty()) return {0, 0};
  SetLastError(0);
  const UINT sent = SendInput(static_cast<UINT>(_inputs.size()), _inputs.data(), static_cast<int>(sizeof(INPUT)));
  return {sent, sent < _inputs.size() ? static_cast<std::uint32_t>(GetLastError()) : 0u};
}

std::optional<CursorPoint> WinInputSystem::cursorPosition() {
  POINT point{};
  if (!GetPhysicalCursorPos(&point)) return std::nullopt;
  return CursorPoint{point.x, point.y};
}

DisplaySize WinInputSystem::primaryDisplaySize() {
  return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

int WinInputSystem::monitorCount() { return GetSystemMetrics(SM_CMONITORS); }

bool WinInputSystem::isModifierDown(ModifierKey key) {
  return (GetAsyncKeyState(kModifierVirtualKeys[static_cast<std::size_t>(key)]) & 0x8000) != 0;
}

std::unique_ptr<InputSystem> makePlatformInputSystem(InputLog) { return std::make_unique<WinInputSystem>(); }

}  // namespace quelma::plugin
