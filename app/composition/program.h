#pragma once
// The real start-up steps: the WebRTC engine's warm-up, the device client, and the composition,
// with what the person sees (the screens, or the headless printer) added on top by `onComposed`.
// `Program` owns the long-lived objects those steps create, for the life of the event loop.
#include <functional>
#include <memory>

#include "app/backend/supabase/supabase_client.h"
#include "app/base/qt_clock.h"
#include "app/composition/app_composition.h"
#include "app/composition/startup.h"
#include "app/session/webrtc/gst/live_webrtc_api.h"

namespace quelma {

class SingleInstance;

struct ProgramOptions {
  gst::LiveWebrtcOptions webrtc;
  CompositionOptions composition;
  // Adds what the person sees over the composition, before it starts.
  std::function<void(AppComposition&, ProgramWindow&)> onComposed;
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
  // The orderly end, while the event loop still runs (AppComposition::endForQuit).
  QCoro::Task<void> endForQuit();

private:
  void startUpdateCheck(LaunchContext& launch);
  QCoro::Task<void> initialiseBackend(LaunchContext& launch);
  QCoro::Task<void> compose(LaunchContext& launch, ProgramWindow& window);

  ProgramOptions _options;
  QtClock _clock;
  std::shared_ptr<gst::LiveWebrtcApi> _webrtc;
  std::shared_ptr<UpdateCheck> _updateCheck;
  std::shared_ptr<supabase::SupabaseClient> _deviceClient;
  std::unique_ptr<AppComposition> _composition;
  // Where the portal's restore token is kept: the launch's preference store, known once composed
  // (the engine is made before it).
  struct TokenPlace {
    std::weak_ptr<PreferenceStore> store;
    std::string key;
  };
  std::shared_ptr<TokenPlace> _tokenPlace = std::make_shared<TokenPlace>();
};

// The windowed program: start-up, then the screens over the composition, until the event loop
// ends. Returns the loop's exit code. Needs a QApplication. Every quit (the window closed for good,
// the tray's "Quit", SIGTERM, SIGINT or SIGHUP) ends the session and the presence first, while the
// loop still runs, and only then leaves the loop.
// `handOffs`: this copy's claim on its profile; links later launches hand over go to the link
// router once the composition stands.
// Connects `handOffs` (may be none) to the composition's link source.
void takeHandedOverLinks(SingleInstance* handOffs, AppComposition& composition);

int runWindowed(ProgramWindow& window, StartupInputs inputs, SingleInstance* handOffs = nullptr);

}  // namespace quelma
