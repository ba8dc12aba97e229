#include "app/backend/supabase/qt_transport.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>

#include "app/backend/supabase/errors.h"
#include "app/base/completer.h"

namespace quelma::supabase {

namespace {

bool isLoopback(const QUrl& url) {
  const QString host = url.host();
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

// The system's proxy settings for everything but loopback: a local backend must be reached
// directly even when the environment names a proxy.
class LoopbackDirectProxyFactory final : public QNetworkProxyFactory {
public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
    if (isLoopback(query.url())) return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return systemProxyForQuery(query);
  }
};

class QtWebSocketConnection final : public WebSocketConnection {
public:
  QtWebSocketConnection(const std::string& url, WebSocketCallbacks callbacks)
      : _callbacks(std::move(callbacks)), _alive(std::make_shared<bool>(true)), _context(new QObject()) {
    _socket = new QWebSocket();
    const QUrl address(QString::fromStdString(url));
    if (isLoopback(address)) _socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Queued, so no callback ever runs inside one of our own calls (close, send); `alive` guards the
    // ones already queued when the connection goes away.
    QObject::connect(
        _socket, &QWebSocket::connected, _context,
        [this, alive = _alive] {
          if (!*alive || _closed) return;
          _opened = true;
          if (_callbacks.onOpen) _callbacks.onOpen();
        },
        Qt::QueuedConnection);
    QObject::connect(
        _socket, &QWebSocket::textMessageReceived, _context,
        [this, alive = _alive](const QString& text) {
          if (*alive && !_closed && _callbacks.onText) _callbacks.onText(text.toStdString());
        },
        Qt::QueuedConnection);
    QObject::connect(
        _socket, &QWebSocket::disconnected, _context,
        [this, alive = _alive] {
          if (*alive) reportClosed();
        },
        Qt::QueuedConnection);
    QObject::connect(
        _socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), _context,
        [this, alive = _alive](QAbstractSocket::SocketError) {
          // A failed handshake or connect may end without a disconnected signal.
          if (*alive && _socket->state() == QAbstractSocket::UnconnectedState) reportClosed();
        },
        Qt::QueuedConnection);
    _socket->open(QNetworkRequest(address));
  }

  // May run inside one of this connection's own callbacks: everything Qt owns goes later.
  ~QtWebSocketConnection() override {
    *_alive = false;
    QObject::disconnect(_socket, nullptr, _context, nullptr);
    _context->deleteLater();
    _socket->abort();
    _socket->deleteLater();
  }

  void sendText(const std::string& text) override {
    if (!_closed) _socket->sendTextMessage(QString::fromStdString(text));
  }

  void close(int code, const std::string& reason) override {
    _socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), QString::fromStdString(reason));
  }

private:
  void reportClosed() {
    if (_closed) return;
    _closed = true;
    // A socket that never opened has no close frame: report it as an abnormal closure.
    const int code = _opened ? static_cast<int>(_socket->closeCode()) : 1006;
    std::string reason = _socket->closeReason().toStdString();
    if (reason.empty() && _socket->error() != QAbstractSocket::UnknownSocketError) {
      reason = _socket->errorString().toStdString();
    }
    if (_callbacks.onClosed) _callbacks.onClosed(code, reason);
  }

  WebSocketCallbacks _callbacks;
  std::shared_ptr<bool> _alive;
  QObject* _context;
  QWebSocket* _socket = nullptr;
  bool _opened = false;
  bool _closed = false;
};

}  // namespace

QtTransport::QtTransport(Clock& clock) : _clock(clock), _manager(std::make_unique<QNetworkAccessManager>()) {
  _manager->setProxyFactory(new LoopbackDirectProxyFactory());
}

QtTransport::~QtTransport() = default;

QCoro::Task<HttpResponse> QtTransport::send(HttpRequest request) {
  QNetworkRequest qtRequest(QUrl(QString::fromStdString(request.url)));
  for (const auto& [name, value] : request.headers) {
    qtRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  QNetworkReply* reply = _manager->sendCustomRequest(qtRequest, QByteArray::fromStdString(request.method),
                                                     QByteArray::fromStdString(request.body));
  Completer<void> finished;
  QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete(); });
  auto timedOut = std::make_shared<bool>(false);
  ScopedTimer deadline =
      ScopedTimer::after(_clock, request.timeout, [reply = QPointer<QNetworkReply>(reply), timedOut] {
        *timedOut = true;
        if (reply) reply->abort();
      });
  if (!reply->isFinished()) co_await finished;
  deadline.cancel();

  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
  if (*timedOut) throw RequestTimeoutError(request.method + " timed out");
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) throw TransportError(reply->errorString().toStdString());

  HttpResponse response;
  response.status = status.toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    response.headers.emplace_back(name.toStdString(), value.toStdString());
  }
  response.body = reply->readAll().toStdString();
  co_return response;
}

std::unique_ptr<WebSocketConnection> QtTransport::openWebSocket(const std::string& url, WebSocketCallbacks callbacks) {
  return std::make_unique<QtWebSocketConnection>(url, std::move(callbacks));
}

}  // namespace quelma::supabase
