#include "app/backend/invites/invite_repository.h"

#include "app/backend/backend_failure.h"
#include "app/backend/supabase/testing/client_fixture.h"
#include "app/backend/timestamp.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using supabase::testing::probe;

nlohmann::json refusal(const std::string& code) { return {{"code", "P0001"}, {"message", code}}; }

nlohmann::json requestRow(const std::string& id) {
  return {{"id", id},
          {"requester_user_id", "user-a"},
          {"requester_device_id", "dev-a"},
          {"requester_computer_id", "123456789"},
          {"requester_name", "Desk"},
          {"target_user_id", "user-b"},
          {"target_device_id", "dev-b"},
          {"status", "pending"},
          {"created_at", "2026-03-01T12:00:00+00:00"},
          {"expires_at", "2026-03-01T12:01:00+00:00"},
          {"requested_mode", "control"},
          {"invite_id", "inv-1"},
          {"declined_busy", false},
          {"unattended", false}};
}

TEST(InviteRowsTest, DeadlinesNoticesAndNames) {
  const WallTime now = std::chrono::system_clock::from_time_t(1'800'000'000);
  EXPECT_EQ(inviteDeadlineFrom(now + 15min, now), 600s);
  EXPECT_EQ(inviteDeadlineFrom(now + 90s, now), 90s);
  EXPECT_EQ(inviteDeadlineFrom(now - 1s, now), 0s);
  EXPECT_EQ(shareLinkDeadlineFrom(now + 1h, now), 1800s);
  EXPECT_EQ(shareLinkDeadlineFrom(now + 1000s, now), 1000s);
  EXPECT_EQ(shareLinkDeadlineFrom(now - 1h, now), 0s);

  const std::string gone = "This link has expired or was already used.";
  for (auto failure : {BackendFailure::linkUsed, BackendFailure::notAvailable, BackendFailure::linkExpired,
                       BackendFailure::hostOffline, BackendFailure::invalidInput, BackendFailure::unknown}) {
    EXPECT_EQ(inviteClaimNotice(failure), gone);
  }
  EXPECT_EQ(inviteClaimNotice(BackendFailure::network), "No connection to the Quelma server.");
  EXPECT_EQ(inviteClaimNotice(BackendFailure::rateLimited), "Too many requests. Wait a minute and try again.");
  EXPECT_EQ(inviteChannelName("inv-1"), "db-invite:inv-1");

  EXPECT_TRUE(isInviteCode("k3m9p2xq7r"));
  for (const char* bad : {"k3m9p2xq7", "k3m9p2xq7rr", "K3M9P2XQ7R", "k3m9p2xq7l", "k3m9p2xq0r", "k3m9p2xq/r", ""}) {
    EXPECT_FALSE(isInviteCode(bad)) << bad;
  }
}

TEST(InviteRowsTest, RowsAreTypeChecked) {
  EXPECT_EQ(ShareLinkRow::fromJson({{"id", "i"}, {"status", nullptr}}), (ShareLinkRow{"i", "pending"}));
  const ShareLinkRow pending = ShareLinkRow::fromJson({{"id", "i"}});
  EXPECT_FALSE(pending.isUsed() || pending.isRevoked() || pending.isExpired());
  EXPECT_TRUE(ShareLinkRow::fromJson({{"id", "i"}, {"status", "claimed"}}).isUsed());
  EXPECT_TRUE(ShareLinkRow::fromJson({{"id", "i"}, {"status", "cancelled"}}).isRevoked());
  EXPECT_TRUE(ShareLinkRow::fromJson({{"id", "i"}, {"status", "expired"}}).isExpired());
  EXPECT_THROW(ShareLinkRow::fromJson({{"id", "i"}, {"status", 3}}), RowFormatError);
  EXPECT_THROW(InviteRow::fromJson({{"id", 1}, {"session_id", nullptr}}), RowFormatError);
  EXPECT_THROW(InviteRow::fromJson({{"id", "i"}, {"session_id", true}}), RowFormatError);
  EXPECT_EQ(InviteRow::fromJson({{"id", "i"}, {"session_id", "s"}}).sessionId, "s");

  // A code that could not come from the backend (not ten alphabet characters) is no invite.
  EXPECT_THROW(Invite::fromJson({{"invite_id", "i"}, {"code", "../../x"}, {"expires_at", "2026-03-01T12:00:00Z"}}),
               RowFormatError);
  const auto share = ShareLink::fromJson(
      {{"invite_id", "i"}, {"code", "k3m9p2xq7r"}, {"expires_at", "2026-03-01T12:00:00Z"}, {"mode", nullptr}});
  EXPECT_EQ(share.mode, SessionMode::view);
  EXPECT_THROW(ShareLink::fromJson({{"invite_id", "i"}, {"code", "k3m9p2xq7r"}, {"expires_at", "soon"}}),
               RowFormatError);

  const auto peek = InvitePeek::fromJson({{"controller_computer_id", "123456789"},
                                          {"controller_name", "Desk"},
                                          {"creator_account_name", "  Ann  "},
                                          {"creator_account_email", "   "}});
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->creatorAccountName, "Ann");
  EXPECT_EQ(peek->creatorAccountEmail, std::nullopt);
  EXPECT_FALSE(InvitePeek::fromJson({{"controller_computer_id", ""}, {"controller_name", "Desk"}}));
  EXPECT_FALSE(InvitePeek::fromJson({{"controller_computer_id", "123456789"}, {"controller_name", nullptr}}));
  EXPECT_FALSE(InvitePeek::fromJson(nlohmann::json::array()));

  const auto claimed =
      ClaimedInvite::fromJson({{"session_id", "s1"}, {"controller_computer_id", "123456789"}, {"controller_name", ""}});
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->text(), "ClaimedInvite(session: s1, controller: 123456789)");
  EXPECT_FALSE(ClaimedInvite::fromJson({{"session_id", ""}, {"controller_computer_id", "1"}, {"controller_name", ""}}));
  EXPECT_FALSE(ClaimedInvite::fromJson({{"session_id", 5}, {"controller_computer_id", "1"}, {"controller_name", ""}}));
}

class InviteRepositoryTest : public supabase::testing::ClientFixture {
protected:
  void SetUp() override {
    client = signedInClient();
    invites = std::make_unique<SupabaseInviteRepository>(client);
    claims = std::make_unique<SupabaseInviteClaimRepository>(client);
    links = std::make_unique<SupabaseShareLinkRepository>(client);
  }

  template <typename T>
  std::optional<BackendException> failureOf(QCoro::Task<T> task) {
    auto running = probe(std::move(task));
    clock.runDue();
    EXPECT_TRUE(running.done());
    return running.template errorAs<BackendException>();
  }

  nlohmann::json sent(const std::string& procedure, std::size_t index = 0) {
    const std::string body = transport->requestsTo("/rest/v1/rpc/" + procedure).at(index).body;
    return body.empty() ? nlohmann::json() : nlohmann::json::parse(body);
  }

  std::shared_ptr<supabase::SupabaseClient> client;
  std::unique_ptr<SupabaseInviteRepository> invites;
  std::unique_ptr<SupabaseInviteClaimRepository> claims;
  std::unique_ptr<SupabaseShareLinkRepository> links;
};

TEST_F(InviteRepositoryTest, CreatesCancelsAndReadsInvites) {
  transport->respond("POST", "/rest/v1/rpc/create_invite", 200,
                     {{"invite_id", "inv-1"}, {"code", "k3m9p2xq7r"}, {"expires_at", "2026-03-01T12:10:00+00:00"}});
  auto created = probe(invites->createInvite());
  clock.runDue();
  EXPECT_EQ(created.value(), (Invite{"inv-1", "k3m9p2xq7r", *parseTimestamp("2026-03-01T12:10:00+00:00")}));

  transport->respond("POST", "/rest/v1/rpc/create_invite", 200, nullptr);
  const auto none = failureOf(invites->createInvite());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->failure(), BackendFailure::unknown);
  EXPECT_EQ(none->causeText(), "create_invite returned no invite");

  transport->respond("POST", "/rest/v1/rpc/create_invite", 400, refusal("account_required"));
  EXPECT_EQ(failureOf(invites->createInvite())->failure(), BackendFailure::accountRequired);

  transport->respond("POST", "/rest/v1/rpc/cancel_invite", 204, nullptr);
  EXPECT_FALSE(failureOf(invites->cancelInvite("inv-1")));
  EXPECT_EQ(sent("cancel_invite"), nlohmann::json({{"p_invite_id", "inv-1"}}));

  transport->respond("GET", "/rest/v1/invites", 200, nlohmann::json::array({{{"id", "inv-1"}, {"session_id", "s1"}}}));
  auto row = probe(invites->inviteById("inv-1"));
  clock.runDue();
  EXPECT_EQ(row.value(), (InviteRow{"inv-1", "s1"}));
  const auto url = transport->requestsTo("/rest/v1/invites").at(0).url;
  EXPECT_NE(url.find("select=id,session_id"), std::string::npos) << url;
  EXPECT_NE(url.find("id=eq.inv-1"), std::string::npos) << url;

  transport->respond("GET", "/rest/v1/invites", 200, nlohmann::json::array());
  auto missing = probe(invites->inviteById("inv-2"));
  clock.runDue();
  EXPECT_EQ(missing.value(), std::nullopt);
}

TEST_F(InviteRepositoryTest, PeeksAndClaimsWithTheirRefusals) {
  transport->respond("POST", "/rest/v1/rpc/peek_invite", 200,
                     {{"controller_computer_id", "123456789"},
                      {"controller_name", "Desk"},
                      {"creator_account_name", nullptr},
                      {"creator_account_email", "ann@example.com"}});
  auto peeked = probe(claims->peekInvite("k3m9p2xq7r"));
  clock.runDue();
  EXPECT_EQ(peeked.value(), (InvitePeek{"123456789", "Desk", std::nullopt, "ann@example.com"}));
  EXPECT_EQ(sent("peek_invite"), nlohmann::json({{"p_code", "k3m9p2xq7r"}}));

  transport->respond("POST", "/rest/v1/rpc/peek_invite", 200,
                     {{"controller_computer_id", ""}, {"controller_name", ""}});
  const auto invalid = failureOf(claims->peekInvite("k3m9p2xq7r"));
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->failure(), BackendFailure::unknown);
  EXPECT_EQ(invalid->causeText(), "peek_invite answered without a Mac");

  transport->respond("POST", "/rest/v1/rpc/claim_invite", 200,
                     {{"session_id", "s1"}, {"controller_computer_id", "123456789"}, {"controller_name", "Desk"}});
  auto claimed = probe(claims->claimInvite("k3m9p2xq7r"));
  clock.runDue();
  EXPECT_EQ(claimed.value(), (ClaimedInvite{"s1", "123456789", "Desk"}));

  transport->respond("POST", "/rest/v1/rpc/claim_invite", 200, nlohmann::json::object());
  EXPECT_EQ(failureOf(claims->claimInvite("k3m9p2xq7r"))->causeText(), "claim_invite answered without a session");

  const std::vector<std::pair<std::string, BackendFailure>> refusals{
      {"link_expired", BackendFailure::linkExpired},  {"link_revoked", BackendFailure::linkRevoked},
      {"link_used", BackendFailure::linkUsed},        {"link_in_use", BackendFailure::linkInUse},
      {"host_offline", BackendFailure::hostOffline},  {"not_available", BackendFailure::notAvailable},
      {"invalid_input", BackendFailure::invalidInput}};
  for (const auto& [code, failure] : refusals) {
    SCOPED_TRACE(code);
    transport->respond("POST", "/rest/v1/rpc/claim_invite", 400, refusal(code));
    EXPECT_EQ(failureOf(claims->claimInvite("k3m9p2xq7r"))->failure(), failure);
  }
}

TEST_F(InviteRepositoryTest, ShareLinksAreCreatedRevokedReadAndClaimed) {
  transport->respond("POST", "/rest/v1/rpc/create_share_invite", 200,
                     {{"invite_id", "inv-2"},
                      {"code", "abcdefghjk"},
                      {"expires_at", "2026-03-01T12:30:00+00:00"},
                      {"mode", "control"}});
  auto created = probe(links->createShareLink(SessionMode::control));
  clock.runDue();
  EXPECT_EQ(created.value().mode, SessionMode::control);
  EXPECT_EQ(sent("create_share_invite"), nlohmann::json({{"p_mode", "control"}}));

  transport->respond("POST", "/rest/v1/rpc/create_share_invite", 200, nullptr);
  EXPECT_EQ(failureOf(links->createShareLink(SessionMode::view))->causeText(), "create_share_invite returned no link");

  transport->respond("POST", "/rest/v1/rpc/cancel_invite", 204, nullptr);
  EXPECT_FALSE(failureOf(links->revokeShareLink("inv-2")));
  EXPECT_EQ(sent("cancel_invite"), nlohmann::json({{"p_invite_id", "inv-2"}}));

  transport->respond("GET", "/rest/v1/invites", 200, nlohmann::json::array({{{"id", "inv-2"}, {"status", nullptr}}}));
  auto row = probe(links->shareLinkById("inv-2"));
  clock.runDue();
  EXPECT_EQ(row.value(), (ShareLinkRow{"inv-2", "pending"}));
  EXPECT_NE(transport->requestsTo("/rest/v1/invites").at(0).url.find("select=id,status"), std::string::npos);

  transport->respond("POST", "/rest/v1/rpc/claim_share_link", 200, requestRow("req-1"));
  auto request = probe(links->claimShareLink("abcdefghjk"));
  clock.runDue();
  EXPECT_EQ(request.value().inviteId, "inv-1");
  EXPECT_EQ(sent("claim_share_link"), nlohmann::json({{"p_code", "abcdefghjk"}}));

  nlohmann::json nulls = requestRow("x");
  for (auto& [key, value] : nulls.items()) value = nullptr;
  transport->respond("POST", "/rest/v1/rpc/claim_share_link", 200, nulls);
  EXPECT_EQ(failureOf(links->claimShareLink("abcdefghjk"))->failure(), BackendFailure::unknown);
  transport->respond("POST", "/rest/v1/rpc/claim_share_link", 400, refusal("link_in_use"));
  EXPECT_EQ(failureOf(links->claimShareLink("abcdefghjk"))->failure(), BackendFailure::linkInUse);
}

TEST_F(InviteRepositoryTest, WatchesFollowTheRowOnItsChannel) {
  transport->respond("GET", "/rest/v1/invites", 200,
                     nlohmann::json::array({{{"id", "inv-1"}, {"session_id", nullptr}}}));
  std::vector<InviteRow> rows;
  int errors = 0;
  auto watch = invites->watchInvite("inv-1");
  auto listening = watch.listen([&](const InviteRow& row) { rows.push_back(row); }, [&](auto) { ++errors; });
  clock.runDue();
  EXPECT_EQ(transport->realtime().joins().at(0).topic, "realtime:db-invite:inv-1");
  transport->realtime().pushChange("realtime:db-invite:inv-1", "UPDATE", {{"id", "inv-1"}, {"session_id", 7}});
  transport->realtime().pushChange("realtime:db-invite:inv-1", "UPDATE", {{"id", "inv-1"}, {"session_id", "s1"}});
  clock.runDue();
  EXPECT_EQ(rows, (std::vector<InviteRow>{{"inv-1", std::nullopt}, {"inv-1", "s1"}}));
  EXPECT_EQ(errors, 1);
  listening.cancel();

  transport->respond("GET", "/rest/v1/invites", 200, nlohmann::json::array({{{"id", "inv-2"}, {"status", "pending"}}}));
  std::vector<ShareLinkRow> shares;
  auto shareWatch = links->watchShareLink("inv-2");
  auto shareListening = shareWatch.listen([&](const ShareLinkRow& row) { shares.push_back(row); });
  clock.runDue();
  transport->realtime().pushChange("realtime:db-invite:inv-2", "UPDATE", {{"id", "inv-2"}, {"status", "claimed"}});
  clock.runDue();
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_TRUE(shares.back().isUsed());
}

}  // namespace
}  // namespace quelma
