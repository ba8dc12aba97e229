#include "app/session/webrtc/gst/live_peer_connection.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <algorithm>
#include <set>

#include "app/base/completer.h"
#include "app/base/log.h"
#include "app/session/webrtc/gst/audio_receive_chain.h"
#include "app/session/webrtc/gst/receive_chain.h"

namespace quelma::gst {

// What the signal handlers and probes hold: a weak link to the connection (locked only on the main
// thread) and the counters they may write. Each handler owns a copy of the shared pointer that GLib
// frees once the handler can no longer run.
struct LivePeerConnection::Relay {
  std::weak_ptr<LivePeerConnection> target;
  std::shared_ptr<Counters> counters;
  GstElement* pipeline;  // outlives every handler: handlers are gone before it is released
  std::shared_ptr<const std::string> certificate;
};

namespace {

// An idle controller sends nothing but RTCP receiver reports, and a still screen one frame a
// second: at RTP's usual 5 s report interval (randomised to 2.5–7.5 s) the host would hear nothing
// for longer than the bridge's silence limit while the link is fine. And the host's video follows
// the link from those reports (see receiver_reports.h): a drop in capacity must show within a
// fraction of a second. Reports every 250 ms (randomised to 125–375 ms) do both, for about 400
// bytes a second each way. (A browser viewer keeps its own interval, about a second.)
constexpr std::chrono::nanoseconds rtcpReportInterval = std::chrono::milliseconds(250);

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

void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  configureRepairElement(element);
  const gchar* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
  if (g_strcmp0(name, "rtpsession") == 0) {
    // Reports go out about every 250 ms, both ways, however idle the session (see
    // rtcpReportInterval).
    g_object_set(element, "rtcp-min-interval", static_cast<guint64>(rtcpReportInterval.count()), nullptr);
    std::shared_ptr<GstElement> session(GST_ELEMENT(gst_object_ref(element)),
                                        [](GstElement* e) { gst_object_unref(e); });
    postToMain([target = relayOf(data)->target, session] {
      if (auto self = target.lock()) self->adoptRtpSession(session.get());
    });
    return;
  }
  if (g_strcmp0(name, "dtlsdec") == 0) {
    useCertificate(element, relayOf(data)->certificate);
    return;
  }
  if (g_strcmp0(name, "nicesrc") != 0) return;
  // Every packet from the far side passes a nicesrc: counting them tells a live link from a
  // vanished peer.
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (pad == nullptr) return;
  countArrivals(pad, relayOf(data)->counters);
  gst_object_unref(pad);
}

void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
  const RelayHandle& relay = relayOf(data);
  if (attachSoundChain(relay->pipeline, pad, relay->counters)) return;
  auto track = attachReceiveChain(relay->pipeline, pad, relay->counters);
  if (!track) return;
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

  _relay = std::make_shared<Relay>(Relay{weak_from_this(), _counters, _pipeline, _options.certificatePem});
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

void LivePeerConnection::adoptRtpSession(GstElement* session) {
  // Bundled: one session carries everything; the first is it.
  if (_closed || _rtpSession != nullptr) return;
  _rtpSession = GST_ELEMENT(gst_object_ref(session));
}

media::Milliseconds LivePeerConnection::linkNow() const {
  return std::chrono::duration_cast<media::Milliseconds>(std::chrono::steady_clock::now() - _linkEpoch);
}

void LivePeerConnection::startFollowingLink() {
  _linkTimer = std::make_unique<QTimer>();
  _linkTimer->setInterval(std::chrono::milliseconds(100));
  std::weak_ptr<LivePeerConnection> weak = weak_from_this();
  QObject::connect(_linkTimer.get(), &QTimer::timeout, [weak] {
    if (auto self = weak.lock()) self->followLink();
  });
  _linkTimer->start();
}

void LivePeerConnection::followLink() {
  if (_closed || !_sendChain) return;
  if (!_reports && _rtpSession != nullptr) _reports = std::make_unique<ReceiverReports>(_rtpSession);
  if (!_reports) return;
  const media::Milliseconds now = linkNow();
  const std::optional<media::LinkFeedback> feedback = _reports->poll(now);
  if (!_controller) {
    // Nothing to follow before the receiver's first report (the link may take seconds to come up).
    if (!feedback) return;
    const media::SendPlan& plan = _sendChain->plan();
    media::CongestionSettings settings;
    settings.minBitrate = plan.minBitrate;
    settings.maxBitrate = plan.bitrate;
    settings.startBitrate = _sendChain->applied().bitrate;
    settings.maxFramerate = plan.framerate;
    settings.minFramerate = std::min(5, plan.framerate);
    _controller = std::make_unique<media::CongestionController>(settings, now);
    appLog("link: the video follows the receiver's reports from " + std::to_string(settings.startBitrate / 1000) +
           " kbit/s (at most " + std::to_string(settings.maxBitrate / 1000) + ")");
  }
  // The sound shares the link and goes first: what it sends comes off what the video may take.
  if (_audioChain) _controller->setReserved(_audioChain->sentBitrate(std::chrono::steady_clock::now()));
  if (feedback) _controller->onFeedback(*feedback);
  _controller->onTick(now);
  _sendChain->apply(_controller->target());
}

std::optional<LinkShare> LivePeerConnection::linkShare() const {
  if (_closed || !_controller) return std::nullopt;
  return LinkShare{_controller->estimate(), _controller->target().bitrate, _controller->queueDelayMs()};
}

void LivePeerConnection::recalculateLatency() {
  if (!_closed && _pipeline != nullptr) gst_bin_recalculate_latency(GST_BIN(_pipeline));
}

void LivePeerConnection::handleState(PeerConnectionState state) {
  if (_closed) return;
  if (state == PeerConnectionState::connected && _sendChain) {
    // Start the far side's picture with a key frame instead of waiting for it to ask.
    _sendChain->requestKeyFrame();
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
  // Named, not a temporary in the awaited call: GCC 12 copies such a lambda temporary bytewise
  // into the coroutine frame and destroys both copies, one reference to the certificate too many.
  std::function<SessionDescription(const GstStructure*)> extract =
      [pem = _options.certificatePem](const GstStructure* reply) {
        return announceCertificate(descriptionFrom(reply, "offer"), pem);
      };
  co_return co_await awaitPromise<SessionDescription>(
      "creating the offer",
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise); },
      std::move(extract));
}

QCoro::Task<SessionDescription> LivePeerConnection::createAnswer() {
  GstElement* webrtc = _webrtc;
  // Named, not a temporary in the awaited call (see createOffer).
  std::function<SessionDescription(const GstStructure*)> extract =
      [pem = _options.certificatePem](const GstStructure* reply) {
        return announceCertificate(descriptionFrom(reply, "answer"), pem);
      };
  co_return co_await awaitPromise<SessionDescription>(
      "creating the answer",
      [webrtc](GstPromise* promise) { g_signal_emit_by_name(webrtc, "create-answer", nullptr, promise); },
      std::move(extract));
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
  if (auto sound = std::dynamic_pointer_cast<LiveSoundTrack>(track)) {
    if (_audioChain) throw WebrtcError("webrtc_error", "a sound track is already sent");
    _audioChain = AudioSendChain::create(_pipeline, _webrtc, sound->spec(), init.direction);
    _audioChain->start();
    co_return;
  }
  auto capture = std::dynamic_pointer_cast<LiveCaptureTrack>(track);
  if (!capture) throw WebrtcError("webrtc_error", "only a captured screen can be sent");
  if (_sendChain) throw WebrtcError("webrtc_error", "a video track is already sent");
  const CaptureSpec& spec = capture->spec();

  media::SendRequest request;
  request.codec = _options.codec;
  request.width = spec.width;
  request.height = spec.height;
  request.framerate = spec.framerate;
  if (!init.sendEncodings.empty()) {
    request.maxBitrate = init.sendEncodings[0].maxBitrate;
    request.maxFramerate = init.sendEncodings[0].maxFramerate;
  }
  request.encoderThreads = _options.encoderThreads;
  SendChain::Options chainOptions{_options.skipStillFrames, init.direction, _keyFrames};
  _sendChain = SendChain::create(_pipeline, _webrtc, spec, media::planSend(request), chainOptions, _counters);
  _sendChain->start();
  startFollowingLink();
  // The chain calls on the main thread, from its own timer or a pick: no relay needed.
  std::weak_ptr<LivePeerConnection> weak = weak_from_this();
  _sendChain->setMonitorsListener([weak](const MonitorsMessage& monitors) {
    auto self = weak.lock();
    if (self && !self->_closed && self->_callbacks.onMonitors) self->_callbacks.onMonitors(monitors);
  });
  co_return;
}

void LivePeerConnection::chooseMonitor(const MonitorChoice& choice) {
  if (!_closed && _sendChain) _sendChain->chooseMonitor(choice);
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
    const std::string line = readRepairCounts(_pipeline, *_keyFrames).describe();
    if (line != _lastRepair) appLog("loss repair: " + line);
    _lastRepair = line;
  }
  co_return reports;
}

void LivePeerConnection::addVideoFrameRates(std::vector<StatsReport>& reports) {
  // webrtcbin 1.22 reports no frame counts, sizes or rates: add ours under the standard names.
  std::optional<double> roundTrip;
  // webrtcbin's kinds and codec links are unreliable once the sound is bundled with the video (all
  // streams point at the last codec): the sound's streams are told by their SSRC, from the codec
  // reports of what we send (Opus's 48 kHz clock) and from the caps of what we play.
  std::set<std::uint64_t> soundSsrcs;
  if (const std::uint32_t played = _counters->soundSsrc.load()) soundSsrcs.insert(played);
  for (const auto& report : reports) {
    const auto clock = report.values.find("clockRate");
    const auto ssrc = report.values.find("ssrc");
    if (report.type == "codec" && clock != report.values.end() && clock->is_number() && *clock == 48000 &&
        ssrc != report.values.end() && ssrc->is_number_unsigned()) {
      soundSsrcs.insert(ssrc->get<std::uint64_t>());
    }
  }
  for (auto& report : reports) {
    if (report.type.find("rtp") == std::string::npos) continue;
    const auto ssrc = report.values.find("ssrc");
    const bool sound =
        ssrc != report.values.end() && ssrc->is_number_unsigned() && soundSsrcs.contains(ssrc->get<std::uint64_t>());
    report.values["kind"] = sound ? "audio" : "video";
  }
  for (const auto& report : reports) {
    if (report.type == "remote-inbound-rtp" && report.values.contains("roundTripTime")) {
      roundTrip = report.values["roundTripTime"].get<double>();
    }
  }
  for (auto& report : reports) {
    if (report.type == "candidate-pair" && roundTrip && !report.values.contains("currentRoundTripTime")) {
      report.values["currentRoundTripTime"] = *roundTrip;
    }
    // What the congestion control makes of the link (standard names where there are some).
    if (report.type == "candidate-pair" && _controller) {
      report.values["availableOutgoingBitrate"] = _controller->estimate();
    }
    if (report.type == "remote-inbound-rtp" && _controller && _controller->lossFraction() &&
        !report.values.contains("fractionLost")) {
      report.values["fractionLost"] = *_controller->lossFraction();
    }
    // Each side also lists an idle stream in the direction it does not use; only the one that
    // carries our video gets our counters.
    const bool outbound = report.type == "outbound-rtp" && _sendChain;
    const bool inbound = report.type == "inbound-rtp" && _receivesVideo;
    if (!outbound && !inbound) continue;
    // Everything else that travels as RTP is the video.
    if (!report.values.contains("kind")) report.values["kind"] = "video";
    if (report.values["kind"] != "video") continue;
    const std::uint64_t frames = outbound ? _counters->framesEncoded.load() : _counters->framesDecoded.load();
    report.values[outbound ? "framesSent" : "framesDecoded"] = frames;
    if (outbound) {
      report.values["framesEncoded"] = frames;
      const media::SendTarget target = _sendChain->applied();
      report.values["targetBitrate"] = target.bitrate;
      report.values["targetFramerate"] = target.framerate;
    }
    const int width = outbound ? _sendChain->sentWidth() : _counters->decodedWidth.load();
    const int height = outbound ? _sendChain->sentHeight() : _counters->decodedHeight.load();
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
  if (_sendChain) _sendChain->stopCapture();
  _linkTimer.reset();
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  failPending("the peer connection was closed");
  co_return;
}

void LivePeerConnection::dispose() {
  if (_disposed) return;
  _disposed = true;
  _closed = true;
  _callbacks = {};
  _linkTimer.reset();
  // The capture thread stops before the pipeline it feeds.
  if (_sendChain) _sendChain->stopCapture();
  if (_pipeline != nullptr) {
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    for (gulong handler : _webrtcHandlers) g_signal_handler_disconnect(_webrtc, handler);
    if (_deepAddedHandler != 0) g_signal_handler_disconnect(_pipeline, _deepAddedHandler);
    GstBus* bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    _sendChain.reset();
    _audioChain.reset();
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _webrtc = nullptr;
  }
  _webrtcHandlers.clear();
  _reports.reset();
  if (_rtpSession != nullptr) gst_object_unref(_rtpSession);
  _rtpSession = nullptr;
  failPending("the peer connection was closed");
}

}  // namespace quelma::gst
