#pragma once
// The application's entry point: the start-up checks and decisions, in their fixed order, before
// the composition creates the long-lived objects and shows the first screen.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/app_config.h"
#include "app/config/auth_storage.h"
#include "app/config/launch_preferences.h"
#include "app/common/platform.h"
#include "app/config/preference_store.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

// What the runner gives the application: a place to show its root screen and the native channel.
class ApplicationHost {
public:
  virtual ~ApplicationHost() = default;
  // Shows `root` as the whole content of the main window; the host owns it from then on.
  virtual void show(std::unique_ptr<QWidget> root) = 0;
  virtual const QuelmaNative& native() = 0;
};

// Everything start-up decided, handed to the steps that build on it.
struct LaunchContext {
  AppConfig config;
  bool oneShot = false;
  QuelmaPlatform platform = QuelmaPlatform::windows;
  std::vector<std::string> arguments;
  Environment environment;
  std::string executablePath;
  std::shared_ptr<PreferenceStore> preferenceStore;  // none in a one-shot launch
  std::shared_ptr<AuthStorage> authStorage;
  std::shared_ptr<PkceStorage> pkceStorage;  // none: the backend client's persistent default
  std::shared_ptr<LaunchPreferences> launchPreferences;
};

// The steps that later layers plug in. An empty step is skipped.
struct StartupSteps {
  // Prepares the WebRTC engine (options "zeroPlayoutDelay" and "enableWARP").
  std::function<QCoro::Task<void>()> initialiseWebrtc;
  // The composition's early step, right after the native-side check.
  std::function<void(const AppConfig&, QuelmaPlatform)> composeEarly;
  // Creates and initialises the device's backend client.
  std::function<QCoro::Task<void>(LaunchContext&)> initialiseBackend;
  // Creates every long-lived object and shows the root screen.
  std::function<QCoro::Task<void>(LaunchContext&, ApplicationHost&)> compose;
};

struct StartupInputs {
  std::vector<std::string> arguments;
  Environment environment;
  std::string executablePath;
  QuelmaPlatform platform = currentPlatform();
  std::string companyName;
};

// Runs start-up; returns once the first screen is shown. On a missing configuration or a missing
// native side it shows the configuration-error screen and nothing else starts.
QCoro::Task<void> appMain(ApplicationHost& host, StartupInputs inputs, StartupSteps steps);

}  // namespace quelma
