#pragma once
// The few D-Bus pieces the Wayland screen cast needs: awaited method calls on the session bus that
// fail as WebrtcError, and readers of the answers' object paths, maps and integer pairs. Everything
// read from the bus is checked for its type first: a desktop service is outside input.

#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quelma::gst {

class DBusCalls {
public:
  // `what` names the service in failures ("the compositor's screen cast").
  explicit DBusCalls(std::string what) : _what(std::move(what)) {}
  // The reply; throws WebrtcError for a missing bus, an error reply or no reply within 10 s.
  // (Messages are made before the await: GCC 12 miscompiles some temporaries in co_await
  // expressions.)
  QCoro::Task<QDBusMessage> call(QDBusMessage message) const;

private:
  std::string _what;
};

QDBusMessage dbusMethodCall(const QString& service, const QString& path, const QString& interface,
                            const QString& method, const QVariantList& arguments = {});

// The first argument of a reply when it is an object path; empty otherwise.
QString dbusObjectPath(const QDBusMessage& reply);
// A{sv} as Qt hands it over (a QDBusArgument, or already a map); empty for anything else.
QVariantMap dbusToMap(const QVariant& value);
// (ii) as Qt hands it over; none for anything else.
std::optional<std::pair<int, int>> dbusIntPair(const QVariant& value);

// Receives one signal carrying a PipeWire node id.
class NodeSignal final : public QObject {
  Q_OBJECT
public:
  std::optional<std::uint32_t> node;

public Q_SLOTS:
  void receive(uint value) {
    if (node) return;
    node = value;
    Q_EMIT arrived();
  }

Q_SIGNALS:
  void arrived();
};

// Receives a signal without arguments, each time.
class PlainSignal final : public QObject {
  Q_OBJECT
public Q_SLOTS:
  void receive() { Q_EMIT arrived(); }

Q_SIGNALS:
  void arrived();
};

// Receives a portal request's one answer: its code (0 granted, 1 refused, 2 failed) and results.
class ResponseSignal final : public QObject {
  Q_OBJECT
public:
  std::optional<std::uint32_t> code;
  QVariantMap results;

public Q_SLOTS:
  void receive(uint answer, const QVariantMap& values) {
    if (code) return;
    code = answer;
    results = values;
    Q_EMIT arrived();
  }

Q_SIGNALS:
  void arrived();
};

}  // namespace quelma::gst
