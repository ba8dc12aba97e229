#include "app/session/webrtc/gst/live_peer_connection.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/base/completer.h"
#include "app/base/log.h"
#include "app/session/webrtc/frame_times.h"
#include "app/session/webrtc/gst/frame_converter.h"
#include "app/session/webrtc/gst/loss_repair.h"
#include "app/session/webrtc/gst/playout_delay.h"

namespace quelma::gst {

// What the signal handlers and probes hold: a weak link to the connection (locked only on the main
// thread) and the counters they may write. Each handler owns a copy of the shared pointer that GLib
// frees once the handler can no longer run.
struct LivePeerConnection::Relay {
  std::weak_ptr<LivePeerConnection> target;
  std::shared_ptr<Counters> counters;
  GstElement* pipeline;  // outlives every handler: handlers are gone before it is released
  VideoCodec codec;
};

namespace {

constexpr auto screenCheckInterval = std::chrono::seconds(2);

// An idle controller sends nothing but RTCP receiver reports, and a still screen one frame a
// second: at RTP's usual 5 s report interval (randomised to 2.5–7.5 s) the host would hear nothing
// for longer than the bridge's silence limit while the link is fine. Reports every second
// (randomised to 0.5–1.5 s) keep both sides hearing from each other well within that limit, for
// about a hundred bytes a second each way.
constexpr std::chrono::nanoseconds rtcpReportInterval = std::chrono::seconds(1);

using RelayHandle = std::shared_ptr<LivePeerConnection::Relay>;

const RelayHandle& relayOf(gpointer data) { return *static_cast<RelayHandle*>(data); }

gpointer copyRelay(const RelayHandle& relay) { return new RelayHandle(relay); }
void freeRelay(gpointer data, GClosure* = nullptr) { delete static_cast<RelayHandle*>(data); }

PeerConnectionState mapState(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::newState;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::closed;
  }
  return PeerConnectionState::newState;
}

// "turn:host:3478?transport=udp" with its credentials → "turn://user:pass@host:3478?transport=udp".
// Time-limited TURN user names carry a ':' ("1700000000:device"), so both parts are escaped.
std::string turnUri(const std::string& url, const std::string& username, const std::string& credential) {
  const auto colon = url.find(':');
  const std::string scheme = url.substr(0, colon);
  const std::string rest = url.substr(colon + 1);
  gchar* user = g_uri_escape_string(username.c_str(), nullptr, FALSE);
  gchar* pass = g_uri_escape_string(credential.c_str(), nullptr, FALSE);
  std::string uri = scheme + "://" + user + ":" + pass + "@" + rest;
  g_free(user);
  g_free(pass);
  return uri;
}

struct RemoteTrackRelay {
  std::weak_ptr<LiveRemoteVideoTrack> track;
  std::shared_ptr<LivePeerConnection::Counters> counters;
  LiveRemoteVideoTrack::WantedSize wanted;
  std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>>(0);
  FrameConverter converter;
};

YuvMatrix matrixOf(const GstVideoInfo& info) {
  const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  if (info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT601) return full ? YuvMatrix::bt601Full : YuvMatrix::bt601;
  return full ? YuvMatrix::bt709Full : YuvMatrix::bt709;
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
  auto* relay = static_cast<RemoteTrackRelay*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_OK;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer == nullptr || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
      GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  relay->counters->framesDecoded.fetch_add(1, std::memory_order_relaxed);
  relay->counters->decodedWidth.store(GST_VIDEO_INFO_WIDTH(&info), std::memory_order_relaxed);
  relay->counters->decodedHeight.store(GST_VIDEO_INFO_HEIGHT(&info), std::memory_order_relaxed);
  const std::uint64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
  const QSize sentSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
  // The main thread shows the latest frame; when it falls behind, frames are skipped here rather
  // than converted and queued up.
  if (relay->inFlight->load() >= 2) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  GstVideoFrame decoded;
  if (!gst_video_frame_map(&decoded, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  const std::uint32_t wanted = relay->wanted ? relay->wanted->load(std::memory_order_relaxed) : 0;
  const DecodedPlanes planes{static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 0)),
                             static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 1)),
                             static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&decoded, 2)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 0),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 1),
                             GST_VIDEO_FRAME_PLANE_STRIDE(&decoded, 2),
                             sentSize.width(),
                             sentSize.height()};
  // Converted and scaled to the size the view paints at in one pass, so that painting is a copy.
  QImage frame = relay->converter.convert(planes, matrixOf(info),
                                          QSize(static_cast<int>(wanted >> 16), static_cast<int>(wanted & 0xffff)));
  gst_video_frame_unmap(&decoded);
  gst_sample_unref(sample);
  if (frame.isNull()) return GST_FLOW_OK;
  noteFrameTime("converted", pts);
  relay->inFlight->fetch_add(1);
  postToMain([track = relay->track, inFlight = relay->inFlight, frame = std::move(frame), sentSize, pts] {
    inFlight->fetch_sub(1);
    noteFrameTime("shown", pts);
    if (auto target = track.lock()) target->deliver(frame, sentSize, pts);
  });
  return GST_FLOW_OK;
}

// Frame times (see frame_times.h): a stage keyed by the buffer's pts.
GstPadProbeReturn notePts(GstPad*, GstPadProbeInfo* info, gpointer stage) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
    noteFrameTime(static_cast<const char*>(stage), GST_BUFFER_PTS(buffer));
  }
  return GST_PAD_PROBE_OK;
}

// A stage keyed by RTP timestamp, noted for the first packet of each frame; with the link from the
// packet's pts to its RTP timestamp. Packets here are plain RTP.
struct RtpNote {
  const char* stage;
  std::uint32_t last = 0;
  bool any = false;
};

void noteRtpBuffer(RtpNote& note, GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  if (note.any && timestamp == note.last) return;
  note.any = true;
  note.last = timestamp;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) noteFrameKeys(GST_BUFFER_PTS(buffer), timestamp);
  if (note.stage != nullptr) noteFrameTime(note.stage, timestamp);
}

GstPadProbeReturn noteRtp(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& note = *static_cast<RtpNote*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (gst_buffer_list_length(list) > 0) noteRtpBuffer(note, gst_buffer_list_get(list, 0));
  } else {
    noteRtpBuffer(note, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

// The first packet of each video frame off the wire (SRTP leaves the RTP header readable).
struct ArrivalNote {
  std::atomic<std::uint32_t> last{0};
};

void noteArrival(GstBuffer* buffer, ArrivalNote& note) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  if (map.size >= 12 && (map.data[0] & 0xC0) == 0x80 && (map.data[1] & 0x7F) == 96) {
    const std::uint32_t timestamp = (std::uint32_t(map.data[4]) << 24) | (std::uint32_t(map.data[5]) << 16) |
                                    (std::uint32_t(map.data[6]) << 8) | std::uint32_t(map.data[7]);
    if (note.last.exchange(timestamp) != timestamp) noteFrameTime("received", timestamp);
  }
  gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn countPackets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto& counters = *relayOf(data)->counters;
  std::uint64_t packets = 1;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    packets = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  }
  counters.packetsIn.fetch_add(packets, std::memory_order_relaxed);
  if (frameTimesOn()) {
    static ArrivalNote arrivals;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
      GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
      for (guint i = 0; i < gst_buffer_list_length(list); ++i) noteArrival(gst_buffer_list_get(list, i), arrivals);
    } else {
      noteArrival(GST_PAD_PROBE_INFO_BUFFER(info), arrivals);
    }
  }
  return GST_PAD_PROBE_OK;
}

// A still screen is sent as one frame a second instead of thirty: frames identical to the last
// one passed are dropped before conversion and encoding, which is where a static desktop costs.
// One frame still passes every second, so the far side keeps seeing traffic and a fresh picture.
struct StillFrameFilter {
  GstBuffer* previous = nullptr;
  GstClockTime lastPassed = GST_CLOCK_TIME_NONE;
  ~StillFrameFilter() {
    if (previous != nullptr) gst_buffer_unref(previous);
  }
};

bool sameContent(GstBuffer* first, GstBuffer* second) {
  if (gst_buffer_get_size(first) != gst_buffer_get_size(second)) return false;
  GstMapInfo a;
  GstMapInfo b;
  if (!gst_buffer_map(first, &a, GST_MAP_READ)) return false;
  if (!gst_buffer_map(second, &b, GST_MAP_READ)) {
    gst_buffer_unmap(first, &a);
    return false;
  }
  const bool same = std::memcmp(a.data, b.data, a.size) == 0;
  gst_buffer_unmap(second, &b);
  gst_buffer_unmap(first, &a);
  return same;
}

GstPadProbeReturn dropStillFrames(GstPad*, GstPadProbeInfo* info, gpointer data) {
  // Only ever called on the capture's streaming thread, so the filter needs no guarding.
  auto* filter = static_cast<StillFrameFilter*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  const GstClockTime time = GST_BUFFER_PTS(buffer);
  if (filter->previous != nullptr && GST_CLOCK_TIME_IS_VALID(time) && GST_CLOCK_TIME_IS_VALID(filter->lastPassed) &&
      time - filter->lastPassed < GST_SECOND && time >= filter->lastPassed && sameContent(buffer, filter->previous)) {
    return GST_PAD_PROBE_DROP;
  }
  gst_buffer_replace(&filter->previous, buffer);
  filter->lastPassed = time;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn countEncodedFrames(GstPad*, GstPadProbeInfo*, gpointer data) {
  relayOf(data)->counters->framesEncoded.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  configureRepairElement(element);
  const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  if (g_strcmp0(name, "rtpsession") == 0) {
    // The link's keep-alive: reports go out about every second, both ways, however idle the
    // session (see rtcpReportInterval).
    g_object_set(element, "rtcp-min-interval", static_cast<guint64>(rtcpReportInterval.count()), nullptr);
    return;
  }
  if (g_strcmp0(name, "nicesrc") != 0) return;
  // Every packet from the far side passes a nicesrc: counting them tells a live link from a
  // vanished peer.
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (pad == nullptr) return;
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), countPackets,
                    copyRelay(relayOf(data)), [](gpointer data) { freeRelay(data); });
  gst_object_unref(pad);
}

std::string decodeChain(VideoCodec codec) {
  if (codec == VideoCodec::vp8) {
    return "queue ! rtpvp8depay name=depay request-keyframe=true wait-for-keyframe=true ! vp8dec name=decoder "
           "threads=1";
  }
  // Slice threads decode the encoder's slices side by side without holding a frame back.
  return "queue ! rtph264depay name=depay request-keyframe=true wait-for-keyframe=true ! h264parse ! "
         "avdec_h264 name=decoder max-threads=2 thread-type=slice";
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  const RelayHandle& relay = relayOf(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* structure = gst_caps_get_structure(caps, 0);
  const gchar* media = gst_structure_get_string(structure, "media");
  const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
  const bool video = g_strcmp0(media, "video") == 0;
  const VideoCodec codec = g_strcmp0(encoding, "VP8") == 0 ? VideoCodec::vp8 : VideoCodec::h264;
  gst_caps_unref(caps);
  if (!video) return;

  // The decoders give 4:2:0 (the converter passes it through); onNewSample converts and scales it
  // to what the view paints.
  const std::string description =
      decodeChain(codec) +
      " ! videoconvert n-threads=2 ! video/x-raw,format=I420 ! appsink name=frames sync=false max-buffers=1 "
      "drop=true enable-last-sample=false";
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr) {
    std::string message = takeErrorMessage(error);
    postToMain([message] { appLog("remote video not attached: " + message); });
    return;
  }
  gchar* padName = gst_pad_get_name(pad);
  auto wanted = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto track = std::make_shared<LiveRemoteVideoTrack>(padName, wanted);
  g_free(padName);
  if (frameTimesOn()) {
    GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay");
    GstPad* depaySink = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(depaySink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), noteRtp,
                      new RtpNote{nullptr}, [](gpointer data) { delete static_cast<RtpNote*>(data); });
    gst_object_unref(depaySink);
    gst_object_unref(depay);
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(bin), "decoder");
    GstPad* decoded = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(decoded, GST_PAD_PROBE_TYPE_BUFFER, notePts, const_cast<char*>("decoded"), nullptr);
    gst_object_unref(decoded);
    gst_object_unref(decoder);
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onNewSample;
  gst_app_sink_set_callbacks(
      GST_APP_SINK(sink), &callbacks,
      new RemoteTrackRelay{track, relay->counters, wanted, std::make_shared<std::atomic<int>>(0), {}},
      [](gpointer data) { delete static_cast<RemoteTrackRelay*>(data); });
  gst_object_unref(sink);

  gst_bin_add(GST_BIN(relay->pipeline), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  const GstPadLinkReturn linked = gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  if (linked != GST_PAD_LINK_OK) {
    postToMain([linked] { appLog("remote video not attached: link failed (" + std::to_string(linked) + ")"); });
    return;
  }
  postToMain([target = relay->target, track] {
    auto self = target.lock();
    if (!self) return;
    self->deliverTrack(track);
  });
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
    // Elements join the pipeline while it plays (capture, decoder): redistribute the latency from
    // the main thread, not from the streaming thread that posted this.
    postToMain([target = relayOf(data)->target] {
      if (auto self = target.lock()) self->recalculateLatency();
    });
    return GST_BUS_DROP;
  }
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (isError) {
      gst_message_parse_error(message, &error, &debug);
    } else {
      gst_message_parse_warning(message, &error, &debug);
    }
    g_free(debug);
    std::string line = std::string(isError ? "pipeline error from " : "pipeline warning from ") +
                       GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) + ": " + takeErrorMessage(error);
    postToMain([line] { appLog(line); });
  }
  return GST_BUS_DROP;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<LivePeerConnection> LivePeerConnection::create(const nlohmann::json& configuration,
                                                               LivePeerOptions options) {
  ensureInitialised();
  std::shared_ptr<LivePeerConnection> connection(new LivePeerConnection(std::move(options)));
  connection->build(configuration);
  return connection;
}

namespace {
std::atomic<int> connectionCount{0};
}

int LivePeerConnection::instances() { return connectionCount.load(); }

LivePeerConnection::LivePeerConnection(LivePeerOptions options) : _options(std::move(options)) { ++connectionCount; }

LivePeerConnection::~LivePeerConnection() {
  dispose();
  --connectionCount;
}

void LivePeerConnection::build(const nlohmann::json& configuration) {
  _pipeline = gst_pipeline_new(nullptr);
  _webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (_pipeline == nullptr || _webrtc == nullptr) {
    throw WebrtcError("webrtc_error", "GStreamer's webrtcbin is not installed");
  }
  gst_bin_add(GST_BIN(_pipeline), _webrtc);
  askForRetransmissions(_webrtc);
  g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
               static_cast<guint>(std::max(0, _options.jitterLatencyMs)), nullptr);
  if (configuration.value("iceTransportPolicy", "all") == "relay") {
    g_object_set(_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }

  // A server the engine refuses (a malformed address, say) is skipped with a log line; the
  // connection goes ahead with the servers that remain. webrtcbin takes a single STUN server: the
  // first one it accepts.
  bool stunSet = false;
  bool relayOnly = configuration.value("iceTransportPolicy", "all") == "relay";
  for (const auto& entry : configuration.value("iceServers", nlohmann::json::array())) {
    if (!entry.is_object()) continue;
    const auto text = [&](const char* key) {
      const auto found = entry.find(key);
      return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string username = text("username");
    const std::string credential = text("credential");
    const auto urls = entry.find("urls");
    if (urls == entry.end() || !urls->is_array()) continue;
    for (const auto& urlValue : *urls) {
      if (!urlValue.is_string()) continue;
      const std::string url = urlValue.get<std::string>();
      const auto colon = url.find(':');
      if (colon == std::string::npos) {
        appLog("ICE server skipped: not an address (" + url + ")");
        continue;
      }
      if (url.rfind("stun:", 0) == 0 || url.rfind("stuns:", 0) == 0) {
        if (stunSet) continue;
        const std::string uri = url.substr(0, colon) + "://" + url.substr(colon + 1);
        g_object_set(_webrtc, "stun-server", uri.c_str(), nullptr);
        gchar* taken = nullptr;
        g_object_get(_webrtc, "stun-server", &taken, nullptr);
        stunSet = taken != nullptr;
        g_free(taken);
        if (!stunSet) appLog("STUN server skipped: refused by the engine (" + url + ")");
      } else {
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", turnUri(url, username, credential).c_str(), &added);
        if (!added) {
          // The address alone: the credentials stay out of the log.
          appLog("TURN server skipped: refused by the engine (" + url + ")");
          continue;
        }
        _usesRelay = true;
      }
    }
  }
  if (relayOnly && !_usesRelay) appLog("relay-only, and no TURN server could be used: this session cannot connect");

  if (!_options.localAddresses.empty()) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(_webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice != nullptr && GST_IS_WEBRTC_NICE(ice)) g_object_get(ice, "agent", &agent, nullptr);
    if (agent == nullptr) {
      if (ice != nullptr) gst_object_unref(ice);
      throw WebrtcError("webrtc_error", "the ICE agent cannot be limited to the given addresses");
    }
    for (const auto& address : _options.localAddresses) {
      NiceAddress niceAddress;
      nice_address_init(&niceAddress);
      if (!nice_address_set_from_string(&niceAddress, address.c_str()) ||
          !nice_agent_add_local_address(agent, &niceAddress)) {
        g_object_unref(agent);
        gst_object_unref(ice);
        throw WebrtcError("webrtc_error", "not a local address: " + address);
      }
    }
    g_object_unref(agent);
    gst_object_unref(ice);
  }

  _relay = std::make_shared<Relay>(Relay{weak_from_this(), _counters, _pipeline, _options.codec});
  GstBus* bus = gst_element_get_bus(_pipeline);
  gst_bus_set_sync_handler(bus, onBusMessage, copyRelay(_relay), [](gpointer data) { freeRelay(data); });
  gst_object_unref(bus);
  connectSignals();
  if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    throw WebrtcError("webrtc_error", "the peer connection's pipeline did not start");
  }
}

void LivePeerConnection::connectSignals() {
  const auto connect = [&](GstElement* element, const char* signal, GCallback callback) {
    return g_signal_connect_data(element, signal, callback, copyRelay(_relay), freeRelay, GConnectFlags(0));
  };
  _webrtcHandlers.push_back(
      connect(_webrtc, "on-ice-candidate", toCallback(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                IceCandidate found{candidate != nullptr ? candidate : "", std::nullopt, static_cast<int>(mline)};
                postToMain([target = relayOf(data)->target, found] {
                  auto self = target.lock();
                  if (self && self->_callbacks.onIceCandidate && !self->_closed) self->_callbacks.onIceCandidate(found);
                });
              })));
  _webrtcHandlers.push_back(
      connect(_webrtc, "notify::connection-state", toCallback(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                GstWebRTCPeerConnectionState state{};
                g_object_get(webrtc, "connection-state", &state, nullptr);
                postToMain([target = relayOf(data)->target, state = mapState(state)] {
                  if (auto self = target.lock()) self->handleState(state);
                });
              })));
  _webrtcHandlers.push_back(connect(_webrtc, "on-data-channel",
                                    toCallback(+[](GstElement* webrtc, GstWebRTCDataChannel* channel, gpointer data) {
                                      // Connect the channel's own signals here, before anything it carries can be
                                      // missed.
                                      auto wrapped = LiveDataChannel::wrap(channel, webrtc);
                                      postToMain([target = relayOf(data)->target, wrapped] {
                                        auto self = target.lock();
                                        if (!self || self->_closed) return;
                                        if (self->_callbacks.onDataChannel) {
                                          self->_callbacks.onDataChannel(wrapped);
                                        }
                                      });
                                    })));
  _webrtcHandlers.push_back(connect(_webrtc, "pad-added", G_CALLBACK(onPadAdded)));
  _deepAddedHandler = connect(_pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded));
}

void LivePeerConnection::deliverTrack(std::shared_ptr<LiveRemoteVideoTrack> track) {
  if (_closed) return;
  _receivesVideo = true;
  if (!_callbacks.onTrack) return;
  auto callback = _callbacks.onTrack;
  callback(std::move(track));
}

void LivePeerConnection::recalculateLatency() {
  if (!_closed && _pipeline != nullptr) gst_bin_recalculate_latency(GST_BIN(_pipeline));
}

void LivePeerConnection::handleState(PeerConnectionState state) {
  if (_closed) return;
  if (state == PeerConnectionState::connected && _encoder != nullptr) {
    // Start the far side's picture with a key frame instead of waiting for it to ask.
    gst_element_send_event(_encoder, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
  if (_callbacks.onConnectionState) {
    auto callback = _callbacks.onConnectionState;
    callback(state);
  }
}

// --- promises ----------------------------------------------------------------------------------

template <typename Value>
QCoro::Task<Value> LivePeerConnection::awaitPromise(const char* what, std::function<void(GstPromise*)> request,
                                                    std::function<Value(const GstStructure*)> extract) {
  auto self = shared_from_this();
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  Completer<Value> done;
  const std::uint64_t id = _nextPending++;
  _pendingById.emplace(id, [done](const std::string& reason) mutable {
    done.fail(std::make_exception_ptr(WebrtcError("webrtc_error", reason)));
  });

  struct Waiting {
    Completer<Value> done;
    std::function<Value(const GstStructure*)> extract;
    std::string what;
    std::weak_ptr<LivePeerConnection> target;
    std::uint64_t id;
  };
  auto* waiting = new Waiting{done, std::move(extract), what, weak_from_this(), id};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        // On webrtcbin's thread: copy the answer out, then hand it to the main thread.
        auto* waiting = static_cast<Waiting*>(data);
        std::optional<Value> value;
        std::string error;
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
          error = waiting->what + " was interrupted";
        } else {
          const GstStructure* reply = gst_promise_get_reply(promise);
          if (reply != nullptr && gst_structure_has_field(reply, "error")) {
            GError* failure = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &failure, nullptr);
            error = waiting->what + " failed: " + takeErrorMessage(failure);
          } else {
            try {
              value = waiting->extract(reply);
            } catch (const std::exception& failure) {
              error = waiting->what + " failed: " + failure.what();
            }
          }
        }
        postToMain([done = waiting->done, target = waiting->target, id = waiting->id, value = std::move(value),
                    error]() mutable {
          if (auto self = target.lock()) self->_pendingById.erase(id);
          if (error.empty()) {
            done.complete(std::move(*value));
          } else {
            done.fail(std::make_exception_ptr(WebrtcError("webrtc_error", error)));
          }
        });
      },
      waiting, [](gpointer data) { delete static_cast<Waiting*>(data); });
  request(promise);
  gst_promise_unref(promise);
  co_return co_await done;
}

void LivePeerConnection::failPending(const std::string& reason) {
  auto pending = std::move(_pendingById);
  _pendingById.clear();
  for (auto& [id, fail] : pending) fail(reason);
}

namespace {

SessionDescription descriptionFrom(const GstStructure* reply, const char* field) {
  GstWebRTCSessionDescription* description = nullptr;
  if (reply == nullptr ||
      !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) ||
      description == nullptr) {
    throw std::runtime_error(std::string("no ") + field + " in the reply");
  }
  gchar* text = gst_sdp_message_as_text(description->sdp);
  SessionDescription result{field, text};
  g_free(text);
  gst_webrtc_session_description_free(description);
  return result;
}

GstWebRTCSessionDescription* toGst(const SessionDescription& description) {
  GstWebRTCSDPType type;
  if (description.type == "offer") {
    type = GST_WEBRTC_SDP_TYPE_OFFER;
  } else if (description.type == "answer") {
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  } else {
    throw WebrtcError("webrtc_error", "unknown description type \"" + description.type + "\"");
  }
  GstSDPMessage* sdp = nullptr;
  if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || sdp == nullptr) {
    throw WebrtcError("webrtc_error", "the session description does not parse");
  }
  return gst_webrtc_session_description_new(type, sdp);
}

}  // namespace

QCoro::Task<SessionDescription> LivePeerConnection::createOffer() {
  GstElement* webrtc = _webrtc;
  co_return co_await awaitPromise<SessionDescription>(
      "creating the offer",
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise); },
      [](const GstStructure* reply) { return descriptionFrom(reply, "offer"); });
}

QCoro::Task<SessionDescription> LivePeerConnection::createAnswer() {
  GstElement* webrtc = _webrtc;
  co_return co_await awaitPromise<SessionDescription>(
      "creating the answer",
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise); },
      [](const GstStructure* reply) { return descriptionFrom(reply, "answer"); });
}

QCoro::Task<void> LivePeerConnection::setLocalDescription(SessionDescription description) {
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  GstWebRTCSessionDescription* gstDescription = toGst(description);
  GstElement* webrtc = _webrtc;
  co_await awaitPromise<bool>(
      "applying the local description",
      [webrtc, gstDescription](GstPromise* promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", gstDescription, promise);
        gst_webrtc_session_description_free(gstDescription);
      },
      [](const GstStructure*) { return true; });
}

QCoro::Task<void> LivePeerConnection::setRemoteDescription(SessionDescription description) {
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  GstWebRTCSessionDescription* gstDescription = toGst(description);
  GstElement* webrtc = _webrtc;
  co_await awaitPromise<bool>(
      "applying the remote description",
      [webrtc, gstDescription](GstPromise* promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", gstDescription, promise);
        gst_webrtc_session_description_free(gstDescription);
      },
      [](const GstStructure*) { return true; });
}

QCoro::Task<void> LivePeerConnection::addIceCandidate(IceCandidate candidate) {
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  if (candidate.candidate.empty()) co_return;
  // With bundling every candidate belongs to the first media line when none is named.
  const guint mline = static_cast<guint>(std::max(0, candidate.sdpMLineIndex.value_or(0)));
  g_signal_emit_by_name(_webrtc, "add-ice-candidate", mline, candidate.candidate.c_str());
  co_return;
}

QCoro::Task<std::shared_ptr<WebrtcDataChannel>> LivePeerConnection::createDataChannel(std::string label,
                                                                                      DataChannelInit init) {
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered, "negotiated",
                                            G_TYPE_BOOLEAN, init.negotiated, nullptr);
  if (init.maxRetransmits) gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
  if (init.maxPacketLifeTimeMs) {
    gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTimeMs, nullptr);
  }
  if (!init.protocol.empty()) gst_structure_set(options, "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
  if (init.id) gst_structure_set(options, "id", G_TYPE_INT, *init.id, nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(_webrtc, "create-data-channel", label.c_str(), options, &channel);
  gst_structure_free(options);
  if (channel == nullptr) throw WebrtcError("webrtc_error", "webrtcbin refused to create the channel");
  auto wrapped = LiveDataChannel::wrap(channel, _webrtc);
  gst_object_unref(channel);
  co_return wrapped;
}

QCoro::Task<void> LivePeerConnection::addTransceiver(std::shared_ptr<MediaTrack> track, TransceiverInit init) {
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  auto capture = std::dynamic_pointer_cast<LiveCaptureTrack>(track);
  if (!capture) throw WebrtcError("webrtc_error", "only a captured screen can be sent");
  if (_encoder != nullptr) throw WebrtcError("webrtc_error", "a video track is already sent");
  const CaptureSpec& spec = capture->spec();

  // A target that suits the picture: about 0.05 bit per pixel and frame (≈ 3 Mbit/s for 1080p30),
  // never above the encoding's ceiling.
  int ceiling = 4000000;
  if (!init.sendEncodings.empty() && init.sendEncodings[0].maxBitrate) ceiling = *init.sendEncodings[0].maxBitrate;
  int framerate = spec.framerate;
  if (!init.sendEncodings.empty() && init.sendEncodings[0].maxFramerate) {
    framerate = std::min(framerate, static_cast<int>(*init.sendEncodings[0].maxFramerate));
  }
  const double pixelsPerSecond = static_cast<double>(spec.width) * spec.height * framerate;
  _bitrate = std::clamp(static_cast<int>(pixelsPerSecond * 0.05), std::min(300000, ceiling), ceiling);
  // Measured on two cores: x264 with two slice threads halves the encode time of a 1080p frame at
  // the same CPU cost; VP8 is fastest on one thread.
  const int threads =
      _options.encoderThreads > 0 ? _options.encoderThreads : (_options.codec == VideoCodec::h264 ? 2 : 1);

  // X11: pictures only when the screen changes, straight into the encoder (the capture converts
  // what changed and keeps one picture in flight); else a source on a fixed clock with a converter.
  std::shared_ptr<X11DamageCapture> damageCapture;
  if (spec.kind == CaptureSpec::Kind::x11 && spec.useDamage) {
    X11DamageCapture::Options captureOptions;
    captureOptions.display = spec.display;
    captureOptions.area = spec.area.value_or(ScreenArea{0, 0, spec.width, spec.height});
    captureOptions.maxFramerate = std::max(1, spec.maxChangeRate);
    captureOptions.showPointer = spec.showPointer;
    if (!_options.skipStillFrames) captureOptions.refresh = std::chrono::milliseconds(1000 / std::max(1, framerate));
    std::string reason;
    damageCapture = X11DamageCapture::open(captureOptions, reason);
    if (!damageCapture) appLog("capture: change-driven capture unavailable (" + reason + "), capturing on a clock");
  }
  // H.264 sends no periodic key frames (a key frame of a 1080p screen is a burst that delays
  // everything behind it): one when the link comes up and one whenever the receiver asks (a loss
  // that retransmission did not mend). It must be a true IDR picture: x264's intra refresh answers a
  // request with a refresh wave, which browsers' decoders cannot start from, so a browser viewer
  // froze on its first picture. VP8 (the fallback) keeps a key frame every 10 s.
  constexpr long long kNoPeriodicKeyFrames = 1LL << 30;  // x264's "infinite" key frame interval
  std::string encoder;
  if (_options.codec == VideoCodec::vp8) {
    encoder =
        "vp8enc name=encoder deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 error-resilient=default "
        "keyframe-max-dist=" +
        std::to_string(framerate * 10) + " threads=" + std::to_string(threads) +
        " target-bitrate=" + std::to_string(_bitrate) + " ! rtpvp8pay name=payloader mtu=1200 picture-id-mode=15-bit";
  } else {
    encoder = "x264enc name=encoder tune=zerolatency speed-preset=ultrafast bframes=0 b-adapt=false key-int-max=" +
              std::to_string(kNoPeriodicKeyFrames) + " threads=" + std::to_string(threads) +
              " bitrate=" + std::to_string(_bitrate / 1000) + " vbv-buf-capacity=200" +
              (threads > 1 ? " sliced-threads=true" : "") +
              " ! video/x-h264,profile=constrained-baseline ! rtph264pay name=payloader mtu=1200 "
              "config-interval=-1 aggregate-mode=zero-latency";
  }
  const std::string description =
      damageCapture ? "appsrc name=capture is-live=true do-timestamp=true format=time max-buffers=2 block=false "
                      "emit-signals=false ! " +
                          encoder
                    : spec.sourceDescription() +
                          " ! videoconvert name=convert n-threads=2 ! video/x-raw,format=I420 ! queue "
                          "max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream ! " +
                          encoder;
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (bin == nullptr)
    throw WebrtcError("webrtc_error", "the video pipeline cannot be built: " + takeErrorMessage(error));

  if (_options.skipStillFrames && !damageCapture) {
    GstElement* convert = gst_bin_get_by_name(GST_BIN(bin), "convert");
    GstPad* convertSink = gst_element_get_static_pad(convert, "sink");
    gst_pad_add_probe(convertSink, GST_PAD_PROBE_TYPE_BUFFER, dropStillFrames, new StillFrameFilter,
                      [](gpointer data) { delete static_cast<StillFrameFilter*>(data); });
    gst_object_unref(convertSink);
    gst_object_unref(convert);
  }
  GstElement* encoderElement = gst_bin_get_by_name(GST_BIN(bin), "encoder");
  limitKeyFrameRequests(encoderElement, _keyFrames);
  GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader");
  GstPad* payloaderSink = gst_element_get_static_pad(payloader, "sink");
  gst_pad_add_probe(payloaderSink, GST_PAD_PROBE_TYPE_BUFFER, countEncodedFrames, copyRelay(_relay),
                    [](gpointer data) { freeRelay(data); });
  gst_object_unref(payloaderSink);
  {
    // Every packet says "show this at once" (see playout_delay.h); offered below.
    GstRTPHeaderExtension* delay = newZeroPlayoutDelay();
    g_signal_emit_by_name(payloader, "add-extension", delay);
    gst_object_unref(delay);
  }
  if (frameTimesOn()) {
    GstPad* encoderSink = gst_element_get_static_pad(encoderElement, "sink");
    gst_pad_add_probe(encoderSink, GST_PAD_PROBE_TYPE_BUFFER, notePts, const_cast<char*>("encoding"), nullptr);
    gst_object_unref(encoderSink);
    GstPad* encoderSource = gst_element_get_static_pad(encoderElement, "src");
    gst_pad_add_probe(encoderSource, GST_PAD_PROBE_TYPE_BUFFER, notePts, const_cast<char*>("encoded"), nullptr);
    gst_object_unref(encoderSource);
    GstPad* payloaderSource = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(payloaderSource, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      noteRtp, new RtpNote{"sent"}, [](gpointer data) { delete static_cast<RtpNote*>(data); });
    gst_object_unref(payloaderSource);
  }
  if (damageCapture) {
    // The encoder's output frees the capture to send the next picture.
    GstPad* encoded = gst_element_get_static_pad(encoderElement, "src");
    gst_pad_add_probe(
        encoded, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
          if (auto capture = static_cast<std::weak_ptr<X11DamageCapture>*>(data)->lock()) capture->encoderDone();
          return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<X11DamageCapture>(damageCapture),
        [](gpointer data) { delete static_cast<std::weak_ptr<X11DamageCapture>*>(data); });
    gst_object_unref(encoded);
  }
  gst_object_unref(payloader);

  gst_bin_add(GST_BIN(_pipeline), bin);
  GstPad* source = gst_element_get_static_pad(bin, "src");
  GstPad* sink = gst_element_request_pad_simple(_webrtc, "sink_%u");
  const GstPadLinkReturn linked = sink != nullptr ? gst_pad_link(source, sink) : GST_PAD_LINK_REFUSED;
  gst_object_unref(source);
  if (linked != GST_PAD_LINK_OK) {
    if (sink != nullptr) gst_object_unref(sink);
    gst_object_unref(encoderElement);
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_pipeline), bin);
    throw WebrtcError("webrtc_error", "the video track cannot be linked to the peer connection");
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  gst_object_unref(sink);
  if (transceiver != nullptr) {
    const GstWebRTCRTPTransceiverDirection direction = init.direction == TransceiverDirection::sendOnly
                                                           ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                                                           : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    // The offer is made before the encoder has produced anything: name the codec up front.
    const std::string preferences =
        _options.codec == VideoCodec::vp8
            ? "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"
            : "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
              "packetization-mode=(string)1";
    GstCaps* codec = gst_caps_from_string(preferences.c_str());
    gst_caps_set_simple(codec, ("extmap-" + std::to_string(kPlayoutDelayId)).c_str(), G_TYPE_STRING, kPlayoutDelayUri,
                        nullptr);
    g_object_set(transceiver, "direction", direction, "do-nack", TRUE, "codec-preferences", codec, nullptr);
    gst_caps_unref(codec);
    gst_object_unref(transceiver);
  }
  _encoder = encoderElement;
  _sentWidth = spec.width;
  _sentHeight = spec.height;
  if (spec.kind == CaptureSpec::Kind::x11 && spec.area) {
    // Monitors come and go during a session (a laptop docked, a projector plugged in): the shared
    // area follows the primary monitor, as the injected input does.
    if (!damageCapture) _crop = gst_bin_get_by_name(GST_BIN(bin), "crop");
    _screenWidth = spec.screenWidth;
    _screenHeight = spec.screenHeight;
    _sharedArea = spec.area;
    _screenWatch = X11ScreenWatch::open(spec.display);
    if ((_crop != nullptr || damageCapture) && _screenWatch) {
      _screenTimer = std::make_unique<QTimer>();
      _screenTimer->setInterval(screenCheckInterval);
      std::weak_ptr<LivePeerConnection> weak = weak_from_this();
      QObject::connect(_screenTimer.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) self->followSharedArea();
      });
      _screenTimer->start();
    }
  }
  if (!gst_element_sync_state_with_parent(bin)) {
    throw WebrtcError("webrtc_error", "the screen capture did not start");
  }
  if (damageCapture) {
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "capture");
    damageCapture->start(appsrc);
    gst_object_unref(appsrc);  // the pipeline keeps it until the capture has stopped
    _damageCapture = std::move(damageCapture);
  }
  co_return;
}

QCoro::Task<void> LivePeerConnection::setVideoDegradationPreference(DegradationPreference) {
  // The encoder never scales the picture down: under pressure it lowers quality, which is what
  // keeping the resolution asks for.
  if (_closed) throw WebrtcError("invalid_state", "the peer connection is closed");
  co_return;
}

QCoro::Task<std::vector<StatsReport>> LivePeerConnection::getStats() {
  GstElement* webrtc = _webrtc;
  auto reports = co_await awaitPromise<std::vector<StatsReport>>(
      "collecting statistics",
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise); },
      [](const GstStructure* reply) {
        std::vector<StatsReport> reports;
        if (reply == nullptr) return reports;
        const int fields = gst_structure_n_fields(reply);
        for (int i = 0; i < fields; ++i) {
          const gchar* name = gst_structure_nth_field_name(reply, i);
          const GValue* value = gst_structure_get_value(reply, name);
          if (value == nullptr || !GST_VALUE_HOLDS_STRUCTURE(value)) continue;
          const GstStructure* stats = gst_value_get_structure(value);
          StatsReport report;
          report.values = structureToJson(stats);
          report.id = report.values.value("id", std::string(name));
          report.type = report.values.value("type", std::string());
          // webrtcbin stamps reports in milliseconds.
          report.timestampUs = report.values.value("timestamp", 0.0) * 1000.0;
          report.values.erase("id");
          report.values.erase("type");
          report.values.erase("timestamp");
          reports.push_back(std::move(report));
        }
        return reports;
      });
  addVideoFrameRates(reports);
  if (!_closed) {
    const RepairCounts counts = readRepairCounts(_pipeline, *_keyFrames);
    const std::string line = counts.describe();
    if (line != _lastRepair) appLog("loss repair: " + line);
    _lastRepair = line;
  }
  co_return reports;
}

void LivePeerConnection::addVideoFrameRates(std::vector<StatsReport>& reports) {
  // webrtcbin 1.22 reports no frame counts, sizes or rates: add ours under the standard names.
  std::optional<double> roundTrip;
  for (const auto& report : reports) {
    if (report.type == "remote-inbound-rtp" && report.values.contains("roundTripTime")) {
      roundTrip = report.values["roundTripTime"].get<double>();
    }
  }
  for (auto& report : reports) {
    if (report.type == "candidate-pair" && roundTrip && !report.values.contains("currentRoundTripTime")) {
      report.values["currentRoundTripTime"] = *roundTrip;
    }
    // Each side also lists an idle stream in the direction it does not use; only the one that
    // carries our video gets our counters.
    const bool outbound = report.type == "outbound-rtp" && _encoder != nullptr;
    const bool inbound = report.type == "inbound-rtp" && _receivesVideo;
    if (!outbound && !inbound) continue;
    // Only video travels as RTP in this system.
    if (!report.values.contains("kind")) report.values["kind"] = "video";
    if (report.values["kind"] != "video") continue;
    const std::uint64_t frames = outbound ? _counters->framesEncoded.load() : _counters->framesDecoded.load();
    report.values[outbound ? "framesSent" : "framesDecoded"] = frames;
    if (outbound) report.values["framesEncoded"] = frames;
    const int width = outbound ? _sentWidth : _counters->decodedWidth.load();
    const int height = outbound ? _sentHeight : _counters->decodedHeight.load();
    if (width > 0 && height > 0) {
      report.values["frameWidth"] = width;
      report.values["frameHeight"] = height;
    }
    auto& last = outbound ? _lastSentFrames : _lastReceivedFrames;
    if (last && report.timestampUs > last->first && frames >= last->second) {
      const double seconds = (report.timestampUs - last->first) / 1e6;
      report.values["framesPerSecond"] = static_cast<double>(frames - last->second) / seconds;
    }
    last = std::make_pair(report.timestampUs, frames);
  }
}

QCoro::Task<void> LivePeerConnection::close() {
  if (_closed) co_return;
  _closed = true;
  if (_usesRelay) {
    // Give the relay allocations back now rather than leaving them to refresh until they expire.
    GstWebRTCICE* ice = nullptr;
    g_object_get(_webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice != nullptr && GST_IS_WEBRTC_NICE(ice)) g_object_get(ice, "agent", &agent, nullptr);
    if (agent != nullptr) {
      nice_agent_close_async(agent, nullptr, nullptr);
      g_object_unref(agent);
    }
    if (ice != nullptr) gst_object_unref(ice);
  }
  _damageCapture.reset();
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  failPending("the peer connection was closed");
  co_return;
}

void LivePeerConnection::followSharedArea() {
  if (_closed || (_crop == nullptr && !_damageCapture) || !_screenWatch) return;
  const ScreenArea area = _screenWatch->sharedArea();
  if (area == _sharedArea) return;
  _sharedArea = area;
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

void LivePeerConnection::dispose() {
  if (_disposed) return;
  _disposed = true;
  _closed = true;
  _callbacks = {};
  // The capture thread stops before the pipeline it feeds.
  _damageCapture.reset();
  _screenTimer.reset();
  _screenWatch.reset();
  if (_crop != nullptr) gst_object_unref(_crop);
  _crop = nullptr;
  if (_pipeline != nullptr) {
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    for (gulong handler : _webrtcHandlers) g_signal_handler_disconnect(_webrtc, handler);
    if (_deepAddedHandler != 0) g_signal_handler_disconnect(_pipeline, _deepAddedHandler);
    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    if (_encoder != nullptr) gst_object_unref(_encoder);
    _encoder = nullptr;
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _webrtc = nullptr;
  }
  _webrtcHandlers.clear();
  failPending("the peer connection was closed");
}

}  // namespace quelma::gst
