#pragma once
// The REST side of the backend: remote procedures called with named parameters, and table reads
// with equality filters, ordering, a limit and single-row answers. Reads may be retried; a
// procedure is never sent twice by the client on its own.

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backend/supabase/client_context.h"

namespace quelma::supabase {

// Gives the access token for the next request (refreshed when needed), or nothing when signed out.
using AccessTokenSource = std::function<QCoro::Task<std::optional<std::string>>()>;

struct RestOptions {
  // A procedure's time-out: a bound for a connection that stopped answering, long enough for a slow
  // procedure (the callers put their own shorter limits around it where they need one).
  Duration rpcTimeout = std::chrono::seconds(30);
  // A table read's time-out when the query does not set one.
  Duration readTimeout = std::chrono::seconds(8);
  // How often a retried read is sent again at most, and the first back-off (doubling each time).
  int readRetries = 3;
  Duration retryDelay = std::chrono::seconds(1);
};

class TableQuery;

class PostgrestClient : public std::enable_shared_from_this<PostgrestClient> {
public:
  PostgrestClient(ClientContext context, AccessTokenSource tokenSource, RestOptions options = {});

  // Calls the procedure with named parameters (an object; "{}" for none). Answers the JSON value,
  // or null for a procedure without a result. Fails with PostgrestError on a refusal.
  QCoro::Task<nlohmann::json> rpc(std::string function, nlohmann::json params = nlohmann::json::object());

  TableQuery from(std::string table);

  const RestOptions& options() const { return _options; }

private:
  friend class TableQuery;
  QCoro::Task<HttpResponse> send(HttpRequest request, bool retry);
  QCoro::Task<Headers> baseHeaders();

  ClientContext _context;
  AccessTokenSource _tokenSource;
  RestOptions _options;
};

// A read of one table in schema "public". Built by chaining, then run with execute() (all rows) or
// maybeSingle() (zero or one row).
class TableQuery {
public:
  TableQuery(std::shared_ptr<PostgrestClient> client, std::string table);

  TableQuery& select(std::string columns);
  TableQuery& eq(std::string column, std::string value);
  TableQuery& order(std::string column, bool ascending = true, std::optional<bool> nullsFirst = std::nullopt);
  TableQuery& limit(int count);
  TableQuery& timeout(Duration limit);
  // Sends the read again (after a back-off) when it is answered 503 or 520 or fails in transport.
  TableQuery& retry(bool enabled);

  // The path and query this read asks for, e.g. "/rest/v1/sessions?select=*&id=eq.42".
  std::string path() const;
  Duration requestTimeout() const;
  bool retries() const { return _retry; }

  // Every row, as a JSON array.
  QCoro::Task<nlohmann::json> execute() const;
  // The one row, or nothing; more than one row fails with PostgrestError "PGRST116".
  QCoro::Task<std::optional<nlohmann::json>> maybeSingle() const;

private:
  static QCoro::Task<nlohmann::json> run(TableQuery query);

  std::shared_ptr<PostgrestClient> _client;
  std::string _table;
  std::string _select = "*";
  std::vector<std::pair<std::string, std::string>> _filters;
  std::optional<std::string> _order;
  std::optional<int> _limit;
  std::optional<Duration> _timeout;
  bool _retry = false;
};

// Throws the PostgrestError an unsuccessful answer stands for.
[[noreturn]] void throwPostgrestError(const HttpResponse& response);

}  // namespace quelma::supabase
