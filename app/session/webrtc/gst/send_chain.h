#pragma once
// The host's video sender: capture → encoder → payloader → a sink pad of webrtcbin, built from a
// send plan; it keeps what it must change while it runs (the encoder, the crop of the shared
// monitor, the change-driven capture). Main thread only.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/session/webrtc/gst/live_media.h"
#include "app/session/webrtc/gst/loss_repair.h"
#include "app/session/webrtc/gst/pad_probes.h"
#include "app/session/webrtc/gst/x11/x11_damage_capture.h"
#include "app/session/webrtc/gst/x11/x11_screen.h"
#include "app/session/webrtc/media/congestion_controller.h"
#include "app/session/webrtc/media/monitor_choice.h"
#include "app/session/webrtc/media/send_plan.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

// Where the pictures come from: a gst-launch description up to the encoder's input, and the
// capture that pushes into it when it is our own (then the description is an appsrc "capture").
struct CaptureInput {
  std::string description;
  std::shared_ptr<X11DamageCapture> damage;
};

// The capture a CaptureSpec asks for: X11 sends pictures only when the screen changes, straight into the
// encoder (the capture converts what changed and keeps one picture in flight); everything else is
// a source on a fixed clock with a converter.
CaptureInput selectCapture(const CaptureSpec& spec, const media::SendPlan& plan, bool skipStillFrames);

class SendChain {
public:
  struct Options {
    bool skipStillFrames = true;
    TransceiverDirection direction = TransceiverDirection::sendRecv;
    // Where the encoder's key-frame requests are counted and spaced (see loss_repair.h).
    std::shared_ptr<KeyFrameRequests> keyFrames;
    // Offers RED and ULPFEC with the video (sent only once setFecPercentage asks for a share).
    bool forwardErrorCorrection = false;
  };

  // Builds the chain into `pipeline` and links it to a new sink pad of `webrtc` (its transceiver
  // then names the codec and asks for NACKs). Throws WebrtcError when it cannot be built or linked.
  static std::unique_ptr<SendChain> create(GstElement* pipeline, GstElement* webrtc, const CaptureSpec& spec,
                                           const media::SendPlan& plan, const Options& options,
                                           const std::shared_ptr<MediaCounters>& counters);
  ~SendChain();
  SendChain(const SendChain&) = delete;
  SendChain& operator=(const SendChain&) = delete;

  // Starts the chain with the pipeline and the capture. Throws WebrtcError when it does not start.
  void start();
  // Stops the capture (its thread feeds the pipeline, so it stops first) and the monitor watch.
  void stopCapture();
  // An IDR picture next.
  void requestKeyFrame();
  // What the link leaves for the video: the encoder's bit rate and the capture's frame rate,
  // changed while they run.
  void apply(const media::SendTarget& target);
  media::SendTarget applied() const { return _applied; }
  // FEC packets per 100 video packets (0: none); see fec_policy.h.
  void setFecPercentage(int percentage);
  int fecPercentage() const { return _fecPercentage; }
  // Packets the receiver asked for again per video packet sent since the last call: the loss it
  // saw before any repair (its reports count resent packets as received). None while too few
  // packets went out.
  std::optional<double> resendShare();

  // X11: shares the monitor the controller picked (or all of them) from the next picture on, with
  // a key frame; a pick of a monitor that is gone, or one that goes later, falls back to the primary.
  void chooseMonitor(const MonitorChoice& choice);
  // Called (main thread) with the monitor list whenever it or what is shared changes, and once at
  // once when a list is known.
  void setMonitorsListener(std::function<void(const MonitorsMessage&)> listener);

  // An element of the chain by name (a reference the caller gives back), or null.
  GstElement* element(const char* name) const { return gst_bin_get_by_name(GST_BIN(_bin), name); }

  const media::SendPlan& plan() const { return _plan; }
  int sentWidth() const { return _sentWidth; }
  int sentHeight() const { return _sentHeight; }

private:
  SendChain(GstElement* bin, GstElement* encoder, media::SendPlan plan);
  void watchSharedArea(const CaptureSpec& spec);
  void followSharedArea();

  GstElement* _bin;
  GstElement* _encoder;
  media::SendPlan _plan;
  media::SendTarget _applied;
  GstElement* _webrtc = nullptr;
  GstWebRTCRTPTransceiver* _transceiver = nullptr;
  GstElement* _fecEncoder = nullptr;  // webrtcbin's, once it has made it
  GstElement* _resender = nullptr;    // likewise
  std::shared_ptr<std::atomic<std::uint64_t>> _packetsSent;
  struct {
    std::uint64_t packets = 0;
    guint requests = 0;
  } _lastShare;
  int _fecPercentage = 0;
  int _sentWidth = 0;
  int _sentHeight = 0;
  // X11: the crop that cuts the captured screen to the monitor it shares, and the watch that
  // follows monitor changes.
  GstElement* _crop = nullptr;
  // X11: the change-driven capture feeding the encoder (none when capturing on a clock).
  std::shared_ptr<X11DamageCapture> _damageCapture;
  int _screenWidth = 0;
  int _screenHeight = 0;
  std::optional<ScreenArea> _sharedArea;
  std::unique_ptr<X11ScreenWatch> _screenWatch;
  std::unique_ptr<QTimer> _screenTimer;
  std::optional<media::MonitorWish> _monitorWish;
  std::optional<MonitorsMessage> _monitors;
  std::function<void(const MonitorsMessage&)> _monitorsListener;
};

}  // namespace quelma::gst
