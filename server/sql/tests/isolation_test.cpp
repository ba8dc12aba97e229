// Device Z, a stranger to the session between X (viewer) and Y (host), can read, change or use
// nothing of theirs, through the procedures or around them.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class IsolationTest : public BackendTest {};

TEST_F(IsolationTest, RowsAreVisibleOnlyToTheDevicesTheyConcern) {
  Device x = newViewer("X");
  Device y = newDevice("Y");
  Device z = newViewer("Z");
  Json request = requestConnection(x, y);
  Json session =
      ok(call(y, "respond_to_connection_request", {{"p_request_id", text(request, "id")}, {"p_accept", "true"}}));
  Json invite = ok(call(x, "create_invite"));

  auto ids = [&](const Device& device, const std::string& table) {
    Json found = ok(rows(device.caller, "select id from " + table));
    std::vector<std::string> result;
    for (const auto& row : found) result.push_back(text(row, "id"));
    return result;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids(x, "public.devices"), Ids{x.id});
  EXPECT_EQ(ids(y, "public.devices"), Ids{y.id});
  EXPECT_EQ(ids(x, "public.connection_requests"), Ids{text(request, "id")});
  EXPECT_EQ(ids(y, "public.connection_requests"), Ids{text(request, "id")});
  EXPECT_EQ(ids(y, "public.sessions"), Ids{text(session, "id")});
  EXPECT_EQ(ids(x, "public.invites"), Ids{text(invite, "invite_id")});
  EXPECT_EQ(ids(y, "public.invites"), Ids{});
  for (const char* table : {"public.connection_requests", "public.sessions", "public.invites"}) {
    EXPECT_EQ(ids(z, table), Ids{}) << table;
  }
  EXPECT_EQ(ids(z, "public.devices"), Ids{z.id});
}

TEST_F(IsolationTest, ProceduresTreatOthersRowsAsMissing) {
  Device x = newViewer("X");
  Device y = newDevice("Y");
  Device z = newViewer("Z");
  Json pending = requestConnection(x, y);
  Json session = startSession(newViewer(), y);
  Json invite = ok(call(x, "create_invite"));

  struct Case {
    std::string function;
    std::vector<Arg> args;
  };
  const std::string sessionId = text(session, "id");
  const std::vector<Case> cases{
      {"respond_to_connection_request", {{"p_request_id", text(pending, "id")}, {"p_accept", "true"}}},
      {"cancel_connection_request", {{"p_request_id", text(pending, "id")}}},
      {"mark_session_active", {{"p_session_id", sessionId}}},
      {"end_session", {{"p_session_id", sessionId}, {"p_reason", "user"}}},
      {"set_session_mode", {{"p_session_id", sessionId}, {"p_mode", "view"}}},
      {"session_guard", {{"p_session_id", sessionId}}},
      {"cancel_invite", {{"p_invite_id", text(invite, "invite_id")}}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(z, c.function, c.args).refusal, "not_found") << c.function;

  EXPECT_EQ(admin().scalar("select status from public.connection_requests where id = $1", {text(pending, "id")}),
            "pending");
  EXPECT_EQ(admin().scalar("select status || mode from public.sessions where id = $1", {sessionId}),
            "connectingcontrol");
  EXPECT_EQ(admin().scalar("select status from public.invites where id = $1", {text(invite, "invite_id")}), "pending");
}

TEST_F(IsolationTest, TablesCannotBeChangedOrReadAroundTheProcedures) {
  Device y = newDevice("Y");
  Device z = newViewer("Z");
  Json session = startSession(newViewer(), y);
  const std::vector<std::pair<std::string, std::vector<Param>>> statements{
      {"update public.sessions set status = 'ended' where id = $1", {text(session, "id")}},
      {"update public.devices set name = 'mine' where id = $1", {z.id}},
      {"delete from public.connection_requests", {}},
      {"insert into public.invites (kind, creator_user_id, creator_device_id, mode, expires_at)"
       " values ('share', $1, $2, 'control', now() + interval '1 day')",
       {z.userId, z.id}},
      {"select * from private.invite_codes", {}},
      {"select * from private.account_link_codes", {}},
      {"select * from auth.users", {}},
      {"select private.expire_stale()", {}},
  };
  for (const auto& [sql, params] : statements) {
    EXPECT_EQ(runAs(admin(), z.caller, sql, params).sqlstate, "42501") << sql;
  }
}

}  // namespace
}  // namespace quelma::server
