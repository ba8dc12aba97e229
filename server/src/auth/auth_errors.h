#pragma once
// The auth service's refusals and how they are written, in both of its answer styles.

#include "server/src/http/message.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace quelma::server {

// A refusal of the auth service: HTTP status, error code and message, plus any extra members
// (such as "weak_password": {"reasons": [...]}). `oauthStyle` refusals answer
// {"error", "error_description"} whatever the API version.
class AuthError : public std::runtime_error {
public:
  AuthError(unsigned status, std::string code, std::string message, nlohmann::json extra = nlohmann::json::object(),
            bool oauthStyle = false)
      : std::runtime_error(message), status(status), code(std::move(code)), message(std::move(message)),
        extra(std::move(extra)), oauthStyle(oauthStyle) {}

  unsigned status;
  std::string code;
  std::string message;
  nlohmann::json extra;
  bool oauthStyle;
};

// True when the client asked for the 2024 error shape ("X-Supabase-Api-Version: 2024-01-01" or
// later).
bool wantsCurrentErrorShape(const std::optional<std::string>& apiVersion);

// The error response in the shape the client asked for, with the "x-sb-error-code" header and,
// for the 2024 shape, the version header echoed.
HttpResponse authErrorResponse(const AuthError& error, const std::optional<std::string>& apiVersion);

// "For security purposes, you can only request this after N seconds."
AuthError emailRateLimited(long secondsLeft);

}  // namespace quelma::server
