#pragma once
// One webrtcbin in its own pipeline behind the WebrtcPeerConnection seam. webrtcbin calls back on
// its own threads and on streaming threads: those handlers copy what they carry and post it to
// the main thread; only packet and frame counters (atomics) are written where the data flows.

#include "app/session/webrtc/gst/gst_support.h"

#include <gst/webrtc/webrtc.h>

#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "app/session/webrtc/gst/live_data_channel.h"
#include "app/session/webrtc/gst/live_media.h"
#include "app/session/webrtc/gst/loss_repair.h"
#include "app/session/webrtc/gst/x11/x11_damage_capture.h"
#include "app/session/webrtc/gst/x11/x11_screen.h"
#include "app/session/webrtc/webrtc_api.h"

namespace quelma::gst {

enum class VideoCodec { h264, vp8 };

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
  QCoro::Task<void> close() override;
  void dispose() override;

  // How many connections exist in this process (tests check that teardown releases them all).
  static int instances();

  // For benchmarks: the encoder's target, in bits per second (0 before a track is sent).
  int videoBitrate() const { return _bitrate; }
  // Main thread: retransmissions asked for and answered, packets lost, key frames sent so far.
  RepairCounts repairCounts() const { return readRepairCounts(_pipeline, *_keyFrames); }

  // Main thread: the far side's video arrived (called from the binding's own posted handlers).
  void deliverTrack(std::shared_ptr<LiveRemoteVideoTrack> track);

  // Main thread: an element's latency changed.
  void recalculateLatency();

  struct Relay;

  // Counters written where data flows (streaming threads) and read on the main thread.
  struct Counters {
    std::atomic<std::uint64_t> packetsIn{0};
    std::atomic<std::uint64_t> framesEncoded{0};
    std::atomic<std::uint64_t> framesDecoded{0};
    std::atomic<int> decodedWidth{0};
    std::atomic<int> decodedHeight{0};
  };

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
  void followSharedArea();

  LivePeerOptions _options;
  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  GstElement* _encoder = nullptr;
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
  int _bitrate = 0;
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
  // Frame rate = frames counted between two statistics samples over the time between their
  // timestamps (microseconds).
  std::optional<std::pair<double, std::uint64_t>> _lastSentFrames;
  std::optional<std::pair<double, std::uint64_t>> _lastReceivedFrames;
  bool _receivesVideo = false;
  std::uint64_t _nextPending = 1;
  std::map<std::uint64_t, std::function<void(const std::string&)>> _pendingById;
};

}  // namespace quelma::gst
