#include "server/src/db/catalog.h"

#include <nlohmann/json.hpp>

namespace quelma::server {
namespace {

using nlohmann::json;

// Reads a Postgres text array answered as JSON (to_json of the array) into texts.
std::vector<std::string> texts(std::string_view jsonText) {
  std::vector<std::string> out;
  const json parsed = json::parse(jsonText, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) out.push_back(item.is_string() ? item.get<std::string>() : "");
  return out;
}

}  // namespace

const ColumnInfo* TableInfo::column(const std::string& wanted) const {
  for (const auto& column : columns) {
    if (column.name == wanted) return &column;
  }
  return nullptr;
}

bool isCatalogName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  auto letter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
  };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$') return false;
  }
  return true;
}

std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

FunctionChoice chooseFunction(const std::vector<FunctionInfo>& overloads, const std::set<std::string>& names) {
  FunctionChoice choice;
  std::vector<const FunctionInfo*> matches;
  for (const auto& function : overloads) {
    std::set<std::string> inputNames;
    bool unnamed = false;
    for (const auto& input : function.inputs) {
      if (input.name.empty()) unnamed = true;
      inputNames.insert(input.name);
    }
    if (unnamed) continue;
    bool covers = true;
    for (const auto& name : names) covers = covers && inputNames.count(name) > 0;
    if (!covers) continue;
    const std::size_t required = function.inputs.size() - static_cast<std::size_t>(function.defaults);
    bool complete = true;
    for (std::size_t i = 0; i < required; ++i) complete = complete && names.count(function.inputs[i].name) > 0;
    if (complete) matches.push_back(&function);
  }
  if (matches.size() == 1) return {FunctionChoice::Kind::found, matches.front()};
  if (matches.size() > 1) {
    // Prefer the overload with exactly these inputs, as Postgres' own resolution would.
    const FunctionInfo* exact = nullptr;
    int exactCount = 0;
    for (const auto* function : matches) {
      if (function->inputs.size() == names.size()) {
        exact = function;
        ++exactCount;
      }
    }
    if (exactCount == 1) return {FunctionChoice::Kind::found, exact};
    return {FunctionChoice::Kind::ambiguous, nullptr};
  }
  for (const auto& function : overloads) {
    if (function.inputs.size() == 1 && function.inputs[0].name.empty() && function.inputs[0].isJson) {
      return {FunctionChoice::Kind::wholeBody, &function};
    }
  }
  return choice;
}

std::string functionSignature(const FunctionInfo& function) {
  std::string out = function.schema + "." + function.name + "(";
  for (std::size_t i = 0; i < function.inputs.size(); ++i) {
    if (i > 0) out += ", ";
    out += function.inputs[i].name;
  }
  return out + ")";
}

Catalog::Catalog(std::chrono::seconds lifetime) : _lifetime(lifetime) {}

void Catalog::invalidate() {
  std::lock_guard lock(_mutex);
  _tables.clear();
  _functions.clear();
}

std::optional<TableInfo> Catalog::table(PgConnection& connection, const std::string& schema, const std::string& name) {
  const std::string key = schema + "." + name;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(_mutex);
    const auto found = _tables.find(key);
    if (found != _tables.end() && now - found->second.loaded < _lifetime && found->second.value) {
      return found->second.value;
    }
  }
  const PgResult result = connection.exec(
      "select a.attname, format_type(a.atttypid, a.atttypmod), t.typname,"
      "       coalesce(a.attnum = any(i.indkey), false)"
      "  from pg_class c"
      "  join pg_namespace n on n.oid = c.relnamespace"
      "  join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped"
      "  join pg_type t on t.oid = a.atttypid"
      "  left join pg_index i on i.indrelid = c.oid and i.indisprimary"
      " where n.nspname = $1 and c.relname = $2 and c.relkind in ('r', 'v', 'm', 'f', 'p')"
      " order by a.attnum",
      {schema, name});
  std::optional<TableInfo> info;
  if (result.rows() > 0) {
    info.emplace();
    info->schema = schema;
    info->name = name;
    for (int row = 0; row < result.rows(); ++row) {
      info->columns.push_back(
          {std::string(result.value(row, 0)), std::string(result.value(row, 1)), std::string(result.value(row, 2))});
      if (result.value(row, 3) == "t") info->primaryKey.emplace_back(result.value(row, 0));
    }
  }
  std::lock_guard lock(_mutex);
  if (info) {
    _tables[key] = {info, now};
  } else {
    _tables.erase(key);
  }
  return info;
}

std::vector<FunctionInfo> Catalog::functions(PgConnection& connection, const std::string& schema,
                                             const std::string& name) {
  const std::string key = schema + "." + name;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(_mutex);
    const auto found = _functions.find(key);
    if (found != _functions.end() && now - found->second.loaded < _lifetime && !found->second.value.empty()) {
      return found->second.value;
    }
  }
  // Inputs are the arguments of mode in, inout or variadic; proargtypes lists exactly those.
  const PgResult result = connection.exec(
      "select to_json(array(select coalesce(p.proargnames[k], '')"
      "                       from generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) k"
      "                      where p.proargmodes is null or p.proargmodes[k] in ('i', 'b', 'v')"
      "                      order by k)),"
      "       to_json(array(select format_type(t, null) from unnest(p.proargtypes::oid[]) with ordinality u(t, k) "
      "order by k)),"
      "       to_json(array(select ty.typcategory::text from unnest(p.proargtypes::oid[]) with ordinality u(t, k)"
      "                       join pg_type ty on ty.oid = u.t order by k)),"
      "       p.pronargdefaults, p.proretset, p.prorettype = 'void'::regtype,"
      "       (rt.typtype = 'c' or p.prorettype = 'record'::regtype), p.provolatile,"
      "       to_json(array(select format_type(t, null) in ('json', 'jsonb') from unnest(p.proargtypes::oid[]) with "
      "ordinality u(t, k) order by k))"
      "  from pg_proc p"
      "  join pg_namespace n on n.oid = p.pronamespace"
      "  join pg_type rt on rt.oid = p.prorettype"
      " where n.nspname = $1 and p.proname = $2 and p.prokind = 'f'",
      {schema, name});
  std::vector<FunctionInfo> overloads;
  for (int row = 0; row < result.rows(); ++row) {
    FunctionInfo info;
    info.schema = schema;
    info.name = name;
    const auto names = texts(result.value(row, 0));
    const auto types = texts(result.value(row, 1));
    const auto categories = texts(result.value(row, 2));
    const json jsonFlags = json::parse(result.value(row, 8), nullptr, false);
    for (std::size_t i = 0; i < types.size(); ++i) {
      FunctionArgument argument;
      argument.name = i < names.size() ? names[i] : "";
      argument.type = types[i];
      argument.isArray = i < categories.size() && categories[i] == "A";
      argument.isJson = jsonFlags.is_array() && i < jsonFlags.size() && jsonFlags[i] == true;
      info.inputs.push_back(argument);
    }
    info.defaults = std::atoi(std::string(result.value(row, 3)).c_str());
    info.returnsSet = result.value(row, 4) == "t";
    info.returnsVoid = result.value(row, 5) == "t";
    info.returnsComposite = result.value(row, 6) == "t";
    info.volatility = result.value(row, 7).empty() ? 'v' : result.value(row, 7)[0];
    overloads.push_back(std::move(info));
  }
  std::lock_guard lock(_mutex);
  if (!overloads.empty()) {
    _functions[key] = {overloads, now};
  } else {
    _functions.erase(key);
  }
  return overloads;
}

}  // namespace quelma::server
