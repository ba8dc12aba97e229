#pragma once
// Edge functions: one HTTP call to "/functions/v1/<name>" with the caller's headers and time-out.

#include <QCoro/QCoroTask>
#include <memory>
#include <string>

#include "app/backend/supabase/client_context.h"
#include "app/backend/supabase/postgrest.h"

namespace quelma::supabase {

struct FunctionOptions {
  std::string method = "POST";
  // Added to the request; a header named here replaces the client's own of the same name.
  Headers headers;
  Duration timeout = std::chrono::seconds(30);
};

struct FunctionResponse {
  int status = 0;
  Headers headers;
  std::string body;
  // The body as JSON (a discarded value when it is not JSON).
  nlohmann::json json() const { return parseBody(body); }
};

class FunctionsClient : public std::enable_shared_from_this<FunctionsClient> {
public:
  FunctionsClient(ClientContext context, AccessTokenSource tokenSource);

  // Fails with FunctionsHttpError for a status outside 200-299, and with TransportError or
  // RequestTimeoutError when no answer came in time.
  QCoro::Task<FunctionResponse> invoke(std::string name, nlohmann::json body, FunctionOptions options = {});

private:
  ClientContext _context;
  AccessTokenSource _tokenSource;
};

}  // namespace quelma::supabase
