#pragma once
// HTTP requests and answers as the services see them, and the helpers that write answers.

#include "server/src/base/url.h"

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelma::server {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

// One HTTP request as the services see it.
struct RequestContext {
  HttpRequest request;
  Target target;
  std::string clientAddress;
  // Held for as long as the connection lives (it counts against the connection caps); whoever
  // takes the connection over, such as a websocket, keeps it.
  std::shared_ptr<const void> connectionSlot;

  std::optional<std::string> header(std::string_view name) const;
  // The "apikey" header, else the "apikey" query parameter.
  std::optional<std::string> apiKey() const;
};

using Respond = std::function<void(HttpResponse)>;

HttpResponse jsonResponse(http::status status, const nlohmann::json& body);
HttpResponse jsonTextResponse(http::status status, std::string body);
HttpResponse emptyResponse(http::status status);

}  // namespace quelma::server
