#include "app/composition/startup.h"

#include <QCoreApplication>

#include "app/base/log.h"
#include "app/composition/config_error_screen.h"
#include "app/composition/native_probe.h"
#include "app/config/build_settings.h"
#include "app/config/launch.h"
#include "app/config/licenses.h"

namespace quelma {

StartupInputs processStartupInputs() {
  StartupInputs inputs;
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) inputs.arguments.push_back(arguments[i].toStdString());
  inputs.environment = processEnvironment();
  inputs.executablePath = QCoreApplication::applicationFilePath().toStdString();
  inputs.companyName = QUELMA_COMPANY_NAME;
  return inputs;
}

QCoro::Task<void> appMain(ProgramWindow& window, StartupInputs inputs, StartupSteps steps) {
  registerBundledLicenses();
  co_await steps.initialiseWebrtc();

  LaunchContext launch;
  launch.config = AppConfig::fromEnvironment(inputs.environment);
  launch.platform = inputs.platform;
  launch.arguments = inputs.arguments;
  launch.environment = inputs.environment;
  launch.executablePath = inputs.executablePath;

  if (const auto missing = launch.config.validate()) {
    appLog("start-up: " + *missing);
    window.show(std::make_unique<ConfigErrorScreen>(QStringLiteral("Quelma is not configured"),
                                                    QString::fromStdString(*missing)));
    co_return;
  }

  const QuelmaNative& native = window.native();
  const auto nativeFailure = co_await nativePluginFailure(
      launch.platform, [&native]() -> QCoro::Task<void> { co_await native.getComputerName(); });
  if (nativeFailure) {
    appLog("start-up: the native side is missing");
    window.show(std::make_unique<ConfigErrorScreen>(QStringLiteral("Quelma has no native side"),
                                                    QString::fromStdString(*nativeFailure)));
    co_return;
  }

  if (steps.startUpdateCheck) steps.startUpdateCheck(launch);

  launch.oneShot = isOneShotLaunch(launch.arguments, launch.environment, launch.platform);

  try {
    if (const auto report =
            carryOverLegacyWindowsStore(launch.environment, launch.oneShot, launch.platform, inputs.companyName)) {
      appLog(*report);
    }
  } catch (const std::exception& error) {
    appLog(std::string("could not carry the pre-1.0 store over: ") + error.what());
  }

  if (launch.oneShot) {
    launch.authStorage = std::make_shared<MemoryLocalStorage>();
    launch.pkceStorage = std::make_shared<MemoryPkceStorage>();
    launch.launchPreferences = std::make_shared<MemoryPreferences>();
  } else {
    launch.preferenceStore = std::make_shared<PreferenceStore>(PreferenceStore::defaultPath(launch.environment));
    launch.authStorage = std::make_shared<StoredAuthStorage>(launch.preferenceStore, launch.config.authStorageKey());
    launch.launchPreferences = std::make_shared<StoredPreferences>(launch.preferenceStore);
  }
  co_await steps.initialiseBackend(launch);
  co_await steps.compose(launch, window);
}

}  // namespace quelma
