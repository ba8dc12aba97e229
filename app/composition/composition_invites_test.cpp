// The invite objects as composed: the launch link makes the launch model even in a one-shot launch,
// the give-access model exists in normal launches only, and an invite being made counts as viewing.
#include <gtest/gtest.h>

#include "app/composition/testing/composition_fixture.h"

#include "app/backend/supabase/testing/task_probe.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class CompositionInvites : public testing::CompositionFixture {
protected:
  LaunchContext launch(bool oneShot, std::vector<std::string> arguments = {}) {
    LaunchContext context = baseLaunch(oneShot);
    context.arguments = std::move(arguments);
    context.executablePath = "/usr/bin/quelma";
    context.authStorage = std::make_shared<MemoryLocalStorage>();
    context.launchPreferences = std::make_shared<MemoryPreferences>();
    if (!oneShot) context.preferenceStore = std::make_shared<PreferenceStore>(folder.filePath("preferences.json"));
    return context;
  }
};

TEST_F(CompositionInvites, WhichLaunchesHaveWhichInviteObjects) {
  auto oneShot = compose(launch(true, {"--one-shot", "--invite", "k3m9p2xq7r"}));
  EXPECT_NE(oneShot->inviteModel(), nullptr);
  EXPECT_NE(oneShot->launchInviteModel(), nullptr);
  EXPECT_NE(oneShot->linkRouter(), nullptr);
  EXPECT_EQ(oneShot->giveAccessModel(), nullptr);
  EXPECT_FALSE(oneShot->inviteModel()->accountRequiredHook);

  auto plain = compose(launch(false));
  EXPECT_NE(plain->inviteModel(), nullptr);
  EXPECT_NE(plain->giveAccessModel(), nullptr);
  EXPECT_EQ(plain->launchInviteModel(), nullptr);
  // The router is there for links a later launch hands over.
  EXPECT_NE(plain->linkRouter(), nullptr);
  EXPECT_NE(plain->linkSource(), nullptr);
  EXPECT_TRUE(plain->inviteModel()->accountRequiredHook);

  auto opened = compose(launch(false, {"quelma://s/k3m9p2xq7r"}));
  EXPECT_NE(opened->launchInviteModel(), nullptr);
  auto notALink = compose(launch(false, {"notes.txt"}));
  EXPECT_EQ(notALink->launchInviteModel(), nullptr);
}

TEST_F(CompositionInvites, ALiveInviteCountsAsViewing) {
  auto composed = compose(launch(false));
  EXPECT_FALSE(composed->viewing());
  transport->respond("POST", "/rest/v1/rpc/create_invite", 200,
                     {{"invite_id", "inv-1"}, {"code", "k3m9p2xq7r"}, {"expires_at", "2099-01-01T00:00:00Z"}});
  auto creating = testing::probe(composed->inviteModel()->create());
  clock.advance(1s);
  ASSERT_TRUE(creating.done());
  ASSERT_TRUE(std::holds_alternative<InviteLive>(composed->inviteModel()->state()))
      << composed->inviteModel()->notice().value_or("");
  EXPECT_EQ(std::get<InviteLive>(composed->inviteModel()->state()).link, "https://quelma.test/j/k3m9p2xq7r");
  EXPECT_TRUE(composed->viewing());
  // The row watch's channel is removed from the client on the clock: let that finish.
  composed.reset();
  clock.advance(5s);
}

// A share link from a web page or a mail reaches the running copy: the link is read, a card asks,
// and only Connect makes the request that tells the link's maker who this computer is.
TEST_F(CompositionInvites, AnOpenedShareLinkAsksBeforeAnythingIsSent) {
  transport->respond("POST", "/auth/v1/signup", 200,
                     {{"access_token", "token-1"},
                      {"token_type", "bearer"},
                      {"expires_in", 3600},
                      {"refresh_token", "refresh-1"},
                      {"user", {{"id", "user-1"}, {"is_anonymous", true}}}});
  transport->respond("POST", "/rest/v1/rpc/register_device", 200,
                     {{"id", "dev-1"},
                      {"user_id", "user-1"},
                      {"computer_id", "123456789"},
                      {"name", "Kitchen PC"},
                      {"created_at", "2026-03-01T12:00:00+00:00"},
                      {"last_seen_at", "2026-03-01T12:00:05+00:00"}});
  transport->respond("POST", "/rest/v1/rpc/heartbeat", 200, "2026-03-01T12:00:25.5+00:00");
  transport->respond("POST", "/rest/v1/rpc/peek_share_link", 200,
                     {{"mode", "control"}, {"expires_at", "2099-01-01T00:00:00Z"}});
  transport->respond("POST", "/rest/v1/rpc/claim_share_link", 200,
                     {{"id", "req-1"},
                      {"status", "pending"},
                      {"requester_user_id", "user-1"},
                      {"requester_device_id", "dev-1"},
                      {"target_device_id", "dev-9"},
                      {"requester_computer_id", "123456789"},
                      {"requester_name", "Kitchen PC"},
                      {"requested_mode", "control"},
                      {"created_at", "2026-03-01T12:00:00+00:00"},
                      {"expires_at", "2099-01-01T00:00:00Z"}});
  auto composed = compose(launch(false));
  composed->start();
  clock.advance(2s);
  ASSERT_TRUE(composed->presence().device().has_value());

  auto* consent = composed->shareLinkConsent();
  ASSERT_NE(consent, nullptr);
  composed->linkSource()->push("quelma://s/k3m9p2xq7r");
  composed->linkSource()->push("quelma://s/k3m9p2xq7r");
  clock.advance(5s);
  ASSERT_TRUE(consent->current().has_value());
  EXPECT_EQ(consent->current()->mode, SessionMode::control);
  EXPECT_TRUE(consent->current()->canConnect());
  EXPECT_EQ(transport->requestsTo("/rest/v1/rpc/peek_share_link").size(), 1u);
  EXPECT_TRUE(transport->requestsTo("/rest/v1/rpc/claim_share_link").empty());
  EXPECT_TRUE(std::holds_alternative<ControllerIdle>(composed->controllerModel().state()));

  consent->connect();
  clock.advance(1s);
  EXPECT_EQ(transport->requestsTo("/rest/v1/rpc/claim_share_link").size(), 1u);
  EXPECT_FALSE(consent->current().has_value());
  EXPECT_TRUE(std::holds_alternative<ControllerWaiting>(composed->controllerModel().state()));
  composed.reset();
  clock.advance(5s);
}

}  // namespace
}  // namespace quelma
