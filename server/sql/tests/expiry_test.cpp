// The expiry job: what ran out is written into the rows, and sessions nobody is left in end.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class ExpiryTest : public BackendTest {
protected:
  Param field(const std::string& table, const std::string& column, const std::string& id) {
    return admin().scalar("select " + column + " from " + table + " where id = $1", {id});
  }
};

TEST_F(ExpiryTest, RequestsAndLinksPastTheirTimeExpire) {
  Device host = newDevice();
  Json old = requestConnection(newViewer(), host);
  Json fresh = requestConnection(newViewer(), host);
  age("public.connection_requests", "expires_at", text(old, "id"), "61 seconds");

  Device viewer = newViewer();
  Json invite = ok(call(viewer, "create_invite"));
  Json link = ok(call(host, "create_share_invite", {{"p_mode", "view"}}));
  age("public.invites", "expires_at", text(invite, "invite_id"), "10 minutes");
  age("public.invites", "expires_at", text(link, "invite_id"), "30 minutes");

  Json counts = expireStale();
  EXPECT_GE(counts.value("expired_requests", 0), 1);
  EXPECT_GE(counts.value("expired_invites", 0), 2);
  EXPECT_EQ(field("public.connection_requests", "status", text(old, "id")), "expired");
  EXPECT_EQ(field("public.connection_requests", "status", text(fresh, "id")), "pending");
  EXPECT_EQ(field("public.invites", "status", text(invite, "invite_id")), "expired");
  // The share link's creator reads the ending it waits for.
  Json row = ok(rows(host.caller, "select id, status from public.invites where id = $1", {text(link, "invite_id")}));
  EXPECT_EQ(row.at(0).value("status", ""), "expired");
  EXPECT_EQ(call(newDevice(), "claim_share_link", {{"p_code", text(link, "code")}}).refusal, "link_expired");
}

TEST_F(ExpiryTest, SessionWhoseViewerStoppedSendingHeartbeatsEndsAsViewerLeft) {
  Device host = newDevice();
  Device viewer = newViewer();
  Json left = startSession(viewer, host);
  Device otherHost = newDevice();
  Json kept = startSession(newViewer(), otherHost);

  age("public.devices", "last_seen_at", viewer.id, "61 seconds");
  age("public.devices", "last_seen_at", otherHost.id, "61 seconds");  // a silent host alone ends nothing
  expireStale();

  EXPECT_EQ(field("public.sessions", "status || ' ' || end_reason", text(left, "id")), "ended viewer_left");
  EXPECT_EQ(field("public.sessions", "status", text(kept, "id")), "connecting");
}

TEST_F(ExpiryTest, SessionOfABuildBelowTheMinimumEndsAsUpgrade) {
  Device host = newDevice();
  ok(call(host, "register_device", {{"p_name", "Host"}, {"p_platform", "expiryos"}, {"p_build", "10"}}));
  Json session = startSession(newViewer(), host);
  admin().exec("insert into public.client_releases (platform, min_build, latest_build) values ('expiryos', 10, 11)");
  expireStale();
  EXPECT_EQ(field("public.sessions", "status", text(session, "id")), "connecting");

  admin().exec("update public.client_releases set min_build = 11 where platform = 'expiryos'");
  expireStale();
  EXPECT_EQ(field("public.sessions", "status || ' ' || end_reason", text(session, "id")), "ended upgrade");
}

TEST_F(ExpiryTest, UsedUpBookkeepingIsDeleted) {
  Device device = newDevice();
  ok(call(device, "begin_account_link"));
  requestConnection(newViewer(), newDevice());
  admin().exec("update private.account_link_codes set expires_at = now() - interval '1 second'");
  admin().exec("update private.request_attempts set attempted_at = now() - interval '2 minutes'");
  admin().exec(
      "insert into private.unattended_guard (computer_id, failures, window_started_at)"
      " values ('123123123', 2, now() - interval '20 minutes'), ('321321321', 2, now())");
  const Account account = newAccount();
  admin().exec(
      "insert into private.unattended_pair_guard (account_id, computer_id, failures, window_started_at)"
      " values ($1, '123123123', 2, now() - interval '20 minutes'), ($1, '321321321', 2, now())",
      {account.userId});
  ok(call(device, "set_unattended_access", {{"p_password", "open sesame"}, {"p_mode", "view"}}));
  admin().exec("update private.unattended_password_sets set set_at = now() - interval '2 minutes'");
  expireStale();
  EXPECT_EQ(admin().scalar("select count(*)::text from private.account_link_codes"), "0");
  EXPECT_EQ(admin().scalar("select count(*)::text from private.unattended_password_sets"), "0");
  EXPECT_EQ(
      admin().scalar("select string_agg(computer_id, ',') from private.unattended_pair_guard where account_id = $1",
                     {account.userId}),
      "321321321");
  EXPECT_EQ(admin().scalar("select count(*)::text from private.request_attempts"), "0");
  EXPECT_EQ(admin().scalar("select string_agg(computer_id, ',') from private.unattended_guard"
                           " where computer_id in ('123123123', '321321321')"),
            "321321321");
}

}  // namespace
}  // namespace quelma::server
