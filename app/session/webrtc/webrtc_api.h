#pragma once
// The seam between the peer bridge and the WebRTC binding. The live binding (LiveWebrtcApi, on
// GStreamer) and the test double implement it. Every callback registered here runs on the Qt main
// thread, never on a binding thread, and never inside the call that registered it.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/protocol/monitors_message.h"
#include "app/session/webrtc/input_target.h"
#include "app/session/webrtc/peer_stats.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma {

enum class DataChannelState { connecting, open, closing, closed };

struct DataChannelInit {
  bool ordered = true;
  std::optional<int> maxRetransmits;
  std::optional<int> maxPacketLifeTimeMs;
  std::string protocol;
  bool negotiated = false;
  std::optional<int> id;
};

struct DataChannelMessage {
  bool isBinary = false;
  std::string text;                  // text messages
  std::vector<std::uint8_t> binary;  // binary messages
};

class WebrtcDataChannel {
public:
  // The largest message every peer takes when it says nothing else (a data channel's default).
  static constexpr std::size_t defaultMaxMessageSize = 65536;

  struct Callbacks {
    std::function<void(DataChannelState)> onState;
    std::function<void(const DataChannelMessage&)> onMessage;
    std::function<void()> onBufferedAmountLow;
  };

  virtual ~WebrtcDataChannel() = default;
  virtual std::string label() const = 0;
  // The channel's present state, when it reports one.
  virtual std::optional<DataChannelState> state() const = 0;
  // Replaces the callbacks; Callbacks{} detaches them. Messages that arrive while no message
  // callback is set are kept and delivered once one is.
  virtual void setCallbacks(Callbacks callbacks) = 0;
  // Each send is one message; it throws WebrtcError when the message is not accepted (too large,
  // channel not open, transport gone).
  virtual void sendText(std::string_view text) = 0;
  virtual void sendBinary(std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint64_t bufferedAmount() const = 0;
  virtual void setBufferedAmountLowThreshold(std::uint64_t bytes) = 0;
  virtual void close() = 0;
  // The largest message this channel carries, as the two peers negotiated it; larger sends fail.
  virtual std::size_t maxMessageSize() const { return defaultMaxMessageSize; }
};

class MediaTrack {
public:
  virtual ~MediaTrack() = default;
  virtual std::string kind() const = 0;  // "video" or "audio"
  virtual std::string id() const = 0;
  virtual void stop() = 0;
  // Where input for this screen must be injected, when the desktop names one (see input_target.h).
  virtual std::optional<InputTarget> inputTarget() const { return std::nullopt; }
  // Called (main thread) when that place changes while the track runs (a Wayland desktop's new
  // primary monitor comes with a session of its own).
  virtual void onInputTargetChange(std::function<void(const InputTarget&)>) {}
};

// A list of tracks; disposing it forgets them (stopping is the tracks' own business).
class MediaStream {
public:
  MediaStream() = default;
  explicit MediaStream(std::vector<std::shared_ptr<MediaTrack>> tracks) : _tracks(std::move(tracks)) {}
  virtual ~MediaStream() = default;

  const std::vector<std::shared_ptr<MediaTrack>>& tracks() const { return _tracks; }
  std::shared_ptr<MediaTrack> firstVideoTrack() const {
    for (const auto& track : _tracks) {
      if (track->kind() == "video") return track;
    }
    return nullptr;
  }
  std::shared_ptr<MediaTrack> firstAudioTrack() const {
    for (const auto& track : _tracks) {
      if (track->kind() == "audio") return track;
    }
    return nullptr;
  }
  void addTrack(std::shared_ptr<MediaTrack> track) { _tracks.push_back(std::move(track)); }
  virtual void dispose() {
    _tracks.clear();
    _disposed = true;
  }
  bool isDisposed() const { return _disposed; }

private:
  std::vector<std::shared_ptr<MediaTrack>> _tracks;
  bool _disposed = false;
};

struct RendererValue {
  double width = 0;
  double height = 0;
  int rotation = 0;
};

// Shows a stream's video: the frames land in the frame source named by frameSourceId().
class RemoteRenderer {
public:
  virtual ~RemoteRenderer() = default;
  virtual void initialize() = 0;
  virtual void setSource(std::shared_ptr<MediaStream> stream) = 0;  // nullptr detaches
  virtual std::shared_ptr<MediaStream> source() const = 0;
  virtual RendererValue value() const = 0;
  virtual std::optional<std::int64_t> frameSourceId() const = 0;
  // Called on every change of value() (size or rotation of the frames).
  virtual int addListener(std::function<void()> listener) = 0;
  virtual void removeListener(int listenerId) = 0;
  virtual void dispose() = 0;
};

enum class TransceiverDirection { sendRecv, sendOnly, recvOnly, inactive };
enum class DegradationPreference { balanced, maintainFramerate, maintainResolution };

struct SendEncoding {
  bool active = true;
  std::optional<int> maxBitrate;  // bits per second
  std::optional<double> maxFramerate;
  std::optional<int> numTemporalLayers;
  std::optional<double> scaleResolutionDownBy;
  std::string networkPriority;  // "very-low", "low", "medium", "high"
};

struct TransceiverInit {
  TransceiverDirection direction = TransceiverDirection::sendRecv;
  std::vector<std::shared_ptr<MediaStream>> streams;
  std::vector<SendEncoding> sendEncodings;
};

// What the sender's congestion control sees of the link, for the other traffic on it (files) to
// yield to the video. Only a side that sends video and hears the receiver's reports has one.
struct LinkShare {
  int estimateBps = 0;                 // what the link is estimated to carry in all
  int videoTargetBps = 0;              // what the video is asked to send
  std::optional<double> queueDelayMs;  // round trip above the smallest one seen: a queue building
  friend bool operator==(const LinkShare&, const LinkShare&) = default;
};

class WebrtcPeerConnection {
public:
  struct Callbacks {
    std::function<void(const IceCandidate&)> onIceCandidate;
    std::function<void(PeerConnectionState)> onConnectionState;
    std::function<void(std::shared_ptr<WebrtcDataChannel>)> onDataChannel;
    std::function<void(std::shared_ptr<MediaTrack>)> onTrack;
    // The sender's monitors and which one it shares (a binding that shares one area never calls).
    std::function<void(const MonitorsMessage&)> onMonitors;
  };

  virtual ~WebrtcPeerConnection() = default;
  // Replaces the callbacks; Callbacks{} detaches them.
  virtual void setCallbacks(Callbacks callbacks) = 0;

  virtual QCoro::Task<SessionDescription> createOffer() = 0;
  virtual QCoro::Task<SessionDescription> createAnswer() = 0;
  virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
  virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
  virtual QCoro::Task<void> addIceCandidate(IceCandidate candidate) = 0;
  virtual QCoro::Task<std::shared_ptr<WebrtcDataChannel>> createDataChannel(std::string label,
                                                                            DataChannelInit init) = 0;
  virtual QCoro::Task<void> addTransceiver(std::shared_ptr<MediaTrack> track, TransceiverInit init) = 0;
  // Applies to every sender of a video track.
  virtual QCoro::Task<void> setVideoDegradationPreference(DegradationPreference preference) = 0;
  virtual QCoro::Task<std::vector<StatsReport>> getStats() = 0;
  // Packets that arrived from the far side so far (media, control and data alike): what tells a
  // live link from a silent one. A live binding itself sends something every second or so however
  // idle the session (RTCP reports), so on a healthy link between two of them the count never
  // stands still for long.
  virtual std::uint64_t receivedPackets() const = 0;
  // The certificates the DTLS handshake actually used; none before it finished (or when the
  // binding cannot tell).
  virtual std::optional<DtlsFingerprints> dtlsFingerprints() const { return std::nullopt; }
  // What the sent video shows: a monitor of the last list onMonitors gave, or all of them.
  virtual void chooseMonitor(const MonitorChoice&) {}
  // None until the video follows the link (and always on a side that sends no video).
  virtual std::optional<LinkShare> linkShare() const { return std::nullopt; }
  virtual QCoro::Task<void> close() = 0;
  // Releases everything the connection holds; nothing is called back afterwards.
  virtual void dispose() = 0;
};

struct ScreenSource {
  std::string id;
  std::string name;
  friend bool operator==(const ScreenSource&, const ScreenSource&) = default;
};

class WebrtcApi {
public:
  virtual ~WebrtcApi() = default;
  // `configuration` is the map peerConfiguration() makes.
  virtual QCoro::Task<std::shared_ptr<WebrtcPeerConnection>> createPeerConnection(nlohmann::json configuration) = 0;
  virtual QCoro::Task<std::shared_ptr<MediaStream>> getDisplayMedia(nlohmann::json constraints) = 0;
  virtual QCoro::Task<std::vector<ScreenSource>> screenSources() = 0;
  virtual std::shared_ptr<RemoteRenderer> createRenderer() = 0;
  // What the computer plays, as a track to send; none where there is no sound to capture (no
  // sound server, say). Capturing starts only once the track is added to a peer connection.
  virtual QCoro::Task<std::shared_ptr<MediaTrack>> getOutputSound() { co_return std::shared_ptr<MediaTrack>(); }
};

}  // namespace quelma
