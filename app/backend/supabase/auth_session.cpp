#include "app/backend/supabase/auth_session.h"

#include <QByteArray>

namespace quelma::supabase {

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
    if (found == json.end() || !found->is_number()) return std::nullopt;
    return found->is_number_float() ? static_cast<std::int64_t>(found->get<double>()) : found->get<std::int64_t>();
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
  if (lifetime != json.end() && lifetime->is_number() && lifetime->get<double>() > 0) {
    session->expiresIn = static_cast<std::int64_t>(lifetime->get<double>());
    session->expiresAt = nowSeconds + session->expiresIn;
  }
  return session;
}

std::optional<std::int64_t> jwtExpiry(const std::string& token) {
  const auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const QByteArray payload = QByteArray::fromBase64(
      QByteArray::fromStdString(token.substr(first + 1, second - first - 1)), QByteArray::Base64UrlEncoding);
  const auto claims = nlohmann::json::parse(payload.toStdString(), nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return std::nullopt;
  return exp->is_number_float() ? static_cast<std::int64_t>(exp->get<double>()) : exp->get<std::int64_t>();
}

}  // namespace quelma::supabase
