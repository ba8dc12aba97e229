#include "app/session/webrtc/gst/live_data_channel.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "app/base/log.h"

namespace quelma::gst {

// What every signal handler holds: a weak link to the wrapper. Each handler owns a copy of the
// shared pointer, freed by GLib only after the handler can no longer run, so a handler running on
// another thread never touches freed memory.
struct LiveDataChannel::Relay {
  std::weak_ptr<LiveDataChannel> target;
};

namespace {

template <typename Relay>
std::weak_ptr<LiveDataChannel> targetOf(gpointer data) {
  return (*static_cast<std::shared_ptr<Relay>*>(data))->target;
}

std::optional<DataChannelState> mapState(GstWebRTCDataChannelState state) {
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return DataChannelState::connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::closed;
    default: return std::nullopt;  // a fresh channel may still read 0
  }
}

}  // namespace

namespace {
std::atomic<int> channelCount{0};
}

int LiveDataChannel::instances() { return channelCount.load(); }

std::shared_ptr<LiveDataChannel> LiveDataChannel::wrap(GstWebRTCDataChannel* channel, GstElement* webrtc) {
  std::shared_ptr<LiveDataChannel> wrapper(new LiveDataChannel(channel, webrtc));
  wrapper->connectSignals();
  return wrapper;
}

LiveDataChannel::LiveDataChannel(GstWebRTCDataChannel* channel, GstElement* webrtc)
    : _channel(static_cast<GstWebRTCDataChannel*>(gst_object_ref(channel))) {
  g_weak_ref_init(&_webrtc, webrtc);
  ++channelCount;
  gchar* label = nullptr;
  g_object_get(_channel, "label", &label, nullptr);
  _label = label != nullptr ? label : "";
  g_free(label);
}

LiveDataChannel::~LiveDataChannel() {
  for (gulong handler : _handlers) g_signal_handler_disconnect(_channel, handler);
  gst_object_unref(_channel);
  g_weak_ref_clear(&_webrtc);
  --channelCount;
}

void LiveDataChannel::connectSignals() {
  auto relay = std::make_shared<Relay>(Relay{weak_from_this()});
  const auto connect = [&](const char* signal, GCallback callback) {
    auto* data = new std::shared_ptr<Relay>(relay);
    _handlers.push_back(g_signal_connect_data(
        _channel, signal, callback, data,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Relay>*>(data); }, GConnectFlags(0)));
  };
  connect("on-open", toCallback(+[](GstWebRTCDataChannel*, gpointer data) {
            postToMain([target = targetOf<Relay>(data)] {
              if (auto self = target.lock()) self->reportState(DataChannelState::open);
            });
          }));
  connect("on-close", toCallback(+[](GstWebRTCDataChannel*, gpointer data) {
            postToMain([target = targetOf<Relay>(data)] {
              if (auto self = target.lock()) self->reportState(DataChannelState::closed);
            });
          }));
  connect("on-error", toCallback(+[](GstWebRTCDataChannel*, GError* error, gpointer data) {
            std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown";
            postToMain([target = targetOf<Relay>(data), message] {
              if (auto self = target.lock()) appLog("data channel \"" + self->_label + "\" error: " + message);
            });
          }));
  connect("on-message-string", toCallback(+[](GstWebRTCDataChannel*, const gchar* text, gpointer data) {
            DataChannelMessage message;
            if (text != nullptr) message.text = text;
            postToMain([target = targetOf<Relay>(data), message = std::move(message)]() mutable {
              if (auto self = target.lock()) self->receive(std::move(message));
            });
          }));
  connect("on-message-data", toCallback(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
            DataChannelMessage message;
            message.isBinary = true;
            if (bytes != nullptr) {
              gsize size = 0;
              const auto* raw = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
              message.binary.assign(raw, raw + size);
            }
            postToMain([target = targetOf<Relay>(data), message = std::move(message)]() mutable {
              if (auto self = target.lock()) self->receive(std::move(message));
            });
          }));
  connect("on-buffered-amount-low", toCallback(+[](GstWebRTCDataChannel*, gpointer data) {
            postToMain([target = targetOf<Relay>(data)] {
              auto self = target.lock();
              if (self && self->_callbacks.onBufferedAmountLow) {
                auto callback = self->_callbacks.onBufferedAmountLow;
                callback();
              }
            });
          }));
}

std::optional<DataChannelState> LiveDataChannel::state() const {
  GstWebRTCDataChannelState state{};
  g_object_get(_channel, "ready-state", &state, nullptr);
  return mapState(state);
}

void LiveDataChannel::setCallbacks(Callbacks callbacks) {
  _callbacks = std::move(callbacks);
  if (_callbacks.onMessage) {
    _attachedOnce = true;
  } else if (_attachedOnce) {
    _messages.clear();  // detached for good: nothing is kept for a listener that left
  }
  if (_callbacks.onMessage && !_messages.empty() && !_drainPosted) {
    _drainPosted = true;
    postToMain([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->drainMessages();
    });
  }
}

void LiveDataChannel::receive(DataChannelMessage message) {
  if (_attachedOnce && !_callbacks.onMessage) return;
  _messages.push_back(std::move(message));
  if (!_drainPosted) drainMessages();
}

void LiveDataChannel::drainMessages() {
  _drainPosted = false;
  auto self = shared_from_this();
  while (!_messages.empty() && _callbacks.onMessage) {
    DataChannelMessage message = std::move(_messages.front());
    _messages.pop_front();
    auto callback = _callbacks.onMessage;
    callback(message);
  }
}

void LiveDataChannel::reportState(DataChannelState state) {
  if (_callbacks.onState) {
    auto callback = _callbacks.onState;
    callback(state);
  }
}

std::size_t LiveDataChannel::maxMessageSize() const {
  // Both peers write the size they take into their descriptions; webrtcbin keeps the smaller one
  // on its SCTP transport once the remote description is applied.
  auto* webrtc = static_cast<GstElement*>(g_weak_ref_get(&_webrtc));
  if (webrtc == nullptr) return defaultMaxMessageSize;
  GObject* transport = nullptr;
  g_object_get(webrtc, "sctp-transport", &transport, nullptr);
  guint64 size = 0;
  if (transport != nullptr) {
    g_object_get(transport, "max-message-size", &size, nullptr);
    g_object_unref(transport);
  }
  gst_object_unref(webrtc);
  if (size == 0) return defaultMaxMessageSize;
  return static_cast<std::size_t>(std::min<guint64>(size, std::numeric_limits<std::size_t>::max()));
}

void LiveDataChannel::refuseOversize(std::size_t bytes) const {
  const std::size_t limit = maxMessageSize();
  if (bytes > limit) {
    throw WebrtcError("webrtc_error", "a message of " + std::to_string(bytes) +
                                          " bytes is over the channel's limit of " + std::to_string(limit));
  }
}

void LiveDataChannel::sendText(std::string_view text) {
  refuseOversize(text.size());
  const std::string terminated(text);
  GError* error = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(_channel, terminated.c_str(), &error)) {
    throw WebrtcError("webrtc_error", "send failed: " + takeErrorMessage(error));
  }
}

void LiveDataChannel::sendBinary(std::span<const std::uint8_t> bytes) {
  refuseOversize(bytes.size());
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GError* error = nullptr;
  const gboolean sent = gst_webrtc_data_channel_send_data_full(_channel, data, &error);
  g_bytes_unref(data);
  if (!sent) throw WebrtcError("webrtc_error", "send failed: " + takeErrorMessage(error));
}

std::uint64_t LiveDataChannel::bufferedAmount() const {
  guint64 amount = 0;
  g_object_get(_channel, "buffered-amount", &amount, nullptr);
  return amount;
}

void LiveDataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) {
  g_object_set(_channel, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

void LiveDataChannel::close() { gst_webrtc_data_channel_close(_channel); }

}  // namespace quelma::gst
