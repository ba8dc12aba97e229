// What the catalog must say about privileges, whatever a later migration adds: who may call what,
// row security on every table, and the rules every definer function follows.
#include "server/sql/tests/database.h"

#include <set>

namespace quelma::server {
namespace {

class SchemaTest : public BackendTest {
protected:
  std::set<std::string> names(const std::string& sql) {
    std::set<std::string> result;
    for (const auto& value : admin().column(sql)) result.insert(value.value_or("<null>"));
    return result;
  }
};

TEST_F(SchemaTest, ClientRolesMayCallOnlyTheNamedProcedures) {
  const std::string executable =
      "select n.nspname || '.' || p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
      " where n.nspname in ('public', 'private') and has_function_privilege('%', p.oid, 'execute')";
  auto forRole = [&](const std::string& role) {
    std::string sql = executable;
    sql.replace(sql.find('%'), 1, role);
    return names(sql);
  };

  EXPECT_EQ(forRole("anon"), (std::set<std::string>{"public.client_requirements"}));
  EXPECT_EQ(forRole("authenticated"), (std::set<std::string>{"public.register_device",
                                                             "public.heartbeat",
                                                             "public.end_presence",
                                                             "public.request_connection",
                                                             "public.respond_to_connection_request",
                                                             "public.cancel_connection_request",
                                                             "public.mark_session_active",
                                                             "public.end_session",
                                                             "public.set_session_mode",
                                                             "public.session_guard",
                                                             "public.create_invite",
                                                             "public.cancel_invite",
                                                             "public.peek_invite",
                                                             "public.claim_invite",
                                                             "public.create_share_invite",
                                                             "public.claim_share_link",
                                                             "public.peek_share_link",
                                                             "public.unattended_status",
                                                             "public.set_unattended_access",
                                                             "public.disable_unattended_access",
                                                             "public.request_unattended_connection",
                                                             "public.client_requirements",
                                                             "public.my_account",
                                                             "public.begin_account_link",
                                                             "public.complete_account_link",
                                                             "public.unlink_account",
                                                             "public.delete_my_account",
                                                             "private.topic_allowed"}));
}

TEST_F(SchemaTest, EveryTableHasRowSecurityAndClientsOnlyRead) {
  EXPECT_EQ(names("select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace"
                  " where n.nspname in ('public', 'private') and c.relkind in ('r', 'p')"
                  " and not c.relrowsecurity"),
            std::set<std::string>{});

  // Any privilege beyond reading, for any client role, on any of our tables.
  EXPECT_EQ(names("select r.role || ' ' || p.privilege || ' ' || n.nspname || '.' || c.relname"
                  " from pg_class c join pg_namespace n on n.oid = c.relnamespace"
                  " cross join (values ('anon'), ('authenticated')) r(role)"
                  " cross join (values ('insert'), ('update'), ('delete'), ('truncate')) p(privilege)"
                  " where n.nspname in ('public', 'private') and c.relkind in ('r', 'p')"
                  " and has_table_privilege(r.role, c.oid, p.privilege)"),
            std::set<std::string>{});

  EXPECT_EQ(names("select r.role || ' ' || n.nspname || '.' || c.relname"
                  " from pg_class c join pg_namespace n on n.oid = c.relnamespace"
                  " cross join (values ('anon'), ('authenticated')) r(role)"
                  " where n.nspname in ('public', 'private') and c.relkind in ('r', 'p')"
                  " and has_table_privilege(r.role, c.oid, 'select')"),
            (std::set<std::string>{"anon public.client_releases", "authenticated public.client_releases",
                                   "authenticated public.devices", "authenticated public.connection_requests",
                                   "authenticated public.sessions", "authenticated public.invites"}));
}

TEST_F(SchemaTest, DefinerFunctionsFixTheirSearchPathAndCheckTheCaller) {
  // Every definer function pins its search path...
  EXPECT_EQ(names("select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
                  " where n.nspname in ('public', 'private') and p.prosecdef"
                  " and not coalesce(p.proconfig @> array['search_path=\"\"'], false)"),
            std::set<std::string>{});
  // ...and learns who calls from the login, itself or through the caller helpers.
  EXPECT_EQ(names("select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
                  " where n.nspname in ('public', 'private') and p.prosecdef"
                  " and p.prosrc !~ 'auth\\.uid\\(\\)|private\\.caller_(device|device_locked|account)\\(\\)'"),
            std::set<std::string>{});
  // The one procedure callable without a login runs with the caller's rights.
  EXPECT_EQ(admin().scalar("select prosecdef::text from pg_proc where proname = 'client_requirements'"), "false");
}

TEST_F(SchemaTest, AnonymousCallerIsRefusedByThePermissionCheck) {
  const Caller anon = Caller::anonymous();
  for (const char* function : {"heartbeat", "my_account", "create_invite", "unattended_status"}) {
    Answer answer = call(anon, function);
    EXPECT_EQ(answer.sqlstate, "42501") << function << ": " << answer;
  }
  EXPECT_EQ(rows(anon, "select * from public.devices").sqlstate, "42501");
  EXPECT_EQ(rows(anon, "select * from private.unattended_access").sqlstate, "42501");
}

}  // namespace
}  // namespace quelma::server
