#pragma once
// The realtime service: websocket channels, HTTP broadcast and the relay between servers.

#include "server/src/db/listener.h"
#include "server/src/http/services.h"
#include "server/src/realtime/authorization.h"
#include "server/src/realtime/hub.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace quelma::server {

// Realtime: the websocket channels of /realtime/v1/websocket, the HTTP broadcast endpoint, and
// the relay through the database that carries broadcasts and row changes between server
// processes (NOTIFY "quelma_broadcast" and "quelma_row_changes").
class RealtimeService {
public:
  RealtimeService(Services& services, boost::asio::io_context& context);
  ~RealtimeService();

  // Starts listening for notifications; throws PgError when the database cannot be reached.
  void start();
  void stop();

  // A websocket upgrade request on /realtime/v1/websocket.
  void upgrade(boost::beast::tcp_stream stream, RequestContext context);
  // POST /realtime/v1/api/broadcast.
  void broadcastApi(RequestContext context, Respond respond);

  // Sends a broadcast payload (the {"type":"broadcast",…} object as JSON text) to every member
  // of the topic here, except `sender` unless it asked for its own, and to the other processes.
  void publish(const std::string& name, bool isPrivate, const std::string& payloadJson,
               const std::shared_ptr<ChannelHandle>& sender);

  // Verifies a channel's access token; answers the identity or the refusal's reason.
  struct TokenCheck {
    std::optional<RealtimeIdentity> identity;
    std::string code;  // InvalidJWTToken, MalformedJWT, JwtSignatureError
    std::string message;
  };
  TokenCheck checkToken(const std::string& token) const;

  RealtimeHub& hub() { return *_hub; }
  // Sockets keep the hub alive for their own clean-up, which may run after the service is gone.
  std::shared_ptr<RealtimeHub> sharedHub() { return _hub; }
  RealtimeAuthorization& authorization() { return _authorization; }
  Services& services() { return _services; }
  boost::asio::io_context& context() { return _context; }
  const RealtimeSettings& settings() const { return _services.config.realtime; }
  const LimitSettings& limits() const { return _services.config.limits; }

private:
  void answerBroadcast(const RequestContext& request, const Respond& respond, PgConnection& connection);
  // At most one line a second for a warning that a flood could repeat without end.
  void throttledWarning(std::atomic<std::int64_t>& last, const std::string& message);
  void onNotification(const std::string& channel, const std::string& payload);
  void onRowChange(const std::string& payload);
  void onRelayedBroadcast(const std::string& payload);
  void deliverChange(RowChange change);
  void deliverLocal(const std::string& name, bool isPrivate, const std::string& payloadJson,
                    const std::shared_ptr<ChannelHandle>& sender);
  void relay(const std::string& name, bool isPrivate, const std::string& payloadJson);

  Services& _services;
  boost::asio::io_context& _context;
  std::shared_ptr<RealtimeHub> _hub = std::make_shared<RealtimeHub>();
  RealtimeAuthorization _authorization;
  std::string _origin;  // this process, so it can skip its own relayed broadcasts
  std::atomic<std::uint64_t> _nextMessage{1};
  std::atomic<std::int64_t> _relayWarned{0};
  std::atomic<std::int64_t> _changeWarned{0};
  std::unique_ptr<NotificationListener> _listener;
  // Single-connection workers keep order: broadcasts leave in the order they were sent, and the
  // changes seen by one subscriber are checked and delivered one after another.
  std::unique_ptr<DbPool> _relayWorker;
  std::vector<std::unique_ptr<DbPool>> _changeWorkers;

  struct Partial {
    std::vector<std::string> chunks;
    std::size_t received = 0;
    std::chrono::steady_clock::time_point started;
  };
  std::mutex _partialMutex;
  std::map<std::string, Partial> _partials;
};

}  // namespace quelma::server
