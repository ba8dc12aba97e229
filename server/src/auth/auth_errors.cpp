#include "server/src/auth/auth_errors.h"

#include <regex>

namespace quelma::server {

bool wantsCurrentErrorShape(const std::optional<std::string>& apiVersion) {
  if (!apiVersion) return false;
  static const std::regex date("^\\s*(\\d{4})-(\\d{2})-(\\d{2})\\s*$");
  std::smatch match;
  if (!std::regex_match(*apiVersion, match, date)) return false;
  // Dates compare as texts once their shape is fixed.
  return match[1].str() + "-" + match[2].str() + "-" + match[3].str() >= "2024-01-01";
}

HttpResponse authErrorResponse(const AuthError& error, const std::optional<std::string>& apiVersion) {
  nlohmann::json body;
  const bool current = wantsCurrentErrorShape(apiVersion);
  if (error.oauthStyle) {
    body = {{"error", error.code}, {"error_description", error.message}};
  } else if (current) {
    body = {{"code", error.code}, {"message", error.message}};
  } else {
    body = {{"code", error.status}, {"error_code", error.code}, {"msg", error.message}};
  }
  if (error.extra.is_object()) {
    for (const auto& item : error.extra.items()) body[item.key()] = item.value();
  }
  HttpResponse response = jsonResponse(static_cast<http::status>(error.status), body);
  response.set("x-sb-error-code", error.code);
  if (current) response.set("X-Supabase-Api-Version", "2024-01-01");
  return response;
}

AuthError emailRateLimited(long secondsLeft) {
  return AuthError(
      429, "over_email_send_rate_limit",
      "For security purposes, you can only request this after " + std::to_string(secondsLeft) + " seconds.");
}

}  // namespace quelma::server
