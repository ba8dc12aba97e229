#pragma once
// A thin libpq layer: connections, parameters always bound, results and PostgreSQL errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace quelma::server {

// An error answered by PostgreSQL (or a lost connection, with an empty SQLSTATE and
// `connectionLost` set).
class PgError : public std::runtime_error {
public:
  PgError(std::string sqlstate, std::string message, std::string detail, std::string hint, bool connectionLost = false);

  const std::string& sqlstate() const { return _sqlstate; }
  const std::string& message() const { return _message; }
  const std::string& detail() const { return _detail; }
  const std::string& hint() const { return _hint; }
  bool connectionLost() const { return _connectionLost; }

private:
  std::string _sqlstate;
  std::string _message;
  std::string _detail;
  std::string _hint;
  bool _connectionLost;
};

class PgResult {
public:
  PgResult() = default;
  explicit PgResult(pg_result* result);

  int rows() const;
  int columns() const;
  bool isNull(int row, int column) const;
  std::string_view value(int row, int column) const;  // empty for NULL
  std::optional<std::string> optionalValue(int row, int column) const;
  std::string columnName(int column) const;
  // The number of rows a command touched (UPDATE, DELETE, INSERT).
  long affected() const;

private:
  std::shared_ptr<pg_result> _result;
};

using PgParam = std::optional<std::string>;
using PgParams = std::vector<PgParam>;

struct PgStatement {
  std::string sql;
  PgParams params;
  // Kept prepared on the connection: the same text is parsed and planned once, not per request.
  bool prepared = false;
};

// Prepared statements kept per connection.
inline constexpr std::size_t maxPreparedStatements = 256;

// One libpq connection, used by one thread at a time. Statements always carry their values as
// bound parameters (text format); the SQL text is built only from catalog-checked identifiers.
class PgConnection {
public:
  explicit PgConnection(std::string conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects when not connected or when the connection broke; throws PgError on failure.
  void ensureConnected();
  bool connected() const;

  PgResult exec(std::string_view sql, const PgParams& params = {});

  // Runs the statements inside one transaction (BEGIN … COMMIT) in a single round trip and
  // returns their results in order. On the first failing statement the transaction is rolled
  // back and that statement's PgError is thrown.
  std::vector<PgResult> transaction(const std::vector<PgStatement>& statements, bool readOnly = false);

  // The raw connection, for LISTEN.
  pg_conn* raw() const { return _connection; }

  // Closes the connection; the next use reconnects.
  void reset();

private:
  PgError errorFrom(pg_result* result) const;
  void rollbackQuietly();
  // The name of the prepared form of `sql`, preparing it first when needed.
  std::string preparedName(const std::string& sql);
  // Drops every prepared statement when `wanted` more would not fit.
  void makeRoomForPrepared(std::size_t wanted);

  std::string _conninfo;
  pg_conn* _connection = nullptr;
  std::unordered_map<std::string, std::string> _prepared;
  std::uint64_t _preparedCount = 0;
};

// Begins a transaction, runs `work`, commits; rolls back when `work` throws (and rethrows).
template <typename Work>
auto inTransaction(PgConnection& connection, Work&& work) -> decltype(work()) {
  connection.exec("begin");
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      connection.exec("commit");
    } else {
      auto result = work();
      connection.exec("commit");
      return result;
    }
  } catch (...) {
    try {
      if (connection.connected()) connection.exec("rollback");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace quelma::server
