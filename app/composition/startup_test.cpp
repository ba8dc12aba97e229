#include "app/composition/startup.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "app/base/testing/run_task.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"

namespace quelma {
namespace {

// The window start-up shows its screen in, over a native side that answers getComputerName (or,
// without a handler, is missing).
class RecordingWindow : public ProgramWindow {
public:
  explicit RecordingWindow(bool withNative) {
    auto [appEnd, pluginEnd] = channels::InProcessMessenger::createLinkedPair();
    _appEnd = std::move(appEnd);
    _pluginEnd = std::move(pluginEnd);
    if (withNative) {
      channels::MethodChannel(*_pluginEnd, QuelmaNative::channelName)
          .setMethodCallHandler([](const channels::MethodCall&, std::unique_ptr<channels::MethodResult> result) {
            result->success(channels::EncodableValue(std::string("Desk")));
          });
    }
    _native = std::make_unique<QuelmaNative>(*_appEnd);
  }
  void show(std::unique_ptr<QWidget> root) override { shown = std::move(root); }
  const QuelmaNative& native() override { return *_native; }

  std::unique_ptr<QWidget> shown;

private:
  std::unique_ptr<channels::InProcessMessenger> _appEnd;
  std::unique_ptr<channels::InProcessMessenger> _pluginEnd;
  std::unique_ptr<QuelmaNative> _native;
};

TEST(StartupTest, TheUpdateCheckStartsRightAfterTheNativeSideIsFoundAndOnlyThen) {
  QTemporaryDir folder;
  const std::string configured = folder.filePath("configured.json").toStdString();
  std::ofstream(configured) << R"({"backendUrl": "http://127.0.0.1:9", "publishableKey": "sb_publishable_x"})";
  const std::string unconfigured = folder.filePath("missing.json").toStdString();

  struct Case {
    std::string config;
    bool native;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases{
      {configured, true, {"webrtc", "update check", "backend", "compose"}},
      {configured, false, {"webrtc"}},
      {unconfigured, true, {"webrtc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + (c.native ? " with" : " without") + " a native side");
    std::vector<std::string> steps;
    std::optional<bool> oneShotWhenChecking;
    StartupSteps startup;
    startup.initialiseWebrtc = [&]() -> QCoro::Task<void> {
      steps.push_back("webrtc");
      co_return;
    };
    startup.startUpdateCheck = [&](LaunchContext& launch) {
      steps.push_back("update check");
      oneShotWhenChecking = launch.oneShot;
    };
    startup.initialiseBackend = [&](LaunchContext&) -> QCoro::Task<void> {
      steps.push_back("backend");
      co_return;
    };
    startup.compose = [&](LaunchContext&, ProgramWindow&) -> QCoro::Task<void> {
      steps.push_back("compose");
      co_return;
    };
    StartupInputs inputs;
    inputs.platform = QuelmaPlatform::windows;
    inputs.environment = {{"QUELMA_CONFIG", c.config}, {"QUELMA_ONE_SHOT", "1"}};
    RecordingWindow window(c.native);
    testing::runTask(appMain(window, inputs, startup));
    EXPECT_EQ(steps, c.steps);
    // Before the one-shot decision: the check runs whatever is decided after it.
    if (oneShotWhenChecking) {
      EXPECT_FALSE(*oneShotWhenChecking);
    }
    EXPECT_EQ(window.shown != nullptr, c.steps.size() == 1);  // only the configuration-error screen
  }
}

}  // namespace
}  // namespace quelma
