#include "server/src/http/server.h"

#include "server/src/base/log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <optional>

namespace quelma::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, HttpHandler& handler, HttpLimits limits)
      : _stream(std::move(socket)), _handler(handler), _limits(limits) {
    beast::error_code error;
    const auto endpoint = _stream.socket().remote_endpoint(error);
    if (!error) _clientAddress = endpoint.address().to_string();
  }

  void start() {
    net::dispatch(_stream.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    _parser.emplace();
    _parser->body_limit(_limits.maxBodyBytes);
    _parser->header_limit(static_cast<std::uint32_t>(_limits.maxHeaderBytes));
    _stream.expires_after(std::chrono::seconds(_limits.readTimeoutSeconds));
    http::async_read(_stream, _buffer, *_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->onRead(error);
                     });
  }

  void onRead(beast::error_code error) {
    if (error == http::error::body_limit) {
      RequestContext context;
      context.request = _parser->get();
      context.clientAddress = _clientAddress;
      if (auto target = parseTarget(std::string_view(context.request.target().data(),
                                                     context.request.target().size()))) {
        context.target = *target;
      }
      _keepAlive = false;
      write(_handler.tooLarge(context));
      return;
    }
    if (error) {
      if (error != http::error::end_of_stream && error != beast::error::timeout &&
          error != net::error::connection_reset && error != net::error::eof) {
        // A request we cannot parse: say so, then hang up (the stream cannot be resynchronised).
        _keepAlive = false;
        write(jsonResponse(http::status::bad_request, {{"message", "Bad Request"}}));
        return;
      }
      close();
      return;
    }
    RequestContext context;
    context.request = _parser->release();
    context.clientAddress = _clientAddress;
    _keepAlive = context.request.keep_alive();
    const auto rawTarget = context.request.target();
    auto target = parseTarget(std::string_view(rawTarget.data(), rawTarget.size()));
    if (!target) {
      _keepAlive = false;
      write(jsonResponse(http::status::bad_request, {{"message", "Bad Request"}}));
      return;
    }
    context.target = std::move(*target);
    _version = context.request.version();
    if (beast::websocket::is_upgrade(context.request)) {
      _stream.expires_never();
      _handler.upgrade(std::move(_stream), std::move(context));
      return;
    }
    _stream.expires_never();
    _handler.handle(std::move(context), [self = shared_from_this()](HttpResponse response) {
      net::post(self->_stream.get_executor(), [self, response = std::move(response)]() mutable {
        self->write(std::move(response));
      });
    });
  }

  void write(HttpResponse response) {
    _response = std::make_shared<HttpResponse>(std::move(response));
    _response->version(_version);
    _response->keep_alive(_keepAlive);
    _stream.expires_after(std::chrono::seconds(_limits.readTimeoutSeconds));
    http::async_write(_stream, *_response,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->onWrite(error);
                      });
  }

  void onWrite(beast::error_code error) {
    _response.reset();
    if (error || !_keepAlive) {
      close();
      return;
    }
    read();
  }

  void close() {
    beast::error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    _stream.close();
  }

  beast::tcp_stream _stream;
  beast::flat_buffer _buffer;
  HttpHandler& _handler;
  HttpLimits _limits;
  std::optional<http::request_parser<http::string_body>> _parser;
  std::shared_ptr<HttpResponse> _response;
  std::string _clientAddress;
  bool _keepAlive = true;
  unsigned _version = 11;
};

}  // namespace

class HttpServer::Acceptor : public std::enable_shared_from_this<HttpServer::Acceptor> {
 public:
  Acceptor(net::io_context& context, HttpHandler& handler, HttpLimits limits)
      : _context(context), _acceptor(net::make_strand(context)), _handler(handler), _limits(limits) {}

  std::uint16_t open(const std::string& address, std::uint16_t port) {
    const tcp::endpoint endpoint(net::ip::make_address(address), port);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(net::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(net::socket_base::max_listen_connections);
    return _acceptor.local_endpoint().port();
  }

  void accept() {
    _acceptor.async_accept(net::make_strand(_context),
                           [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
                             self->onAccept(error, std::move(socket));
                           });
  }

  void close() {
    net::post(_acceptor.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->_acceptor.close(ignored);
    });
  }

 private:
  void onAccept(beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || !_acceptor.is_open()) return;
    if (!error) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<HttpSession>(std::move(socket), _handler, _limits)->start();
    } else {
      logWarning("accept failed: " + error.message());
    }
    accept();
  }

  net::io_context& _context;
  tcp::acceptor _acceptor;
  HttpHandler& _handler;
  HttpLimits _limits;
};

HttpServer::HttpServer(net::io_context& context, HttpHandler& handler, HttpLimits limits)
    : _context(context), _handler(handler), _limits(limits) {}

HttpServer::~HttpServer() { close(); }

std::uint16_t HttpServer::listen(const std::string& address, std::uint16_t port) {
  _acceptor = std::make_shared<Acceptor>(_context, _handler, _limits);
  const std::uint16_t bound = _acceptor->open(address, port);
  _acceptor->accept();
  return bound;
}

void HttpServer::close() {
  if (_acceptor) _acceptor->close();
  _acceptor.reset();
}

}  // namespace quelma::server
