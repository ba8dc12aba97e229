#include "plugin/core/input_injector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/core/testing/recording_input_system.h"

namespace quelma::plugin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing::RecordingDesktop;
using testing::RecordingInputSystem;
using namespace std::chrono_literals;

// Collects log lines from any thread.
struct LogLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  InputLog sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// A system whose send blocks until the test lets it go: a stuck injection thread.
class StuckInputSystem final : public InputSystem {
public:
  struct Control {
    std::mutex mutex;
    std::condition_variable condition;
    bool sending = false;
    bool released = false;
    bool destroyed = false;
    std::thread::id destroyedOn;
  };
  explicit StuckInputSystem(std::shared_ptr<Control> control) : _control(std::move(control)) {}
  ~StuckInputSystem() override {
    {
      std::lock_guard lock(_control->mutex);
      _control->destroyed = true;
      _control->destroyedOn = std::this_thread::get_id();
    }
    _control->condition.notify_all();
  }
  SendResult send(std::span<const InjectedEvent> events) override {
    std::unique_lock lock(_control->mutex);
    _control->sending = true;
    _control->condition.notify_all();
    _control->condition.wait(lock, [this] { return _control->released; });
    return {static_cast<std::uint32_t>(events.size()), 0};
  }
  std::optional<CursorPoint> cursorPosition() override { return std::nullopt; }
  DisplaySize primaryDisplaySize() override { return {}; }
  int monitorCount() override { return 1; }
  bool isModifierDown(ModifierKey) override { return false; }

private:
  std::shared_ptr<Control> _control;
};

TEST(InputInjectorTest, PerformsCallsInTheOrderTheyWereMade) {
  LogLines logs;
  auto desktop = std::make_shared<RecordingDesktop>();
  {
    InputInjector injector(logs.sink(), std::make_unique<RecordingInputSystem>(desktop));
    injector.inject(R"({"t":"kd","hid":458756})");  // link not yet connected: dropped
    injector.setPeerConnected(true);
    injector.setMode(InputMode::control);
    injector.inject(R"({"t":"kd","hid":458756})");
    injector.inject(R"({"t":"kd","hid":458757})");
    injector.setMode(InputMode::view);              // releases both
    injector.inject(R"({"t":"kd","hid":458758})");  // dropped in view mode
    injector.setMode(InputMode::control);
    injector.inject(R"({"t":"md","b":0,"x":0.5,"y":0.5})");
    EXPECT_TRUE(injector.releaseAndWait("windowClosed", 5000));
  }
  const auto lines = logs.take();
  EXPECT_THAT(lines, ElementsAre("input: mode control -> view", "input: releasing held input (viewMode): 2 event(s)",
                                 "input: mode view -> control", "input: injection is reaching the desktop",
                                 "input: releasing held input (windowClosed): 1 event(s)"));
  EXPECT_EQ(desktop->batchCount(), 5u);  // two presses, the release, the click, its release
  EXPECT_TRUE(desktop->destroyed);
}

TEST(InputInjectorTest, StopSequenceReleasesWhatIsHeld) {
  LogLines logs;
  auto desktop = std::make_shared<RecordingDesktop>();
  {
    InputInjector injector(logs.sink(), std::make_unique<RecordingInputSystem>(desktop));
    injector.setPeerConnected(true);
    injector.inject(R"({"t":"kd","hid":458756})");
  }
  EXPECT_THAT(logs.take(), ElementsAre("input: releasing held input (destructor): 1 event(s)"));
}

TEST(InputInjectorTest, ANullSystemInjectsNothing) {
  LogLines logs;
  InputInjector injector(logs.sink(), nullptr);
  injector.setPeerConnected(true);
  injector.inject(R"({"t":"kd","hid":458756})");
  injector.inject("{");
  EXPECT_TRUE(injector.releaseAndWait("test", 5000));
  EXPECT_THAT(logs.take(), ElementsAre("input: undecodable frame (not a JSON object); further ones are silent",
                                       "input: releasing held input (test): 1 event(s)"));
}

TEST(InputInjectorTest, StopSequenceWithAStuckThread) {
  LogLines logs;
  auto control = std::make_shared<StuckInputSystem::Control>();
  auto injector = std::make_unique<InputInjector>(logs.sink(), std::make_unique<StuckInputSystem>(control));
  injector->setPeerConnected(true);
  injector->inject(R"({"t":"kd","hid":458756})");
  {
    std::unique_lock lock(control->mutex);
    ASSERT_TRUE(control->condition.wait_for(lock, 5s, [&] { return control->sending; }));
  }
  EXPECT_FALSE(injector->releaseAndWait("sessionEnded", 50));

  const auto started = std::chrono::steady_clock::now();
  injector.reset();
  const auto took = std::chrono::steady_clock::now() - started;
  // 1000 ms for the final release, then 1000 ms for the thread to stop.
  EXPECT_GE(took, 2000ms);
  EXPECT_LT(took, 3500ms);
  EXPECT_THAT(logs.take(), ElementsAre("input: release-all (sessionEnded) did not finish within 50ms",
                                       "input: the injection thread did not stop within 1000ms"));

  // The detached thread finishes its task and takes the engine and the system down with it.
  {
    std::lock_guard lock(control->mutex);
    control->released = true;
  }
  control->condition.notify_all();
  std::unique_lock lock(control->mutex);
  ASSERT_TRUE(control->condition.wait_for(lock, 5s, [&] { return control->destroyed; }));
  EXPECT_NE(control->destroyedOn, std::this_thread::get_id());
  EXPECT_THAT(logs.take(), Not(Contains(::testing::HasSubstr("destructor"))))
      << "the abandoned final release never ran";
}

}  // namespace
}  // namespace quelma::plugin
