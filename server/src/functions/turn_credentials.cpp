#include "server/src/functions/turn_credentials.h"

#include "server/src/base/crypto.h"

namespace quelma::server {
namespace {

HttpResponse platformError(http::status status, const std::string& code, const std::string& message) {
  HttpResponse response = jsonResponse(status, {{"code", code}, {"message", message}});
  response.set("sb-error-code", code);
  return response;
}

}  // namespace

nlohmann::json turnCredentials(const std::string& sharedSecret, const std::vector<std::string>& turnUrls,
                               const std::vector<std::string>& stunUrls, int ttlSeconds, const std::string& userId,
                               std::int64_t nowSeconds) {
  const std::string username = std::to_string(nowSeconds + ttlSeconds) + ":" + userId;
  nlohmann::json servers = nlohmann::json::array();
  servers.push_back(
      {{"urls", turnUrls}, {"username", username}, {"credential", base64Encode(hmacSha1(sharedSecret, username))}});
  if (!stunUrls.empty()) servers.push_back({{"urls", stunUrls}});
  return {{"iceServers", servers}, {"ttl", ttlSeconds}};
}

HttpResponse FunctionsService::handle(const RequestContext& context, const std::string& name) const {
  if (name != "turn-credentials") {
    return platformError(http::status::not_found, "NOT_FOUND", "Requested function was not found");
  }
  // The platform's JWT check runs before the function: a bearer signed with the project secret.
  const auto bearer = bearerToken(context.header("authorization"));
  if (!bearer) {
    return platformError(http::status::unauthorized, "UNAUTHORIZED_NO_AUTH_HEADER", "Missing authorization header");
  }
  const JwtCheck check = verifyJwt(*bearer, _services.config.jwtSecret, _services.nowSeconds());
  if (!check.ok()) {
    return platformError(http::status::unauthorized, "UNAUTHORIZED_INVALID_JWT_FORMAT", "Invalid JWT");
  }
  const auto sub = check.claims.find("sub");
  if (check.claims["role"] != "authenticated" || sub == check.claims.end() || !sub->is_string() ||
      sub->get<std::string>().empty()) {
    return jsonResponse(http::status::unauthorized,
                        {{"error", "not_signed_in"}, {"message", "TURN credentials are for signed-in devices"}});
  }
  const ServerConfig& config = _services.config;
  return jsonResponse(http::status::ok,
                      turnCredentials(config.turnSharedSecret, config.turnUrls, config.stunUrls, config.turnTtlSeconds,
                                      sub->get<std::string>(), _services.nowSeconds()));
}

}  // namespace quelma::server
