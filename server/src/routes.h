#pragma once
// The route table: which service answers which path.

#include "server/src/http/server.h"

#include <functional>
#include <string>

namespace quelma::server {

class AuthService;
class RestService;
class RealtimeService;
class FunctionsService;
class Mailer;
class WebHost;
struct Services;

// Routes by path prefix, as the hosted gateway does; everything else is 404.
class Router : public HttpHandler {
public:
  struct Routes {
    WebHost* web = nullptr;
    AuthService* auth = nullptr;
    RestService* rest = nullptr;
    RealtimeService* realtime = nullptr;
    FunctionsService* functions = nullptr;
    Mailer* outbox = nullptr;  // only when the test endpoints are on
  };

  Router(Routes routes, Services& services) : _routes(routes), _services(services) {}

  void handle(RequestContext context, Respond respond) override;
  HttpResponse tooLarge(const RequestContext& context) override;
  void upgrade(boost::beast::tcp_stream stream, RequestContext context) override;

private:
  Routes _routes;
  Services& _services;
};

HttpResponse notFoundResponse();

}  // namespace quelma::server
