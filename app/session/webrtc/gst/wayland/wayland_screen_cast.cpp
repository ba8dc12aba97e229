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
#include <chrono>
#include <cstdlib>
#include <optional>

#include "app/session/webrtc/gst/wayland/dbus_calls.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma::gst {

namespace {

const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
constexpr auto kStreamWait = std::chrono::seconds(5);
// Cursor modes of the screen-cast interfaces: 1 draws the pointer into the pictures.
constexpr unsigned kCursorEmbedded = 1;

class MutterScreenCast final : public WaylandScreenCast {
public:
  ~MutterScreenCast() override {
    // Ends the screen cast with it. Sent without waiting: the compositor drops the stream at once.
    if (!target.session.empty()) {
      QDBusConnection::sessionBus().send(QDBusMessage::createMethodCall(
          kRemoteDesktop, QString::fromStdString(target.session), kRemoteDesktop + ".Session", QStringLiteral("Stop")));
    }
  }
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

QCoro::Task<std::shared_ptr<WaylandScreenCast>> startMutterScreenCast() {
  const DBusCalls bus("the compositor's screen cast");
  auto cast = std::make_shared<MutterScreenCast>();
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
  const QDBusMessage record = dbusMethodCall(kScreenCast, castPath, kScreenCast + QStringLiteral(".Session"),
                                             QStringLiteral("RecordMonitor"), {QString(), recordOptions});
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

}  // namespace quelma::gst
