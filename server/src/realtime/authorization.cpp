#include "server/src/realtime/authorization.h"

#include "server/src/base/json_limits.h"
#include "server/src/base/log.h"

namespace quelma::server {
namespace {

using nlohmann::json;

std::string keyText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

void rollbackQuietly(PgConnection& connection) {
  try {
    if (connection.connected()) connection.exec("rollback");
  } catch (const PgError&) {
  }
}

// "where "a" = $1 and "b" = $2" for a primary key given as JSON.
std::string keyCondition(const TableInfo& table, const json& key, PgParams& params) {
  std::string where;
  for (const auto& column : table.primaryKey) {
    where += where.empty() ? " where " : " and ";
    params.push_back(key.contains(column) && !key[column].is_null() ? PgParam(keyText(key[column])) : PgParam());
    where += quoteIdentifier(column) + " = $" + std::to_string(params.size());
  }
  return where;
}

}  // namespace

RequestIdentity RealtimeAuthorization::requestIdentity(const RealtimeIdentity& identity,
                                                       const std::string& path) const {
  RequestIdentity request;
  request.role = identity.role;
  request.claims = identity.claims;
  request.method = "GET";
  request.path = path;
  return request;
}

bool RealtimeAuthorization::canRead(PgConnection& connection, const RealtimeIdentity& identity,
                                    const std::string& topic) {
  try {
    connection.exec("begin");
    // The probe is written as the service role, then looked for as the caller.
    connection.exec("select set_config('role', 'service_role', true)");
    const PgResult probe = connection.exec(
        "insert into realtime.messages (topic, extension, private, event, payload)"
        " values ($1, 'broadcast', true, 'probe', '{}') returning id",
        {topic});
    const std::string probeId(probe.value(0, 0));
    const PgStatement prelude = requestPrelude(requestIdentity(identity, "/realtime/join"), _roles);
    connection.exec(prelude.sql, prelude.params);
    connection.exec("select set_config('realtime.topic', $1, true)", {topic});
    const PgResult seen = connection.exec(
        "select exists (select 1 from realtime.messages where id = $1::uuid and topic = $2)", {probeId, topic});
    const bool allowed = seen.value(0, 0) == "t";
    rollbackQuietly(connection);
    return allowed;
  } catch (const PgError& error) {
    rollbackQuietly(connection);
    if (error.sqlstate() != "42501") {
      logWarning("realtime: read check failed: " + error.sqlstate() + " " + error.message());
    }
    return false;
  }
}

bool RealtimeAuthorization::canWrite(PgConnection& connection, const RealtimeIdentity& identity,
                                     const std::string& topic) {
  try {
    connection.exec("begin");
    const PgStatement prelude = requestPrelude(requestIdentity(identity, "/realtime/broadcast"), _roles);
    connection.exec(prelude.sql, prelude.params);
    connection.exec("select set_config('realtime.topic', $1, true)", {topic});
    connection.exec(
        "insert into realtime.messages (topic, extension, private, event, payload)"
        " values ($1, 'broadcast', true, 'probe', '{}')",
        {topic});
    rollbackQuietly(connection);
    return true;
  } catch (const PgError& error) {
    rollbackQuietly(connection);
    if (error.sqlstate() != "42501") {
      logWarning("realtime: write check failed: " + error.sqlstate() + " " + error.message());
    }
    return false;
  }
}

RealtimeAuthorization::Resolved RealtimeAuthorization::resolve(PgConnection& connection, const ChangeEntry& entry) {
  Resolved resolved;
  const std::string parameters = "[event: " + entry.event + ", schema: " + entry.schema + ", table: " + entry.table +
                                 ", filters: [" + entry.filter.value_or("") + "]]";
  const std::string unable =
      "Unable to subscribe to changes with given parameters. Please check Realtime is enabled for "
      "the given connect parameters: " +
      parameters;
  if (entry.schema.empty() && entry.table.empty()) {
    resolved.error =
        "No subscription params provided. Please provide at least a `schema` or `table` to subscribe to: " + parameters;
    return resolved;
  }
  // Names that cannot be tables are not looked up in the catalog.
  if (!isCatalogName(entry.table) || !isCatalogName(entry.schema)) {
    resolved.error = unable;
    return resolved;
  }
  const auto table = _catalog.table(connection, entry.schema, entry.table);
  if (!table) {
    resolved.error = unable;
    return resolved;
  }
  const PgResult published = connection.exec(
      "select exists (select 1 from pg_publication_tables"
      " where pubname = 'supabase_realtime' and schemaname = $1 and tablename = $2)",
      {entry.schema, entry.table});
  if (published.value(0, 0) != "t") {
    resolved.error = unable;
    return resolved;
  }
  ChangeSubscription subscription;
  subscription.id = entry.id;
  subscription.event = entry.event;
  subscription.table = entry.schema + "." + entry.table;
  if (entry.filter) {
    const auto parsed = parseChangeFilter(*entry.filter);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
      resolved.error = *problem;
      return resolved;
    }
    const ChangeFilter& filter = std::get<ChangeFilter>(parsed);
    const ColumnInfo* column = table->column(filter.column);
    if (!column) {
      resolved.error = unable;
      return resolved;
    }
    // The filter value in the form the row's JSON will show it, so that matching is a lookup.
    try {
      const PgResult canonical = connection.exec("select to_jsonb($1::" + column->type + ")::text", {filter.value});
      // A json column's value comes back as the caller wrote it: it is held to the frame limits.
      const json value = parseJson(canonical.value(0, 0));
      if (value.is_discarded()) {
        resolved.error = "Error parsing `filter` params: the value is nested too deeply";
        return resolved;
      }
      subscription.column = filter.column;
      subscription.value = value.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const PgError& error) {
      resolved.error = "Error parsing `filter` params: " + error.message();
      return resolved;
    }
  }
  resolved.subscription = std::move(subscription);
  return resolved;
}

bool RealtimeAuthorization::canSeeRow(PgConnection& connection, const RealtimeIdentity& identity,
                                      const TableInfo& table, const json& key) {
  if (table.primaryKey.empty()) return false;
  PgParams params;
  const std::string where = keyCondition(table, key, params);
  try {
    const auto results = connection.transaction({requestPrelude(requestIdentity(identity, "/realtime/changes"), _roles),
                                                 {"select exists (select 1 from " + quoteIdentifier(table.schema) +
                                                      "." + quoteIdentifier(table.name) + where + ")",
                                                  params, true}},
                                                true);
    return results.back().value(0, 0) == "t";
  } catch (const PgError& error) {
    if (error.sqlstate() != "42501") {
      logWarning("realtime: visibility check failed: " + error.sqlstate() + " " + error.message());
    }
    return false;
  }
}

std::optional<json> RealtimeAuthorization::readRow(PgConnection& connection, const TableInfo& table, const json& key) {
  if (table.primaryKey.empty()) return std::nullopt;
  PgParams params;
  const std::string where = keyCondition(table, key, params);
  RealtimeIdentity service;
  service.role = "service_role";
  service.claims = {{"role", "service_role"}};
  const auto results = connection.transaction({requestPrelude(requestIdentity(service, "/realtime/changes"), _roles),
                                               {"select to_jsonb(t)::text from " + quoteIdentifier(table.schema) + "." +
                                                    quoteIdentifier(table.name) + " t" + where,
                                                params}},
                                              true);
  if (results.back().rows() == 0) return std::nullopt;
  json row = parseJson(results.back().value(0, 0), {64 * 1024 * 1024, 256});
  if (!row.is_object()) return std::nullopt;
  return row;
}

}  // namespace quelma::server
