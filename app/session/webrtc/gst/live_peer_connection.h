#pragma once
// One webrtcbin in its own pipeline behind the WebrtcPeerConnection seam. webrtcbin calls back on
// its own threads and on streaming threads: those handlers copy what they carry and post it to
// the main thread; only packet and frame counters (atomics) are written where the data flows.

#include "app/session/webrtc/gst/gst_support.h"

#include <gst/webrtc/webrtc.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "app/session/webrtc/gst/audio_send_chain.h"
#include "app/session/webrtc/gst/dtls_certificate.h"
#include "app/session/webrtc/gst/live_data_channel.h"
#include "app/session/webrtc/gst/live_media.h"
#include "app/session/webrtc/gst/loss_repair.h"
#include "app/session/webrtc/gst/pad_probes.h"
#include "app/session/webrtc/gst/receiver_reports.h"
#include "app/session/webrtc/gst/send_chain.h"
#include "app/session/webrtc/media/congestion_controller.h"
#include "app/session/webrtc/media/fec_policy.h"
#include "app/session/webrtc/media/send_plan.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

using media::VideoCodec;

struct LivePeerOptions {
  // Host candidates only on these addresses ("127.0.0.1"); empty: every interface.
  std::vector<std::string> localAddresses;
  // How long the receive jitter buffer waits for a lost packet asked for again, in milliseconds;
  // packets that arrive in order pass at once.
  int jitterLatencyMs = static_cast<int>(kRepairWait.count());
  VideoCodec codec = VideoCodec::h264;
  // Encoder threads; 0 picks by codec (H.264: two slice threads, VP8: one).
  int encoderThreads = 0;
  // Sends a still screen at one frame a second (see dropStillFrames).
  bool skipStillFrames = true;
  // Offers FEC (RED and ULPFEC) with the video, sent at a share that follows the loss (see
  // fec_policy.h). Off by default: measured on lossy links here it brought nothing that the
  // retransmissions did not already (webrtcbin 1.22 rebuilds a packet from FEC only once the
  // jitter buffer has given up on its retransmission), for up to 50 % more packets.
  bool forwardErrorCorrection = false;
  // The DTLS certificate and key (PEM) this device presents; none: GStreamer's own per process.
  std::shared_ptr<const std::string> certificatePem;
};

class LivePeerConnection final : public WebrtcPeerConnection, public std::enable_shared_from_this<LivePeerConnection> {
public:
  // Throws WebrtcError("webrtc_error") when the configuration cannot be applied.
  static std::shared_ptr<LivePeerConnection> create(const nlohmann::json& configuration, LivePeerOptions options);
  ~LivePeerConnection() override;

  void setCallbacks(Callbacks callbacks) override { _callbacks = std::move(callbacks); }
  QCoro::Task<SessionDescription> createOffer() override;
  QCoro::Task<SessionDescription> createAnswer() override;
  QCoro::Task<void> setLocalDescription(SessionDescription description) override;
  QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
  QCoro::Task<void> addIceCandidate(IceCandidate candidate) override;
  QCoro::Task<std::shared_ptr<WebrtcDataChannel>> createDataChannel(std::string label, DataChannelInit init) override;
  QCoro::Task<void> addTransceiver(std::shared_ptr<MediaTrack> track, TransceiverInit init) override;
  QCoro::Task<void> setVideoDegradationPreference(DegradationPreference preference) override;
  QCoro::Task<std::vector<StatsReport>> getStats() override;
  std::uint64_t receivedPackets() const override { return _counters->packetsIn.load(std::memory_order_relaxed); }
  std::optional<DtlsFingerprints> dtlsFingerprints() const override {
    return _closed ? std::nullopt : transportFingerprints(_webrtc);
  }
  void chooseMonitor(const MonitorChoice& choice) override;
  std::optional<LinkShare> linkShare() const override;
  QCoro::Task<void> close() override;
  void dispose() override;

  // How many connections exist in this process (tests check that teardown releases them all).
  static int instances();

  // The encoder's target now, in bits per second (0 before a track is sent).
  int videoBitrate() const { return _sendChain ? _sendChain->applied().bitrate : 0; }
  // Main thread: retransmissions asked for and answered, packets lost, key frames sent so far.
  RepairCounts repairCounts() const { return readRepairCounts(_pipeline, *_keyFrames); }
  // FEC packets per 100 video packets sent now (0: none, or no video sent).
  int fecPercentage() const { return _sendChain ? _sendChain->fecPercentage() : 0; }

  // Main thread: the far side's video arrived (called from the binding's own posted handlers).
  void deliverTrack(std::shared_ptr<LiveRemoteVideoTrack> track);

  // Main thread: an element's latency changed.
  void recalculateLatency();

  // Main thread: the RTP session that carries the media (its receiver reports drive the video's
  // rate).
  void adoptRtpSession(GstElement* session);

  struct Relay;

  // Counters written where data flows (streaming threads) and read on the main thread.
  using Counters = MediaCounters;

private:
  explicit LivePeerConnection(LivePeerOptions options);
  void build(const nlohmann::json& configuration);
  void connectSignals();
  template <typename Value>
  QCoro::Task<Value> awaitPromise(const char* signal, std::function<void(GstPromise*)> request,
                                  std::function<Value(const GstStructure*)> extract);
  void handleState(PeerConnectionState state);
  void addVideoFrameRates(std::vector<StatsReport>& reports);
  void failPending(const std::string& reason);
  void startFollowingLink();
  void followLink();
  media::Milliseconds linkNow() const;

  LivePeerOptions _options;
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  std::vector<gulong> _webrtcHandlers;
  gulong _deepAddedHandler = 0;
  Callbacks _callbacks;
  std::shared_ptr<Counters> _counters = std::make_shared<Counters>();
  std::shared_ptr<KeyFrameRequests> _keyFrames = std::make_shared<KeyFrameRequests>();
  std::string _lastRepair;
  std::shared_ptr<Relay> _relay;
  bool _usesRelay = false;
  bool _closed = false;
  bool _disposed = false;
  // The video this side sends (none on a viewer).
  std::unique_ptr<SendChain> _sendChain;
  // The computer's sound this side sends (none on a viewer, or when it is not shared).
  std::unique_ptr<AudioSendChain> _audioChain;
  // The video follows what the link carries: the receiver's reports, read every 100 ms, feed the
  // controller (made at the first report), whose target the send chain applies.
  GstElement* _rtpSession = nullptr;
  std::unique_ptr<ReceiverReports> _reports;
  std::unique_ptr<media::CongestionController> _controller;
  media::LossAverage _loss;
  int _fecWanted = 0;   // FEC packets per 100 the loss asks for
  int _fecReserve = 0;  // bits per second the FEC takes off the video's share
  std::unique_ptr<QTimer> _linkTimer;
  std::chrono::steady_clock::time_point _linkEpoch = std::chrono::steady_clock::now();
  // Frame rate = frames counted between two statistics samples over the time between their
  // timestamps (microseconds).
  std::optional<std::pair<double, std::uint64_t>> _lastSentFrames;
  std::optional<std::pair<double, std::uint64_t>> _lastReceivedFrames;
  bool _receivesVideo = false;
  std::uint64_t _nextPending = 1;
  std::map<std::uint64_t, std::function<void(const std::string&)>> _pendingById;
};

}  // namespace quelma::gst
