#include "app/session/webrtc/gst/send_chain.h"

#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>

#include "app/base/log.h"
#include "app/session/webrtc/frame_times.h"
#include "app/session/webrtc/gst/gst_support.h"
#include "app/session/webrtc/gst/playout_delay.h"

namespace quelma::gst {

namespace {

constexpr auto screenCheckInterval = std::chrono::seconds(2);

// The encoder's output frees the capture to send the next picture.
void releaseCaptureOnOutput(GstElement* encoder, const std::shared_ptr<X11DamageCapture>& capture) {
  GstPad* encoded = gst_element_get_static_pad(encoder, "src");
  gst_pad_add_probe(
      encoded, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        if (auto capture = static_cast<std::weak_ptr<X11DamageCapture>*>(data)->lock()) capture->encoderDone();
        return GST_PAD_PROBE_OK;
      },
      new std::weak_ptr<X11DamageCapture>(capture),
      [](gpointer data) { delete static_cast<std::weak_ptr<X11DamageCapture>*>(data); });
  gst_object_unref(encoded);
}

GstPadProbeReturn countPackets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const guint packets = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                            ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                            : 1;
  (*static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data))->fetch_add(packets, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// Frame times of the send chain: into and out of the encoder, the first packet of each frame out
// of the payloader.
void noteSendTimes(GstElement* encoder, GstElement* payloader) {
  GstPad* encoderSink = gst_element_get_static_pad(encoder, "sink");
  notePts(encoderSink, "encoding");
  gst_object_unref(encoderSink);
  GstPad* encoderSource = gst_element_get_static_pad(encoder, "src");
  notePts(encoderSource, "encoded");
  gst_object_unref(encoderSource);
  GstPad* payloaderSource = gst_element_get_static_pad(payloader, "src");
  noteRtp(payloaderSource, "sent");
  gst_object_unref(payloaderSource);
}

// webrtcbin's element of that factory (the video's FEC encoder, the video's retransmission
// sender: the sound has neither), or nullptr before it is made.
GstElement* findInWebrtc(GstElement* webrtc, const char* factoryName) {
  GstElement* found = nullptr;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(webrtc));
  GValue item = G_VALUE_INIT;
  while (found == nullptr && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0) {
      found = GST_ELEMENT(gst_object_ref(element));
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return found;
}

// Returns the transceiver (the caller's reference), or nullptr.
GstWebRTCRTPTransceiver* configureTransceiver(GstPad* sink, const media::SendPlan& plan, TransceiverDirection requested,
                                              bool forwardErrorCorrection) {
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver == nullptr) return nullptr;
  const GstWebRTCRTPTransceiverDirection direction = requested == TransceiverDirection::sendOnly
                                                         ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                                                         : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
  // The offer is made before the encoder has produced anything: name the codec up front.
  GstCaps* codec = gst_caps_from_string(plan.codecPreferences().c_str());
  gst_caps_set_simple(codec, ("extmap-" + std::to_string(kPlayoutDelayId)).c_str(), G_TYPE_STRING, kPlayoutDelayUri,
                      nullptr);
  g_object_set(transceiver, "direction", direction, "do-nack", TRUE, "codec-preferences", codec, nullptr);
  if (forwardErrorCorrection) {
    // Offered (RED carrying the video, ULPFEC beside it), but nothing is sent until the link loses
    // packets (see fec_policy.h).
    g_object_set(transceiver, "fec-type", GST_WEBRTC_FEC_TYPE_ULP_RED, "fec-percentage", 0u, nullptr);
  }
  gst_caps_unref(codec);
  return transceiver;
}

}  // namespace

CaptureInput selectCapture(const CaptureSpec& spec, const media::SendPlan& plan, bool skipStillFrames) {
  if (spec.kind == CaptureSpec::Kind::x11 && spec.useDamage) {
    X11DamageCapture::Options captureOptions;
    captureOptions.display = spec.display;
    captureOptions.area = spec.area.value_or(ScreenArea{0, 0, spec.width, spec.height});
    captureOptions.maxFramerate = std::max(1, spec.maxChangeRate);
    captureOptions.showPointer = spec.showPointer;
    if (!skipStillFrames) captureOptions.refresh = std::chrono::milliseconds(1000 / std::max(1, plan.framerate));
    std::string reason;
    std::shared_ptr<X11DamageCapture> damage = X11DamageCapture::open(captureOptions, reason);
    if (damage) {
      return {
          "appsrc name=capture is-live=true do-timestamp=true format=time max-buffers=2 block=false "
          "emit-signals=false",
          std::move(damage)};
    }
    appLog("capture: change-driven capture unavailable (" + reason + "), capturing on a clock");
  }
  return {spec.sourceDescription() +
              " ! videoconvert name=convert n-threads=2 ! video/x-raw,format=I420 ! queue "
              "max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream",
          nullptr};
}

std::unique_ptr<SendChain> SendChain::create(GstElement* pipeline, GstElement* webrtc, const CaptureSpec& spec,
                                             const media::SendPlan& plan, const Options& options,
                                             const std::shared_ptr<MediaCounters>& counters) {
  CaptureInput capture = selectCapture(spec, plan, options.skipStillFrames);
  const std::string description = capture.description + " ! " + plan.encoderDescription();
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr)
    throw WebrtcError("webrtc_error", "the video pipeline cannot be built: " + takeErrorMessage(error));

  // A Wayland compositor's screen cast sends pictures only when something changed: nothing to filter.
  if (options.skipStillFrames && !capture.damage && spec.kind != CaptureSpec::Kind::wayland) {
    GstElement* convert = gst_bin_get_by_name(GST_BIN(bin), "convert");
    GstPad* convertSink = gst_element_get_static_pad(convert, "sink");
    skipStillFrames(convertSink);
    gst_object_unref(convertSink);
    gst_object_unref(convert);
  }
  GstElement* encoder = gst_bin_get_by_name(GST_BIN(bin), "encoder");
  if (options.keyFrames) limitKeyFrameRequests(encoder, options.keyFrames);
  GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader");
  GstPad* payloaderSink = gst_element_get_static_pad(payloader, "sink");
  countEncodedFrames(payloaderSink, counters);
  gst_object_unref(payloaderSink);
  auto packetsSent = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    GstPad* payloaderSource = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(payloaderSource, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      countPackets, new std::shared_ptr<std::atomic<std::uint64_t>>(packetsSent),
                      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data); });
    gst_object_unref(payloaderSource);
  }
  {
    // Every packet says "show this at once" (see playout_delay.h); offered with the codec.
    GstRTPHeaderExtension* delay = newZeroPlayoutDelay();
    g_signal_emit_by_name(payloader, "add-extension", delay);
    gst_object_unref(delay);
  }
  if (frameTimesOn()) noteSendTimes(encoder, payloader);
  if (capture.damage) releaseCaptureOnOutput(encoder, capture.damage);
  gst_object_unref(payloader);

  GstPad* sink = linkToWebrtc(pipeline, bin, webrtc);
  if (sink == nullptr) {
    gst_object_unref(encoder);
    throw WebrtcError("webrtc_error", "the video track cannot be linked to the peer connection");
  }
  GstWebRTCRTPTransceiver* transceiver =
      configureTransceiver(sink, plan, options.direction, options.forwardErrorCorrection);
  gst_object_unref(sink);

  std::unique_ptr<SendChain> chain(new SendChain(bin, encoder, plan));
  chain->_transceiver = transceiver;
  chain->_webrtc = GST_ELEMENT(gst_object_ref(webrtc));
  chain->_packetsSent = std::move(packetsSent);
  chain->_sentWidth = spec.width;
  chain->_sentHeight = spec.height;
  chain->_damageCapture = std::move(capture.damage);
  chain->watchSharedArea(spec);
  return chain;
}

SendChain::SendChain(GstElement* bin, GstElement* encoder, media::SendPlan plan)
    : _bin(bin), _encoder(encoder), _plan(std::move(plan)) {
  _applied = {_plan.startBitrate, _plan.framerate};
}

SendChain::~SendChain() {
  stopCapture();
  if (_crop != nullptr) gst_object_unref(_crop);
  if (_transceiver != nullptr) gst_object_unref(_transceiver);
  if (_fecEncoder != nullptr) gst_object_unref(_fecEncoder);
  if (_resender != nullptr) gst_object_unref(_resender);
  if (_webrtc != nullptr) gst_object_unref(_webrtc);
  if (_encoder != nullptr) gst_object_unref(_encoder);
}

void SendChain::watchSharedArea(const CaptureSpec& spec) {
  if (spec.kind != CaptureSpec::Kind::x11 || !spec.area) return;
  // Monitors come and go during a session (a laptop docked, a projector plugged in): the shared
  // area follows the primary monitor, as the injected input does.
  if (!_damageCapture) _crop = gst_bin_get_by_name(GST_BIN(_bin), "crop");
  _screenWidth = spec.screenWidth;
  _screenHeight = spec.screenHeight;
  _sharedArea = spec.area;
  _screenWatch = X11ScreenWatch::open(spec.display);
  if ((_crop != nullptr || _damageCapture) && _screenWatch) {
    _screenTimer = std::make_unique<QTimer>();
    _screenTimer->setInterval(screenCheckInterval);
    // The timer is the chain's own: it cannot outlive it.
    QObject::connect(_screenTimer.get(), &QTimer::timeout, [this] { followSharedArea(); });
    _screenTimer->start();
    // The monitor list as the session starts (the area is the primary monitor's until a pick).
    followSharedArea();
  }
}

void SendChain::start() {
  if (!gst_element_sync_state_with_parent(_bin)) {
    throw WebrtcError("webrtc_error", "the screen capture did not start");
  }
  if (_damageCapture) {
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(_bin), "capture");
    _damageCapture->start(appsrc);
    gst_object_unref(appsrc);  // the pipeline keeps it until the capture has stopped
  }
}

void SendChain::stopCapture() {
  _damageCapture.reset();
  _screenTimer.reset();
  _screenWatch.reset();
}

void SendChain::requestKeyFrame() {
  gst_element_send_event(_encoder, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void SendChain::apply(const media::SendTarget& target) {
  // Each change reconfigures the encoder: a cut goes at once, growth once it adds up.
  if (target.bitrate < _applied.bitrate || target.bitrate > _applied.bitrate * 1.03) {
    const media::EncoderRate rate = media::encoderRate(_plan.codec, target.bitrate);
    if (_plan.codec == media::VideoCodec::vp8) {
      g_object_set(_encoder, rate.property.data(), static_cast<gint>(rate.value), nullptr);
    } else {
      g_object_set(_encoder, rate.property.data(), static_cast<guint>(rate.value), nullptr);
    }
    _applied.bitrate = target.bitrate;
  }
  if (target.framerate != _applied.framerate) {
    // Only the change-driven capture can slow down; a capture on a clock keeps its rate.
    if (_damageCapture) _damageCapture->setMaxFramerate(target.framerate >= _plan.framerate ? 0 : target.framerate);
    appLog("link: " + std::to_string(target.framerate) + " pictures a second at most, at " +
           std::to_string(target.bitrate / 1000) + " kbit/s");
    _applied.framerate = target.framerate;
  }
}

void SendChain::setFecPercentage(int percentage) {
  if (_transceiver == nullptr || percentage == _fecPercentage) return;
  // webrtcbin 1.22 gives its FEC encoder the transceiver's share only when it makes it (once the
  // answer is in): later changes go to the encoder itself, which applies them from the next packet.
  if (_fecEncoder == nullptr) _fecEncoder = findInWebrtc(_webrtc, "rtpulpfecenc");
  if (_fecEncoder == nullptr) return;
  g_object_set(_transceiver, "fec-percentage", static_cast<guint>(percentage), nullptr);
  g_object_set(_fecEncoder, "percentage", static_cast<guint>(percentage), nullptr);
  appLog("link: forward error correction " +
         (percentage > 0 ? std::to_string(percentage) + " packets in 100" : std::string("off")));
  _fecPercentage = percentage;
}

std::optional<double> SendChain::resendShare() {
  if (_resender == nullptr) _resender = findInWebrtc(_webrtc, "rtprtxsend");
  if (_resender == nullptr) return std::nullopt;
  guint requests = 0;
  g_object_get(_resender, "num-rtx-requests", &requests, nullptr);
  const std::uint64_t packets = _packetsSent->load(std::memory_order_relaxed);
  const std::uint64_t newPackets = packets - _lastShare.packets;
  // Too few packets since the last look say nothing yet.
  if (newPackets < 20) return std::nullopt;
  const double share = static_cast<double>(requests - _lastShare.requests) / static_cast<double>(newPackets);
  _lastShare = {packets, requests};
  return std::clamp(share, 0.0, 1.0);
}

void SendChain::chooseMonitor(const MonitorChoice& choice) {
  if (!_monitors) {
    appLog("capture: a monitor was picked but this capture shares one area only");
    return;
  }
  const auto wish = media::wishFor(choice, _monitors->monitors);
  if (!wish) {
    appLog("capture: a pick of a monitor the list does not have was ignored");
    return;
  }
  _monitorWish = wish;
  // The last list sent goes out again even when nothing changes: the controller hears its answer.
  _monitors.reset();
  followSharedArea();
}

void SendChain::setMonitorsListener(std::function<void(const MonitorsMessage&)> listener) {
  _monitorsListener = std::move(listener);
  if (_monitorsListener && _monitors) _monitorsListener(*_monitors);
}

void SendChain::followSharedArea() {
  if ((_crop == nullptr && !_damageCapture) || !_screenWatch) return;
  const ScreenArea screen = _screenWatch->screen();
  const media::MonitorSelection selection =
      media::selectMonitor(_screenWatch->monitors(), std::min(screen.width, _screenWidth),
                           std::min(screen.height, _screenHeight), _monitorWish);
  const ScreenArea area{selection.area.x, selection.area.y, selection.area.width, selection.area.height};
  if (!_monitors || *_monitors != selection.message) {
    if (selection.message.fellBack && !(_monitors && _monitors->fellBack)) {
      appLog("capture: the monitor the viewer picked is gone; sharing the primary one");
    }
    _monitors = selection.message;
    if (_monitorsListener) _monitorsListener(*_monitors);
  }
  if (area == _sharedArea) return;
  _sharedArea = area;
  requestKeyFrame();
  if (_damageCapture) {
    _damageCapture->setArea(area);
    _sentWidth = area.width;
    _sentHeight = area.height;
    appLog("capture: the shared monitor is now " + std::to_string(area.width) + "x" + std::to_string(area.height) +
           "+" + std::to_string(area.x) + "+" + std::to_string(area.y));
    return;
  }
  // The crop renegotiates on its own: the encoder takes the new size from the caps that follow,
  // and the far side sees a resized picture.
  const CropMargins margins = cropMargins(area, _screenWidth, _screenHeight);
  g_object_set(_crop, "left", margins.left, "top", margins.top, "right", margins.right, "bottom", margins.bottom,
               nullptr);
  _sentWidth = _screenWidth - margins.left - margins.right;
  _sentHeight = _screenHeight - margins.top - margins.bottom;
  appLog("capture: the shared monitor is now " + std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
         std::to_string(area.x) + "+" + std::to_string(area.y));
}

}  // namespace quelma::gst
