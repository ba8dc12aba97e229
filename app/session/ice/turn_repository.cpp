#include "app/session/ice/turn_repository.h"

#include <nlohmann/json.hpp>

#include "app/backend/supabase/errors.h"
#include "app/protocol/json_reader.h"

namespace quelma {
namespace {

constexpr std::chrono::seconds defaultTtl{1800};
// A credentials answer lists a handful of servers.
constexpr std::size_t turnAnswerLimitBytes = 65536;

[[noreturn]] void malformed() { throw TurnUnavailableException("malformed_body"); }

bool nonEmptyText(const nlohmann::json& value) { return value.is_string() && !value.get<std::string>().empty(); }

IceServer parseServer(const nlohmann::json& entry) {
  if (!entry.is_object()) malformed();
  IceServer server;
  const auto urls = entry.find("urls");
  if (urls == entry.end()) malformed();
  if (urls->is_string()) {
    if (!nonEmptyText(*urls)) malformed();
    server.urls.push_back(urls->get<std::string>());
  } else if (urls->is_array()) {
    if (urls->empty()) malformed();
    for (const auto& url : *urls) {
      if (!nonEmptyText(url)) malformed();
      server.urls.push_back(url.get<std::string>());
    }
  } else {
    malformed();
  }
  if (auto username = entry.find("username"); username != entry.end() && username->is_string()) {
    server.username = username->get<std::string>();
  }
  if (auto credential = entry.find("credential"); credential != entry.end() && credential->is_string()) {
    server.credential = credential->get<std::string>();
  }
  if (canRelay(server)) {
    if (!server.username || server.username->empty() || !server.credential || server.credential->empty()) malformed();
  }
  return server;
}

}  // namespace

bool canRelay(const IceServer& server) {
  for (const auto& url : server.urls) {
    if (url.starts_with("turn:") || url.starts_with("turns:")) return true;
  }
  return false;
}

std::string describeServer(const IceServer& server) {
  std::string urls;
  for (const auto& url : server.urls) urls += (urls.empty() ? "" : ",") + url;
  return "IceServer(urls=[" + urls + "], username=" + server.username.value_or("none") +
         ", credential=" + (server.credential ? "<redacted>" : "none") + ")";
}

TurnCredentials parseTurnCredentials(const std::string& body) {
  const auto parsed = parseJsonObjectBounded(body, JsonLimits{turnAnswerLimitBytes});
  if (!parsed) malformed();
  const nlohmann::json& json = *parsed;
  const auto list = json.find("iceServers");
  if (list == json.end() || !list->is_array()) malformed();
  TurnCredentials credentials;
  bool anyRelay = false;
  for (const auto& entry : *list) {
    credentials.servers.push_back(parseServer(entry));
    anyRelay = anyRelay || canRelay(credentials.servers.back());
  }
  if (!anyRelay) malformed();
  credentials.ttl = defaultTtl;
  if (auto ttl = json.find("ttl"); ttl != json.end() && ttl->is_number_integer()) {
    // Unsigned and signed integers both count; reals do not.
    if (ttl->is_number_unsigned()) {
      const auto seconds = ttl->get<std::uint64_t>();
      if (seconds >= 1 && seconds <= static_cast<std::uint64_t>(INT32_MAX))
        credentials.ttl = std::chrono::seconds(seconds);
    } else {
      const auto seconds = ttl->get<std::int64_t>();
      if (seconds >= 1 && seconds <= INT32_MAX) credentials.ttl = std::chrono::seconds(seconds);
    }
  }
  return credentials;
}

QCoro::Task<TurnCredentials> HttpTurnRepository::fetchIceServers() {
  const auto token = _accessToken ? _accessToken() : std::nullopt;
  if (!token || token->empty()) throw TurnUnavailableException("not_signed_in");

  supabase::HttpRequest request;
  request.method = "POST";
  request.url = _credentialsUrl;
  request.headers = {
      {"Authorization", "Bearer " + *token}, {"apikey", _publishableKey}, {"Content-Type", "application/json"}};
  request.body = "{}";
  request.timeout = timeout;

  auto transport = _transport;  // the repository may go while the request runs
  supabase::HttpResponse response;
  std::string transportFailure;
  bool timedOut = false;
  try {
    response = co_await transport->send(std::move(request));
  } catch (const supabase::RequestTimeoutError&) {
    timedOut = true;
  } catch (const std::exception& error) {
    transportFailure = error.what();
  }
  if (timedOut) throw TurnUnavailableException("timeout");
  if (!transportFailure.empty()) throw TurnUnavailableException("network", transportFailure);

  if (response.status != 200) {
    std::string code = "http " + std::to_string(response.status);
    const auto body = parseJsonObjectBounded(response.body, JsonLimits{turnAnswerLimitBytes});
    if (body) {
      if (auto error = body->find("error"); error != body->end() && error->is_string()) {
        code += " " + error->get<std::string>();
      }
    }
    throw TurnUnavailableException(code);
  }
  co_return parseTurnCredentials(response.body);
}

}  // namespace quelma
