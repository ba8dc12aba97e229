#include "server/src/routes.h"

#include "server/src/auth/auth_service.h"
#include "server/src/auth/mailer.h"
#include "server/src/functions/turn_credentials.h"
#include "server/src/http/services.h"
#include "server/src/realtime/realtime_service.h"
#include "server/src/rest/rest_service.h"
#include "server/src/web/web_host.h"

namespace quelma::server {
namespace {

bool hasPrefix(const std::string& path, const std::string& prefix, std::string* rest) {
  if (path.rfind(prefix, 0) != 0) return false;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return false;
  *rest = path.substr(prefix.size());
  return true;
}

HttpResponse preflight() {
  HttpResponse response = emptyResponse(http::status::no_content);
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  response.set(http::field::access_control_allow_headers,
               "authorization, apikey, content-type, x-client-info, x-supabase-api-version, "
               "accept-profile, content-profile, prefer, range");
  response.set(http::field::access_control_max_age, "86400");
  return response;
}

}  // namespace

HttpResponse notFoundResponse() {
  return jsonResponse(http::status::not_found, {{"message", "no Route matched with those values"}});
}

void Router::handle(RequestContext context, Respond respond) {
  const std::string path = context.target.path;
  if (context.request.method() == http::verb::options) {
    respond(preflight());
    return;
  }
  std::string rest;
  if (_routes.rest && hasPrefix(path, "/rest/v1", &rest)) {
    _routes.rest->handle(std::move(context), rest, std::move(respond));
    return;
  }
  if (_routes.auth && hasPrefix(path, "/auth/v1", &rest)) {
    _routes.auth->handle(std::move(context), rest, std::move(respond));
    return;
  }
  if (_routes.realtime && path == "/realtime/v1/api/broadcast") {
    _routes.realtime->broadcastApi(std::move(context), std::move(respond));
    return;
  }
  if (_routes.functions && hasPrefix(path, "/functions/v1", &rest) && rest.size() > 1) {
    std::string name = rest.substr(1);
    if (const auto slash = name.find('/'); slash != std::string::npos) name = name.substr(0, slash);
    respond(_routes.functions->handle(context, name));
    return;
  }
  if (_routes.web && WebHost::owns(path)) {
    respond(_routes.web->handle(context));
    return;
  }
  if (path == "/health") {
    respond(jsonResponse(http::status::ok, {{"status", "ok"}}));
    return;
  }
  // Test-only: the mail that the auth service "sent", so tests can read codes. Off by default.
  if (_routes.outbox && path == "/test/v1/outbox" && context.request.method() == http::verb::get) {
    const KeyResult key = checkApiKey(context.apiKey(), _services.keys, _services.nowSeconds());
    if (key.check != KeyCheck::ok) {
      respond(jsonResponse(http::status::unauthorized,
                           key.check == KeyCheck::missing ? missingKeyBody() : invalidKeyBody()));
      return;
    }
    const std::string email = queryValue(context.target.query, "email").value_or("");
    if (email.empty()) {
      // Never the whole outbox: a caller names the one address whose mail it reads.
      respond(jsonResponse(http::status::bad_request, {{"message", "email is required"}}));
      return;
    }
    respond(jsonResponse(http::status::ok, {{"messages", _routes.outbox->messagesTo(email)}}));
    return;
  }
  respond(notFoundResponse());
}

HttpResponse Router::tooLarge(const RequestContext& context) {
  std::string rest;
  if (_routes.auth && hasPrefix(context.target.path, "/auth/v1", &rest)) {
    return _routes.auth->tooLarge(context);
  }
  if (hasPrefix(context.target.path, "/rest/v1", &rest)) {
    return jsonResponse(
        http::status::payload_too_large,
        {{"code", "PGRST413"}, {"message", "Request Entity Too Large"}, {"details", nullptr}, {"hint", nullptr}});
  }
  return jsonResponse(http::status::payload_too_large, {{"message", "Request Entity Too Large"}});
}

void Router::upgrade(boost::beast::tcp_stream stream, RequestContext context) {
  if (_routes.realtime && context.target.path == "/realtime/v1/websocket") {
    _routes.realtime->upgrade(std::move(stream), std::move(context));
    return;
  }
  // Nothing here speaks websocket on this path: answer as a plain 404 and hang up.
  auto shared = std::make_shared<boost::beast::tcp_stream>(std::move(stream));
  auto response = std::make_shared<HttpResponse>(notFoundResponse());
  response->keep_alive(false);
  http::async_write(*shared, *response, [shared, response](boost::beast::error_code, std::size_t) {
    boost::beast::error_code ignored;
    shared->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  });
}

}  // namespace quelma::server
