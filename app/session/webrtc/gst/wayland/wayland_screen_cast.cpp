#include "app/session/webrtc/gst/wayland/wayland_screen_cast.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/session/webrtc/gst/wayland/dbus_calls.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma::gst {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString kDisplayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kDisplayConfigPath = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
const QString kMonitorsChanged = QStringLiteral("MonitorsChanged");
constexpr auto kStreamWait = std::chrono::seconds(5);
// Cursor modes of the screen-cast interfaces: 1 draws the pointer into the pictures.
constexpr unsigned kCursorEmbedded = 1;

void stopSession(const std::string& session) {
  // Ends the screen cast with it. Sent without waiting: the compositor drops the stream at once.
  if (session.empty()) return;
  QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
      kRemoteDesktop, QString::fromStdString(session), kRemoteDesktop + ".Session", QStringLiteral("Stop")));
}

class MutterScreenCast final : public WaylandScreenCast, public std::enable_shared_from_this<MutterScreenCast> {
public:
  ~MutterScreenCast() override {
    if (_monitors) {
      QDBusConnection::sessionBus().disconnect(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, kMonitorsChanged,
                                               _monitors.get(), SLOT(receive()));
    }
    stopSession(target.session);
    if (_capture != nullptr) {
      unwatchPictures();
      gst_object_unref(_capture);
    }
  }

  void follow(GstElement* capture, std::function<void(const InputTarget&)> targetChanged) override {
    if (capture == nullptr || _capture != nullptr) return;
    _capture = GST_ELEMENT(gst_object_ref(capture));
    _targetChanged = std::move(targetChanged);
    watchPictures();
    _monitors = std::make_unique<PlainSignal>();
    if (!QDBusConnection::sessionBus().connect(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, kMonitorsChanged,
                                               _monitors.get(), SLOT(receive()))) {
      appLog("capture: the desktop's monitor changes cannot be watched; the first primary monitor stays shared");
      return;
    }
    std::weak_ptr<MutterScreenCast> weak = weak_from_this();
    // The signal's object is this cast's own: the connection goes with it.
    QObject::connect(_monitors.get(), &PlainSignal::arrived, [weak] {
      auto self = weak.lock();
      if (!self) return;
      if (self->_following) {
        self->_lookAgain = true;
        return;
      }
      self->_following = true;
      spawn(followPrimary(weak), [](std::exception_ptr error) {
        appLog("capture: the new primary monitor could not be shared: " + describe(error));
      });
    });
  }

  // The connector of the monitor shared (empty: the primary one, unnamed).
  std::string connector;

private:
  // Never holds the cast across a wait: a session that ended meanwhile is left alone.
  static QCoro::Task<void> followPrimary(std::weak_ptr<MutterScreenCast> weak);
  void shareFrom(MutterScreenCast& next);

  void askForPicture(int tries);
  void watchPictures();
  void unwatchPictures();

  GstElement* _capture = nullptr;
  gulong _probe = 0;
  // Set by the streaming thread when a picture leaves the source.
  std::shared_ptr<std::atomic<bool>> _pictureSeen = std::make_shared<std::atomic<bool>>(false);
  std::function<void(const InputTarget&)> _targetChanged;
  std::unique_ptr<PlainSignal> _monitors;
  bool _following = false;
  bool _lookAgain = false;
};

// The size of a mutter stream, from its Parameters property ({"size": (ii)}).
std::optional<std::pair<int, int>> streamSize(const QDBusMessage& reply) {
  if (reply.arguments().isEmpty()) return std::nullopt;
  const QVariant parameters = reply.arguments().front().value<QDBusVariant>().variant();
  const QVariantMap map = dbusToMap(parameters);
  const auto size = map.find("size");
  if (size == map.end()) return std::nullopt;
  const auto pair = dbusIntPair(*size);
  if (!pair || pair->first <= 0 || pair->second <= 0) return std::nullopt;
  return pair;
}

}  // namespace

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const std::string session = type != nullptr ? type : "";
  if (session == "wayland") return true;
  if (session == "x11") return false;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

std::string waylandScreenCastService() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return {};
  // In the order the capture tries them.
  if (portalOffersRemoteDesktop()) return "portal";
  const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(kScreenCast);
  return owned.isValid() && owned.value() ? "mutter" : "";
}

namespace {

QCoro::Task<std::shared_ptr<MutterScreenCast>> recordMonitor(std::string connector) {
  const DBusCalls bus("the compositor's screen cast");
  auto cast = std::make_shared<MutterScreenCast>();
  cast->connector = connector;
  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

  const QDBusMessage create = dbusMethodCall(kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                             kRemoteDesktop, QStringLiteral("CreateSession"));
  const QDBusMessage created = co_await bus.call(create);
  const QString sessionPath = dbusObjectPath(created);
  if (sessionPath.isEmpty()) throw WebrtcError("webrtc_error", "the compositor made no remote-desktop session");
  // From here on the session is ours to stop, whatever fails next.
  cast->target.service = "mutter";
  cast->target.session = sessionPath.toStdString();
  const QString sessionInterface = kRemoteDesktop + QStringLiteral(".Session");

  const QDBusMessage askId = dbusMethodCall(kRemoteDesktop, sessionPath, properties, QStringLiteral("Get"),
                                            {sessionInterface, QStringLiteral("SessionId")});
  const QDBusMessage idReply = co_await bus.call(askId);
  const QString sessionId = idReply.arguments().isEmpty()
                                ? QString()
                                : idReply.arguments().front().value<QDBusVariant>().variant().toString();
  if (sessionId.isEmpty()) throw WebrtcError("webrtc_error", "the remote-desktop session has no id");

  QVariantMap castOptions;
  castOptions.insert(QStringLiteral("remote-desktop-session-id"), sessionId);
  const QDBusMessage createCast = dbusMethodCall(kScreenCast, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                                 kScreenCast, QStringLiteral("CreateSession"), {castOptions});
  const QDBusMessage castCreated = co_await bus.call(createCast);
  const QString castPath = dbusObjectPath(castCreated);
  if (castPath.isEmpty()) throw WebrtcError("webrtc_error", "the compositor made no screen-cast session");

  // An empty connector is the primary monitor.
  QVariantMap recordOptions;
  recordOptions.insert(QStringLiteral("cursor-mode"), QVariant::fromValue(kCursorEmbedded));
  const QDBusMessage record =
      dbusMethodCall(kScreenCast, castPath, kScreenCast + QStringLiteral(".Session"), QStringLiteral("RecordMonitor"),
                     {QString::fromStdString(connector), recordOptions});
  const QDBusMessage recorded = co_await bus.call(record);
  const QString streamPath = dbusObjectPath(recorded);
  if (streamPath.isEmpty()) throw WebrtcError("webrtc_error", "the compositor gave no stream of the primary monitor");
  cast->target.stream = streamPath.toStdString();

  const QString streamInterface = kScreenCast + QStringLiteral(".Stream");
  const QString streamAdded = QStringLiteral("PipeWireStreamAdded");
  NodeSignal added;
  QDBusConnection sessionBus = QDBusConnection::sessionBus();
  if (!sessionBus.connect(kScreenCast, streamPath, streamInterface, streamAdded, &added, SLOT(receive(uint)))) {
    throw WebrtcError("webrtc_error", "the stream's PipeWire node cannot be watched");
  }
  const QDBusMessage start = dbusMethodCall(kRemoteDesktop, sessionPath, sessionInterface, QStringLiteral("Start"));
  co_await bus.call(start);
  if (!added.node) co_await qCoro(&added, &NodeSignal::arrived, kStreamWait);
  sessionBus.disconnect(kScreenCast, streamPath, streamInterface, streamAdded, &added, SLOT(receive(uint)));
  if (!added.node) throw WebrtcError("webrtc_error", "the compositor started no PipeWire stream within 5 s");
  cast->node = *added.node;

  // The compositor makes the session's pointer and keyboard at their first event, and the desktop's
  // windows learn of them a moment later: the first events a person sends would be lost. A pointer
  // motion of nothing and a key that has no code make them now, while the picture starts.
  try {
    const QDBusMessage stillPointer = dbusMethodCall(kRemoteDesktop, sessionPath, sessionInterface,
                                                     QStringLiteral("NotifyPointerMotionRelative"), {0.0, 0.0});
    co_await bus.call(stillPointer);
    for (const bool pressed : {true, false}) {
      const QDBusMessage noKey =
          dbusMethodCall(kRemoteDesktop, sessionPath, sessionInterface, QStringLiteral("NotifyKeyboardKeycode"),
                         {QVariant::fromValue(0u), pressed});
      co_await bus.call(noKey);
    }
  } catch (const WebrtcError&) {
    // Only the first events are at stake.
  }

  const QDBusMessage askParameters = dbusMethodCall(kScreenCast, streamPath, properties, QStringLiteral("Get"),
                                                    {streamInterface, QStringLiteral("Parameters")});
  const QDBusMessage parameters = co_await bus.call(askParameters);
  const auto size = streamSize(parameters);
  if (!size) throw WebrtcError("webrtc_error", "the compositor's stream has no size");
  cast->width = size->first;
  cast->height = size->second;
  cast->target.width = cast->width;
  cast->target.height = cast->height;
  co_return cast;
}

// The connector of the primary one among GetCurrentState's logical monitors,
// a(iiduba(ssss)a{sv}): x, y, scale, transform, primary, the monitors shown there, properties.
std::string primaryIn(const QDBusMessage& state) {
  if (state.arguments().size() < 3 || state.arguments()[2].userType() != qMetaTypeId<QDBusArgument>()) return {};
  const auto logical = state.arguments()[2].value<QDBusArgument>();
  if (logical.currentSignature() != QStringLiteral("a(iiduba(ssss)a{sv})")) return {};
  std::string primary;
  logical.beginArray();
  while (!logical.atEnd()) {
    int x = 0, y = 0;
    double scale = 1;
    uint transform = 0;
    bool isPrimary = false;
    logical.beginStructure();
    logical >> x >> y >> scale >> transform >> isPrimary;
    std::string first;
    logical.beginArray();
    while (!logical.atEnd()) {
      QString connector, vendor, product, serial;
      logical.beginStructure();
      logical >> connector >> vendor >> product >> serial;
      logical.endStructure();
      if (first.empty()) first = connector.toStdString();
    }
    logical.endArray();
    QVariantMap properties;
    logical >> properties;
    logical.endStructure();
    if (isPrimary && primary.empty()) primary = first;
  }
  logical.endArray();
  return primary;
}

}  // namespace

QCoro::Task<std::string> primaryMonitorConnector() {
  const DBusCalls bus("the desktop's display configuration");
  const QDBusMessage ask =
      dbusMethodCall(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, QStringLiteral("GetCurrentState"));
  try {
    const QDBusMessage state = co_await bus.call(ask);
    co_return primaryIn(state);
  } catch (const WebrtcError&) {
    co_return std::string();
  }
}

QCoro::Task<std::shared_ptr<WaylandScreenCast>> startMutterScreenCast() {
  // By name, so that a later change of the primary monitor can be told from this one.
  std::string primary = co_await primaryMonitorConnector();
  auto recording = recordMonitor(std::move(primary));
  co_return co_await std::move(recording);
}

QCoro::Task<void> MutterScreenCast::followPrimary(std::weak_ptr<MutterScreenCast> weak) {
  while (true) {
    if (auto self = weak.lock()) {
      self->_lookAgain = false;
    } else {
      co_return;
    }
    const std::string primary = co_await primaryMonitorConnector();
    std::shared_ptr<MutterScreenCast> next;
    {
      auto self = weak.lock();
      if (!self) co_return;
      if (!primary.empty() && primary != self->connector) {
        self.reset();
        try {
          auto recording = recordMonitor(primary);
          next = co_await std::move(recording);
        } catch (...) {
          if (auto still = weak.lock()) still->_following = false;
          throw;
        }
      }
    }
    auto self = weak.lock();
    if (!self) co_return;  // `next` stops its own session
    if (next) self->shareFrom(*next);
    if (!self->_lookAgain) {
      self->_following = false;
      co_return;
    }
  }
}

void MutterScreenCast::shareFrom(MutterScreenCast& next) {
  const std::string previous = target.session;
  node = next.node;
  width = next.width;
  height = next.height;
  target = next.target;
  connector = next.connector;
  next.target.session.clear();  // this cast's to stop now
  // The source reads the new stream from its next start; the caps that follow carry the new size
  // to the encoder, and the far side sees a resized picture.
  // A new source in the old one's place: a pipewiresrc restarted on another stream takes no
  // pictures from it.
  GstElement* fresh = gst_element_factory_make("pipewiresrc", nullptr);
  GstObject* parent = gst_element_get_parent(_capture);
  GstPad* oldPad = gst_element_get_static_pad(_capture, "src");
  GstPad* peer = oldPad != nullptr ? gst_pad_get_peer(oldPad) : nullptr;
  bool started = false;
  if (fresh != nullptr && parent != nullptr && peer != nullptr) {
    g_object_set(fresh, "path", std::to_string(node).c_str(), "keepalive-time", 1000, "do-timestamp", TRUE, nullptr);
    unwatchPictures();
    gst_element_set_state(_capture, GST_STATE_NULL);
    gst_pad_unlink(oldPad, peer);
    gst_bin_remove(GST_BIN(parent), _capture);
    gst_object_unref(_capture);
    _capture = GST_ELEMENT(gst_object_ref(fresh));
    gst_bin_add(GST_BIN(parent), fresh);
    GstPad* freshPad = gst_element_get_static_pad(fresh, "src");
    started = gst_pad_link(freshPad, peer) == GST_PAD_LINK_OK;
    gst_object_unref(freshPad);
    _pictureSeen->store(false);
    watchPictures();
    started = started && gst_element_sync_state_with_parent(fresh);
  } else if (fresh != nullptr) {
    gst_object_unref(fresh);
  }
  if (peer != nullptr) gst_object_unref(peer);
  if (oldPad != nullptr) gst_object_unref(oldPad);
  if (parent != nullptr) gst_object_unref(parent);
  if (!started) appLog("capture: the picture of the new primary monitor did not start");
  stopSession(previous);
  appLog("capture: the primary monitor is now " + connector + " (" + std::to_string(width) + "x" +
         std::to_string(height) + ")");
  if (_targetChanged) _targetChanged(target);
  askForPicture(3);
}

void MutterScreenCast::watchPictures() {
  GstPad* pad = gst_element_get_static_pad(_capture, "src");
  if (pad == nullptr) return;
  _probe = gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_relaxed);
        return GST_PAD_PROBE_OK;
      },
      _pictureSeen.get(), nullptr);
  gst_object_unref(pad);
}

void MutterScreenCast::unwatchPictures() {
  GstPad* pad = gst_element_get_static_pad(_capture, "src");
  if (pad == nullptr) return;
  if (_probe != 0) gst_pad_remove_probe(pad, _probe);
  _probe = 0;
  gst_object_unref(pad);
}

void MutterScreenCast::askForPicture(int tries) {
  // The compositor paints a monitor's stream only when something on it changes (and once as the
  // stream starts): should that first picture not come through, a still monitor would leave the
  // far side on the old one. The pointer, drawn into the pictures, moved onto the new monitor (by
  // one pixel each time) makes one.
  std::weak_ptr<MutterScreenCast> weak = weak_from_this();
  QTimer::singleShot(std::chrono::milliseconds(400), [weak, tries] {
    auto self = weak.lock();
    if (!self || self->_pictureSeen->load() || tries <= 0) return;
    QDBusMessage move =
        QDBusMessage::createMethodCall(kRemoteDesktop, QString::fromStdString(self->target.session),
                                       kRemoteDesktop + ".Session", QStringLiteral("NotifyPointerMotionAbsolute"));
    move.setArguments(
        {QString::fromStdString(self->target.stream), self->width / 2.0 + (tries % 2), self->height / 2.0});
    QDBusConnection::sessionBus().send(move);
    self->askForPicture(tries - 1);
  });
}

}  // namespace quelma::gst
