#pragma once
// The start-up steps of the real program: the WebRTC engine's warm-up, the device client, and the
// composition, with the screens (or the headless printer) added on top by `onComposed`.
#include <functional>
#include <memory>

#include "app/base/qt_clock.h"
#include "app/composition/app_composition.h"
#include "app/config/startup.h"
#include "app/session/webrtc/gst/live_webrtc_api.h"

namespace quelma {

struct ProgramOptions {
  gst::LiveWebrtcOptions webrtc;
  CompositionOptions composition;
  // Adds what the user sees; nothing shows a plain placeholder screen.
  std::function<void(AppComposition&, LaunchContext&, ApplicationHost&)> onComposed;
};

class Program {
public:
  explicit Program(ProgramOptions options) : _options(std::move(options)) {}
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The steps hold this object: it must outlive start-up and the event loop.
  StartupSteps steps();

  AppComposition* composition() const { return _composition.get(); }
  Clock& clock() { return _clock; }
  // Tears the composition down now (in reverse order); idempotent.
  void dispose();

private:
  QCoro::Task<void> initialiseBackend(LaunchContext& launch);
  QCoro::Task<void> compose(LaunchContext& launch, ApplicationHost& host);

  ProgramOptions _options;
  QtClock _clock;
  std::shared_ptr<gst::LiveWebrtcApi> _webrtc;
  std::shared_ptr<supabase::SupabaseClient> _deviceClient;
  std::unique_ptr<AppComposition> _composition;
};

}  // namespace quelma
