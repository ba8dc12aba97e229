#include <unistd.h>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <chrono>

#include "app/session/webrtc/gst/wayland/dbus_calls.h"
#include "app/session/webrtc/gst/wayland/wayland_screen_cast.h"
#include "app/session/webrtc/webrtc_types.h"

namespace quelma::gst {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
// The person may take a while to answer the desktop's question; the other steps answer at once.
constexpr auto kAnswerWait = std::chrono::minutes(2);
constexpr auto kStepWait = std::chrono::seconds(10);
// The portal's numbers: keyboard | pointer; a monitor; the pointer drawn in; kept until revoked.
constexpr unsigned kDevicesKeyboardAndPointer = 1 | 2;
constexpr unsigned kSourceMonitor = 1;
constexpr unsigned kCursorEmbedded = 2;
constexpr unsigned kPersistUntilRevoked = 2;
// A restore token is a short opaque text; anything longer did not come from a portal.
constexpr int kMaxTokenLength = 512;

class PortalScreenCast final : public WaylandScreenCast {
public:
  ~PortalScreenCast() override {
    if (pipeWireFd >= 0) ::close(pipeWireFd);
    if (!target.session.empty()) {
      QDBusConnection::sessionBus().send(
          QDBusMessage::createMethodCall(kPortal, QString::fromStdString(target.session),
                                         QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
    }
  }
};

QString token() { return QStringLiteral("quelma%1").arg(QRandomGenerator::global()->generate()); }

// Where the portal answers a request made with `handleToken` (its documented request path).
QString requestPath(const QString& handleToken) {
  QString sender = QDBusConnection::sessionBus().baseService().mid(1);
  sender.replace('.', '_');
  return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + '/' + handleToken;
}

// One portal request: subscribe to its answer, make the call, wait for the answer.
class PortalRequest {
public:
  PortalRequest(const DBusCalls& bus, std::string step) : _bus(bus), _step(std::move(step)) {}

  // The answer's results; throws WebrtcError when the person refused or the portal failed.
  QCoro::Task<QVariantMap> run(const QString& interface, const QString& method, QVariantList arguments,
                               QVariantMap options, std::chrono::milliseconds wait) {
    const QString handle = token();
    const QString path = requestPath(handle);
    options.insert(QStringLiteral("handle_token"), handle);
    arguments.append(options);
    ResponseSignal response;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
    const QString responseName = QStringLiteral("Response");
    if (!bus.connect(kPortal, path, requestInterface, responseName, &response, SLOT(receive(uint, QVariantMap)))) {
      throw WebrtcError("webrtc_error", "the desktop portal's answer to " + _step + " cannot be watched");
    }
    const QDBusMessage call = dbusMethodCall(kPortal, kPortalPath, interface, method, arguments);
    co_await _bus.call(call);
    if (!response.code) co_await qCoro(&response, &ResponseSignal::arrived, wait);
    bus.disconnect(kPortal, path, requestInterface, responseName, &response, SLOT(receive(uint, QVariantMap)));
    if (!response.code) throw WebrtcError("webrtc_error", "the desktop portal did not answer about " + _step);
    if (*response.code == 1) throw WebrtcError("webrtc_error", "the person at this computer did not allow " + _step);
    if (*response.code != 0) throw WebrtcError("webrtc_error", "the desktop portal failed at " + _step);
    co_return response.results;
  }

private:
  const DBusCalls& _bus;
  std::string _step;
};

unsigned propertyOf(const DBusCalls&, const QString& interface, const QString& name) {
  QDBusMessage get = dbusMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
  return reply.arguments().front().value<QDBusVariant>().variant().toUInt();
}

struct PortalStream {
  std::uint32_t node = 0;
  int width = 0;
  int height = 0;
};

// The first stream of a Start answer: a(ua{sv}) with "size" (ii) among the properties.
std::optional<PortalStream> firstStream(const QVariantMap& results) {
  const auto streams = results.find(QStringLiteral("streams"));
  if (streams == results.end() || streams->userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const auto argument = streams->value<QDBusArgument>();
  if (argument.currentSignature() != QStringLiteral("a(ua{sv})")) return std::nullopt;
  std::optional<PortalStream> first;
  argument.beginArray();
  while (!argument.atEnd()) {
    uint node = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> node >> properties;
    argument.endStructure();
    if (first) continue;
    PortalStream stream{node, 0, 0};
    if (const auto size = properties.find(QStringLiteral("size")); size != properties.end()) {
      if (const auto pair = dbusIntPair(*size)) {
        stream.width = pair->first;
        stream.height = pair->second;
      }
    }
    first = stream;
  }
  argument.endArray();
  return first;
}

}  // namespace

bool portalOffersRemoteDesktop() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
  const QDBusReply<bool> running = bus.interface()->isServiceRegistered(kPortal);
  const bool present =
      (running.isValid() && running.value()) || (activatable.isValid() && activatable.value().contains(kPortal));
  if (!present) return false;
  const DBusCalls probe("the desktop portal");
  return propertyOf(probe, kRemoteDesktop, QStringLiteral("version")) >= 1 &&
         (propertyOf(probe, kScreenCast, QStringLiteral("AvailableSourceTypes")) & kSourceMonitor) != 0;
}

QCoro::Task<std::shared_ptr<WaylandScreenCast>> startPortalScreenCast(PortalTokenStore tokens) {
  const DBusCalls bus("the desktop portal");
  auto cast = std::make_shared<PortalScreenCast>();
  // Remote-desktop grants outlive a session from the interface's second version on.
  const bool canPersist = propertyOf(bus, kRemoteDesktop, QStringLiteral("version")) >= 2;

  QVariantMap sessionOptions;
  sessionOptions.insert(QStringLiteral("session_handle_token"), token());
  PortalRequest create(bus, "a remote-desktop session");
  const QString createSession = QStringLiteral("CreateSession");
  const QVariantList none;
  const QVariantMap created = co_await create.run(kRemoteDesktop, createSession, none, sessionOptions, kStepWait);
  const QString session = created.value(QStringLiteral("session_handle")).toString();
  if (!session.startsWith('/')) throw WebrtcError("webrtc_error", "the desktop portal made no session");
  cast->target.service = "portal";
  cast->target.session = session.toStdString();
  const QVariantList onSession{QVariant::fromValue(QDBusObjectPath(session))};

  QVariantMap devices;
  devices.insert(QStringLiteral("types"), QVariant::fromValue(kDevicesKeyboardAndPointer));
  if (canPersist) {
    devices.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
    const std::string kept = tokens.load ? tokens.load() : std::string();
    if (!kept.empty() && kept.size() <= kMaxTokenLength) {
      devices.insert(QStringLiteral("restore_token"), QString::fromStdString(kept));
    }
  }
  PortalRequest selectDevices(bus, "the mouse and keyboard");
  const QString selectDevicesName = QStringLiteral("SelectDevices");
  co_await selectDevices.run(kRemoteDesktop, selectDevicesName, onSession, devices, kStepWait);

  QVariantMap sources;
  sources.insert(QStringLiteral("types"), QVariant::fromValue(kSourceMonitor));
  sources.insert(QStringLiteral("multiple"), false);
  sources.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(kCursorEmbedded));
  PortalRequest selectSources(bus, "the screen");
  const QString selectSourcesName = QStringLiteral("SelectSources");
  co_await selectSources.run(kScreenCast, selectSourcesName, onSession, sources, kStepWait);

  PortalRequest start(bus, "sharing this screen");
  const QString startName = QStringLiteral("Start");
  const QVariantList startArguments{onSession.front(), QString()};
  const QVariantMap noOptions;
  const QVariantMap started = co_await start.run(kRemoteDesktop, startName, startArguments, noOptions, kAnswerWait);
  const auto stream = firstStream(started);
  if (!stream || stream->width <= 0 || stream->height <= 0) {
    throw WebrtcError("webrtc_error", "the desktop portal shared no screen");
  }
  const QString restoreToken = started.value(QStringLiteral("restore_token")).toString();
  if (tokens.save && !restoreToken.isEmpty() && restoreToken.size() <= kMaxTokenLength) {
    tokens.save(restoreToken.toStdString());
  }

  const QDBusMessage open = dbusMethodCall(kPortal, kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"),
                                           {onSession.front(), QVariantMap()});
  const QDBusMessage opened = co_await bus.call(open);
  const QVariantList answer = opened.arguments();
  const QDBusUnixFileDescriptor descriptor =
      answer.isEmpty() ? QDBusUnixFileDescriptor() : answer.front().value<QDBusUnixFileDescriptor>();
  if (!descriptor.isValid()) throw WebrtcError("webrtc_error", "the desktop portal gave no PipeWire connection");
  cast->pipeWireFd = ::dup(descriptor.fileDescriptor());
  if (cast->pipeWireFd < 0) throw WebrtcError("webrtc_error", "the PipeWire connection cannot be kept");
  // As with the compositor's own sessions, the desktop makes the session's pointer and keyboard
  // at their first event, and the first events a person sends would be lost: a motion of nothing
  // and a key without a code make them now.
  try {
    const QDBusMessage stillPointer =
        dbusMethodCall(kPortal, kPortalPath, kRemoteDesktop, QStringLiteral("NotifyPointerMotion"),
                       {onSession.front(), QVariantMap(), 0.0, 0.0});
    co_await bus.call(stillPointer);
    for (const unsigned state : {1u, 0u}) {
      const QDBusMessage noKey =
          dbusMethodCall(kPortal, kPortalPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeycode"),
                         {onSession.front(), QVariantMap(), 0, QVariant::fromValue(state)});
      co_await bus.call(noKey);
    }
  } catch (const WebrtcError&) {
    // Only the first events are at stake.
  }

  cast->node = stream->node;
  cast->width = stream->width;
  cast->height = stream->height;
  cast->target.stream = std::to_string(stream->node);
  cast->target.width = stream->width;
  cast->target.height = stream->height;
  co_return cast;
}

}  // namespace quelma::gst
