#include "app/input/keyboard_input_mapper.h"

#include <QtTest/qtestspontaneevent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QKeyEvent>

#include <vector>

#include "app/base/log.h"

namespace quelma {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = KeyInputEvent::Kind;

constexpr std::uint32_t kA = 0x70004;
constexpr std::uint32_t kLeftShift = 0x700E1;

class KeyboardInputMapperTest : public ::testing::Test {
protected:
  KeyboardInputMapperTest() {
    previousSink = setAppLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  ~KeyboardInputMapperTest() override { setAppLogSink(previousSink); }

  std::vector<InputMessage> take() { return std::exchange(sent, {}); }

  LogSink previousSink;
  std::vector<std::string> logs;
  std::vector<InputMessage> sent;
  KeyboardInputMapper mapper{[this](const InputMessage& m) { sent.push_back(m); }, NativeKeyCodes::x11};
};

TEST_F(KeyboardInputMapperTest, Sequences) {
  struct Case {
    const char* name;
    std::vector<KeyInputEvent> events;
    std::vector<InputMessage> sent;
  };
  const Case cases[] = {
      {"held letter: one press, repeats, one release",
       {{Kind::down, kA}, {Kind::repeat, kA}, {Kind::repeat, kA}, {Kind::up, kA}},
       {KeyDownInput{kA, false}, KeyDownInput{kA, true}, KeyDownInput{kA, true}, KeyUpInput{kA}}},
      {"modifiers travel as ordinary keys",
       {{Kind::down, kLeftShift}, {Kind::down, kA}, {Kind::up, kA}, {Kind::up, kLeftShift}},
       {KeyDownInput{kLeftShift, false}, KeyDownInput{kA, false}, KeyUpInput{kA}, KeyUpInput{kLeftShift}}},
      {"a release whose press came before focus", {{Kind::up, kA}}, {}},
      {"Caps Lock is never sent", {{Kind::down, 0x70039}, {Kind::up, 0x70039}}, {}},
      {"outside the keyboard page", {{Kind::down, 0xC00E2}, {Kind::down, 0x70100}, {Kind::down, 0}}, {}},
      {"the edges of the keyboard page",
       {{Kind::down, 0x70000}, {Kind::down, 0x700FF}, {Kind::up, 0x700FF}, {Kind::up, 0x70000}},
       {KeyDownInput{0x70000, false}, KeyDownInput{0x700FF, false}, KeyUpInput{0x700FF}, KeyUpInput{0x70000}}},
      {"a synthesized press is dropped, a synthesized release of a held key is sent",
       {{Kind::down, kA, true},
        {Kind::repeat, kA, true},
        {Kind::down, kLeftShift},
        {Kind::up, kLeftShift, true},
        {Kind::up, kA, true}},
       {KeyDownInput{kLeftShift, false}, KeyUpInput{kLeftShift}}},
      {"unknown kinds", {{Kind::other, kA}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mapper.forgetHeld();
    for (const auto& event : c.events) mapper.handle(event);
    EXPECT_EQ(take(), c.sent);
    EXPECT_THAT(mapper.held(), IsEmpty());
  }
}

TEST_F(KeyboardInputMapperTest, AfterReleaseAllAReleaseIsNotSent) {
  mapper.handle({Kind::down, kA});
  take();
  mapper.forgetHeld();
  mapper.handle({Kind::up, kA});
  EXPECT_THAT(take(), IsEmpty());
}

TEST_F(KeyboardInputMapperTest, LogsTheFirstMessageAndTheFirstDrop) {
  mapper.handle({Kind::down, 0x80001});
  mapper.handle({Kind::down, kA});
  mapper.handle({Kind::down, 0x70039});
  mapper.handle({Kind::repeat, kA});
  EXPECT_THAT(logs, ElementsAre("dropped a key event (usage 0x00080001); further drops are silent",
                                R"(sending, first key message {"t":"kd","hid":458756,"r":false})"));
}

TEST_F(KeyboardInputMapperTest, DropReasons) {
  const struct {
    KeyInputEvent event;
    const char* line;
  } cases[] = {
      {{Kind::down, 0xC00E2}, "dropped a key event (usage 0x000c00e2); further drops are silent"},
      {{Kind::down, 0x70039}, "dropped a key event (caps lock); further drops are silent"},
      {{Kind::repeat, kA, true}, "dropped a key event (synthesized repeat); further drops are silent"},
      {{Kind::up, kA}, "dropped a key event (up for a key that is not held); further drops are silent"},
      {{Kind::other, kA, false, "QEvent::Type 51"},
       "dropped a key event (unknown event QEvent::Type 51); further drops are silent"},
  };
  for (const auto& c : cases) {
    logs.clear();
    KeyboardInputMapper fresh([](const InputMessage&) {});
    fresh.handle(c.event);
    EXPECT_THAT(logs, ElementsAre(c.line));
  }
}

std::unique_ptr<QKeyEvent> keyEvent(QEvent::Type type, quint32 keycode, bool autoRepeat, bool spontaneous) {
  auto event = std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, keycode, 0, 0, QString(), autoRepeat);
  if (spontaneous) QSpontaneKeyEvent::setSpontaneous(event.get());
  return event;
}

TEST_F(KeyboardInputMapperTest, ReadsQtKeyEvents) {
  // X keycode 38 is evdev 30, the A key.
  auto press = keyEvent(QEvent::KeyPress, 38, false, true);
  EXPECT_TRUE(mapper.handle(*press));
  // X11 reports a repeat as a release and a press, both marked auto-repeat.
  auto repeatRelease = keyEvent(QEvent::KeyRelease, 38, true, true);
  EXPECT_TRUE(mapper.handle(*repeatRelease));
  auto repeatPress = keyEvent(QEvent::KeyPress, 38, true, true);
  EXPECT_TRUE(mapper.handle(*repeatPress));
  auto release = keyEvent(QEvent::KeyRelease, 38, false, true);
  EXPECT_TRUE(mapper.handle(*release));
  EXPECT_EQ(take(), (std::vector<InputMessage>{KeyDownInput{kA, false}, KeyDownInput{kA, true}, KeyUpInput{kA}}));

  // An event the application made itself is not a key being pressed.
  auto made = keyEvent(QEvent::KeyPress, 38, false, false);
  EXPECT_TRUE(mapper.handle(*made));
  EXPECT_THAT(take(), IsEmpty());

  // Shortcut overrides are accepted, so that the press reaches the video and not a shortcut.
  QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier, 25, 0, 0);
  shortcut.ignore();
  EXPECT_TRUE(mapper.handle(shortcut));
  EXPECT_TRUE(shortcut.isAccepted());
  EXPECT_THAT(take(), IsEmpty());

  KeyboardInputMapper windows([this](const InputMessage& m) { sent.push_back(m); }, NativeKeyCodes::windows);
  auto up = keyEvent(QEvent::KeyPress, 0x148, false, true);
  windows.handle(*up);
  EXPECT_THAT(take(), ElementsAre(KeyDownInput{0x70052, false}));
}

}  // namespace
}  // namespace quelma
