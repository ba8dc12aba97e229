#include "app/session/webrtc/gst/live_webrtc_api.h"

#include <cstdlib>

#include "app/base/log.h"

namespace quelma::gst {

namespace {

bool hasElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return false;
  gst_object_unref(factory);
  return true;
}

std::string firstErrorOn(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
  gst_object_unref(bus);
  if (message == nullptr) return "the source did not start";
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  gst_message_unref(message);
  return takeErrorMessage(error);
}

QCoro::Task<std::shared_ptr<WaylandScreenCast>> startWaylandScreenCast(LiveWebrtcOptions::WaylandService service,
                                                                       PortalTokenStore tokens) {
  if (service == LiveWebrtcOptions::WaylandService::automatic) {
    service = portalOffersRemoteDesktop() ? LiveWebrtcOptions::WaylandService::portal
                                          : LiveWebrtcOptions::WaylandService::compositor;
  }
  if (service == LiveWebrtcOptions::WaylandService::portal) co_return co_await startPortalScreenCast(std::move(tokens));
  co_return co_await startMutterScreenCast();
}

}  // namespace

LiveWebrtcApi::LiveWebrtcApi(LiveWebrtcOptions options) : _options(std::move(options)) {
  ensureInitialised();
  if (!_options.codec) _options.codec = preferredCodec();
  _options.peer.codec = *_options.codec;
  if (_options.warmCertificate) {
    // The DTLS elements make one certificate per process, on first use; making a decoder here pays
    // for it off the main thread.
    _warmUp = std::thread([] {
      if (GstElement* element = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(element);
    });
  }
}

LiveWebrtcApi::~LiveWebrtcApi() {
  if (_warmUp.joinable()) _warmUp.join();
}

VideoCodec LiveWebrtcApi::preferredCodec() {
  ensureInitialised();
  return hasElement("x264enc") && (hasElement("avdec_h264") || hasElement("openh264dec")) ? VideoCodec::h264
                                                                                          : VideoCodec::vp8;
}

void LiveWebrtcApi::useCertificateFile(std::string path) {
  _certificate = std::async(std::launch::async, [path = std::move(path)] {
                   try {
                     return loadOrCreateCertificate(path);
                   } catch (const std::exception& error) {
                     appLog(std::string("DTLS certificate: none of our own (") + error.what() + ")");
                     return std::string();
                   }
                 }).share();
}

QCoro::Task<std::shared_ptr<WebrtcPeerConnection>> LiveWebrtcApi::createPeerConnection(nlohmann::json configuration) {
  if (_certificate.valid()) {
    std::string pem = _certificate.get();
    _certificate = {};
    if (!pem.empty()) _options.peer.certificatePem = std::make_shared<const std::string>(std::move(pem));
  }
  auto connection = LivePeerConnection::create(configuration, _options.peer);
  _last = connection;
  co_return connection;
}

LiveWebrtcOptions::Capture LiveWebrtcApi::captureKind() const {
  if (_options.capture != LiveWebrtcOptions::Capture::automatic) return _options.capture;
#if defined(_WIN32)
  return LiveWebrtcOptions::Capture::windows;
#else
  return waylandSession() ? LiveWebrtcOptions::Capture::wayland : LiveWebrtcOptions::Capture::x11;
#endif
}

CaptureSpec LiveWebrtcApi::probeScreen(CaptureSpec spec) const {
  // Start the source alone once: it fails here, with a clear reason, when there is no screen to
  // capture, and it tells the screen's size.
  const std::string source = spec.kind == CaptureSpec::Kind::x11 ? "ximagesrc name=source display-name=" + spec.display
                                                                 : "d3d11screencapturesrc name=source monitor-index=" +
                                                                       std::to_string(spec.monitorIndex);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch((source + " ! fakesink").c_str(), &error);
  if (pipeline == nullptr) throw WebrtcError("webrtc_error", takeErrorMessage(error));
  if (error != nullptr) g_error_free(error);
  const GstStateChangeReturn started = gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (started == GST_STATE_CHANGE_FAILURE) {
    std::string reason = firstErrorOn(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    throw WebrtcError("webrtc_error", reason);
  }
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstPad* pad = gst_element_get_static_pad(element, "src");
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  if (caps != nullptr && !gst_caps_is_empty(caps)) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    if (gst_structure_get_int(structure, "width", &width) && gst_structure_get_int(structure, "height", &height)) {
      spec.width = width;
      spec.height = height;
    }
  }
  if (caps != nullptr) gst_caps_unref(caps);
  gst_object_unref(pad);
  gst_object_unref(element);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return spec;
}

QCoro::Task<std::shared_ptr<MediaStream>> LiveWebrtcApi::getDisplayMedia(nlohmann::json constraints) {
  CaptureSpec spec;
  spec.framerate = _options.framerate;
  spec.useDamage = _options.useDamage;
  spec.maxChangeRate = _options.maxChangeRate;
  const auto video = constraints.find("video");
  if (video == constraints.end() || video->is_null() || (video->is_boolean() && !video->get<bool>())) {
    throw WebrtcError("webrtc_error", "no video was asked for");
  }
  if (video->is_object()) {
    if (auto mandatory = video->find("mandatory"); mandatory != video->end() && mandatory->contains("frameRate")) {
      spec.framerate = static_cast<int>((*mandatory)["frameRate"].get<double>());
    }
    if (auto cursor = video->find("cursor"); cursor != video->end() && cursor->is_string()) {
      spec.showPointer = *cursor != "never";
    }
  }
  switch (captureKind()) {
    case LiveWebrtcOptions::Capture::synthetic:
      spec.kind = CaptureSpec::Kind::synthetic;
      spec.width = _options.syntheticWidth;
      spec.height = _options.syntheticHeight;
      spec.pattern = _options.syntheticPattern;
      break;
    case LiveWebrtcOptions::Capture::windows: {
      spec.kind = CaptureSpec::Kind::windows;
      if (video->is_object()) {
        const auto device = video->value("deviceId", nlohmann::json::object()).value("exact", std::string("0"));
        spec.monitorIndex = std::atoi(device.c_str());
      }
      spec = probeScreen(spec);
      break;
    }
    case LiveWebrtcOptions::Capture::wayland: {
      auto cast = co_await startWaylandScreenCast(_options.waylandService, _options.portalTokens);
      spec.kind = CaptureSpec::Kind::wayland;
      spec.pipeWireNode = cast->node;
      spec.pipeWireFd = cast->pipeWireFd;
      spec.width = cast->width;
      spec.height = cast->height;
      co_return std::make_shared<MediaStream>(
          std::vector<std::shared_ptr<MediaTrack>>{std::make_shared<LiveCaptureTrack>(spec, std::move(cast))});
    }
    default: {
      spec.kind = CaptureSpec::Kind::x11;
      spec.display = _options.display;
      if (spec.display.empty()) {
        const char* display = std::getenv("DISPLAY");
        spec.display = display != nullptr ? display : "";
      }
      if (spec.display.empty()) {
        throw WebrtcError("webrtc_error", "no X display to capture (DISPLAY is not set)");
      }
      spec = probeScreen(spec);
      // The primary monitor only: the plug-in injects input into that same rectangle.
      spec.screenWidth = spec.width;
      spec.screenHeight = spec.height;
      spec.area = sharedScreenArea(spec.display);
      if (spec.area) {
        spec.width = spec.area->width;
        spec.height = spec.area->height;
      }
      break;
    }
  }
  co_return std::make_shared<MediaStream>(
      std::vector<std::shared_ptr<MediaTrack>>{std::make_shared<LiveCaptureTrack>(spec)});
}

QCoro::Task<std::vector<ScreenSource>> LiveWebrtcApi::screenSources() {
  switch (captureKind()) {
    case LiveWebrtcOptions::Capture::synthetic: co_return std::vector<ScreenSource>{{"0", "Test pattern"}};
    case LiveWebrtcOptions::Capture::windows: co_return std::vector<ScreenSource>{{"0", "Screen 1"}};
    case LiveWebrtcOptions::Capture::wayland: co_return std::vector<ScreenSource>{{"0", "Primary monitor"}};
    default: co_return std::vector<ScreenSource>{{"0", "Screen"}};
  }
}

QCoro::Task<std::shared_ptr<MediaTrack>> LiveWebrtcApi::getOutputSound() {
#if defined(_WIN32)
  // WASAPI loopback is designed (audio_send_chain.h), not built yet.
  co_return std::shared_ptr<MediaTrack>();
#else
  if (!soundServerAnswers("pulsesrc", _options.sound.device)) {
    if (!_noSoundNoted) appLog("sound: no sound server answers; sessions go on without sound");
    _noSoundNoted = true;
    co_return std::shared_ptr<MediaTrack>();
  }
  _noSoundNoted = false;
  co_return std::make_shared<LiveSoundTrack>(_options.sound);
#endif
}

std::shared_ptr<RemoteRenderer> LiveWebrtcApi::createRenderer() { return std::make_shared<LiveRemoteRenderer>(); }

}  // namespace quelma::gst
