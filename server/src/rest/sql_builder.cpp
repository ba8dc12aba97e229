#include "server/src/rest/sql_builder.h"

namespace quelma::server {
namespace {

class Builder {
public:
  Builder(const std::optional<std::vector<ColumnInfo>>& columns, std::string relation, PgParams params)
      : _columns(columns), _relation(std::move(relation)), _params(std::move(params)) {}

  std::string column(const std::string& name) {
    if (_columns) {
      bool known = false;
      for (const auto& column : *_columns) known = known || column.name == name;
      if (!known) throw UnknownColumn("column " + _relation + "." + name + " does not exist");
    }
    return quoteIdentifier(name);
  }

  std::string param(const std::string& value) {
    _params.push_back(value);
    std::string placeholder = "$";
    placeholder += std::to_string(_params.size());
    return placeholder;
  }

  std::string condition(const Filter& filter) {
    const std::string left = column(filter.column);
    std::string text;
    switch (filter.op) {
      case FilterOperator::eq: text = left + " = " + param(filter.values[0]); break;
      case FilterOperator::neq: text = left + " <> " + param(filter.values[0]); break;
      case FilterOperator::gt: text = left + " > " + param(filter.values[0]); break;
      case FilterOperator::gte: text = left + " >= " + param(filter.values[0]); break;
      case FilterOperator::lt: text = left + " < " + param(filter.values[0]); break;
      case FilterOperator::lte: text = left + " <= " + param(filter.values[0]); break;
      case FilterOperator::like: text = left + "::text like " + param(filter.values[0]); break;
      case FilterOperator::ilike: text = left + "::text ilike " + param(filter.values[0]); break;
      case FilterOperator::in: {
        if (filter.values.empty()) {
          text = "false";
          break;
        }
        text = left + " in (";
        for (std::size_t i = 0; i < filter.values.size(); ++i) {
          if (i > 0) text += ", ";
          text += param(filter.values[i]);
        }
        text += ")";
        break;
      }
      case FilterOperator::is: {
        // The keyword was checked by the parser; it is one of these four.
        const std::string& keyword = filter.values[0];
        text = left + " is " +
               (keyword == "null"    ? "null"
                : keyword == "true"  ? "true"
                : keyword == "false" ? "false"
                                     : "unknown");
        break;
      }
    }
    return filter.negated ? "not (" + text + ")" : text;
  }

  PgParams take() { return std::move(_params); }

private:
  const std::optional<std::vector<ColumnInfo>>& _columns;
  std::string _relation;
  PgParams _params;
};

}  // namespace

BuiltQuery buildRead(const std::string& from, const std::optional<std::vector<ColumnInfo>>& columns,
                     const std::string& relation, const ReadQuery& query, PgParams params, bool countTotal) {
  Builder builder(columns, relation, std::move(params));
  std::string select;
  if (query.select.empty()) {
    select = "*";
  } else {
    for (const auto& item : query.select) {
      if (!select.empty()) select += ", ";
      select += builder.column(item.column);
      if (!item.alias.empty()) select += " as " + quoteIdentifier(item.alias);
    }
  }
  std::string where;
  for (const auto& filter : query.filters) {
    where += where.empty() ? " where " : " and ";
    where += builder.condition(filter);
  }
  std::string order;
  for (const auto& item : query.order) {
    order += order.empty() ? " order by " : ", ";
    order += builder.column(item.column);
    order += item.descending ? " desc" : " asc";
    if (item.nullsFirst) order += *item.nullsFirst ? " nulls first" : " nulls last";
  }
  std::string limits;
  if (query.limit) limits += " limit " + std::to_string(*query.limit);
  if (query.offset > 0) limits += " offset " + std::to_string(query.offset);

  BuiltQuery built;
  built.sql = "select coalesce(json_agg(_q), '[]')::text, count(*)";
  if (countTotal) built.sql += ", (select count(*) from " + from + where + ")";
  built.sql += " from (select " + select + " from " + from + where + order + limits + ") _q";
  built.params = builder.take();
  return built;
}

}  // namespace quelma::server
