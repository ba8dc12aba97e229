#pragma once
// What the injector does on its injection thread: decide whether a controller's message may be
// performed, turn it into native events, remember every button and key it holds on the
// controller's behalf, and let go of them on request, on a mode change and through a watchdog.
// Single-threaded by design: InputInjector runs it on its serial queue.

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/inject_reject.h"
#include "plugin/core/input_system.h"
#include "plugin/core/key_map.h"
#include "plugin/core/wire_message.h"

namespace quelma::plugin {

enum class InputMode : int { view = 0, control = 1 };

constexpr std::string_view inputModeName(InputMode mode) { return mode == InputMode::view ? "view" : "control"; }

// Time and delayed work on the injection thread: the serial queue in the plug-in, a fake in
// tests.
class InjectionTimers {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~InjectionTimers() = default;
  virtual TimePoint now() = 0;
  // Returns an id that is never 0, or 0 when the work was refused (the queue is stopping).
  virtual std::uint64_t postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
  virtual bool cancel(std::uint64_t id) = 0;
};

// What the injector holds on the controller's behalf.
struct HeldInput {
  // Scan codes, an extended key as 0xE0 followed by its byte (0xE01D).
  std::set<std::uint16_t> keys;
  std::uint8_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
  double wheelRemainderX = 0;
  double wheelRemainderY = 0;
  std::bitset<kInjectRejectCount> loggedRejects;

  bool holdsSomething() const { return !keys.empty() || buttons != 0; }
};

struct InjectionWatchdog {
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  bool armed = false;
  InjectionTimers::TimePoint since{};
  std::uint64_t timerId = 0;
};

// Whether injected pointer moves reach the desktop; the system can drop them without a word
// (on Windows, for windows of higher integrity).
struct UipiProbe {
  enum class Verdict : int { reaching = 0, discarded = 1, none = 2 };
  bool decided = false;
  Verdict lastVerdict = Verdict::none;
};

class InjectionEngine {
public:
  InjectionEngine(InputLog log, std::unique_ptr<InputSystem> system, std::unique_ptr<InjectionTimers> timers);
  ~InjectionEngine();

  InjectionEngine(const InjectionEngine&) = delete;
  InjectionEngine& operator=(const InjectionEngine&) = delete;

  // One wire message from the controller.
  void handleFrame(std::string_view text);
  // A change of the flag neither releases nor logs.
  void setPeerConnected(bool connected) { _linkConnected = connected; }
  void setMode(InputMode mode);
  void setInputArea(const InputArea& area) { _system->setInputArea(area); }
  // Lets go of everything held, then sweeps the modifier keys the system still reports down.
  void releaseHeldInput(std::string_view reason);

  const HeldInput& held() const { return _held; }
  InputMode mode() const { return _mode; }
  bool linkConnected() const { return _linkConnected; }
  const InjectionWatchdog& watchdog() const { return _watchdog; }
  const UipiProbe& probe() const { return _probe; }

private:
  struct OnceFlags {
    bool undecodableFrame = false;
    bool shortSend = false;
    bool clampedPosition = false;
    bool releaseOverUnconnectedLink = false;
    bool moreThanOneMonitor = false;
  };

  InjectReject translate(const WireMessage& message);
  void addMove(double x, double y);
  void addButton(std::uint32_t flags);
  void addKey(std::uint16_t scanCode, bool up);
  HeldModifiers heldModifiers() const;
  // Appends the releases of everything held and forgets it (wheel remainders included).
  void buildReleaseEvents();
  bool send();
  void sendThroughProbe();
  void updateWatchdog(bool holding);
  void armWatchdogTimer(std::chrono::nanoseconds delay);
  void onWatchdogTimer();
  void resetWatchdog();
  void logOnce(bool& flag, const std::string& line);

  InputLog _log;
  std::unique_ptr<InputSystem> _system;
  std::unique_ptr<InjectionTimers> _timers;
  HeldInput _held;
  InjectionWatchdog _watchdog;
  UipiProbe _probe;
  bool _linkConnected = false;
  InputMode _mode = InputMode::control;
  std::vector<InjectedEvent> _events;
  OnceFlags _once;
  std::bitset<kInjectRejectCount> _rejectOnce;
};

}  // namespace quelma::plugin
