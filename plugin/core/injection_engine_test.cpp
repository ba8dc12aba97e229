#include "plugin/core/injection_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/core/testing/fake_injection_timers.h"
#include "plugin/core/testing/recording_input_system.h"

namespace quelma::plugin {
namespace {

using ::testing::ElementsAre;
using testing::FakeInjectionTimers;
using testing::FakeTime;
using ::testing::IsEmpty;
using testing::RecordingDesktop;
using testing::RecordingInputSystem;
using namespace std::chrono_literals;

InjectedEvent move(std::int32_t dx, std::int32_t dy) {
  return {.dx = dx, .dy = dy, .flags = kPointerAbsolute | kPointerMove};
}
InjectedEvent button(std::uint32_t flags) { return {.flags = flags}; }
InjectedEvent wheel(std::int32_t data, std::uint32_t flags = kPointerWheel) {
  return {.wheelData = data, .flags = flags};
}
InjectedEvent keyDown(std::uint16_t scan, bool extended = false) {
  return {.kind = InjectedEvent::Kind::key, .scan = scan, .flags = kKeyScanCode | (extended ? kKeyExtended : 0u)};
}
InjectedEvent keyUp(std::uint16_t scan, bool extended = false) {
  return {
      .kind = InjectedEvent::Kind::key, .scan = scan, .flags = kKeyScanCode | kKeyUp | (extended ? kKeyExtended : 0u)};
}

std::string kd(std::uint32_t hid) { return R"({"t":"kd","hid":)" + std::to_string(hid) + "}"; }
std::string ku(std::uint32_t hid) { return R"({"t":"ku","hid":)" + std::to_string(hid) + "}"; }
std::string wh(double dx, double dy) {
  return R"({"t":"wh","dx":)" + std::to_string(dx) + R"(,"dy":)" + std::to_string(dy) + "}";
}
const std::string kLeftDownCentre = R"({"t":"md","b":0,"x":0.5,"y":0.5})";
const std::string kLeftUpCentre = R"({"t":"mu","b":0,"x":0.5,"y":0.5})";

class InjectionEngineTest : public ::testing::Test {
protected:
  InjectionEngineTest() {
    engine = std::make_unique<InjectionEngine>([this](const std::string& line) { logs.push_back(line); },
                                               std::make_unique<RecordingInputSystem>(desktop),
                                               std::make_unique<FakeInjectionTimers>(time));
    engine->setPeerConnected(true);
  }

  void send(const std::vector<std::string>& frames) {
    for (const auto& frame : frames) engine->handleFrame(frame);
  }
  std::vector<InjectedEvent> events() { return desktop->allEvents(); }
  void forget() {
    desktop->batches.clear();
    logs.clear();
  }

  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
  std::vector<std::string> logs;
  std::unique_ptr<InjectionEngine> engine;
};

TEST_F(InjectionEngineTest, TranslatesMessagesIntoEvents) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::vector<InjectedEvent> events;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {"move onto the primary display", {R"({"t":"mm","x":0.5,"y":0.25})"}, {move(32768, 16384)}, {}},
      {"corner clamping", {R"({"t":"mm","x":1.7,"y":-3})"}, {move(65535, 0)}, {}},
      {"the first t stands", {R"({"t":"mm","t":"kd","x":0,"y":0})"}, {move(0, 0)}, {}},
      {"click",
       {kLeftDownCentre, kLeftUpCentre},
       {move(32768, 32768), button(kPointerLeftDown), move(32768, 32768), button(kPointerLeftUp)},
       {}},
      {"right and middle buttons",
       {R"({"t":"md","b":1,"x":0,"y":0})", R"({"t":"md","b":2,"x":0,"y":0})", R"({"t":"mu","b":2,"x":0,"y":0})",
        R"({"t":"mu","b":1,"x":1,"y":1})"},
       {move(0, 0), button(kPointerRightDown), move(0, 0), button(kPointerMiddleDown), move(0, 0),
        button(kPointerMiddleUp), move(65535, 65535), button(kPointerRightUp)},
       {}},
      {"button pressed twice sends only the move",
       {kLeftDownCentre, kLeftDownCentre},
       {move(32768, 32768), button(kPointerLeftDown), move(32768, 32768)},
       {"input: button-already-held"}},
      {"release of a button not held sends nothing",
       {R"({"t":"mu","b":1,"x":0.5,"y":0.5})"},
       {},
       {"input: button-not-held"}},
      {"key press, repeat and release",
       {R"({"t":"kd","hid":458756,"r":false})", R"({"t":"kd","hid":458756,"r":true})", ku(0x70004)},
       {keyDown(0x1E), keyDown(0x1E), keyUp(0x1E)},
       {}},
      {"extended key", {kd(0x70052), ku(0x70052)}, {keyDown(0x48, true), keyUp(0x48, true)}, {}},
      {"Caps Lock is refused", {kd(0x70039), ku(0x70039)}, {}, {"input: caps-lock"}},
      {"not the keyboard page", {kd(0x80001)}, {}, {"input: not-keyboard-page"}},
      {"unmapped usage", {kd(0x70074)}, {}, {"input: unmapped-usage"}},
      {"Pause has no scan code", {kd(0x70048)}, {}, {"input: no-injectable-scan-code"}},
      {"Power", {kd(0x70066)}, {}, {"input: power-class"}},
      {"LANG1 is release-only", {kd(0x70090)}, {}, {"input: release-only-key"}},
      {"release of a key not held", {ku(0x70004)}, {}, {"input: key-not-held"}},
      {"Ctrl+Alt+Del is never injected",
       {kd(0x700E0), kd(0x700E2), kd(0x7004C)},
       {keyDown(0x1D), keyDown(0x38)},
       {"input: ctrl-alt-del"}},
      {"Right Ctrl + Left Alt + keypad Delete",
       {kd(0x700E4), kd(0x700E2), kd(0x70063)},
       {keyDown(0x1D, true), keyDown(0x38)},
       {"input: ctrl-alt-del"}},
      {"Delete held before Ctrl+Alt still comes up",
       {kd(0x7004C), kd(0x700E0), kd(0x700E2), ku(0x7004C)},
       {keyDown(0x53, true), keyDown(0x1D), keyDown(0x38), keyUp(0x53, true)},
       {}},
      {"only Right Alt held: keypad Delete goes through",
       {kd(0x700E6), kd(0x70063)},
       {keyDown(0x38, true), keyDown(0x53)},
       {}},
      {"Win+L is never injected", {kd(0x700E7), kd(0x7000F)}, {keyDown(0x5C, true)}, {"input: win-l"}},
      {"a reject kind is logged once",
       {kd(0x70039), kd(0x70039), kd(0x80001), kd(0x80001)},
       {},
       {"input: caps-lock", "input: not-keyboard-page"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget();
    engine = std::make_unique<InjectionEngine>([this](const std::string& line) { logs.push_back(line); },
                                               std::make_unique<RecordingInputSystem>(desktop),
                                               std::make_unique<FakeInjectionTimers>(time));
    engine->setPeerConnected(true);
    send(c.frames);
    EXPECT_EQ(events(), c.events);
    std::vector<std::string> rejectLogs;
    for (const auto& line : logs) {
      if (line != "input: injection is reaching the desktop") rejectLogs.push_back(line);
    }
    EXPECT_EQ(rejectLogs, c.logs);
  }
}

TEST_F(InjectionEngineTest, EachMessageIsOneBatch) {
  send({kLeftDownCentre});
  ASSERT_EQ(desktop->batches.size(), 1u);
  EXPECT_EQ(desktop->batches[0].size(), 2u);
  for (const auto& event : desktop->batches[0]) {
    EXPECT_EQ(event.extraInfo, 0x514C4D41u);
    EXPECT_EQ(event.time, 0u);
    EXPECT_EQ(event.virtualKey, 0);
  }
}

TEST_F(InjectionEngineTest, WheelAccumulatesNotchesAndClamps) {
  struct Step {
    double dx, dy;
    std::vector<InjectedEvent> events;
  };
  // One notch is 60 units of the wire; fractions carry over between messages.
  const Step steps[] = {
      {0, 30, {}},
      {0, 30, {wheel(-120)}},
      {0, -59.5, {}},
      {0, -60.5, {wheel(240)}},  // -120 with the carried -59.5: two notches up
      {90, 0, {wheel(120, kPointerHorizontalWheel)}},
      {30, 0, {wheel(120, kPointerHorizontalWheel)}},
      {0, 10000, {wheel(-64 * 120)}},  // at most 64 notches, the rest forgotten
      {0, 59, {}},
      {-200, 120, {wheel(-240), wheel(-3 * 120, kPointerHorizontalWheel)}},
  };
  for (const auto& step : steps) {
    forget();
    send({wh(step.dx, step.dy)});
    EXPECT_EQ(events(), step.events) << step.dx << "," << step.dy;
  }
  EXPECT_FALSE(engine->watchdog().armed) << "a wheel holds nothing";
}

const std::vector<std::string> kPressesMovesAndWheels = {R"({"t":"mm","x":0.1,"y":0.1})", kd(0x70006), wh(0, 600),
                                                         R"({"t":"md","b":1,"x":0,"y":0})"};

TEST_F(InjectionEngineTest, WithTheLinkDownOnlyReleasesPass) {
  send({kd(0x70004), kd(0x70005), kLeftDownCentre});
  engine->setPeerConnected(false);
  forget();
  send(kPressesMovesAndWheels);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(logs, IsEmpty()) << "dropped without a word";

  send({ku(0x70004), kLeftUpCentre, ku(0x70004)});
  EXPECT_EQ(events(), (std::vector<InjectedEvent>{keyUp(0x1E), move(32768, 32768), button(kPointerLeftUp)}));
  EXPECT_THAT(logs, ElementsAre("input: admitting a release over a link that is not connected", "input: key-not-held"));
  forget();
  send({R"({"t":"ra"})"});
  EXPECT_EQ(events(), (std::vector<InjectedEvent>{keyUp(0x30)}));
  EXPECT_THAT(logs, ElementsAre("input: releasing held input (ra): 1 event(s)"));
}

TEST_F(InjectionEngineTest, InViewModeOnlyReleasesPass) {
  engine->setMode(InputMode::view);
  forget();
  send(kPressesMovesAndWheels);
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(logs, IsEmpty());
  send({ku(0x70004), kLeftUpCentre, R"({"t":"ra"})"});
  EXPECT_THAT(events(), IsEmpty()) << "nothing was held";
  EXPECT_THAT(logs, ElementsAre("input: key-not-held", "input: button-not-held"));
}

TEST_F(InjectionEngineTest, ReleaseAllInViewModeWithNothingHeldIsSilent) {
  engine->setPeerConnected(false);
  engine->setMode(InputMode::view);
  forget();
  desktop->modifiersDown = {ModifierKey::leftShift};
  engine->setPeerConnected(true);
  send({R"({"t":"ra"})"});
  EXPECT_THAT(events(), IsEmpty()) << "no sweep in view mode";
  EXPECT_THAT(logs, IsEmpty());
}

TEST_F(InjectionEngineTest, ReleaseProcedureOrdersButtonsKeysThenModifiersAndSweeps) {
  send({kd(0x700E1), kd(0x700E4), kd(0x70052), kd(0x70004), R"({"t":"md","b":2,"x":0,"y":0})", kLeftDownCentre,
        wh(0, 45)});
  forget();
  desktop->modifiersDown = {ModifierKey::rightWindows, ModifierKey::leftShift, ModifierKey::rightAlt};
  engine->releaseHeldInput("sessionClosed");
  EXPECT_THAT(logs, ElementsAre("input: releasing held input (sessionClosed): 6 event(s)",
                                "input: modifier sweep releasing 3 key(s)"));
  ASSERT_EQ(desktop->batches.size(), 2u);
  EXPECT_EQ(desktop->batches[0],
            (std::vector<InjectedEvent>{button(kPointerLeftUp), button(kPointerMiddleUp), keyUp(0x1E),
                                        keyUp(0x48, true), keyUp(0x2A), keyUp(0x1D, true)}));
  // Sweep order: Shift, Ctrl, Alt, Windows; left before right.
  EXPECT_EQ(desktop->batches[1], (std::vector<InjectedEvent>{keyUp(0x2A), keyUp(0x38, true), keyUp(0x5C, true)}));
  EXPECT_FALSE(engine->held().holdsSomething());
  EXPECT_EQ(engine->held().wheelRemainderY, 0) << "the wheel remainder is forgotten too";
  EXPECT_FALSE(engine->watchdog().armed);
  EXPECT_TRUE(time->timers.empty());

  // Nothing held and nothing down: no event, no line.
  forget();
  desktop->modifiersDown.clear();
  engine->releaseHeldInput("again");
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_THAT(logs, IsEmpty());
}

TEST_F(InjectionEngineTest, ModeChanges) {
  send({kd(0x70004)});
  forget();
  engine->setMode(InputMode::view);
  EXPECT_THAT(logs, ElementsAre("input: mode control -> view", "input: releasing held input (viewMode): 1 event(s)"));
  EXPECT_EQ(events(), (std::vector<InjectedEvent>{keyUp(0x1E)}));

  forget();
  engine->setMode(InputMode::view);
  EXPECT_THAT(logs, IsEmpty());
  engine->setMode(InputMode::control);
  EXPECT_THAT(logs, ElementsAre("input: mode view -> control"));
  EXPECT_THAT(events(), IsEmpty());
  send({kd(0x70004)});
  EXPECT_EQ(events(), (std::vector<InjectedEvent>{keyDown(0x1E)}));
}

TEST_F(InjectionEngineTest, WatchdogReleasesAfterTenSilentSeconds) {
  send({kd(0x70004)});
  forget();
  time->advance(9999ms);
  EXPECT_THAT(logs, IsEmpty());
  time->advance(1ms);
  EXPECT_THAT(logs, ElementsAre("input: nothing from the controller for 10.000000s with a button or key "
                                "still held",
                                "input: releasing held input (watchdog): 1 event(s)"));
  EXPECT_EQ(events(), (std::vector<InjectedEvent>{keyUp(0x1E)}));
  EXPECT_TRUE(time->timers.empty());
}

TEST_F(InjectionEngineTest, WatchdogIsKeptAliveByTraffic) {
  send({kd(0x70004)});
  for (int i = 0; i < 6; ++i) {
    time->advance(5s);
    send({R"({"t":"kd","hid":458756,"r":true})"});
  }
  EXPECT_EQ(time->timers.size(), 1u) << "one watchdog timer at a time";
  EXPECT_TRUE(engine->held().holdsSomething());
  forget();
  // Traffic stops: ten seconds after the last message everything goes.
  time->advance(9s);
  EXPECT_THAT(events(), IsEmpty());
  time->advance(1s);
  EXPECT_EQ(events(), (std::vector<InjectedEvent>{keyUp(0x1E)}));
}

TEST_F(InjectionEngineTest, WatchdogDisarmsWhenNothingIsHeld) {
  send({kLeftDownCentre});
  EXPECT_TRUE(engine->watchdog().armed);
  send({kLeftUpCentre});
  EXPECT_FALSE(engine->watchdog().armed);
  EXPECT_TRUE(time->timers.empty());
  forget();
  time->advance(60s);
  EXPECT_THAT(logs, IsEmpty());
}

TEST_F(InjectionEngineTest, ProbeTellsWhetherMovesReachTheDesktop) {
  send({R"({"t":"mm","x":0.5,"y":0.5})"});
  EXPECT_THAT(logs, ElementsAre("input: injection is reaching the desktop"));
  EXPECT_TRUE(engine->probe().decided);
  const int readsAfterVerdict = desktop->cursorReads;
  send({R"({"t":"mm","x":0.1,"y":0.5})"});
  EXPECT_EQ(desktop->cursorReads, readsAfterVerdict) << "decided: no further probing";

  // After a release the probe runs again; the same verdict is not logged twice.
  engine->releaseHeldInput("ra");
  send({R"({"t":"mm","x":0.9,"y":0.9})"});
  EXPECT_EQ(logs.size(), 1u);

  // The pointer stops following: discarded.
  engine->releaseHeldInput("ra");
  desktop->cursorFollowsMoves = false;
  send({R"({"t":"mm","x":0.2,"y":0.2})"});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_THAT(logs[1], ::testing::StartsWith("input: injected input is being discarded"));
}

TEST_F(InjectionEngineTest, ProbeGivesNoVerdictWhenItCannotTell) {
  struct Case {
    const char* name;
    std::function<void(RecordingDesktop&)> setUp;
    std::string frame;
  };
  const Case cases[] = {
      {"a move too small to see", [](RecordingDesktop&) {}, R"({"t":"mm","x":0.0,"y":0.001})"},
      {"no cursor", [](RecordingDesktop& d) { d.cursor.reset(); }, R"({"t":"mm","x":0.5,"y":0.5})"},
      {"a degenerate display",
       [](RecordingDesktop& d) {
         d.display = {1, 1080};
       },
       R"({"t":"mm","x":0.5,"y":0.5})"},
      {"a short send", [](RecordingDesktop& d) { d.acceptAtMost = 0; }, R"({"t":"mm","x":0.5,"y":0.5})"},
      {"the cursor lands elsewhere",
       [](RecordingDesktop& d) {
         d.cursorOffset = {50, 50};
       },
       R"({"t":"mm","x":0.5,"y":0.5})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<RecordingDesktop>();
    c.setUp(*fresh);
    std::vector<std::string> lines;
    InjectionEngine probeEngine([&lines](const std::string& line) { lines.push_back(line); },
                                std::make_unique<RecordingInputSystem>(fresh),
                                std::make_unique<FakeInjectionTimers>(time));
    probeEngine.setPeerConnected(true);
    probeEngine.handleFrame(c.frame);
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("reaching"), std::string::npos) << line;
      EXPECT_EQ(line.find("discarded"), std::string::npos) << line;
    }
    EXPECT_FALSE(probeEngine.probe().decided);
  }
}

TEST_F(InjectionEngineTest, OneTimeDiagnostics) {
  desktop->monitors = 2;
  desktop->acceptAtMost = 1;
  send({"not json", "[]", kLeftDownCentre, kLeftUpCentre});
  EXPECT_THAT(logs, ElementsAre("input: undecodable frame (not a JSON object); further ones are silent",
                                ::testing::StartsWith("input: more than one monitor \xE2\x80\x94 pointer "
                                                      "coordinates are mapped onto the PRIMARY display"),
                                "input: SendInput took 1 of 2 event(s), GetLastError=87 \xE2\x80\x94 a "
                                "malformed call, NOT a UIPI block; further ones are silent"));
  EXPECT_FALSE(engine->held().holdsSomething()) << "held state follows what was asked, sent or not";
}

}  // namespace
}  // namespace quelma::plugin
