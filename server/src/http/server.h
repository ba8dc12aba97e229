#pragma once
// The HTTP/1.1 server: accepts connections within its limits and hands each request to a handler.

#include "server/src/http/message.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace quelma::server {

class HttpHandler {
public:
  virtual ~HttpHandler() = default;
  // Answers one request; `respond` may be called from any thread, exactly once.
  virtual void handle(RequestContext context, Respond respond) = 0;
  // The answer to a request whose body is larger than the limit.
  virtual HttpResponse tooLarge(const RequestContext& context) = 0;
  // Takes over a connection that asked for a websocket upgrade.
  virtual void upgrade(boost::beast::tcp_stream stream, RequestContext context) = 0;
};

struct HttpLimits {
  std::size_t maxBodyBytes = 1024 * 1024;
  std::size_t maxHeaderBytes = 16 * 1024;
  int readTimeoutSeconds = 30;
  // Open connections at once: in all (accepting pauses at the cap) and from one address (a
  // further one is closed at once). IPv6 addresses count per /64, what one subscriber holds.
  int maxConnections = 4096;
  int maxConnectionsPerAddress = 128;
  // A new connection that has sent nothing after this long is closed: idle sockets hold no slot.
  int firstByteTimeoutSeconds = 5;
};

// What the per-address cap counts a client as: an IPv4 address (also when mapped into IPv6), or
// the /64 an IPv6 address lies in, e.g. "2001:db8:1:2::/64".
std::string connectionGroup(const boost::asio::ip::address& address);

// Accepts connections and reads HTTP/1.1 requests one after another on each of them.
class HttpServer {
public:
  HttpServer(boost::asio::io_context& context, HttpHandler& handler, HttpLimits limits);
  ~HttpServer();

  // Binds and starts accepting; answers the port actually bound.
  std::uint16_t listen(const std::string& address, std::uint16_t port);
  void close();

private:
  class Acceptor;
  boost::asio::io_context& _context;
  HttpHandler& _handler;
  HttpLimits _limits;
  std::shared_ptr<Acceptor> _acceptor;
};

}  // namespace quelma::server
