#pragma once
// What every request sets in its transaction: the role, the claims and the role's settings.

#include "server/src/db/pg.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>

namespace quelma::server {

// Per-role settings that the database keeps for logins (ALTER ROLE … SET statement_timeout);
// a SET ROLE does not apply them, so every request applies its role's values itself.
class RoleSettings {
public:
  void load(PgConnection& connection);
  std::optional<std::string> statementTimeout(const std::string& role) const;

private:
  mutable std::mutex _mutex;
  std::map<std::string, std::string> _timeouts;
};

struct RequestIdentity {
  std::string role;
  nlohmann::json claims;
  std::string method = "POST";
  std::string path;
  nlohmann::json headers = nlohmann::json::object();
  // Commit without waiting for the write-ahead log to reach the disk (see the config setting
  // database.asyncCommitFunctions): a crash may lose the last moments of such calls, nothing else.
  bool asyncCommit = false;
};

// The first statement of every request transaction: switch to the caller's role and set the
// settings that auth.uid(), auth.role(), auth.jwt() and row security read.
PgStatement requestPrelude(const RequestIdentity& identity, const RoleSettings& roles);

}  // namespace quelma::server
