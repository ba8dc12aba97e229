#include "app/backend/supabase/wire/auth_session.h"

#include <openssl/evp.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "app/protocol/json_reader.h"

namespace quelma::supabase {

namespace {

// A number of seconds from the service: integers as they are, reals truncated; a real out of the
// 64-bit range (or any other value) counts as absent rather than overflowing.
std::optional<std::int64_t> wholeSeconds(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto seconds = value.get<std::uint64_t>();
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double seconds = std::trunc(value.get<double>());
  // 2^63 is exactly representable; anything at or past it does not fit.
  if (!std::isfinite(seconds) || seconds >= 9223372036854775808.0 || seconds < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

// Base64url without padding, as JWT segments are written; nothing for any other text.
std::optional<std::string> decodeBase64Url(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (!std::isalnum(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  if (standard.size() % 4 == 1) return std::nullopt;
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  std::string decoded(standard.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
  if (length < 0) return std::nullopt;
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

}  // namespace

std::string AuthSession::userId() const {
  if (user.is_object()) {
    const auto id = user.find("id");
    if (id != user.end() && id->is_string()) return id->get<std::string>();
  }
  return {};
}

nlohmann::json AuthSession::toJson() const {
  return {{"access_token", accessToken}, {"token_type", tokenType},       {"expires_in", expiresIn},
          {"expires_at", expiresAt},     {"refresh_token", refreshToken}, {"user", user}};
}

std::optional<AuthSession> AuthSession::fromJson(const nlohmann::json& json, std::int64_t nowSeconds) {
  if (!json.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto found = json.find(key);
    if (found == json.end()) return std::nullopt;
    return wholeSeconds(*found);
  };
  AuthSession session;
  const auto access = text("access_token");
  const auto refresh = text("refresh_token");
  if (!access || access->empty() || !refresh || refresh->empty()) return std::nullopt;
  session.accessToken = *access;
  session.refreshToken = *refresh;
  if (const auto type = text("token_type")) session.tokenType = *type;
  session.expiresIn = integer("expires_in").value_or(0);
  if (const auto at = integer("expires_at")) {
    session.expiresAt = *at;
  } else if (session.expiresIn > 0) {
    session.expiresAt = nowSeconds + session.expiresIn;
  } else if (const auto exp = jwtExpiry(session.accessToken)) {
    session.expiresAt = *exp;
  } else {
    return std::nullopt;
  }
  if (session.expiresIn <= 0) session.expiresIn = std::max<std::int64_t>(0, session.expiresAt - nowSeconds);
  if (const auto found = json.find("user"); found != json.end() && found->is_object()) session.user = *found;
  return session;
}

std::optional<AuthSession> AuthSession::fromTokenAnswer(const nlohmann::json& json, std::int64_t nowSeconds) {
  auto session = fromJson(json, nowSeconds);
  if (!session) return std::nullopt;
  const auto lifetime = json.find("expires_in");
  // A lifetime past a century is not one the service gives; it would only overflow the sum.
  constexpr std::int64_t longestLifetime = 100LL * 365 * 24 * 3600;
  if (const auto seconds = lifetime != json.end() ? wholeSeconds(*lifetime) : std::nullopt;
      seconds && *seconds > 0 && *seconds <= longestLifetime) {
    session->expiresIn = *seconds;
    session->expiresAt = nowSeconds + session->expiresIn;
  }
  return session;
}

std::optional<std::int64_t> jwtExpiry(const std::string& token) {
  const auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const auto payload = decodeBase64Url(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  const auto claims = parseJsonObjectBounded(*payload, JsonLimits{jwtClaimsLimitBytes});
  if (!claims) return std::nullopt;
  const auto exp = claims->find("exp");
  if (exp == claims->end()) return std::nullopt;
  return wholeSeconds(*exp);
}

}  // namespace quelma::supabase
