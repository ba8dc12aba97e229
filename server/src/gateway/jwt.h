#pragma once
// The local backend's tokens: HS256 JWTs, signed and verified.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelma::server {

// HS256 tokens signed with the project secret: the only signing scheme of the local backend.
std::string signJwt(const nlohmann::json& claims, std::string_view secret);

enum class JwtProblem {
  none,
  malformed,  // not three base64url segments of JSON objects, or an alg other than HS256
  badSignature,
  missingClaims,  // no numeric "exp" or no text "role"
  expired,
};

struct JwtCheck {
  JwtProblem problem = JwtProblem::none;
  nlohmann::json claims;        // set when problem is none (and for expired tokens)
  std::int64_t expiredFor = 0;  // seconds since "exp" when expired
  std::int64_t expiresAt = 0;   // "exp" in whole seconds, clamped to what fits

  bool ok() const { return problem == JwtProblem::none; }
};

// Verifies signature, "exp" (strictly in the future at `nowSeconds`) and the "role" claim.
JwtCheck verifyJwt(std::string_view token, std::string_view secret, std::int64_t nowSeconds);

// True when the text has the shape of a JWT (three dot-separated segments).
bool looksLikeJwt(std::string_view token);

}  // namespace quelma::server
