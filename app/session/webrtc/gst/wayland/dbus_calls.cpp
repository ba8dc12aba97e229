#include "app/session/webrtc/gst/wayland/dbus_calls.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include "app/session/webrtc/webrtc_types.h"

namespace quelma::gst {

QDBusMessage dbusMethodCall(const QString& service, const QString& path, const QString& interface,
                            const QString& method, const QVariantList& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  message.setArguments(arguments);
  return message;
}

QCoro::Task<QDBusMessage> DBusCalls::call(QDBusMessage message) const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) throw WebrtcError("webrtc_error", _what + " is unavailable: no session bus");
  const QString method = message.member();
  QDBusPendingCall pending = bus.asyncCall(message, 10000);
  const QDBusMessage reply = co_await pending;
  if (reply.type() == QDBusMessage::ErrorMessage) {
    throw WebrtcError("webrtc_error", _what + " refused " + method.toStdString() + ": " +
                                          reply.errorName().toStdString() + " " + reply.errorMessage().toStdString());
  }
  co_return reply;
}

QString dbusObjectPath(const QDBusMessage& reply) {
  const QVariantList arguments = reply.arguments();
  if (arguments.isEmpty()) return {};
  const QVariant& first = arguments.front();
  if (first.canConvert<QDBusObjectPath>()) return first.value<QDBusObjectPath>().path();
  return {};
}

QVariantMap dbusToMap(const QVariant& value) {
  if (value.userType() == QMetaType::QVariantMap) return value.toMap();
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return {};
  const auto argument = value.value<QDBusArgument>();
  if (argument.currentType() != QDBusArgument::MapType) return {};
  QVariantMap map;
  argument >> map;
  return map;
}

std::optional<std::pair<int, int>> dbusIntPair(const QVariant& value) {
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const auto argument = value.value<QDBusArgument>();
  if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
  int values[2] = {0, 0};
  bool read = true;
  argument.beginStructure();
  for (int& value : values) {
    if (argument.atEnd() || argument.currentSignature() != QStringLiteral("i")) {
      read = false;
      break;
    }
    argument >> value;
  }
  argument.endStructure();
  if (!read) return std::nullopt;
  return std::pair{values[0], values[1]};
}

}  // namespace quelma::gst
