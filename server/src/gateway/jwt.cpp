#include "server/src/gateway/jwt.h"

#include "server/src/base/crypto.h"
#include "server/src/base/json_limits.h"

namespace quelma::server {

using nlohmann::json;

std::string signJwt(const json& claims, std::string_view secret) {
  static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signingInput = header + "." + base64UrlEncode(claims.dump());
  const std::string signature = base64UrlEncode(hmacSha256(secret, signingInput));
  signingInput += ".";
  signingInput += signature;
  return signingInput;
}

bool looksLikeJwt(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = token.find('.', first + 1);
  return second != std::string_view::npos && token.find('.', second + 1) == std::string_view::npos;
}

JwtCheck verifyJwt(std::string_view token, std::string_view secret, std::int64_t nowSeconds) {
  JwtCheck check;
  // Far more than any token this server signs; longer ones are not decoded at all.
  constexpr std::size_t maxTokenBytes = 16 * 1024;
  if (token.size() > maxTokenBytes || !looksLikeJwt(token)) {
    check.problem = JwtProblem::malformed;
    return check;
  }
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  const std::string_view headerPart = token.substr(0, first);
  const std::string_view payloadPart = token.substr(first + 1, second - first - 1);
  const std::string_view signaturePart = token.substr(second + 1);

  const auto headerText = base64UrlDecode(headerPart);
  const auto payloadText = base64UrlDecode(payloadPart);
  const auto signature = base64UrlDecode(signaturePart);
  if (!headerText || !payloadText || !signature) {
    check.problem = JwtProblem::malformed;
    return check;
  }
  const json header = parseJson(*headerText, {maxTokenBytes, 16});
  const json payload = parseJson(*payloadText, {maxTokenBytes, 16});
  if (!header.is_object() || !payload.is_object()) {
    check.problem = JwtProblem::malformed;
    return check;
  }
  // Only HS256: accepting "none" or another algorithm would let anyone mint tokens.
  if (!header.contains("alg") || header["alg"] != "HS256") {
    check.problem = JwtProblem::malformed;
    return check;
  }
  const std::string expected = hmacSha256(secret, token.substr(0, second));
  if (!constantTimeEquals(expected, *signature)) {
    check.problem = JwtProblem::badSignature;
    return check;
  }
  if (!payload.contains("exp") || !payload["exp"].is_number() || !payload.contains("role") ||
      !payload["role"].is_string()) {
    check.problem = JwtProblem::missingClaims;
    return check;
  }
  check.claims = payload;
  // Out-of-range doubles cannot be converted; no token lives that long or began that early.
  const double expSeconds = payload["exp"].get<double>();
  constexpr double bound = 4e18;
  const auto exp = expSeconds >= bound    ? static_cast<std::int64_t>(bound)
                   : expSeconds <= -bound ? -static_cast<std::int64_t>(bound)
                                          : static_cast<std::int64_t>(expSeconds);
  check.expiresAt = exp;
  if (exp <= nowSeconds) {
    check.problem = JwtProblem::expired;
    check.expiredFor = nowSeconds - exp;
  }
  return check;
}

}  // namespace quelma::server
