// The live transport against real loopback sockets.
#include "app/backend/supabase/qt_transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/backend/supabase/errors.h"
#include "app/base/qt_clock.h"
#include "app/base/testing/run_task.h"

namespace quelma::supabase {
namespace {

using namespace std::chrono_literals;

// A one-request HTTP server: answers every connection with `answer`, or with nothing.
class TinyHttpServer {
public:
  explicit TinyHttpServer(std::optional<std::string> answer) : _answer(std::move(answer)) {
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (auto* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          _received += socket->readAll().toStdString();
          if (_answer && _received.find("\r\n\r\n") != std::string::npos) {
            socket->write(QByteArray::fromStdString(*_answer));
            socket->disconnectFromHost();
          }
        });
      }
    });
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort()) + path;
  }
  const std::string& received() const { return _received; }

private:
  QTcpServer _server;
  std::optional<std::string> _answer;
  std::string _received;
};

TEST(QtTransportTest, AnswersOfAnyStatusComeBackWithHeadersAndBody) {
  QtClock clock;
  QtTransport transport(clock);
  TinyHttpServer server(
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
      "{\"code\":\"PGRST\"}\n");
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/rest/v1/rpc/x");
  request.headers = {{"apikey", "k"}, {"Content-Type", "application/json"}};
  request.body = "{\"p\":1}";
  const HttpResponse response = quelma::testing::runTask(transport.send(request));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.body, "{\"code\":\"PGRST\"}\n");
  EXPECT_NE(server.received().find("apikey: k"), std::string::npos);
  EXPECT_NE(server.received().find("{\"p\":1}"), std::string::npos);
}

TEST(QtTransportTest, ASilentServerTimesOutAndAClosedPortIsATransportError) {
  QtClock clock;
  QtTransport transport(clock);
  TinyHttpServer silent(std::nullopt);
  HttpRequest request;
  request.url = silent.url("/rest/v1/sessions");
  request.timeout = 300ms;
  EXPECT_THROW(quelma::testing::runTask(transport.send(request)), RequestTimeoutError);

  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const auto port = closed.serverPort();
  closed.close();
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  request.timeout = 5s;
  EXPECT_THROW(quelma::testing::runTask(transport.send(request)), TransportError);
}

TEST(QtTransportTest, WebSocketsOpenCarryTextAndReportTheirClose) {
  QtClock clock;
  QtTransport transport(clock);
  QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&server, &QWebSocketServer::newConnection, [&server] {
    auto* peer = server.nextPendingConnection();
    peer->setParent(&server);
    QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [peer](const QString& text) {
      if (text == QStringLiteral("bye")) {
        peer->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("done"));
      } else {
        peer->sendTextMessage(QStringLiteral("echo:") + text);
      }
    });
  });

  bool opened = false;
  std::vector<std::string> texts;
  std::optional<int> closedWith;
  WebSocketCallbacks callbacks;
  callbacks.onOpen = [&] { opened = true; };
  callbacks.onText = [&](const std::string& text) { texts.push_back(text); };
  callbacks.onClosed = [&](int code, const std::string&) { closedWith = code; };
  auto socket = transport.openWebSocket("ws://127.0.0.1:" + std::to_string(server.serverPort()) + "/x", callbacks);
  ASSERT_TRUE(quelma::testing::runEventsUntil([&] { return opened; }));
  socket->sendText("hello");
  ASSERT_TRUE(quelma::testing::runEventsUntil([&] { return !texts.empty(); }));
  EXPECT_EQ(texts[0], "echo:hello");
  socket->sendText("bye");
  ASSERT_TRUE(quelma::testing::runEventsUntil([&] { return closedWith.has_value(); }));
  EXPECT_EQ(*closedWith, 1001);
  socket.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QtTransportTest, ARefusedWebSocketReportsItsClose) {
  QtClock clock;
  QtTransport transport(clock);
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const auto port = closed.serverPort();
  closed.close();
  bool opened = false;
  bool closedReported = false;
  int code = 0;
  WebSocketCallbacks callbacks;
  callbacks.onOpen = [&] { opened = true; };
  callbacks.onClosed = [&](int closeCode, const std::string&) {
    closedReported = true;
    code = closeCode;
  };
  auto socket = transport.openWebSocket("ws://127.0.0.1:" + std::to_string(port) + "/x", callbacks);
  EXPECT_TRUE(quelma::testing::runEventsUntil([&] { return closedReported; }));
  EXPECT_FALSE(opened);
  EXPECT_EQ(code, 1006);
  socket.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quelma::supabase
