#pragma once
// Turns a checked REST query into SQL with every value a bound parameter.

#include "server/src/db/catalog.h"
#include "server/src/db/pg.h"
#include "server/src/rest/query.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelma::server {

// A column named in select, a filter or order that the relation does not have.
class UnknownColumn : public std::runtime_error {
public:
  explicit UnknownColumn(std::string message) : std::runtime_error(std::move(message)) {}
};

struct BuiltQuery {
  std::string sql;
  PgParams params;
};

// A read over `from` (a quoted table name, or a function call with its alias) answering one row:
// the rows as a JSON array text, their number and, with `countTotal`, the number of rows the
// filters match without limit and offset. Values go in as parameters after `params`; identifiers
// are quoted, and checked against `columns` when given (`relation` names the table in errors).
BuiltQuery buildRead(const std::string& from, const std::optional<std::vector<ColumnInfo>>& columns,
                     const std::string& relation, const ReadQuery& query, PgParams params, bool countTotal);

}  // namespace quelma::server
