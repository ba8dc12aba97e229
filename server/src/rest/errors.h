#pragma once
// How PostgreSQL errors and refusals become REST answers.

#include "server/src/db/pg.h"
#include "server/src/http/message.h"

#include <optional>
#include <string>

namespace quelma::server {

// The HTTP status for a PostgreSQL error, as the REST layer answers it. A permission error is
// 401 for the anonymous role (it may sign in) and 403 for everyone else.
unsigned restStatusFor(const std::string& sqlstate, const std::string& role);

// {code, message, details, hint} with `details`/`hint` null when absent.
nlohmann::json restErrorBody(const std::string& code, const std::string& message,
                             const std::optional<std::string>& details, const std::optional<std::string>& hint);

HttpResponse restError(unsigned status, const std::string& code, const std::string& message,
                       const std::optional<std::string>& details = std::nullopt,
                       const std::optional<std::string>& hint = std::nullopt);

// The answer to a database error (lost connections become 503 PGRST001).
HttpResponse restErrorFrom(const PgError& error, const std::string& role);

}  // namespace quelma::server
