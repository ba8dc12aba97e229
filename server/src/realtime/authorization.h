#pragma once
// The realtime service's questions to the database: who may read or write a channel.

#include "server/src/db/catalog.h"
#include "server/src/db/pg.h"
#include "server/src/db/request_settings.h"
#include "server/src/realtime/hub.h"
#include "server/src/realtime/protocol.h"

#include <optional>
#include <string>
#include <vector>

namespace quelma::server {

// The database questions of the realtime service. Private channels are authorised the way the
// hosted service does it: by what the caller may select from or insert into realtime.messages
// with realtime.topic set to the channel's name, inside a transaction that is rolled back.
class RealtimeAuthorization {
public:
  RealtimeAuthorization(const RoleSettings& roles, Catalog& catalog) : _roles(roles), _catalog(catalog) {}

  bool canRead(PgConnection& connection, const RealtimeIdentity& identity, const std::string& topic);
  bool canWrite(PgConnection& connection, const RealtimeIdentity& identity, const std::string& topic);

  // Checks a row-change entry against the catalog and the publication and turns its filter into
  // a subscription (without the channel); the error text when it cannot be subscribed.
  struct Resolved {
    std::optional<ChangeSubscription> subscription;
    std::string error;
  };
  Resolved resolve(PgConnection& connection, const ChangeEntry& entry);

  // Which of the rows (by primary key) the identity may read under row security.
  bool canSeeRow(PgConnection& connection, const RealtimeIdentity& identity, const TableInfo& table,
                 const nlohmann::json& key);

  // The current row as the service role sees it (for changes too large to be announced whole).
  std::optional<nlohmann::json> readRow(PgConnection& connection, const TableInfo& table, const nlohmann::json& key);

  Catalog& catalog() { return _catalog; }

private:
  RequestIdentity requestIdentity(const RealtimeIdentity& identity, const std::string& path) const;

  const RoleSettings& _roles;
  Catalog& _catalog;
};

}  // namespace quelma::server
