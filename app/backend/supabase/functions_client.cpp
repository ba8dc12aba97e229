#include "app/backend/supabase/functions_client.h"

#include <algorithm>
#include <cctype>

#include "app/backend/supabase/errors.h"

namespace quelma::supabase {

namespace {
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

FunctionsClient::FunctionsClient(ClientContext context, AccessTokenSource tokenSource)
    : _context(std::move(context)), _tokenSource(std::move(tokenSource)) {}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(std::string name, nlohmann::json body, FunctionOptions options) {
  auto self = shared_from_this();
  HttpRequest request;
  request.method = options.method;
  request.url = _context.endpoint("/functions/v1/" + name);
  request.timeout = options.timeout;
  request.headers = {{"apikey", _context.apiKey}};
  if (_tokenSource) {
    if (const auto token = co_await _tokenSource()) request.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  if (!body.is_null()) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump();
  }
  for (const auto& [key, value] : options.headers) {
    std::erase_if(request.headers, [&](const auto& header) { return sameName(header.first, key); });
    request.headers.emplace_back(key, value);
  }
  const HttpResponse response = co_await _context.transport->send(std::move(request));
  if (response.status < 200 || response.status >= 300) throw FunctionsHttpError(response.status, response.body);
  co_return FunctionResponse{response.status, response.headers, response.body};
}

}  // namespace quelma::supabase
