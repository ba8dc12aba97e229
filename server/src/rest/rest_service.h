#pragma once
// The REST service (/rest/v1): remote procedures and table reads.

#include "server/src/http/services.h"

namespace quelma::server {

// /rest/v1: remote procedures by name with named arguments, and table reads with select, eq and
// friends, order, limit and the single-object Accept. Every call is one transaction run as the
// caller's role with the caller's claims set, so row security decides what it sees.
class RestService {
public:
  explicit RestService(Services& services) : _services(services) {}

  // `path` is what follows "/rest/v1".
  void handle(RequestContext context, std::string path, Respond respond);

private:
  HttpResponse run(PgConnection& connection, const RequestContext& context, const std::string& path);

  Services& _services;
};

}  // namespace quelma::server
