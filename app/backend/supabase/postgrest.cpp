#include "app/backend/supabase/postgrest.h"

#include "app/backend/supabase/errors.h"
#include "app/backend/supabase/wire/answer_body.h"
#include "app/base/tasks.h"

namespace quelma::supabase {

namespace {

bool worthRetrying(int status) { return status == 503 || status == 520; }

}  // namespace

void throwPostgrestError(const HttpResponse& response) {
  if (const auto body = readPostgrestErrorBody(parseBody(response.body))) {
    throw PostgrestError(response.status, body->code, body->message.value_or(response.body), body->details, body->hint);
  }
  throw PostgrestError(response.status, "",
                       response.body.empty() ? "HTTP " + std::to_string(response.status) : response.body);
}

PostgrestClient::PostgrestClient(ClientContext context, AccessTokenSource tokenSource, RestOptions options)
    : _context(std::move(context)), _tokenSource(std::move(tokenSource)), _options(options) {}

QCoro::Task<Headers> PostgrestClient::baseHeaders() {
  auto self = shared_from_this();
  Headers headers{{"apikey", _context.apiKey}};
  if (_tokenSource) {
    if (const auto token = co_await _tokenSource()) headers.emplace_back("Authorization", "Bearer " + *token);
  }
  co_return headers;
}

QCoro::Task<nlohmann::json> PostgrestClient::rpc(std::string function, nlohmann::json params) {
  auto self = shared_from_this();
  if (params.is_null()) params = nlohmann::json::object();
  HttpRequest request;
  request.method = "POST";
  request.url = _context.endpoint("/rest/v1/rpc/" + encodeQueryValue(function));
  request.headers = co_await baseHeaders();
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Content-Profile", "public");
  request.body = params.dump();
  request.timeout = _options.rpcTimeout;
  const HttpResponse response = co_await send(std::move(request), /*retry=*/false);
  if (response.status < 200 || response.status >= 300) throwPostgrestError(response);
  if (response.status == 204 || response.body.empty()) co_return nlohmann::json();
  const nlohmann::json answer = parseBody(response.body);
  if (answer.is_discarded()) throw ProtocolError(function + " answered something that is not JSON");
  co_return answer;
}

TableQuery PostgrestClient::from(std::string table) { return TableQuery(shared_from_this(), std::move(table)); }

QCoro::Task<HttpResponse> PostgrestClient::send(HttpRequest request, bool retry) {
  auto self = shared_from_this();
  const int attempts = retry ? 1 + std::max(0, _options.readRetries) : 1;
  Duration delay = _options.retryDelay;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr transportFailure;
    std::optional<HttpResponse> response;
    try {
      response = co_await _context.transport->send(request);
    } catch (const TransportError&) {
      transportFailure = std::current_exception();
    }
    const bool last = attempt >= attempts;
    if (response && (last || !worthRetrying(response->status))) co_return std::move(*response);
    if (transportFailure && last) std::rethrow_exception(transportFailure);
    co_await sleepFor(*_context.clock, delay);
    delay *= 2;
  }
}

TableQuery::TableQuery(std::shared_ptr<PostgrestClient> client, std::string table)
    : _client(std::move(client)), _table(std::move(table)) {}

TableQuery& TableQuery::select(std::string columns) {
  _select = std::move(columns);
  return *this;
}

TableQuery& TableQuery::eq(std::string column, std::string value) {
  _filters.emplace_back(std::move(column), "eq." + std::move(value));
  return *this;
}

TableQuery& TableQuery::order(std::string column, bool ascending, std::optional<bool> nullsFirst) {
  std::string text = std::move(column) + (ascending ? ".asc" : ".desc");
  if (nullsFirst) text += *nullsFirst ? ".nullsfirst" : ".nullslast";
  _order = std::move(text);
  return *this;
}

TableQuery& TableQuery::limit(int count) {
  _limit = count;
  return *this;
}

TableQuery& TableQuery::timeout(Duration limit) {
  _timeout = limit;
  return *this;
}

TableQuery& TableQuery::retry(bool enabled) {
  _retry = enabled;
  return *this;
}

Duration TableQuery::requestTimeout() const { return _timeout.value_or(_client->options().readTimeout); }

std::string TableQuery::path() const {
  // Built by appending: g++ 12 warns falsely about "literal" + std::string temporaries at -O3.
  std::string text = "/rest/v1/";
  text.append(encodeQueryValue(_table)).append("?select=");
  // The column list keeps its commas and "*" readable; everything else is encoded.
  for (const char c : _select) {
    if (c == ',' || c == '*') {
      text.push_back(c);
    } else {
      text.append(encodeQueryValue(std::string_view(&c, 1)));
    }
  }
  for (const auto& [column, condition] : _filters) {
    text.append("&").append(encodeQueryValue(column)).append("=").append(encodeQueryValue(condition));
  }
  if (_order) text.append("&order=").append(encodeQueryValue(*_order));
  if (_limit) text.append("&limit=").append(std::to_string(*_limit));
  return text;
}

QCoro::Task<nlohmann::json> TableQuery::execute() const { return run(*this); }

QCoro::Task<std::optional<nlohmann::json>> TableQuery::maybeSingle() const {
  const nlohmann::json rows = co_await run(*this);
  if (rows.empty()) co_return std::nullopt;
  if (rows.size() > 1) {
    throw PostgrestError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                         "The result contains " + std::to_string(rows.size()) + " rows");
  }
  co_return rows.front();
}

QCoro::Task<nlohmann::json> TableQuery::run(TableQuery query) {
  HttpRequest request;
  request.method = "GET";
  request.url = query._client->_context.endpoint(query.path());
  request.headers = co_await query._client->baseHeaders();
  request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Accept-Profile", "public");
  request.timeout = query.requestTimeout();
  const HttpResponse response = co_await query._client->send(std::move(request), query._retry);
  if (response.status < 200 || response.status >= 300) throwPostgrestError(response);
  const nlohmann::json rows = parseBody(response.body);
  if (!rows.is_array()) throw ProtocolError("a read of " + query._table + " answered something that is not a list");
  co_return rows;
}

}  // namespace quelma::supabase
