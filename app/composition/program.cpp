#include "app/composition/program.h"

#include "app/composition/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>

#include "app/backend/releases/client_release.h"
#include "app/backend/supabase/qt_transport.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/composition/compose_ui.h"
#include "app/composition/device_client.h"
#include "app/config/app_version.h"

namespace quelma {

Program::~Program() { dispose(); }

QCoro::Task<void> Program::endForQuit() {
  if (_composition) co_await _composition->endForQuit();
}

void Program::dispose() {
  _composition.reset();
  _deviceClient.reset();
  _updateCheck.reset();
  _webrtc.reset();
}

StartupSteps Program::steps() {
  StartupSteps steps;
  steps.initialiseWebrtc = [this]() -> QCoro::Task<void> {
    // Creating the engine starts its certificate warm-up in the background.
    if (!_webrtc) {
      gst::LiveWebrtcOptions options = _options.webrtc;
      if (!options.portalTokens.load && !options.portalTokens.save) {
        // A one-shot launch has no store: the desktop then asks at every session.
        options.portalTokens.load = [place = _tokenPlace]() -> std::string {
          auto store = place->store.lock();
          if (!store) return {};
          try {
            return store->readString(place->key).value_or(std::string());
          } catch (const std::exception& error) {
            appLog(std::string("screen-cast grant unreadable: ") + error.what());
            return {};
          }
        };
        options.portalTokens.save = [place = _tokenPlace](const std::string& token) {
          if (auto store = place->store.lock()) store->writeString(place->key, token);
        };
      }
      _webrtc = std::make_shared<gst::LiveWebrtcApi>(std::move(options));
    }
    co_return;
  };
  steps.startUpdateCheck = [this](LaunchContext& launch) { startUpdateCheck(launch); };
  steps.initialiseBackend = [this](LaunchContext& launch) { return initialiseBackend(launch); };
  steps.compose = [this](LaunchContext& launch, ProgramWindow& window) { return compose(launch, window); };
  return steps;
}

void Program::startUpdateCheck(LaunchContext& launch) {
  if (!_updateCheck) {
    auto releases = SupabaseClientReleaseRepository::anonymous(launch.config.backendUrl, launch.config.publishableKey,
                                                               _clock, std::make_shared<supabase::QtTransport>(_clock));
    _updateCheck = UpdateCheck::create(
        std::move(releases), launch.platform, [] { return readAppBuild(); }, _clock);
    _updateCheck->start();
  }
  launch.updateCheck = _updateCheck;
}

QCoro::Task<void> Program::initialiseBackend(LaunchContext& launch) {
  _deviceClient = co_await initialiseDeviceClient(launch, _clock);
}

QCoro::Task<void> Program::compose(LaunchContext& launch, ProgramWindow& window) {
  _tokenPlace->store = launch.preferenceStore;
  _tokenPlace->key = launch.config.screenCastTokenKey();
  // One certificate per device and profile, kept beside the preference store, so the safety code
  // two people compare stays the same from session to session. A one-shot launch keeps nothing.
  if (_webrtc && !launch.oneShot && launch.preferenceStore) {
    const QFileInfo store(launch.preferenceStore->path());
    _webrtc->useCertificateFile(
        (store.absolutePath() + "/" + QString::fromStdString(launch.config.certificateFileName())).toStdString());
  }
  _composition =
      std::make_unique<AppComposition>(launch, window.native(), _deviceClient, _webrtc, _clock, _options.composition);
  _options.onComposed(*_composition, window);
  _composition->start();
  co_return;
}

void takeHandedOverLinks(SingleInstance* handOffs, AppComposition& composition) {
  if (handOffs == nullptr) return;
  QueuedLinkSource* source = composition.linkSource();
  if (source == nullptr) return;
  handOffs->setOnLink([source](const std::string& link) { source->push(link); });
}

namespace {

// Termination signals reach the event loop through a socket pair: a handler may only write().
int quitSignalFds[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(quitSignalFds[1], &byte, 1);
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The quit's steps are bounded one by one; this bounds the whole, whatever hangs.
constexpr int kQuitLimitMs = 6000;

}  // namespace

int runWindowed(ProgramWindow& window, StartupInputs inputs, SingleInstance* handOffs) {
  ProgramOptions options;
  Program* running = nullptr;
  QMetaObject::Connection frontChanges;
  options.onComposed = [&running, &frontChanges, handOffs](AppComposition& composition, ProgramWindow& shown) {
    shown.show(buildQuelmaApp(composition, running->clock()));
    takeHandedOverLinks(handOffs, composition);
    // The session is in front of the person while this window is the active one.
    composition.setInFront([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    frontChanges = QObject::connect(qApp, &QGuiApplication::applicationStateChanged,
                                    [&composition](Qt::ApplicationState) { composition.inFrontChanged(); });
  };
  Program program(std::move(options));
  running = &program;

  bool quitting = false;
  auto quit = [&program, &quitting] {
    if (quitting) return;
    quitting = true;
    QTimer::singleShot(kQuitLimitMs, qApp, [] {
      appLog("quit: the orderly end took too long; leaving now");
      QApplication::exit(0);
    });
    spawn(
        [](Program& program) -> QCoro::Task<void> {
          co_await program.endForQuit();
          QApplication::exit(0);
        }(program),
        [](std::exception_ptr error) {
          appLog("quit: " + describe(error));
          QApplication::exit(0);
        });
  };
  window.setQuitHandler(quit);
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalFds) == 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(quitSignalFds[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [quit] {
      char byte = 0;
      [[maybe_unused]] auto got = ::read(quitSignalFds[0], &byte, 1);
      quit();
    });
    for (const int signal : kQuitSignals) std::signal(signal, onQuitSignal);
  }

  spawn(appMain(window, std::move(inputs), program.steps()), [](std::exception_ptr error) {
    appLog("start-up failed: " + describe(error));
    QApplication::exit(1);
  });
  const int code = QApplication::exec();
  if (signalNotifier) {
    for (const int signal : kQuitSignals) std::signal(signal, SIG_DFL);
    signalNotifier.reset();
    ::close(quitSignalFds[0]);
    ::close(quitSignalFds[1]);
  }
  window.setQuitHandler({});
  window.clear();
  // Links that arrive from here on have no router to go to.
  if (handOffs != nullptr) handOffs->setOnLink({});
  QObject::disconnect(frontChanges);
  program.dispose();
  return code;
}

}  // namespace quelma
