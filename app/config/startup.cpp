#include "app/config/startup.h"

#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>

#include "app/base/log.h"
#include "app/config/config_error_screen.h"
#include "app/config/launch.h"
#include "app/config/licenses.h"

namespace quelma {

namespace {

// Until the session layers are composed, a configured copy says plainly what it is.
std::unique_ptr<QWidget> notComposedScreen(const AppConfig& config) {
  auto screen = std::make_unique<QWidget>();
  screen->setObjectName(QStringLiteral("notComposedScreen"));
  auto* layout = new QVBoxLayout(screen.get());
  auto* label = new QLabel(QStringLiteral("Quelma is configured for %1.\nThis build has no session layer yet.")
                               .arg(QString::fromStdString(config.backendUrl)),
                           screen.get());
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return screen;
}

}  // namespace

QCoro::Task<void> appMain(ApplicationHost& host, StartupInputs inputs, StartupSteps steps) {
  registerBundledLicenses();
  if (steps.initialiseWebrtc) co_await steps.initialiseWebrtc();

  LaunchContext launch;
  launch.config = AppConfig::fromEnvironment(inputs.environment);
  launch.platform = inputs.platform;
  launch.arguments = inputs.arguments;
  launch.environment = inputs.environment;
  launch.executablePath = inputs.executablePath;

  if (const auto missing = launch.config.validate()) {
    appLog("start-up: " + *missing);
    host.show(std::make_unique<ConfigErrorScreen>(QStringLiteral("Quelma is not configured"),
                                                  QString::fromStdString(*missing)));
    co_return;
  }

  const QuelmaNative& native = host.native();
  const auto nativeFailure = co_await nativePluginFailure(
      launch.platform, [&native]() -> QCoro::Task<void> { co_await native.getComputerName(); });
  if (nativeFailure) {
    appLog("start-up: the native side is missing");
    host.show(std::make_unique<ConfigErrorScreen>(QStringLiteral("Quelma has no native side"),
                                                  QString::fromStdString(*nativeFailure)));
    co_return;
  }

  if (steps.composeEarly) steps.composeEarly(launch.config, launch.platform);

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
  if (steps.initialiseBackend) co_await steps.initialiseBackend(launch);

  if (steps.compose) {
    co_await steps.compose(launch, host);
  } else {
    host.show(notComposedScreen(launch.config));
  }
}

}  // namespace quelma
