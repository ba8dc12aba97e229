#pragma once
// The REST query string (select, filters, order, limit, offset), read strictly.

#include "server/src/base/url.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelma::server {

// A query-string problem, answered as 400 PGRST100.
class QueryError : public std::runtime_error {
public:
  QueryError(std::string message, std::string details) : std::runtime_error(message), details(std::move(details)) {}
  std::string details;
};

struct SelectItem {
  std::string column;
  std::string alias;  // empty: the column's own name
};

enum class FilterOperator { eq, neq, gt, gte, lt, lte, like, ilike, in, is };

struct Filter {
  std::string column;
  FilterOperator op = FilterOperator::eq;
  bool negated = false;
  std::vector<std::string> values;  // one value; the list for `in`; the keyword for `is`
};

struct OrderItem {
  std::string column;
  bool descending = false;
  std::optional<bool> nullsFirst;  // none: asc puts nulls last, desc first (Postgres' default)
};

// The read options of a table read or a set-returning RPC, from its query string.
struct ReadQuery {
  std::vector<SelectItem> select;  // empty: every column
  std::vector<Filter> filters;
  std::vector<OrderItem> order;
  std::optional<long long> limit;
  long long offset = 0;
};

// Parses select, filters (`col=op.value`, `col=not.op.value`), order, limit and offset. Names in
// `ignored` (RPC arguments given in the query string) are skipped. Throws QueryError.
ReadQuery parseReadQuery(const QueryParameters& query, const std::vector<std::string>& ignored = {});

// Query-string names with a meaning of their own (never filters).
bool isReservedQueryName(const std::string& name);

}  // namespace quelma::server
