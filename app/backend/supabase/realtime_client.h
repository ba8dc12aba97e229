#pragma once
// The realtime service's client: one websocket per backend client speaking the Phoenix channel
// protocol with serializer 1.0.0 (JSON objects), channels joined with their config, heartbeats,
// reconnection with back-off, access-token pushes, and the HTTP broadcast fallback.
//
// A channel reports what happens to it through its status callback (subscribed, timed out, channel
// error, closed) and does not recreate itself after an error: its owner decides (the row watches
// and the signaling channel replace it on a schedule of their own). After a join time-out it asks
// again by itself, so a caller told "timed out" can keep waiting.

#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/supabase/client_context.h"
#include "app/backend/supabase/postgrest.h"
#include "app/base/completer.h"

namespace quelma::supabase {

enum class ChannelStatus { subscribed, timedOut, channelError, closed };
std::string_view channelStatusName(ChannelStatus status);

// How the service took a broadcast.
enum class SendResult { ok, timedOut, rateLimited, error };
std::string_view sendResultName(SendResult result);

// Row events a channel listens for.
enum class RowEvent { insert, update, remove, any };
std::string_view rowEventWire(RowEvent event);  // "INSERT", "UPDATE", "DELETE", "*"

struct ChannelConfig {
  bool isPrivate = true;
  bool broadcastAck = false;
  bool broadcastSelf = false;
  bool presenceEnabled = false;
  std::string presenceKey;
};

struct RealtimeOptions {
  Duration heartbeatInterval = std::chrono::seconds(25);
  Duration joinTimeout = std::chrono::seconds(10);
  Duration pushTimeout = std::chrono::seconds(10);
  // Socket reconnects and re-joins after a join time-out wait these delays, the last one repeating.
  std::vector<Duration> reconnectDelays{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
                                        std::chrono::seconds(10)};
  std::vector<Duration> rejoinDelays{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
                                     std::chrono::seconds(10)};
  // With no channel left, the socket is closed after this long.
  Duration idleDisconnect = std::chrono::seconds(50);
};

class RealtimeClient;

class RealtimeChannel : public std::enable_shared_from_this<RealtimeChannel> {
public:
  using StatusCallback = std::function<void(ChannelStatus status, const std::optional<std::string>& error)>;
  using Listener = std::function<void(const nlohmann::json& payload)>;

  RealtimeChannel(std::weak_ptr<RealtimeClient> client, std::string name, ChannelConfig config);
  ~RealtimeChannel();

  const std::string& name() const { return _name; }
  std::string topic() const { return "realtime:" + _name; }
  const ChannelConfig& config() const { return _config; }

  // Listeners are registered before subscribe(). A row listener gets the change's "data" object
  // (with "type", "record" and, for updates, "old_record").
  RealtimeChannel& onPostgresChanges(RowEvent event, std::string schema, std::string table,
                                     std::optional<std::string> filter, Listener listener);
  // A broadcast listener gets the whole broadcast payload ({"type", "event", "payload", ...}).
  RealtimeChannel& onBroadcast(std::string event, Listener listener);
  RealtimeChannel& onSystem(Listener listener);

  // Joins the channel; the status callback hears every status from now on until the channel is
  // removed. Joining waits for the socket when it is not open yet.
  void subscribe(StatusCallback callback);

  bool isJoined() const { return _state == State::joined; }

  // Sends a broadcast. Over a joined channel with acknowledgement off it counts as accepted at once;
  // when the socket is not open or the channel not joined it goes over HTTP instead.
  QCoro::Task<SendResult> sendBroadcast(std::string event, nlohmann::json payload);

private:
  friend class RealtimeClient;
  enum class State { created, joining, joined, errored, closed };

  struct RowBinding {
    RowEvent event;
    std::string schema;
    std::string table;
    std::optional<std::string> filter;
    Listener listener;
    std::optional<std::int64_t> id;
  };

  nlohmann::json joinPayload(const std::optional<std::string>& token) const;
  void sendJoin();
  void onJoinReply(const std::string& joinRef, const nlohmann::json& payload);
  void onJoinTimeout(const std::string& joinRef);
  void onMessage(const std::string& event, const nlohmann::json& payload, const std::optional<std::string>& ref);
  void fail(const std::string& error);
  void report(ChannelStatus status, const std::optional<std::string>& error = std::nullopt);
  void cancelTimers();
  static QCoro::Task<SendResult> sendOverHttp(std::shared_ptr<RealtimeClient> client, std::string name, bool isPrivate,
                                              std::string event, nlohmann::json payload);

  std::weak_ptr<RealtimeClient> _client;
  std::string _name;
  ChannelConfig _config;
  std::vector<RowBinding> _rows;
  std::multimap<std::string, Listener> _broadcasts;
  std::vector<Listener> _system;
  StatusCallback _statusCallback;
  State _state = State::created;
  bool _removed = false;
  std::string _joinRef;
  std::uint64_t _joinSocket = 0;  // the socket generation the current join went out on
  int _rejoinAttempts = 0;
  ScopedTimer _joinTimer;
  ScopedTimer _rejoinTimer;
};

class RealtimeClient : public std::enable_shared_from_this<RealtimeClient> {
public:
  // `currentToken` gives the access token joins and pushes carry (nothing: the API key's role);
  // `freshToken` the one an HTTP broadcast carries.
  RealtimeClient(ClientContext context, std::function<std::optional<std::string>()> currentToken,
                 AccessTokenSource freshToken, RealtimeOptions options = {});
  ~RealtimeClient();

  // A new channel for `name` (the topic without its "realtime:" prefix).
  std::shared_ptr<RealtimeChannel> channel(std::string name, ChannelConfig config = {});
  // Leaves the channel (waiting for the service's reply, at most the push time-out) and forgets it.
  // Its callbacks stop at once.
  QCoro::Task<void> removeChannel(std::shared_ptr<RealtimeChannel> channel);

  // Pushes a new access token to every joined channel (the service drops a channel whose token
  // expires), and uses it for later joins.
  void setAuth(std::optional<std::string> token);

  bool isConnected() const { return _socketState == SocketState::open; }
  std::size_t channelCount() const { return _channels.size(); }
  // The websocket address, without the API key (for logs and tests).
  std::string socketAddress() const;

  void disconnect();

private:
  friend class RealtimeChannel;
  enum class SocketState { closed, connecting, open };

  std::string nextRef() { return std::to_string(++_refCounter); }
  // Sends one message when the socket is open; false otherwise.
  bool push(const std::string& topic, const std::string& event, const nlohmann::json& payload, const std::string& ref,
            const std::optional<std::string>& joinRef);
  void expectReply(const std::string& ref, std::function<void(const nlohmann::json& payload)> handler);
  void forgetReply(const std::string& ref) { _replies.erase(ref); }
  void ensureConnected();
  void connect();
  void onOpen(std::uint64_t generation);
  void onText(std::uint64_t generation, const std::string& text);
  void onClosed(std::uint64_t generation, int code, const std::string& reason);
  void dropSocket(const std::string& why);
  void scheduleReconnect();
  void sendHeartbeat();
  void scheduleIdleDisconnect();
  Duration delayFor(const std::vector<Duration>& delays, int attempt) const;

  ClientContext _context;
  std::function<std::optional<std::string>()> _currentToken;
  AccessTokenSource _freshToken;
  RealtimeOptions _options;
  std::vector<std::shared_ptr<RealtimeChannel>> _channels;
  std::optional<std::string> _pushedToken;

  SocketState _socketState = SocketState::closed;
  std::unique_ptr<WebSocketConnection> _socket;
  std::uint64_t _generation = 0;
  std::uint64_t _refCounter = 0;
  std::map<std::string, std::function<void(const nlohmann::json&)>> _replies;
  std::optional<std::string> _heartbeatRef;
  ScopedTimer _heartbeatTimer;
  ScopedTimer _reconnectTimer;
  ScopedTimer _idleTimer;
  int _reconnectAttempts = 0;
};

}  // namespace quelma::supabase
