#pragma once
// The live WebRTC binding on GStreamer's webrtcbin: peer connections, screen capture (X11,
// Wayland, Windows, or a synthetic moving pattern for tests and benchmarks) and remote video
// renderers.

#include <future>
#include <optional>
#include <thread>

#include "app/session/webrtc/gst/live_peer_connection.h"
#include "app/session/webrtc/gst/wayland/wayland_screen_cast.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

struct LiveWebrtcOptions {
  // Automatic: Windows on Windows; on Linux Wayland when the session is a Wayland one, else X11.
  enum class Capture { automatic, x11, wayland, windows, synthetic };
  Capture capture = Capture::automatic;
  // The synthetic source.
  int syntheticWidth = 1280;
  int syntheticHeight = 720;
  std::string syntheticPattern = "ball";
  int framerate = 30;
  // X11: the display to capture; $DISPLAY when empty.
  std::string display;
  // X11: capture as the screen changes, at most this many pictures a second (see CaptureSpec).
  bool useDamage = true;
  int maxChangeRate = 60;
  // Wayland: which service shares the screen. Automatic: the desktop portal where it is offered
  // (it asks the person), else the compositor's own interfaces (a headless or kiosk session).
  enum class WaylandService { automatic, portal, compositor };
  WaylandService waylandService = WaylandService::automatic;
  // Wayland, the portal: where its restore token is kept.
  PortalTokenStore portalTokens;
  // The video codec; by default H.264 (x264) when it is installed, else VP8.
  std::optional<VideoCodec> codec;
  LivePeerOptions peer;
  // The host's sound: where it is captured and how it is encoded.
  SoundSpec sound;
  // Makes the DTLS certificate in the background at start, so the first session does not wait
  // for it.
  bool warmCertificate = true;
};

class LiveWebrtcApi final : public WebrtcApi {
public:
  explicit LiveWebrtcApi(LiveWebrtcOptions options = {});
  ~LiveWebrtcApi() override;

  QCoro::Task<std::shared_ptr<WebrtcPeerConnection>> createPeerConnection(nlohmann::json configuration) override;
  QCoro::Task<std::shared_ptr<MediaStream>> getDisplayMedia(nlohmann::json constraints) override;
  QCoro::Task<std::vector<ScreenSource>> screenSources() override;
  std::shared_ptr<RemoteRenderer> createRenderer() override;
  QCoro::Task<std::shared_ptr<MediaTrack>> getOutputSound() override;

  const LiveWebrtcOptions& options() const { return _options; }
  // Presents this device's own certificate from `path` from now on (made and kept there, owner-only,
  // when the file holds none), so the far side sees the same certificate in every session. Read in
  // the background; a session that starts before it is ready waits for it.
  void useCertificateFile(std::string path);
  // H.264 when x264 is installed (faster to encode and decode here than VP8), else VP8.
  static VideoCodec preferredCodec();
  // The peer connection made last, for tests and benchmarks that read its counters.
  std::shared_ptr<LivePeerConnection> lastConnection() const { return _last.lock(); }

private:
  LiveWebrtcOptions::Capture captureKind() const;
  CaptureSpec probeScreen(CaptureSpec spec) const;

  LiveWebrtcOptions _options;
  std::thread _warmUp;
  std::shared_future<std::string> _certificate;
  std::weak_ptr<LivePeerConnection> _last;
  bool _noSoundNoted = false;
};

}  // namespace quelma::gst
