#pragma once
// A transport for unit tests: HTTP requests are answered by handlers the test registers, and
// websockets talk to a small in-process realtime service that joins, replies, relays broadcasts
// between its sockets and pushes what the test tells it to. Everything it says to the client goes
// through zero-delay timers of the test's clock, so nothing arrives inside a client's own call: run
// the clock (FakeClock::runDue / advance) to deliver.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/backend/supabase/transport.h"

namespace quelma::supabase::testing {

class FakeRealtimeServer;

class FakeSocket final : public WebSocketConnection {
public:
  FakeSocket(FakeRealtimeServer& server, std::string url, WebSocketCallbacks callbacks);
  ~FakeSocket() override;

  void sendText(const std::string& text) override;
  void close(int code, const std::string& reason) override;

  const std::string& url() const { return _url; }
  bool isOpen() const { return _open; }
  // Every message the client sent, in order.
  const std::vector<nlohmann::json>& sent() const { return _sent; }

private:
  friend class FakeRealtimeServer;
  void deliverOpen();
  void deliver(nlohmann::json message);
  void deliverText(std::string text);
  void deliverClosed(int code, std::string reason);

  FakeRealtimeServer* _server;
  std::string _url;
  WebSocketCallbacks _callbacks;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _open = false;
  bool _ended = false;
  std::vector<nlohmann::json> _sent;
};

class FakeRealtimeServer {
public:
  explicit FakeRealtimeServer(Clock& clock) : _clock(clock) {}

  struct Join {
    std::string topic;
    nlohmann::json payload;
    Duration at{};
    FakeSocket* socket = nullptr;
  };
  // How the service answers a join: ok, an error with this reason, or no answer at all.
  struct JoinAnswer {
    enum Kind { ok, error, silent } kind = ok;
    std::string reason;
  };

  // New sockets open when accepting; otherwise they fail at once (as a refused connection).
  void setAccepting(bool accepting) { _accepting = accepting; }
  // Closes every open socket as a server that went away would.
  void dropAll(int code = 1006);
  void setAnswerHeartbeats(bool answer) { _answerHeartbeats = answer; }
  void setJoinAnswer(std::function<JoinAnswer(const std::string& topic)> answer) { _joinAnswer = std::move(answer); }

  // Pushes to every socket joined to the topic ("realtime:" + name).
  void pushChange(const std::string& topic, const std::string& type, const nlohmann::json& record);
  void pushBroadcast(const std::string& topic, const std::string& event, const nlohmann::json& payload);
  void pushSystem(const std::string& topic, const nlohmann::json& payload);
  // A frame exactly as given (it need not be JSON at all) to every socket joined to `topic`.
  void pushRawFrame(const std::string& topic, std::string text);
  void closeChannel(const std::string& topic);
  void errorChannel(const std::string& topic);

  // Delivers any frame to one socket, as the service would.
  void sendFrame(FakeSocket& socket, nlohmann::json message);

  const std::vector<Join>& joins() const { return _joins; }
  // When each socket was asked for, refused ones included.
  const std::vector<Duration>& connectAttempts() const { return _attempts; }
  std::size_t joinCount(const std::string& topic) const;
  // Messages of one event the clients sent ("broadcast", "access_token", "phx_leave", ...).
  std::vector<nlohmann::json> sentEvents(const std::string& event) const;
  std::size_t socketsOpened() const { return _socketsOpened; }
  std::vector<FakeSocket*> openSockets() const;
  bool isJoined(const std::string& topic) const;

private:
  // Ends a joined channel on every socket with `event` ("phx_close" or "phx_error").
  void endChannel(const std::string& topic, const std::string& event);
  friend class FakeSocket;
  friend class FakeTransport;
  std::unique_ptr<FakeSocket> open(const std::string& url, WebSocketCallbacks callbacks);
  void onClientMessage(FakeSocket& socket, const nlohmann::json& message);
  void forget(FakeSocket& socket);
  void later(std::function<void()> action);

  Clock& _clock;
  bool _accepting = true;
  bool _answerHeartbeats = true;
  std::function<JoinAnswer(const std::string&)> _joinAnswer;
  std::vector<FakeSocket*> _sockets;
  struct JoinedTopic {
    std::string joinRef;
    bool ack = false;
    nlohmann::json ids = nlohmann::json::array();
    std::string table;
  };
  std::map<FakeSocket*, std::map<std::string, JoinedTopic>> _joined;
  std::vector<nlohmann::json> _received;
  std::vector<Join> _joins;
  std::vector<Duration> _attempts;
  std::size_t _socketsOpened = 0;
};

class FakeTransport final : public Transport {
public:
  using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest request)>;

  explicit FakeTransport(Clock& clock) : _clock(clock), _realtime(clock) {}

  // Answers requests with this method whose path (without host and query) equals `path`. A later
  // route for the same method and path replaces the earlier one.
  void route(const std::string& method, const std::string& path, Handler handler);
  // Answers with a fixed status and JSON body.
  void respond(const std::string& method, const std::string& path, int status, const nlohmann::json& body);
  // Fails requests to the path as a refused connection would.
  void refuse(const std::string& method, const std::string& path);

  QCoro::Task<HttpResponse> send(HttpRequest request) override;
  std::unique_ptr<WebSocketConnection> openWebSocket(const std::string& url, WebSocketCallbacks callbacks) override;

  const std::vector<HttpRequest>& requests() const { return _requests; }
  std::vector<HttpRequest> requestsTo(const std::string& path) const;
  FakeRealtimeServer& realtime() { return _realtime; }

  // The path of a URL, without scheme, host and query.
  static std::string pathOf(const std::string& url);
  static HttpResponse json(int status, const nlohmann::json& body);

private:
  Clock& _clock;
  FakeRealtimeServer _realtime;
  std::map<std::pair<std::string, std::string>, Handler> _routes;
  std::vector<HttpRequest> _requests;
};

}  // namespace quelma::supabase::testing
