#include "server/src/http/server.h"

#include "server/src/base/log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

namespace quelma::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// The open connections, in all and by address. A slot is held per connection; when the total
// cap was reached, accepting paused and the release of a slot resumes it.
class ConnectionCounter : public std::enable_shared_from_this<ConnectionCounter> {
public:
  ConnectionCounter(int total, int perAddress) : _limit(total), _perAddress(perAddress) {}

  void onFree(std::function<void()> resume) { _resume = std::move(resume); }

  // True (and accepting pauses) when the total cap is reached.
  bool pauseIfFull() {
    std::lock_guard lock(_mutex);
    if (_total < _limit) return false;
    _paused = true;
    return true;
  }

  // A slot for a connection from `address`, or none when that address holds its cap.
  std::shared_ptr<const void> acquire(const std::string& address) {
    {
      std::lock_guard lock(_mutex);
      int& count = _byAddress[address];
      if (count >= _perAddress) {
        if (count == 0) _byAddress.erase(address);
        return nullptr;
      }
      ++count;
      ++_total;
    }
    auto self = shared_from_this();
    return std::shared_ptr<const void>(new int(0), [self, address](const void* slot) {
      delete static_cast<const int*>(slot);
      self->release(address);
    });
  }

private:
  void release(const std::string& address) {
    bool resume = false;
    {
      std::lock_guard lock(_mutex);
      --_total;
      if (auto found = _byAddress.find(address); found != _byAddress.end() && --found->second <= 0) {
        _byAddress.erase(found);
      }
      if (_paused && _total < _limit) {
        _paused = false;
        resume = true;
      }
    }
    if (resume && _resume) _resume();
  }

  const int _limit;
  const int _perAddress;
  std::mutex _mutex;
  int _total = 0;
  bool _paused = false;
  std::map<std::string, int> _byAddress;
  std::function<void()> _resume;
};

class HttpSession;

// The answer to one request: given once (a second answer is ignored), and a 500 when every copy
// of `respond` is dropped without one, so that no request waits for ever.
class ResponseOnce {
public:
  explicit ResponseOnce(std::shared_ptr<HttpSession> session) : _session(std::move(session)) {}
  ~ResponseOnce();
  void answer(HttpResponse response);

private:
  std::shared_ptr<HttpSession> _session;
  std::atomic<bool> _done{false};
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
  HttpSession(tcp::socket socket, HttpHandler& handler, HttpLimits limits, std::shared_ptr<const void> slot)
      : _stream(std::move(socket)), _handler(handler), _limits(limits), _slot(std::move(slot)) {
    beast::error_code error;
    const auto endpoint = _stream.socket().remote_endpoint(error);
    if (!error) _clientAddress = endpoint.address().to_string();
  }

  // Writes an answer from any thread.
  void post(HttpResponse response) {
    net::post(_stream.get_executor(), [self = shared_from_this(), response = std::move(response)]() mutable {
      self->write(std::move(response));
    });
  }

  void start() {
    net::dispatch(_stream.get_executor(), [self = shared_from_this()] { self->awaitFirstByte(); });
  }

private:
  // A connection holds a slot; one that says nothing gives it back soon.
  void awaitFirstByte() {
    _stream.expires_after(std::chrono::seconds(_limits.firstByteTimeoutSeconds));
    _stream.async_read_some(_buffer.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      if (error) {
        self->close();
        return;
      }
      self->_buffer.commit(n);
      self->read();
    });
  }

  void read() {
    _parser.emplace();
    _parser->body_limit(_limits.maxBodyBytes);
    _parser->header_limit(static_cast<std::uint32_t>(_limits.maxHeaderBytes));
    _stream.expires_after(std::chrono::seconds(_limits.readTimeoutSeconds));
    http::async_read(_stream, _buffer, *_parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

  void onRead(beast::error_code error) {
    if (error == http::error::body_limit) {
      RequestContext context;
      context.request = _parser->get();
      context.clientAddress = _clientAddress;
      if (auto target =
              parseTarget(std::string_view(context.request.target().data(), context.request.target().size()))) {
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
    context.connectionSlot = _slot;
    _version = context.request.version();
    if (beast::websocket::is_upgrade(context.request)) {
      _stream.expires_never();
      try {
        _handler.upgrade(std::move(_stream), std::move(context));
      } catch (const std::exception& error) {
        logError(std::string("http: a websocket upgrade failed: ") + error.what());
      }
      return;
    }
    _stream.expires_never();
    auto once = std::make_shared<ResponseOnce>(shared_from_this());
    try {
      _handler.handle(std::move(context), [once](HttpResponse response) { once->answer(std::move(response)); });
    } catch (const std::exception& error) {
      // A request this code did not foresee costs its sender a 500, never the process.
      logError(std::string("http: a request could not be handled: ") + error.what());
      once->answer(jsonResponse(http::status::internal_server_error, {{"message", "Internal Server Error"}}));
    }
  }

  void write(HttpResponse response) {
    _response = std::make_shared<HttpResponse>(std::move(response));
    _response->version(_version);
    _response->keep_alive(_keepAlive);
    _stream.expires_after(std::chrono::seconds(_limits.readTimeoutSeconds));
    http::async_write(_stream, *_response,
                      [self = shared_from_this()](beast::error_code error, std::size_t) { self->onWrite(error); });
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
  std::shared_ptr<const void> _slot;
  bool _keepAlive = true;
  unsigned _version = 11;
};

ResponseOnce::~ResponseOnce() {
  if (_done.exchange(true)) return;
  logError("http: a request was left without an answer");
  _session->post(jsonResponse(http::status::internal_server_error, {{"message", "Internal Server Error"}}));
}

void ResponseOnce::answer(HttpResponse response) {
  if (_done.exchange(true)) return;
  _session->post(std::move(response));
}

}  // namespace

std::string connectionGroup(const net::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const net::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
  net::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return net::ip::address_v6(bytes).to_string() + "/64";
}

namespace {

bool outOfDescriptors(const beast::error_code& error) {
  return error == net::error::no_descriptors || error == net::error::no_buffer_space ||
         error == net::error::no_memory ||
         (error.category() == boost::system::system_category() && (error.value() == EMFILE || error.value() == ENFILE));
}

}  // namespace

class HttpServer::Acceptor : public std::enable_shared_from_this<HttpServer::Acceptor> {
public:
  Acceptor(net::io_context& context, HttpHandler& handler, HttpLimits limits)
      : _context(context), _acceptor(net::make_strand(context)), _retry(_acceptor.get_executor()), _handler(handler),
        _limits(limits),
        _counter(std::make_shared<ConnectionCounter>(limits.maxConnections, limits.maxConnectionsPerAddress)) {}

  std::uint16_t open(const std::string& address, std::uint16_t port) {
    const tcp::endpoint endpoint(net::ip::make_address(address), port);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(net::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(net::socket_base::max_listen_connections);
    return _acceptor.local_endpoint().port();
  }

  void accept() {
    if (!_acceptor.is_open()) return;
    if (_counter->pauseIfFull()) {
      if (!_warnedFull)
        logWarning("http: " + std::to_string(_limits.maxConnections) +
                   " connections are open; accepting pauses until one closes");
      _warnedFull = true;
      return;
    }
    _acceptor.async_accept(net::make_strand(_context),
                           [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
                             self->onAccept(error, std::move(socket));
                           });
  }

  void close() {
    net::post(_acceptor.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->_acceptor.close(ignored);
      self->_retry.cancel();
    });
  }

private:
  void onAccept(beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || !_acceptor.is_open()) return;
    if (outOfDescriptors(error)) {
      // Trying again at once would spin: wait for connections to close and free descriptors.
      if (!_warnedDescriptors) logWarning("http: out of file descriptors (" + error.message() + "); accepting pauses");
      _warnedDescriptors = true;
      _retry.expires_after(std::chrono::milliseconds(100));
      _retry.async_wait([self = shared_from_this()](beast::error_code waitError) {
        if (!waitError) self->accept();
      });
      return;
    }
    _warnedDescriptors = false;
    if (!error) {
      beast::error_code ignored;
      const auto endpoint = socket.remote_endpoint(ignored);
      auto slot = _counter->acquire(ignored ? std::string() : connectionGroup(endpoint.address()));
      if (!slot) {
        socket.close(ignored);
      } else {
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), _handler, _limits, std::move(slot))->start();
      }
    } else {
      logWarning("accept failed: " + error.message());
    }
    accept();
  }

public:
  // Accepting resumes on the acceptor's strand once a connection below the cap closes.
  void watchCapacity() {
    std::weak_ptr<Acceptor> weak = shared_from_this();
    _counter->onFree([weak] {
      if (auto self = weak.lock()) {
        net::post(self->_acceptor.get_executor(), [self] {
          self->_warnedFull = false;
          self->accept();
        });
      }
    });
  }

private:
  net::io_context& _context;
  tcp::acceptor _acceptor;
  net::steady_timer _retry;
  HttpHandler& _handler;
  HttpLimits _limits;
  std::shared_ptr<ConnectionCounter> _counter;
  bool _warnedFull = false;
  bool _warnedDescriptors = false;
};

HttpServer::HttpServer(net::io_context& context, HttpHandler& handler, HttpLimits limits)
    : _context(context), _handler(handler), _limits(limits) {}

HttpServer::~HttpServer() { close(); }

std::uint16_t HttpServer::listen(const std::string& address, std::uint16_t port) {
  _acceptor = std::make_shared<Acceptor>(_context, _handler, _limits);
  const std::uint16_t bound = _acceptor->open(address, port);
  _acceptor->watchCapacity();
  _acceptor->accept();
  return bound;
}

void HttpServer::close() {
  if (_acceptor) _acceptor->close();
  _acceptor.reset();
}

}  // namespace quelma::server
