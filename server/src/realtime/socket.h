#pragma once
// One websocket client of the realtime service.

#include "server/src/http/message.h"
#include "server/src/realtime/hub.h"
#include "server/src/realtime/protocol.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace quelma::server {

class RealtimeService;

// One websocket connection speaking the channel protocol. Everything it does runs on its own
// strand; messages of one connection are handled one after another (a join waits for its
// database checks before the next message is read). Deliveries from other threads are posted
// to the strand, and a connection that lets too much outgoing data pile up is dropped so that
// it never holds anyone else up.
class RealtimeSocket : public std::enable_shared_from_this<RealtimeSocket> {
public:
  // `connectionSlot` counts the connection against the server's caps while the socket lives.
  RealtimeSocket(boost::beast::tcp_stream stream, RealtimeService& service, RealtimeIdentity identity,
                 std::shared_ptr<const void> connectionSlot = nullptr);
  ~RealtimeSocket();

  void start(HttpRequest request);

  // Thread-safe: queues a frame for the channel instance, dropped when it is no longer current.
  void deliver(const std::shared_ptr<ChannelHandle>& channel, std::shared_ptr<const std::string> frame);
  // Thread-safe: ends the channel instance with a system error, when it is still current.
  void closeChannel(const std::shared_ptr<ChannelHandle>& channel, std::string message);

private:
  struct Channel {
    std::shared_ptr<ChannelHandle> handle;
    JoinConfig config;
    RealtimeIdentity identity;
    std::optional<bool> canWrite;
    // Another caller's token arrived on this private channel and has not been cleared to read.
    bool suspended = false;
    std::unique_ptr<boost::asio::steady_timer> expiry;
  };

  void read();
  void onRead(boost::beast::error_code error);
  // Handles one frame; false when it went asynchronous and resumes reading by itself.
  bool handle(const std::string& text);
  void resume();

  bool join(const Envelope& envelope);
  void finishJoin(const Envelope& envelope, JoinConfig config, RealtimeIdentity identity, bool allowed,
                  std::vector<std::optional<ChangeSubscription>> subscriptions, std::string changeError);
  bool broadcast(const Envelope& envelope, Channel& channel);
  void sendBroadcast(const Envelope& envelope, const std::shared_ptr<ChannelHandle>& handle,
                     const std::string& payloadJson, bool allowed);
  bool accessToken(const Envelope& envelope, Channel& channel);
  void armExpiry(const std::string& topic);
  // Seconds since the identity's token expired; none while it is valid (or never expires).
  std::optional<std::int64_t> expiredFor(const RealtimeIdentity& identity) const;
  // The same role and subject: what a cached permission was granted to.
  static bool sameCaller(const RealtimeIdentity& a, const RealtimeIdentity& b);
  // Runs the rest of a message's handling; an exception becomes an error reply and a log line.
  template <typename Work>
  void guarded(const Envelope& envelope, Work&& work);

  void reply(const std::string& topic, const std::optional<std::string>& ref, const nlohmann::json& payload);
  void push(const std::string& topic, const std::string& event, const nlohmann::json& payload,
            const std::optional<std::string>& ref = std::nullopt);
  // Ends a channel with a system error (when `message` is not empty) and phx_close.
  void endChannel(const std::string& topic, const std::string& message);
  void dropChannel(const std::string& topic);

  void send(std::shared_ptr<const std::string> frame);
  void writeNext();
  void armIdle();
  void close(bool abrupt, const char* reason = "heartbeat timeout");

  boost::beast::websocket::stream<boost::beast::tcp_stream> _ws;
  boost::beast::flat_buffer _buffer;
  RealtimeService& _service;
  std::shared_ptr<RealtimeHub> _hub;
  RealtimeIdentity _identity;
  std::map<std::string, Channel> _channels;
  std::deque<std::shared_ptr<const std::string>> _queue;
  std::size_t _queuedBytes = 0;
  bool _writing = false;
  bool _closed = false;
  boost::asio::steady_timer _idle;
  std::chrono::steady_clock::time_point _lastActivity;
  std::shared_ptr<const void> _connectionSlot;
  // Messages and joins in the current one-second window (the per-socket rate caps).
  std::chrono::steady_clock::time_point _windowStart;
  int _messagesInWindow = 0;
  int _joinsInWindow = 0;
};

}  // namespace quelma::server
