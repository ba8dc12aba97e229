#include "server/src/db/pg.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace quelma::server {
namespace {

std::string field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? std::string(value) : std::string();
}

void ignoreNotice(void*, const char*) {}

struct ParamArrays {
  std::vector<const char*> values;
  explicit ParamArrays(const PgParams& params) {
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  }
};

}  // namespace

PgError::PgError(std::string sqlstate, std::string message, std::string detail, std::string hint, bool connectionLost)
    : std::runtime_error(message), _sqlstate(std::move(sqlstate)), _message(std::move(message)),
      _detail(std::move(detail)), _hint(std::move(hint)), _connectionLost(connectionLost) {}

PgResult::PgResult(pg_result* result) : _result(result, PQclear) {}

int PgResult::rows() const { return _result ? PQntuples(_result.get()) : 0; }
int PgResult::columns() const { return _result ? PQnfields(_result.get()) : 0; }

bool PgResult::isNull(int row, int column) const { return PQgetisnull(_result.get(), row, column) != 0; }

std::string_view PgResult::value(int row, int column) const {
  if (isNull(row, column)) return {};
  return std::string_view(PQgetvalue(_result.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(_result.get(), row, column)));
}

std::optional<std::string> PgResult::optionalValue(int row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return std::string(value(row, column));
}

std::string PgResult::columnName(int column) const { return PQfname(_result.get(), column); }

long PgResult::affected() const {
  const char* text = PQcmdTuples(_result.get());
  return text && *text ? std::strtol(text, nullptr, 10) : 0;
}

PgConnection::PgConnection(std::string conninfo) : _conninfo(std::move(conninfo)) {}

PgConnection::~PgConnection() { reset(); }

void PgConnection::reset() {
  if (_connection) PQfinish(_connection);
  _connection = nullptr;
  _prepared.clear();
}

void PgConnection::makeRoomForPrepared(std::size_t wanted) {
  // A bounded cache: past the limit everything is dropped and prepared again as it is used.
  if (_prepared.size() + wanted <= maxPreparedStatements) return;
  PGresult* cleared = PQexec(_connection, "deallocate all");
  if (cleared) PQclear(cleared);
  _prepared.clear();
}

std::string PgConnection::preparedName(const std::string& sql) {
  if (const auto found = _prepared.find(sql); found != _prepared.end()) return found->second;
  // Names are never reused on a connection, so a name held from before an eviction can only
  // fail, never run another statement.
  std::string name = "q";
  name += std::to_string(++_preparedCount);
  PGresult* result = PQprepare(_connection, name.c_str(), sql.c_str(), 0, nullptr);
  const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) {
    PgError error = errorFrom(result);
    if (result) PQclear(result);
    if (error.connectionLost()) reset();
    throw error;
  }
  PQclear(result);
  _prepared.emplace(sql, name);
  return name;
}

bool PgConnection::connected() const { return _connection && PQstatus(_connection) == CONNECTION_OK; }

void PgConnection::ensureConnected() {
  if (connected()) return;
  reset();
  _connection = PQconnectdb(_conninfo.c_str());
  if (PQstatus(_connection) != CONNECTION_OK) {
    // libpq's message names the host and the reason, never the password.
    std::string message = PQerrorMessage(_connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    reset();
    throw PgError("08006", "cannot connect to the database: " + message, "", "", true);
  }
  PQsetNoticeProcessor(_connection, ignoreNotice, nullptr);
}

PgError PgConnection::errorFrom(pg_result* result) const {
  if (!connected()) {
    return PgError("08006", "the database connection was lost", "", "", true);
  }
  if (!result) {
    return PgError("08006", PQerrorMessage(_connection), "", "", true);
  }
  std::string message = field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (message.empty()) message = PQresultErrorMessage(result);
  return PgError(field(result, PG_DIAG_SQLSTATE), message, field(result, PG_DIAG_MESSAGE_DETAIL),
                 field(result, PG_DIAG_MESSAGE_HINT));
}

PgResult PgConnection::exec(std::string_view sql, const PgParams& params) {
  ensureConnected();
  const std::string text(sql);
  ParamArrays arrays(params);
  PGresult* raw = PQexecParams(_connection, text.c_str(), static_cast<int>(params.size()), nullptr,
                               arrays.values.data(), nullptr, nullptr, 0);
  const auto status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    PgError error = errorFrom(raw);
    if (raw) PQclear(raw);
    if (error.connectionLost()) reset();
    throw error;
  }
  return PgResult(raw);
}

void PgConnection::rollbackQuietly() {
  if (!connected()) return;
  if (PQtransactionStatus(_connection) == PQTRANS_IDLE) return;
  PGresult* raw = PQexec(_connection, "rollback");
  if (raw) PQclear(raw);
}

std::vector<PgResult> PgConnection::transaction(const std::vector<PgStatement>& statements, bool readOnly) {
  ensureConnected();
  // Statements to be prepared are prepared before the pipeline starts (once per connection).
  // Room for all of them is made first: evicting while resolving them one by one would drop
  // the names already resolved, such as the role and claims prelude's.
  std::size_t missing = 0;
  for (const auto& statement : statements) {
    if (statement.prepared && !_prepared.count(statement.sql)) ++missing;
  }
  makeRoomForPrepared(missing);
  std::vector<std::string> names(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (statements[i].prepared) names[i] = preparedName(statements[i].sql);
  }
  // Pipelining sends begin, every statement and commit at once: one round trip per request.
  if (PQenterPipelineMode(_connection) != 1) {
    throw PgError("08006", "cannot enter pipeline mode", "", "", true);
  }
  auto fail = [&](PgError error) -> PgError {
    if (PQpipelineStatus(_connection) != PQ_PIPELINE_OFF) {
      // Drain what is left so that the connection can leave pipeline mode.
      while (true) {
        PGresult* rest = PQgetResult(_connection);
        if (!rest) {
          if (PQpipelineStatus(_connection) == PQ_PIPELINE_OFF) break;
          if (!connected()) break;
          continue;
        }
        const bool sync = PQresultStatus(rest) == PGRES_PIPELINE_SYNC;
        PQclear(rest);
        if (sync) break;
      }
      PQexitPipelineMode(_connection);
    }
    if (error.connectionLost() || !connected()) {
      reset();
    } else {
      rollbackQuietly();
    }
    return error;
  };

  const char* begin = readOnly ? "begin read only" : "begin";
  bool sent = PQsendQueryParams(_connection, begin, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  for (std::size_t i = 0; i < statements.size() && sent; ++i) {
    const PgStatement& statement = statements[i];
    ParamArrays arrays(statement.params);
    if (statement.prepared) {
      sent = PQsendQueryPrepared(_connection, names[i].c_str(), static_cast<int>(statement.params.size()),
                                 arrays.values.data(), nullptr, nullptr, 0) == 1;
    } else {
      sent = PQsendQueryParams(_connection, statement.sql.c_str(), static_cast<int>(statement.params.size()), nullptr,
                               arrays.values.data(), nullptr, nullptr, 0) == 1;
    }
  }
  if (sent) sent = PQsendQueryParams(_connection, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  if (sent) sent = PQpipelineSync(_connection) == 1;
  if (!sent) throw fail(PgError("08006", PQerrorMessage(_connection), "", "", true));

  std::vector<PgResult> results;
  results.reserve(statements.size());
  std::optional<PgError> firstError;
  const std::size_t total = statements.size() + 2;
  for (std::size_t index = 0; index < total; ++index) {
    PGresult* raw = PQgetResult(_connection);
    if (!raw) throw fail(PgError("08006", "the database connection was lost", "", "", true));
    const auto status = PQresultStatus(raw);
    if (status == PGRES_FATAL_ERROR) {
      if (!firstError) firstError = errorFrom(raw);
    } else if (status != PGRES_PIPELINE_ABORTED && index > 0 && index <= statements.size()) {
      results.emplace_back(raw);
      raw = nullptr;
    }
    if (raw) PQclear(raw);
    // Each query's results end with a null.
    PGresult* end = PQgetResult(_connection);
    if (end) {
      PQclear(end);
      throw fail(PgError("XX000", "a statement answered more than one result", "", "", false));
    }
  }
  PGresult* sync = PQgetResult(_connection);
  const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  if (sync) PQclear(sync);
  if (!synced) throw fail(PgError("08006", "the database pipeline lost its sync", "", "", true));
  PQexitPipelineMode(_connection);
  if (firstError) {
    rollbackQuietly();
    throw *firstError;
  }
  return results;
}

}  // namespace quelma::server
