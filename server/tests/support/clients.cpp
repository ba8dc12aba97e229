#include "server/tests/support/clients.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace quelma::server::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

nlohmann::json HttpAnswer::json() const { return nlohmann::json::parse(body, nullptr, false); }

std::string HttpAnswer::header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

namespace {

HttpAnswer toAnswer(const http::response<http::string_body>& response) {
  HttpAnswer answer;
  answer.status = response.result_int();
  answer.body = response.body();
  for (const auto& field : response) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = std::string(field.value());
  }
  return answer;
}

}  // namespace

HttpAnswer HttpClient::request(const std::string& method, const std::string& target,
                               const std::map<std::string, std::string>& headers, const std::string& body) const {
  net::io_context context;
  beast::tcp_stream stream(context);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), _port));
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  if (!body.empty() || method == "POST" || method == "PUT") request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buffer, parser);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return toAnswer(parser.get());
}

HttpAnswer HttpClient::post(const std::string& target, const nlohmann::json& body,
                            const std::map<std::string, std::string>& headers) const {
  auto all = headers;
  all.emplace("Content-Type", "application/json");
  return request("POST", target, all, body.dump());
}

struct WsClient::State {
  net::io_context context;
  websocket::stream<tcp::socket> ws{context};
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<nlohmann::json> messages;
  bool closed = false;
};

WsClient::WsClient(std::uint16_t port, const std::string& target, bool reading) : _state(std::make_shared<State>()) {
  if (!reading) {
    // A small window, so the kernel cannot soak up what the server keeps sending.
    _state->ws.next_layer().open(tcp::v4());
    _state->ws.next_layer().set_option(net::socket_base::receive_buffer_size(4096));
  }
  _state->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  _state->ws.handshake("127.0.0.1:" + std::to_string(port), target);
  _state->ws.text(true);
  if (!reading) return;
  _reader = std::thread([state = _state] {
    while (true) {
      beast::flat_buffer buffer;
      beast::error_code error;
      state->ws.read(buffer, error);
      std::lock_guard lock(state->mutex);
      if (error) {
        state->closed = true;
        state->changed.notify_all();
        return;
      }
      // Frames that are not JSON show up as a text holder, so tests can see them too.
      const std::string text = beast::buffers_to_string(buffer.data());
      nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_discarded()) parsed = {{"unparsed", text}};
      state->messages.push_back(std::move(parsed));
      state->changed.notify_all();
    }
  });
}

WsClient::~WsClient() {
  beast::error_code ignored;
  _state->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  _state->ws.next_layer().close(ignored);
  if (_reader.joinable()) _reader.join();
}

void WsClient::sendText(const std::string& text) {
  beast::error_code error;
  _state->ws.write(net::buffer(text), error);
}

void WsClient::send(const nlohmann::json& message) { sendText(message.dump()); }

std::optional<nlohmann::json> WsClient::next(std::chrono::milliseconds timeout) {
  return nextWhere([](const nlohmann::json&) { return true; }, timeout);
}

std::optional<nlohmann::json> WsClient::nextWhere(const std::function<bool(const nlohmann::json&)>& wanted,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(_state->mutex);
  while (true) {
    while (!_state->messages.empty()) {
      nlohmann::json message = std::move(_state->messages.front());
      _state->messages.pop_front();
      if (wanted(message)) return message;
    }
    if (_state->closed) return std::nullopt;
    if (_state->changed.wait_until(lock, deadline) == std::cv_status::timeout && _state->messages.empty()) {
      return std::nullopt;
    }
  }
}

std::optional<nlohmann::json> WsClient::replyTo(const std::string& ref, std::chrono::milliseconds timeout) {
  return nextWhere(
      [&](const nlohmann::json& message) {
        return message.value("event", "") == "phx_reply" && message.contains("ref") && message["ref"] == ref;
      },
      timeout);
}

std::string WsClient::nextRef() { return std::to_string(++_ref); }

std::optional<nlohmann::json> WsClient::join(const std::string& topic, const nlohmann::json& payload) {
  const std::string ref = nextRef();
  send({{"topic", topic}, {"event", "phx_join"}, {"payload", payload}, {"ref", ref}, {"join_ref", ref}});
  return replyTo(ref);
}

bool WsClient::closed(std::chrono::milliseconds wait) {
  std::unique_lock lock(_state->mutex);
  _state->changed.wait_for(lock, wait, [&] { return _state->closed; });
  return _state->closed;
}

HttpAnswer refusedUpgrade(std::uint16_t port, const std::string& target) {
  // A plain request with the upgrade headers: a refusal is an ordinary HTTP answer.
  return HttpClient(port).request("GET", target,
                                  {{"Upgrade", "websocket"},
                                   {"Connection", "Upgrade"},
                                   {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                   {"Sec-WebSocket-Version", "13"}});
}

}  // namespace quelma::server::testing
