#include "server/src/db/request_settings.h"

namespace quelma::server {

void RoleSettings::load(PgConnection& connection) {
  const PgResult result = connection.exec(
      "select r.rolname, split_part(c, '=', 2)"
      "  from pg_db_role_setting s"
      "  join pg_roles r on r.oid = s.setrole"
      "  cross join unnest(s.setconfig) c"
      " where s.setdatabase in (0, (select oid from pg_database where datname = current_database()))"
      "   and split_part(c, '=', 1) = 'statement_timeout'"
      "   and r.rolname in ('anon', 'authenticated', 'service_role')"
      " order by s.setdatabase");
  std::lock_guard lock(_mutex);
  _timeouts.clear();
  // Database-specific values come last and win.
  for (int row = 0; row < result.rows(); ++row) {
    _timeouts[std::string(result.value(row, 0))] = std::string(result.value(row, 1));
  }
}

std::optional<std::string> RoleSettings::statementTimeout(const std::string& role) const {
  std::lock_guard lock(_mutex);
  const auto found = _timeouts.find(role);
  if (found == _timeouts.end()) return std::nullopt;
  return found->second;
}

PgStatement requestPrelude(const RequestIdentity& identity, const RoleSettings& roles) {
  nlohmann::json claims = identity.claims.is_object() ? identity.claims : nlohmann::json::object();
  claims["role"] = identity.role;
  return {
      "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true),"
      " set_config('request.method', $3, true), set_config('request.path', $4, true),"
      " set_config('request.headers', $5, true),"
      " set_config('search_path', 'public, extensions', true),"
      " set_config('statement_timeout', coalesce($6, current_setting('statement_timeout')), true),"
      " set_config('synchronous_commit', coalesce($7, current_setting('synchronous_commit')), true)",
      {identity.role, claims.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), identity.method,
       identity.path, identity.headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
       roles.statementTimeout(identity.role), identity.asyncCommit ? PgParam("off") : PgParam()},
      true};
}

}  // namespace quelma::server
