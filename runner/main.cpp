// The `quelma` program: one main window, the native plug-in registered through its export, and the
// application run in it (or, with `--headless`, without a window). Start-up itself lives in the
// application's composition root; this file only builds what the application runs in.

#include <QApplication>
#include <QIcon>
#include <QSessionManager>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/composition/headless.h"
#include "app/composition/program.h"
#include "app/composition/single_instance.h"
#include "app/config/build_settings.h"
#include "app/config/launch.h"
#include "channels/messenger.h"
#include "channels/plugin_registrar.h"
#include "runner/launch_options.h"
#include "runner/main_window.h"
#include "runner/scheme_launch.h"
#ifdef Q_OS_WIN
#include "runner/win/link_scheme.h"
#include "runner/win/program_setup.h"
#endif
#ifndef QUELMA_RUNNER_WITHOUT_PLUGIN
#include "plugin/quelma_native_plugin_c_api.h"
#endif

namespace {

class RunnerWindow final : public quelma::ProgramWindow {
public:
  RunnerWindow(quelma::runner::MainWindow& window, quelma::channels::BinaryMessenger& messenger)
      : _window(window), _native(messenger) {}
  void show(std::unique_ptr<QWidget> root) override { _window.setContent(std::move(root)); }
  const quelma::QuelmaNative& native() override { return _native; }
  void setQuitHandler(std::function<void()> handler) override { _window.setQuitHandler(std::move(handler)); }
  void clear() override { _window.clearContent(); }

private:
  quelma::runner::MainWindow& _window;
  quelma::QuelmaNative _native;
};

void nameApplication() {
  QApplication::setApplicationName(QStringLiteral("Quelma"));
  QApplication::setOrganizationName(QStringLiteral(QUELMA_COMPANY_NAME));
  QApplication::setApplicationVersion(QStringLiteral(QUELMA_VERSION));
  // The installed desktop entry and icon theme name the window and its tray icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("quelma"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quelma")));
}

// This process's start-up inputs as the launch may see them: a launch through a link keeps the
// link alone.
quelma::StartupInputs launchInputs() {
  auto inputs = quelma::processStartupInputs();
  inputs.arguments = quelma::runner::schemeLaunchArguments(std::move(inputs.arguments));
  return inputs;
}

// The same, with a link the desktop opened Quelma with turned into the option the launch-code
// reader takes.
quelma::StartupInputs startupInputs() {
  auto inputs = launchInputs();
  inputs.arguments = quelma::runner::withLinksAsInviteOptions(inputs.arguments);
  return inputs;
}

void registerPlugins([[maybe_unused]] quelma::channels::SimplePluginRegistrar& registrar) {
#ifndef QUELMA_RUNNER_WITHOUT_PLUGIN
  QuelmaNativePluginCApiRegisterWithRegistrar(quelma::channels::handleFor(&registrar));
#endif
}

#ifdef Q_OS_WIN
// Links open this copy once it is installed; a one-shot copy (a downloaded program file) leaves
// the links to the installed one.
void registerLinkSchemeUnlessOneShot() {
  auto inputs = launchInputs();
  if (quelma::isOneShotLaunch(inputs.arguments, inputs.environment, inputs.platform)) return;
  const auto program = quelma::runner::thisProgramPath();
  if (!program) return;
  const auto result = quelma::runner::registerLinkScheme(*program);
  if (const auto* failed = std::get_if<quelma::runner::LinkSchemeFailed>(&result)) {
    std::fprintf(stderr, "quelma: could not register quelma:// links (error %lld)\n",
                 static_cast<long long>(failed->code));
  }
}
#endif

// `quelma --headless`: no window; the plug-in is registered without one.
int headlessMain(int argc, char** argv, const quelma::HeadlessOptions& options) {
  // Widgets exist only for start-up's error screens, which are never shown here.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  nameApplication();
  auto [appEnd, pluginEnd] = quelma::channels::InProcessMessenger::createLinkedPair();
  auto registrar = std::make_unique<quelma::channels::SimplePluginRegistrar>(*pluginEnd, nullptr);
  registerPlugins(*registrar);
  const quelma::QuelmaNative native(*appEnd);
  const int code = quelma::runHeadless(native, startupInputs(), options);
  registrar.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
  // Before anything prints or the toolkit starts: the console, then COM for this thread.
  const quelma::runner::WindowsProgramSetup windows;
  const std::vector<std::string> arguments = quelma::runner::programArguments();
#else
  const std::vector<std::string> arguments =
      quelma::runner::schemeLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
#endif
  {
    if (const auto code = quelma::runner::answerVersionOption(arguments, stdout)) return *code;
    std::string error;
    const auto headless = quelma::parseHeadlessArguments(arguments, error);
    if (!error.empty()) {
      std::fprintf(stderr, "quelma: %s\n", error.c_str());
      return 2;
    }
    if (headless) return headlessMain(argc, argv, *headless);
  }
  QApplication application(argc, argv);
  nameApplication();
  // The window may live hidden in the tray: the application ends when the window really closes.
  QApplication::setQuitOnLastWindowClosed(false);

  // One running copy per user and profile: a later launch hands its link over and ends.
  const auto launch = launchInputs();
  auto claimed =
      quelma::claimOrHandOff(qEnvironmentVariable("QUELMA_PROFILE").toStdString(),
                             quelma::launchLinkText(launch.arguments, launch.environment, launch.executablePath));
  if (const int* code = std::get_if<int>(&claimed)) return *code;
  auto instance = std::move(std::get<std::unique_ptr<quelma::SingleInstance>>(claimed));
#ifdef Q_OS_WIN
  registerLinkSchemeUnlessOneShot();
#endif

  auto [appEnd, pluginEnd] = quelma::channels::InProcessMessenger::createLinkedPair();
  quelma::runner::MainWindow window;
  // The registrar goes before the window and the messengers: it destroys the plug-ins.
  auto registrar =
      std::make_unique<quelma::channels::SimplePluginRegistrar>(*pluginEnd, reinterpret_cast<void*>(window.winId()));
  window.setRegistrar(registrar.get());
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager&) { window.endSession(); });
  registerPlugins(*registrar);

  // A later launch brings this copy's window forward; its link waits in `instance` for a taker.
  instance->setOnHandOff([&window] { window.bringForward(); });

  RunnerWindow shown(window, *appEnd);
  const int code = quelma::runWindowed(shown, startupInputs(), instance.get());
  window.setRegistrar(nullptr);
  registrar.reset();
  return code;
}
