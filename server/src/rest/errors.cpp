#include "server/src/rest/errors.h"

#include <cstdlib>

namespace quelma::server {
namespace {

bool inClass(const std::string& sqlstate, std::initializer_list<const char*> classes) {
  for (const char* prefix : classes) {
    if (sqlstate.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::optional<std::string> nonEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

unsigned restStatusFor(const std::string& sqlstate, const std::string& role) {
  if (sqlstate.size() == 5 && sqlstate.rfind("PT", 0) == 0) {
    const std::string digits = sqlstate.substr(2);
    char* end = nullptr;
    const long status = std::strtol(digits.c_str(), &end, 10);
    if (*end == '\0' && status >= 100 && status <= 599) return static_cast<unsigned>(status);
    return 500;
  }
  if (sqlstate == "P0001") return 400;
  if (inClass(sqlstate, {"P0"})) return 500;
  if (sqlstate == "42501") return role == "anon" ? 401 : 403;
  if (sqlstate == "42883" || sqlstate == "42P01") return 404;
  if (sqlstate == "42P17") return 500;
  if (sqlstate == "23503" || sqlstate == "23505") return 409;
  if (sqlstate == "25006") return 405;
  if (sqlstate == "53400") return 500;
  if (inClass(sqlstate, {"08", "53"}) || sqlstate == "57P01") return 503;
  if (inClass(sqlstate, {"28", "0L", "0P"})) return 403;
  if (inClass(sqlstate, {"09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "XX"})) {
    return 500;
  }
  if (sqlstate == "21000") return 500;
  return 400;
}

nlohmann::json restErrorBody(const std::string& code, const std::string& message,
                             const std::optional<std::string>& details, const std::optional<std::string>& hint) {
  nlohmann::json body = {{"code", code}, {"message", message}};
  body["details"] = details ? nlohmann::json(*details) : nlohmann::json(nullptr);
  body["hint"] = hint ? nlohmann::json(*hint) : nlohmann::json(nullptr);
  return body;
}

HttpResponse restError(unsigned status, const std::string& code, const std::string& message,
                       const std::optional<std::string>& details, const std::optional<std::string>& hint) {
  HttpResponse response = jsonResponse(static_cast<http::status>(status), restErrorBody(code, message, details, hint));
  response.set("Proxy-Status", "PostgREST; error=" + code);
  return response;
}

HttpResponse restErrorFrom(const PgError& error, const std::string& role) {
  if (error.connectionLost() || error.sqlstate().empty()) {
    return restError(503, "PGRST001", "Database client error. Retrying the connection.", nonEmpty(error.message()));
  }
  return restError(restStatusFor(error.sqlstate(), role), error.sqlstate(), error.message(), nonEmpty(error.detail()),
                   nonEmpty(error.hint()));
}

}  // namespace quelma::server
