#pragma once
// Who is calling: the API key and token of a request checked and turned into a role and claims.

#include "server/src/gateway/jwt.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelma::server {

// The keys and secret every part of the server checks callers against.
struct GatewayKeys {
  std::string publishableKey;  // "sb_publishable_…": role anon
  std::string secretKey;       // "sb_secret_…": role service_role; empty when not configured
  std::string jwtSecret;
};

// Who is calling: the database role the request runs as and the claims it sees.
struct Caller {
  std::string role;                      // anon, authenticated or service_role
  nlohmann::json claims;                 // what request.jwt.claims holds; "role" is the effective role
  bool userToken = false;                // true when a bearer JWT (not a key) identified the caller
  std::optional<std::string> userId;     // the "sub" claim of a user token
  std::optional<std::string> sessionId;  // the "session_id" claim of a user token
  std::int64_t expiresAt = 0;            // "exp" of the bearer token, 0 for keys
  std::string token;                     // the bearer JWT itself, empty for keys
};

enum class KeyCheck { ok, missing, invalid };

struct KeyResult {
  KeyCheck check = KeyCheck::missing;
  std::string role;  // anon or service_role when ok
};

// Checks an API key: the publishable key, the secret key, or a legacy key JWT (role anon or
// service_role) signed with the project secret.
KeyResult checkApiKey(const std::optional<std::string>& apikey, const GatewayKeys& keys, std::int64_t nowSeconds);

enum class CallerProblem { none, invalidKey, badToken };

struct CallerResult {
  CallerProblem problem = CallerProblem::none;
  Caller caller;
  JwtCheck token;  // the bearer check when problem is badToken
};

// Resolves the caller from an Authorization header value and an already accepted API key role.
// A bearer that is an "sb_" key counts as no user token only when it is a known key; a bearer
// JWT must verify (an invalid one is an error, never a silent fall-back to the key's role).
CallerResult resolveCaller(const std::optional<std::string>& authorization, const KeyResult& key,
                           const GatewayKeys& keys, std::int64_t nowSeconds);

// The bearer token of an Authorization header ("Bearer x", case-insensitive scheme).
std::optional<std::string> bearerToken(const std::optional<std::string>& authorization);

// The gateway's own error bodies (they carry no "code").
nlohmann::json missingKeyBody();
nlohmann::json invalidKeyBody();

// Roles a token may name: the database decides the rest.
bool isRequestRole(std::string_view role);

}  // namespace quelma::server
