#pragma once
// The application's start-up: the checks and decisions in their fixed order, then the composition
// creates the long-lived objects and shows the first screen. The program entry (entry.h) runs it.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/platform.h"
#include "app/config/app_config.h"
#include "app/config/auth_storage.h"
#include "app/config/launch_preferences.h"
#include "app/config/preference_store.h"
#include "app/session/update/update_check.h"
#include "quelma_native/quelma_native.h"

namespace quelma {

// What the program gives the application: a place to show its root screen and the native channel.
class ProgramWindow {
public:
  virtual ~ProgramWindow() = default;
  // Shows `root` as the whole content of the main window; the window owns it from then on.
  virtual void show(std::unique_ptr<QWidget> root) = 0;
  virtual const QuelmaNative& native() = 0;
  // What runs when the person closes the window for good (not into the tray); without one the
  // event loop ends at once.
  virtual void setQuitHandler(std::function<void()> handler) { (void)handler; }
  // Destroys what show() put in the window now: the screens hold the models, which must go before
  // the objects they use (the clock, the backend client).
  virtual void clear() {}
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
  // Started before the one-shot decision and the device client, so it runs whatever follows.
  std::shared_ptr<UpdateCheck> updateCheck;
};

// The steps start-up runs in its fixed order; `Program` (program.h) gives the real ones.
struct StartupSteps {
  // Prepares the WebRTC engine (options "zeroPlayoutDelay" and "enableWARP").
  std::function<QCoro::Task<void>()> initialiseWebrtc;
  // Creates and starts the update check (none: no update check).
  std::function<void(LaunchContext&)> startUpdateCheck;
  // Creates and initialises the device's backend client.
  std::function<QCoro::Task<void>(LaunchContext&)> initialiseBackend;
  // Creates every long-lived object and shows the root screen.
  std::function<QCoro::Task<void>(LaunchContext&, ProgramWindow&)> compose;
};

struct StartupInputs {
  std::vector<std::string> arguments;
  Environment environment;
  std::string executablePath;
  QuelmaPlatform platform = currentPlatform();
  std::string companyName;
};

// This process's arguments (without the program name), environment and program file. Needs a
// QCoreApplication.
StartupInputs processStartupInputs();

// Runs start-up; returns once the first screen is shown. On a missing configuration or a missing
// native side it shows the configuration-error screen and nothing else starts.
QCoro::Task<void> appMain(ProgramWindow& window, StartupInputs inputs, StartupSteps steps);

}  // namespace quelma
