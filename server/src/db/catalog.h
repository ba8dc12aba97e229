#pragma once
// What the database offers callers (tables, columns, functions), read from its catalog and cached.

#include "server/src/db/pg.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quelma::server {

struct ColumnInfo {
  std::string name;
  std::string type;      // format_type(), usable in a cast: "uuid", "timestamp with time zone"
  std::string typeName;  // pg_type.typname, as row-change events name it: "uuid", "timestamptz", "_text"
};

struct TableInfo {
  std::string schema;
  std::string name;
  std::vector<ColumnInfo> columns;  // in table order
  std::vector<std::string> primaryKey;

  const ColumnInfo* column(const std::string& name) const;
};

struct FunctionArgument {
  std::string name;  // empty for an unnamed argument
  std::string type;  // format_type()
  bool isArray = false;
  bool isJson = false;
};

struct FunctionInfo {
  std::string schema;
  std::string name;
  std::vector<FunctionArgument> inputs;
  int defaults = 0;  // the last `defaults` inputs may be omitted
  bool returnsSet = false;
  bool returnsVoid = false;
  bool returnsComposite = false;
  char volatility = 'v';  // 'i' immutable, 's' stable, 'v' volatile
};

// The outcome of matching a call's argument names against a function's overloads.
struct FunctionChoice {
  enum class Kind { found, wholeBody, notFound, ambiguous } kind = Kind::notFound;
  const FunctionInfo* function = nullptr;
};

// Picks the overload whose input names cover the given names and whose other inputs all have
// defaults; failing that, a function with a single unnamed json/jsonb input takes the whole body.
FunctionChoice chooseFunction(const std::vector<FunctionInfo>& overloads, const std::set<std::string>& names);

// "public.fn(a, b)" as error messages write it.
std::string functionSignature(const FunctionInfo& function);

// Tables and functions of the database, looked up in the catalog and kept for a few seconds
// (a function created a moment ago may briefly be "not found", as on the hosted service). Only
// names that exist are kept, so unknown names asked for cannot grow it.
class Catalog {
public:
  explicit Catalog(std::chrono::seconds lifetime = std::chrono::seconds(10));

  // A table, view or materialized view; none when it does not exist.
  std::optional<TableInfo> table(PgConnection& connection, const std::string& schema, const std::string& name);
  std::vector<FunctionInfo> functions(PgConnection& connection, const std::string& schema, const std::string& name);
  // Forget everything (after an error that says the cache was stale).
  void invalidate();

private:
  template <typename Value>
  struct Entry {
    Value value;
    std::chrono::steady_clock::time_point loaded;
  };

  std::chrono::seconds _lifetime;
  std::mutex _mutex;
  std::map<std::string, Entry<std::optional<TableInfo>>> _tables;
  std::map<std::string, Entry<std::vector<FunctionInfo>>> _functions;
};

// True for a name the catalog may hold: 1 to 63 bytes (Postgres' limit), a letter, "_" or a
// non-ASCII byte first, then also digits and "$". Other names are never looked up.
bool isCatalogName(const std::string& name);

// Double-quotes an identifier for SQL text ("a""b").
std::string quoteIdentifier(const std::string& name);

}  // namespace quelma::server
