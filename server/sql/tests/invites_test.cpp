// Invites (the viewer's link) and share links (the host's link).
#include "server/sql/tests/database.h"

#include <functional>
#include <regex>

namespace quelma::server {
namespace {

class InvitesTest : public BackendTest {
protected:
  Answer codeCall(const Device& device, const std::string& function, const std::string& code) {
    return call(device, function, {{"p_code", code}});
  }
  Json shareLink(const Device& host, const std::string& mode = "control") {
    return ok(call(host, "create_share_invite", {{"p_mode", mode}}));
  }
  Param column(const std::string& table, const std::string& column, const std::string& id) {
    return admin().scalar("select " + column + "::text from " + table + " where id = $1", {id});
  }
};

TEST_F(InvitesTest, InviteIsPeekedThenClaimedIntoAViewSession) {
  Device viewer = newDevice("Viewer PC");
  Account account = newAccount("Ada Lovelace");
  link(viewer, account);
  Device host = newDevice("Host PC");

  Json invite = ok(call(viewer, "create_invite"));
  const std::string code = text(invite, "code");
  EXPECT_TRUE(std::regex_match(code, std::regex("[abcdefghjkmnpqrstuvwxyz23456789]{10}")));
  EXPECT_FALSE(invite.contains("mode"));
  EXPECT_EQ(admin().scalar("select extract(epoch from expires_at - created_at)::int::text from public.invites"
                           " where id = $1",
                           {text(invite, "invite_id")}),
            "600");

  EXPECT_EQ(ok(codeCall(host, "peek_invite", code)), (Json{{"controller_computer_id", viewer.computerId},
                                                           {"controller_name", "Viewer PC"},
                                                           {"creator_account_name", "Ada Lovelace"},
                                                           {"creator_account_email", account.email}}));

  Json claimed = ok(codeCall(host, "claim_invite", code));
  EXPECT_EQ(text(claimed, "controller_computer_id"), viewer.computerId);
  EXPECT_EQ(text(claimed, "controller_name"), "Viewer PC");

  // The viewer reads its invite row and finds the session; both sides read the session.
  Json row =
      ok(rows(viewer.caller, "select id, session_id from public.invites where id = $1", {text(invite, "invite_id")}));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0].at("session_id"), claimed.at("session_id"));
  const std::string sql = "select * from public.sessions where id = $1";
  Json session = ok(rows(viewer.caller, sql, {text(claimed, "session_id")}));
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(ok(rows(host.caller, sql, {text(claimed, "session_id")})), session);
  EXPECT_EQ(text(session[0], "host_device_id"), host.id);
  EXPECT_EQ(text(session[0], "controller_device_id"), viewer.id);
  EXPECT_EQ(text(session[0], "mode"), "view");
  EXPECT_EQ(text(session[0], "controller_account_id"), account.userId);
  EXPECT_EQ(column("public.connection_requests", "status", text(session[0], "request_id")), "accepted");
}

TEST_F(InvitesTest, CreatingAnInviteNeedsAnAccount) {
  EXPECT_EQ(call(newDevice(), "create_invite").refusal, "account_required");
}

TEST_F(InvitesTest, DeadLinksAreRefusedWithTheirReason) {
  Device host = newDevice();
  auto invite = [&](const std::function<void(const Device& creator, const Json& invite)>& change) {
    Device creator = newViewer();
    Json created = ok(call(creator, "create_invite"));
    change(creator, created);
    return text(created, "code");
  };
  struct Case {
    std::string name;
    std::string code;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"unknown code", "abcdefghjk", "not_available"},
      {"not a code", "ABCDEFGHJK", "invalid_input"},
      {"too short", "abcdefghj", "invalid_input"},
      {"a share link's code", text(shareLink(newDevice()), "code"), "not_available"},
      {"cancelled", invite([&](const Device& creator, const Json& created) {
         ok(call(creator, "cancel_invite", {{"p_invite_id", text(created, "invite_id")}}));
       }),
       "link_revoked"},
      {"used", invite([&](const Device&, const Json& created) {
         ok(codeCall(newDevice(), "claim_invite", text(created, "code")));
       }),
       "link_used"},
      {"past its time", invite([&](const Device&, const Json& created) {
         age("public.invites", "expires_at", text(created, "invite_id"), "11 minutes");
       }),
       "link_expired"},
      {"creator offline", invite([&](const Device& creator, const Json&) {
         age("public.devices", "last_seen_at", creator.id, "2 minutes");
       }),
       "host_offline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codeCall(host, "peek_invite", c.code).refusal, c.refusal) << c.name;
    EXPECT_EQ(codeCall(host, "claim_invite", c.code).refusal, c.refusal) << c.name;
  }

  // Opening one's own invite is refused; the invite stays usable for others.
  Device creator = newViewer();
  const std::string own = text(ok(call(creator, "create_invite")), "code");
  EXPECT_EQ(codeCall(creator, "claim_invite", own).refusal, "forbidden");
  EXPECT_FALSE(codeCall(host, "claim_invite", own).refused());
}

TEST_F(InvitesTest, CancellingTouchesOnlyOwnPendingLinks) {
  Device creator = newViewer();
  Json invite = ok(call(creator, "create_invite"));
  const std::string id = text(invite, "invite_id");

  EXPECT_EQ(call(newDevice(), "cancel_invite", {{"p_invite_id", id}}).refusal, "not_found");
  ok(codeCall(newDevice(), "claim_invite", text(invite, "code")));
  ok(call(creator, "cancel_invite", {{"p_invite_id", id}}));  // too late: stays claimed
  EXPECT_EQ(column("public.invites", "status", id), "claimed");
}

TEST_F(InvitesTest, ShareLinkIsUsedThroughARequestTheHostAccepts) {
  Device host = newDevice("Host PC");
  Json link = shareLink(host, "view");
  EXPECT_EQ(text(link, "mode"), "view");
  EXPECT_EQ(admin().scalar("select extract(epoch from expires_at - created_at)::int::text from public.invites"
                           " where id = $1",
                           {text(link, "invite_id")}),
            "1800");
  const std::string code = text(link, "code");

  // No account is needed to use a link the host handed out.
  Device receiver = newDevice("Receiver");
  Json request = ok(codeCall(receiver, "claim_share_link", code));
  EXPECT_EQ(text(request, "status"), "pending");
  EXPECT_EQ(text(request, "target_device_id"), host.id);
  EXPECT_EQ(text(request, "requested_mode"), "view");
  EXPECT_EQ(text(request, "invite_id"), text(link, "invite_id"));

  // While the host has not answered, the link is busy for everyone else.
  EXPECT_EQ(codeCall(newDevice(), "claim_share_link", code).refusal, "link_in_use");

  // The host asks for control; the link allows view only.
  Json session = ok(call(host, "respond_to_connection_request",
                         {{"p_request_id", text(request, "id")}, {"p_accept", "true"}, {"p_mode", "control"}}));
  EXPECT_EQ(text(session, "mode"), "view");
  Json row = ok(rows(host.caller, "select id, status from public.invites where id = $1", {text(link, "invite_id")}));
  EXPECT_EQ(row, (Json::array({{{"id", link.at("invite_id")}, {"status", "claimed"}}})));
  EXPECT_EQ(codeCall(newDevice(), "claim_share_link", code).refusal, "link_used");
}

TEST_F(InvitesTest, ShareLinkPeekTellsModeAndExpiryAndRefusesAsAClaimWould) {
  Device host = newDevice();
  Json link = shareLink(host, "view");
  const std::string code = text(link, "code");
  Device receiver = newDevice();

  EXPECT_EQ(ok(codeCall(receiver, "peek_share_link", code)),
            (Json{{"mode", "view"}, {"expires_at", link.at("expires_at")}}));
  // Peeking uses nothing: no request, and the link is free for a claim.
  EXPECT_EQ(admin().scalar("select count(*)::text from public.connection_requests where invite_id = $1",
                           {text(link, "invite_id")}),
            "0");
  ok(codeCall(receiver, "peek_share_link", code));
  Json request = ok(codeCall(receiver, "claim_share_link", code));

  EXPECT_EQ(codeCall(receiver, "peek_share_link", "not-a-code").refusal, "invalid_input");
  EXPECT_EQ(codeCall(receiver, "peek_share_link", "abcdefghjk").refusal, "not_available");
  EXPECT_EQ(codeCall(host, "peek_share_link", code).refusal, "forbidden");
  Json invite = ok(call(newViewer(), "create_invite"));
  EXPECT_EQ(codeCall(receiver, "peek_share_link", text(invite, "code")).refusal, "not_available");

  ok(call(host, "respond_to_connection_request", {{"p_request_id", text(request, "id")}, {"p_accept", "true"}}));
  EXPECT_EQ(codeCall(receiver, "peek_share_link", code).refusal, "link_used");

  Json revoked = shareLink(host);
  ok(call(host, "cancel_invite", {{"p_invite_id", text(revoked, "invite_id")}}));
  EXPECT_EQ(codeCall(receiver, "peek_share_link", text(revoked, "code")).refusal, "link_revoked");

  Json stale = shareLink(host);
  admin().exec("update public.invites set expires_at = now() - interval '1 second' where id = $1",
               {text(stale, "invite_id")});
  EXPECT_EQ(codeCall(receiver, "peek_share_link", text(stale, "code")).refusal, "link_expired");

  Json offline = shareLink(host);
  admin().exec("update public.devices set last_seen_at = now() - interval '1 hour' where id = $1", {host.id});
  EXPECT_EQ(codeCall(receiver, "peek_share_link", text(offline, "code")).refusal, "host_offline");
}

TEST_F(InvitesTest, DeclinedShareLinkRequestFreesTheLinkAndACancelledLinkCannotBeAccepted) {
  Device host = newDevice();
  Json link = shareLink(host);
  const std::string code = text(link, "code");

  Json stranger = ok(codeCall(newDevice(), "claim_share_link", code));
  ok(call(host, "respond_to_connection_request", {{"p_request_id", text(stranger, "id")}, {"p_accept", "false"}}));

  Json friendly = ok(codeCall(newDevice(), "claim_share_link", code));
  ok(call(host, "cancel_invite", {{"p_invite_id", text(link, "invite_id")}}));
  Answer accepted =
      call(host, "respond_to_connection_request", {{"p_request_id", text(friendly, "id")}, {"p_accept", "true"}});
  EXPECT_TRUE(!accepted.refused() && accepted.value.is_null()) << accepted;
  EXPECT_EQ(column("public.connection_requests", "status", text(friendly, "id")), "cancelled");
  EXPECT_EQ(column("public.invites", "status", text(link, "invite_id")), "cancelled");
}

TEST_F(InvitesTest, CodesAreKeptOnlyAsDigests) {
  Device viewer = newViewer();
  Json invite = ok(call(viewer, "create_invite"));
  const std::string code = text(invite, "code");

  EXPECT_EQ(admin().scalar("select count(*)::text from private.invite_codes"
                           " where code_hash = extensions.digest($1, 'sha256') and invite_id = $2",
                           {code, text(invite, "invite_id")}),
            "1");
  // Nowhere in the database is the code stored as it is.
  EXPECT_EQ(admin().scalar("select count(*)::text from public.invites i where to_jsonb(i)::text like '%' || $1 || '%'",
                           {code}),
            "0");
  EXPECT_EQ(admin().scalar("select count(*)::text from private.invite_codes c"
                           " where to_jsonb(c)::text like '%' || $1 || '%'",
                           {code}),
            "0");
}

}  // namespace
}  // namespace quelma::server
