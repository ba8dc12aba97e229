#include "app/composition/program.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/backend/device_client.h"
#include "app/base/log.h"

namespace quelma {
namespace {

// Until the screens are added, the window says plainly that the session layer runs.
std::unique_ptr<QWidget> placeholderScreen() {
  auto screen = std::make_unique<QWidget>();
  screen->setObjectName(QStringLiteral("composedPlaceholder"));
  auto* layout = new QVBoxLayout(screen.get());
  auto* label = new QLabel(QStringLiteral("Quelma is running."), screen.get());
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return screen;
}

}  // namespace

Program::~Program() { dispose(); }

void Program::dispose() {
  _composition.reset();
  _deviceClient.reset();
  _webrtc.reset();
}

StartupSteps Program::steps() {
  StartupSteps steps;
  steps.initialiseWebrtc = [this]() -> QCoro::Task<void> {
    // Creating the engine starts its certificate warm-up in the background.
    if (!_webrtc) _webrtc = std::make_shared<gst::LiveWebrtcApi>(_options.webrtc);
    co_return;
  };
  steps.initialiseBackend = [this](LaunchContext& launch) { return initialiseBackend(launch); };
  steps.compose = [this](LaunchContext& launch, ApplicationHost& host) { return compose(launch, host); };
  return steps;
}

QCoro::Task<void> Program::initialiseBackend(LaunchContext& launch) {
  _deviceClient = co_await initialiseDeviceClient(launch, _clock);
}

QCoro::Task<void> Program::compose(LaunchContext& launch, ApplicationHost& host) {
  if (!_webrtc) _webrtc = std::make_shared<gst::LiveWebrtcApi>(_options.webrtc);
  _composition =
      std::make_unique<AppComposition>(launch, host.native(), _deviceClient, _webrtc, _clock, _options.composition);
  if (_options.onComposed) {
    _options.onComposed(*_composition, launch, host);
  } else {
    host.show(placeholderScreen());
  }
  _composition->start();
  co_return;
}

}  // namespace quelma
