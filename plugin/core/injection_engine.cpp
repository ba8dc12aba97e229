#include "plugin/core/injection_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quelma::plugin {
namespace {

constexpr std::uint32_t kButtonDownFlags[3] = {kPointerLeftDown, kPointerRightDown, kPointerMiddleDown};
constexpr std::uint32_t kButtonUpFlags[3] = {kPointerLeftUp, kPointerRightUp, kPointerMiddleUp};

constexpr int kWheelUnitsPerNotch = 60;  // of the wire's dx and dy
constexpr int kWheelDelta = 120;         // the system's units per notch
constexpr int kMostNotchesPerMessage = 64;

// The modifiers, by scan code: they are released after every other key.
constexpr std::array<std::uint16_t, 8> kModifierScanCodes = {0x1D, 0x2A, 0x36, 0x38, 0xE01D, 0xE038, 0xE05B, 0xE05C};
bool isModifierScanCode(std::uint16_t scanCode) {
  return std::find(kModifierScanCodes.begin(), kModifierScanCodes.end(), scanCode) != kModifierScanCodes.end();
}

// The sweep asks in this order; each key's usage id gives its scan code through the key table.
struct SweptModifier {
  ModifierKey key;
  std::uint16_t usage;
};
constexpr std::array<SweptModifier, 8> kSweptModifiers = {{
    {ModifierKey::leftShift, 0xE1},
    {ModifierKey::rightShift, 0xE5},
    {ModifierKey::leftControl, 0xE0},
    {ModifierKey::rightControl, 0xE4},
    {ModifierKey::leftAlt, 0xE2},
    {ModifierKey::rightAlt, 0xE6},
    {ModifierKey::leftWindows, 0xE3},
    {ModifierKey::rightWindows, 0xE7},
}};

// 0..1 onto the system's 0..65535 across the primary display.
std::int32_t mapAxis(double value) {
  if (!std::isfinite(value)) value = value > 0 ? 1.0 : 0.0;
  value = std::clamp(value, 0.0, 1.0);
  return static_cast<std::int32_t>(std::lround(value * 65535.0));
}

// Whole notches out of an axis' remainder; fractions carry over to the next message.
int wheelNotches(double amount, double& remainder) {
  if (std::isfinite(amount)) remainder += amount;
  if (!std::isfinite(remainder)) {
    remainder = 0;
    return 0;
  }
  const double notches = std::trunc(remainder / kWheelUnitsPerNotch);
  if (notches > kMostNotchesPerMessage || notches < -kMostNotchesPerMessage) {
    remainder = 0;
    return notches > 0 ? kMostNotchesPerMessage : -kMostNotchesPerMessage;
  }
  remainder -= notches * kWheelUnitsPerNotch;
  return static_cast<int>(notches);
}

// a × b / c with one rounding to the nearest integer, halves away from zero.
std::int32_t mulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  return static_cast<std::int32_t>(std::llround(static_cast<double>(static_cast<std::int64_t>(a) * b) / c));
}

bool within(std::int32_t a, std::int32_t b, std::int32_t tolerance) { return std::abs(a - b) <= tolerance; }

}  // namespace

InjectionEngine::InjectionEngine(InputLog log, std::unique_ptr<InputSystem> system,
                                 std::unique_ptr<InjectionTimers> timers)
    : _log(std::move(log)), _system(std::move(system)), _timers(std::move(timers)) {
  _events.reserve(16);
}

InjectionEngine::~InjectionEngine() {
  if (_watchdog.timerId != 0) _timers->cancel(_watchdog.timerId);
}

void InjectionEngine::logOnce(bool& flag, const std::string& line) {
  if (flag) return;
  flag = true;
  _log(line);
}

void InjectionEngine::handleFrame(std::string_view text) {
  WireMessage message;
  WireReject wireReject = WireReject::none;
  if (!decodeWire(text.data(), text.size(), message, &wireReject)) {
    logOnce(_once.undecodableFrame,
            "input: undecodable frame (" + std::string(wireRejectName(wireReject)) + "); further ones are silent");
    return;
  }

  // Admission: with the link down or in view mode only the releases pass, so that whatever was
  // pressed before can still be let go.
  const bool isRelease =
      message.type == WireType::buttonUp || message.type == WireType::keyUp || message.type == WireType::releaseAll;
  if (!(_linkConnected && _mode == InputMode::control)) {
    if (!isRelease) return;
    if (!_linkConnected) {
      logOnce(_once.releaseOverUnconnectedLink, "input: admitting a release over a link that is not connected");
    }
  }

  if (message.type == WireType::releaseAll) {
    if (_mode == InputMode::control) {
      releaseHeldInput("ra");
    } else {
      _events.clear();
      buildReleaseEvents();
      if (!_events.empty()) send();
    }
    return;
  }

  if (!_once.moreThanOneMonitor && _system->monitorCount() > 1) {
    logOnce(_once.moreThanOneMonitor,
            "input: more than one monitor \xE2\x80\x94 pointer coordinates are mapped onto the "
            "PRIMARY display, so clicks land on the wrong screen if the captured screen is not the "
            "primary one (design section 8 item 1)");
  }

  _events.clear();
  const InjectReject reject = translate(message);
  if (reject != InjectReject::none) {
    const auto index = static_cast<std::size_t>(reject);
    if (!_held.loggedRejects.test(index)) {
      _held.loggedRejects.set(index);
      if (!_rejectOnce.test(index)) {
        _rejectOnce.set(index);
        _log("input: " + std::string(injectRejectName(reject)));
      }
    }
  }

  if (!_events.empty()) {
    const InjectedEvent& first = _events.front();
    const std::uint32_t absoluteMove = kPointerAbsolute | kPointerMove;
    if (!_probe.decided && first.kind == InjectedEvent::Kind::pointer && (first.flags & absoluteMove) == absoluteMove) {
      sendThroughProbe();
    } else {
      send();
    }
  }

  updateWatchdog(_held.holdsSomething());
}

InjectReject InjectionEngine::translate(const WireMessage& message) {
  switch (message.type) {
    case WireType::move: addMove(message.x, message.y); return InjectReject::none;
    case WireType::buttonDown: {
      const auto bit = static_cast<std::uint8_t>(1u << message.button);
      addMove(message.x, message.y);
      if ((_held.buttons & bit) != 0) return InjectReject::buttonAlreadyHeld;
      _held.buttons |= bit;
      addButton(kButtonDownFlags[message.button]);
      return InjectReject::none;
    }
    case WireType::buttonUp: {
      const auto bit = static_cast<std::uint8_t>(1u << message.button);
      if ((_held.buttons & bit) == 0) return InjectReject::buttonNotHeld;
      addMove(message.x, message.y);
      _held.buttons &= static_cast<std::uint8_t>(~bit);
      addButton(kButtonUpFlags[message.button]);
      return InjectReject::none;
    }
    case WireType::wheel: {
      // Positive dy scrolls down on the wire; the system's positive wheel data is away from the
      // user, which scrolls up.
      const int vertical = -wheelNotches(message.dy, _held.wheelRemainderY);
      const int horizontal = wheelNotches(message.dx, _held.wheelRemainderX);
      if (vertical != 0) {
        InjectedEvent event;
        event.wheelData = vertical * kWheelDelta;
        event.flags = kPointerWheel;
        _events.push_back(event);
      }
      if (horizontal != 0) {
        InjectedEvent event;
        event.wheelData = horizontal * kWheelDelta;
        event.flags = kPointerHorizontalWheel;
        _events.push_back(event);
      }
      return InjectReject::none;
    }
    case WireType::keyDown: {
      const KeyLookup found = lookupForKeyDown(message.hid, heldModifiers());
      if (!found.ok()) return found.reject;
      // An auto-repeat is one more key down; a key already held stays held.
      _held.keys.insert(found.scanCode);
      addKey(found.scanCode, false);
      return InjectReject::none;
    }
    case WireType::keyUp: {
      const KeyLookup found = lookup(message.hid);
      if (!found.ok()) return found.reject;
      if (_held.keys.erase(found.scanCode) == 0) return InjectReject::keyNotHeld;
      addKey(found.scanCode, true);
      return InjectReject::none;
    }
    case WireType::releaseAll: break;
  }
  return InjectReject::none;
}

void InjectionEngine::addMove(double x, double y) {
  InjectedEvent event;
  event.dx = mapAxis(x);
  event.dy = mapAxis(y);
  event.flags = kPointerAbsolute | kPointerMove;
  _events.push_back(event);
}

void InjectionEngine::addButton(std::uint32_t flags) {
  // Button events carry no position: they act where the pointer is.
  InjectedEvent event;
  event.flags = flags;
  _events.push_back(event);
}

void InjectionEngine::addKey(std::uint16_t scanCode, bool up) {
  InjectedEvent event;
  event.kind = InjectedEvent::Kind::key;
  event.scan = scanByte(scanCode);
  event.flags = kKeyScanCode | (up ? kKeyUp : 0u) | (isExtendedScanCode(scanCode) ? kKeyExtended : 0u);
  _events.push_back(event);
}

HeldModifiers InjectionEngine::heldModifiers() const {
  const auto holds = [this](std::uint16_t scanCode) { return _held.keys.count(scanCode) != 0; };
  return HeldModifiers{
      .control = holds(0x1D) || holds(0xE01D),
      .alt = holds(0x38) || holds(0xE038),
      .windows = holds(0xE05B) || holds(0xE05C),
  };
}

void InjectionEngine::buildReleaseEvents() {
  for (int button = 0; button < 3; ++button) {
    if ((_held.buttons & (1u << button)) != 0) addButton(kButtonUpFlags[button]);
  }
  // Ordinary keys first, modifiers last, so that no shortcut fires on the way out.
  for (std::uint16_t scanCode : _held.keys) {
    if (!isModifierScanCode(scanCode)) addKey(scanCode, true);
  }
  for (std::uint16_t scanCode : _held.keys) {
    if (isModifierScanCode(scanCode)) addKey(scanCode, true);
  }
  _held.keys.clear();
  _held.buttons = 0;
  _held.wheelRemainderX = 0;
  _held.wheelRemainderY = 0;
}

void InjectionEngine::releaseHeldInput(std::string_view reason) {
  _events.clear();
  buildReleaseEvents();
  if (!_events.empty()) {
    _log("input: releasing held input (" + std::string(reason) + "): " + std::to_string(_events.size()) + " event(s)");
    send();
  }

  // A modifier the system still reports down (a release lost on the way, or one pressed before
  // the injector knew) would change every later key: let go of it too.
  _events.clear();
  for (const auto& modifier : kSweptModifiers) {
    if (!_system->isModifierDown(modifier.key)) continue;
    if (const auto entry = entryFor(0x70000u | modifier.usage)) addKey(entry->scanCode, true);
  }
  if (!_events.empty()) {
    _log("input: modifier sweep releasing " + std::to_string(_events.size()) + " key(s)");
    send();
  }
  _events.clear();

  resetWatchdog();
  _probe.decided = false;
}

void InjectionEngine::setMode(InputMode mode) {
  const InputMode old = _mode;
  _mode = mode;
  if (old == mode) return;
  _log("input: mode " + std::string(inputModeName(old)) + " -> " + std::string(inputModeName(mode)));
  if (old == InputMode::control && mode == InputMode::view) releaseHeldInput("viewMode");
}

bool InjectionEngine::send() {
  const auto given = static_cast<std::uint32_t>(_events.size());
  const SendResult result = _system->send(_events);
  if (result.sent < given) {
    logOnce(_once.shortSend, "input: SendInput took " + std::to_string(result.sent) + " of " + std::to_string(given) +
                                 " event(s), GetLastError=" + std::to_string(result.errorCode) +
                                 " \xE2\x80\x94 a malformed call, NOT a UIPI block; further ones "
                                 "are silent");
    return false;
  }
  return true;
}

void InjectionEngine::sendThroughProbe() {
  const InjectedEvent move = _events.front();
  const auto before = _system->cursorPosition();
  const bool allTaken = send();
  const auto after = _system->cursorPosition();

  const DisplaySize display = allTaken && before && after && (move.flags & kPointerVirtualDesktop) == 0
                                  ? _system->primaryDisplaySize()
                                  : DisplaySize{};
  if (display.width < 2 || display.height < 2) return;
  const CursorPoint expected{mulDiv(move.dx, display.width - 1, 65535), mulDiv(move.dy, display.height - 1, 65535)};
  // A move too small to see tells nothing.
  if (within(expected.x, before->x, 2) && within(expected.y, before->y, 2)) return;

  UipiProbe::Verdict verdict = UipiProbe::Verdict::none;
  if (*after == *before) {
    verdict = UipiProbe::Verdict::discarded;
  } else if (within(after->x, expected.x, 2) && within(after->y, expected.y, 2)) {
    verdict = UipiProbe::Verdict::reaching;
  }
  if (verdict == UipiProbe::Verdict::none || _probe.decided) return;
  _probe.decided = true;
  if (verdict == _probe.lastVerdict) return;
  _probe.lastVerdict = verdict;
  if (verdict == UipiProbe::Verdict::reaching) {
    _log("input: injection is reaching the desktop");
  } else {
    _log(
        "input: injected input is being discarded \xE2\x80\x94 the pointer did not move. This is "
        "UIPI: the foreground window belongs to a process of higher integrity than Quelma (Task "
        "Manager, regedit, an installer, anything started as administrator). Neither "
        "SendInput's return value nor GetLastError reports it. Run Quelma elevated, or install a "
        "signed uiAccess='true' build under Program Files, to control those windows");
  }
}

void InjectionEngine::updateWatchdog(bool holding) {
  if (!holding) {
    _watchdog.armed = false;
    if (_watchdog.timerId != 0) {
      _timers->cancel(_watchdog.timerId);
      _watchdog.timerId = 0;
    }
    return;
  }
  _watchdog.since = _timers->now();
  _watchdog.armed = true;
  armWatchdogTimer(_watchdog.timeout);
}

void InjectionEngine::armWatchdogTimer(std::chrono::nanoseconds delay) {
  // At most one timer is pending: traffic only moves `since`, and the timer re-arms itself for
  // what is left.
  if (_watchdog.timerId != 0) return;
  _watchdog.timerId = _timers->postDelayed(delay, [this] { onWatchdogTimer(); });
}

void InjectionEngine::onWatchdogTimer() {
  _watchdog.timerId = 0;
  const auto now = _timers->now();
  if (!_held.holdsSomething()) {
    _watchdog.armed = false;
    return;
  }
  if (!_watchdog.armed) {
    _watchdog.since = now;
    _watchdog.armed = true;
    armWatchdogTimer(_watchdog.timeout);
    return;
  }
  const auto elapsed = std::max(now - _watchdog.since, InjectionTimers::TimePoint::duration::zero());
  if (elapsed >= _watchdog.timeout) {
    _watchdog.armed = false;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", std::chrono::duration<double>(_watchdog.timeout).count());
    _log("input: nothing from the controller for " + std::string(seconds) + "s with a button or key still held");
    releaseHeldInput("watchdog");
    return;
  }
  armWatchdogTimer(_watchdog.timeout - elapsed);
}

void InjectionEngine::resetWatchdog() {
  if (_watchdog.timerId != 0) {
    _timers->cancel(_watchdog.timerId);
    _watchdog.timerId = 0;
  }
  _watchdog = InjectionWatchdog{};
}

}  // namespace quelma::plugin
