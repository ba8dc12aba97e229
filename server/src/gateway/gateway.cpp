#include "server/src/gateway/gateway.h"

#include "server/src/base/crypto.h"

namespace quelma::server {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool isRequestRole(std::string_view role) {
  return role == "anon" || role == "authenticated" || role == "service_role";
}

KeyResult checkApiKey(const std::optional<std::string>& apikey, const GatewayKeys& keys, std::int64_t nowSeconds) {
  KeyResult result;
  if (!apikey || apikey->empty()) return result;
  result.check = KeyCheck::invalid;
  if (constantTimeEquals(*apikey, keys.publishableKey)) {
    result = {KeyCheck::ok, "anon"};
  } else if (!keys.secretKey.empty() && constantTimeEquals(*apikey, keys.secretKey)) {
    result = {KeyCheck::ok, "service_role"};
  } else if (looksLikeJwt(*apikey)) {
    const JwtCheck check = verifyJwt(*apikey, keys.jwtSecret, nowSeconds);
    if (check.ok()) {
      const std::string role = check.claims["role"].get<std::string>();
      if (role == "anon" || role == "service_role") result = {KeyCheck::ok, role};
    }
  }
  return result;
}

std::optional<std::string> bearerToken(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  std::string_view value = *authorization;
  if (value.size() < 7) return std::nullopt;
  std::string scheme(value.substr(0, 7));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::nullopt;
  value.remove_prefix(7);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

CallerResult resolveCaller(const std::optional<std::string>& authorization, const KeyResult& key,
                           const GatewayKeys& keys, std::int64_t nowSeconds) {
  CallerResult result;
  const auto bearer = bearerToken(authorization);
  if (bearer && !startsWith(*bearer, "sb_")) {
    result.token = verifyJwt(*bearer, keys.jwtSecret, nowSeconds);
    if (!result.token.ok()) {
      result.problem = CallerProblem::badToken;
      return result;
    }
    const nlohmann::json& claims = result.token.claims;
    const std::string role = claims["role"].get<std::string>();
    if (!isRequestRole(role)) {
      result.problem = CallerProblem::badToken;
      result.token.problem = JwtProblem::missingClaims;
      return result;
    }
    Caller& caller = result.caller;
    caller.role = role;
    caller.claims = claims;
    caller.userToken = true;
    caller.token = *bearer;
    caller.expiresAt = result.token.expiresAt;
    if (claims.contains("sub") && claims["sub"].is_string()) {
      caller.userId = claims["sub"].get<std::string>();
    }
    if (claims.contains("session_id") && claims["session_id"].is_string()) {
      caller.sessionId = claims["session_id"].get<std::string>();
    }
    return result;
  }
  if (bearer) {
    // A key as bearer stands for "no user", but only a key this project issued.
    const KeyResult bearerKey = checkApiKey(bearer, keys, nowSeconds);
    if (bearerKey.check != KeyCheck::ok) {
      result.problem = CallerProblem::invalidKey;
      return result;
    }
  }
  result.caller.role = key.role.empty() ? "anon" : key.role;
  result.caller.claims = {{"role", result.caller.role}};
  return result;
}

nlohmann::json missingKeyBody() {
  return {{"message", "No API key found in request"}, {"hint", "No `apikey` request header or url param was found."}};
}

nlohmann::json invalidKeyBody() {
  return {{"message", "Invalid API key"}, {"hint", "Double check your Supabase `anon` or `service_role` API key."}};
}

}  // namespace quelma::server
