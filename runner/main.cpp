// The `quelma` program: one main window, the native plug-in registered through its export, and the
// application's entry point given the command line (as UTF-8) and the environment.

#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/composition/headless.h"
#include "app/composition/program.h"
#include "app/ui/app/compose_ui.h"
#include "app/base/tasks.h"
#include "app/config/build_settings.h"
#include "app/config/startup.h"
#include "channels/messenger.h"
#include "channels/plugin_registrar.h"
#include "runner/main_window.h"
#ifndef QUELMA_RUNNER_WITHOUT_PLUGIN
#include "plugin/quelma_native_plugin_c_api.h"
#endif

namespace {

class WindowHost final : public quelma::ApplicationHost {
public:
  WindowHost(quelma::runner::MainWindow& window, quelma::channels::BinaryMessenger& messenger)
      : _window(window), _native(messenger) {}
  void show(std::unique_ptr<QWidget> root) override { _window.setContent(std::move(root)); }
  const quelma::QuelmaNative& native() override { return _native; }

private:
  quelma::runner::MainWindow& _window;
  quelma::QuelmaNative _native;
};

}  // namespace

// `quelma --headless`: no window; the plug-in is registered without one.
int headlessMain(int argc, char** argv, const quelma::HeadlessOptions& options) {
  // Widgets exist only for start-up's error screens, which are never shown here.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quelma"));
  QApplication::setOrganizationName(QStringLiteral(QUELMA_COMPANY_NAME));
  QApplication::setApplicationVersion(QStringLiteral(QUELMA_VERSION));
  auto [appEnd, pluginEnd] = quelma::channels::InProcessMessenger::createLinkedPair();
  auto registrar = std::make_unique<quelma::channels::SimplePluginRegistrar>(*pluginEnd, nullptr);
#ifndef QUELMA_RUNNER_WITHOUT_PLUGIN
  QuelmaNativePluginCApiRegisterWithRegistrar(quelma::channels::handleFor(registrar.get()));
#endif
  quelma::StartupInputs inputs;
  for (int i = 1; i < argc; ++i) inputs.arguments.emplace_back(argv[i]);
  inputs.environment = quelma::processEnvironment();
  inputs.executablePath = QApplication::applicationFilePath().toStdString();
  inputs.companyName = QUELMA_COMPANY_NAME;
  const quelma::QuelmaNative native(*appEnd);
  const int code = quelma::runHeadless(native, std::move(inputs), options);
  registrar.reset();
  return code;
}

int main(int argc, char** argv) {
  {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const auto headless = quelma::parseHeadlessArguments(arguments, error);
    if (!error.empty()) {
      std::fprintf(stderr, "quelma: %s\n", error.c_str());
      return 2;
    }
    if (headless) return headlessMain(argc, argv, *headless);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quelma"));
  QApplication::setOrganizationName(QStringLiteral(QUELMA_COMPANY_NAME));
  QApplication::setApplicationVersion(QStringLiteral(QUELMA_VERSION));
  // The window may live hidden in the tray: the application ends when the window really closes.
  QApplication::setQuitOnLastWindowClosed(false);

  if (QGuiApplication::platformName() == QLatin1String("wayland")) {
    std::fputs("Quelma needs an X11 session for screen capture and input; Wayland is not supported yet.\n", stderr);
  }

  auto [appEnd, pluginEnd] = quelma::channels::InProcessMessenger::createLinkedPair();
  quelma::runner::MainWindow window;
  // The registrar goes before the window and the messengers: it destroys the plug-ins.
  auto registrar =
      std::make_unique<quelma::channels::SimplePluginRegistrar>(*pluginEnd, reinterpret_cast<void*>(window.winId()));
  window.setRegistrar(registrar.get());
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                   [&window](QSessionManager&) { window.endSession(); });

#ifndef QUELMA_RUNNER_WITHOUT_PLUGIN
  QuelmaNativePluginCApiRegisterWithRegistrar(quelma::channels::handleFor(registrar.get()));
#endif

  quelma::StartupInputs inputs;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) inputs.arguments.push_back(arguments[i].toStdString());
  inputs.environment = quelma::processEnvironment();
  inputs.executablePath = QApplication::applicationFilePath().toStdString();
  inputs.companyName = QUELMA_COMPANY_NAME;

  WindowHost host(window, *appEnd);
  // The screens are built on top of the composition once start-up has composed it.
  quelma::Program* running = nullptr;
  quelma::ProgramOptions options;
  options.onComposed = [&running](quelma::AppComposition& composition, quelma::LaunchContext&,
                                  quelma::ApplicationHost& shown) {
    shown.show(quelma::buildQuelmaApp(composition, running->clock()));
  };
  quelma::Program program(std::move(options));
  running = &program;
  quelma::spawn(quelma::appMain(host, std::move(inputs), program.steps()), [](std::exception_ptr error) {
    quelma::appLog("start-up failed: " + quelma::describe(error));
    QApplication::exit(1);
  });

  const int code = QApplication::exec();
  program.dispose();
  window.setRegistrar(nullptr);
  registrar.reset();
  return code;
}
