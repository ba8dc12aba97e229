#include "server/src/http/message.h"

namespace quelma::server {

std::optional<std::string> RequestContext::header(std::string_view name) const {
  const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
  if (found == request.end()) return std::nullopt;
  return std::string(found->value());
}

std::optional<std::string> RequestContext::apiKey() const {
  if (auto value = header("apikey")) return value;
  return queryValue(target.query, "apikey");
}

HttpResponse jsonTextResponse(http::status status, std::string body) {
  HttpResponse response{status, 11};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

HttpResponse jsonResponse(http::status status, const nlohmann::json& body) {
  return jsonTextResponse(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

HttpResponse emptyResponse(http::status status) {
  HttpResponse response{status, 11};
  response.prepare_payload();
  return response;
}

}  // namespace quelma::server
