#pragma once
// One login of the auth service: the tokens, when the access token expires, and the user. Stored as
// the JSON text of toJson() in the auth storage.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quelma::supabase {

struct AuthSession {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType = "bearer";
  std::int64_t expiresIn = 0;  // seconds, as answered
  std::int64_t expiresAt = 0;  // Unix seconds
  nlohmann::json user = nlohmann::json::object();

  bool operator==(const AuthSession&) const = default;

  // The user's identifier, empty when the session carries no user.
  std::string userId() const;
  nlohmann::json toJson() const;

  // Reads a token answer or a stored session. `expires_at` is taken as given; without it the expiry
  // is now + `expires_in`, and without that the access token's own "exp" claim. Nothing when a
  // token is missing or no expiry can be found.
  static std::optional<AuthSession> fromJson(const nlohmann::json& json, std::int64_t nowSeconds);
  // Reads a fresh token answer: the expiry is now + `expires_in` by this computer's clock, so a
  // clock that disagrees with the service's never makes a token look expired on arrival (which
  // would refresh it again and again). Without `expires_in`, as fromJson.
  static std::optional<AuthSession> fromTokenAnswer(const nlohmann::json& json, std::int64_t nowSeconds);
};

inline constexpr std::size_t jwtClaimsLimitBytes = 16384;

// The "exp" claim of a JWT, read without checking its signature (the client never trusts it for
// anything but timing its own refresh).
std::optional<std::int64_t> jwtExpiry(const std::string& token);

}  // namespace quelma::supabase
