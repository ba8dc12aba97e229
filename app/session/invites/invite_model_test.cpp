#include "app/session/invites/invite_model.h"

#include <gtest/gtest.h>

#include "app/backend/supabase/testing/task_probe.h"
#include "app/session/invites/testing/fake_invites.h"
#include "app/session/watch/testing/fake_session_backend.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::probe;

class InviteModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    InviteCollaborators c;
    c.invites = &invites;
    c.sessions = &sessions;
    c.busy = [this] { return busy; };
    c.join = [this](std::string sessionId) -> QCoro::Task<void> {
      joined.push_back(sessionId);
      co_return;
    };
    c.clock = &clock;
    c.platform = QuelmaPlatform::windows;
    c.webHost = "quelma.example";
    model = InviteModel::create(std::move(c));
    model->accountRequiredHook = [this] { ++accountPrompts; };
  }

  const InviteLive& live() {
    const auto* state = std::get_if<InviteLive>(&model->state());
    EXPECT_TRUE(state);
    static const InviteLive none;
    return state ? *state : none;
  }

  FakeClock clock;
  testing::FakeInviteBackend invites{clock};
  testing::FakeSessionBackend sessions;
  bool busy = false;
  std::vector<std::string> joined;
  int accountPrompts = 0;
  std::shared_ptr<InviteModel> model;
};

TEST_F(InviteModelTest, GoesLiveAndJoinsTheSessionOnceClaimed) {
  probe(model->create());
  ASSERT_TRUE(std::holds_alternative<InviteLive>(model->state()));
  // Fifteen minutes on the backend, at most ten shown.
  EXPECT_EQ(live().remaining, 600s);
  EXPECT_EQ(live().link, "https://quelma.example/j/" + live().invite.code);
  EXPECT_TRUE(model->creatingOrLive());
  EXPECT_TRUE(invites.watching("inv-1"));

  invites.push(InviteRow{"other", "s-other"});
  invites.push(InviteRow{"inv-1", std::nullopt});
  EXPECT_TRUE(std::holds_alternative<InviteLive>(model->state()));
  invites.push(InviteRow{"inv-1", "s1"});
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  EXPECT_EQ(joined, std::vector<std::string>{"s1"});
  EXPECT_FALSE(invites.watching("inv-1"));
  // Stopped watching: neither the re-read nor the expiry runs any more.
  const auto calls = invites.calls.size();
  clock.advance(11min);
  EXPECT_EQ(invites.calls.size(), calls);
}

TEST_F(InviteModelTest, TheReReadFindsAClaimTheWatchMissed) {
  probe(model->create());
  invites.readFailure = BackendFailure::network;
  clock.advance(3s);
  EXPECT_TRUE(std::holds_alternative<InviteLive>(model->state()));
  invites.readFailure.reset();
  invites.rows["inv-1"].sessionId = "s1";
  clock.advance(3s);
  EXPECT_EQ(joined, std::vector<std::string>{"s1"});
}

TEST_F(InviteModelTest, RefusedWhileBusyAndOnFailure) {
  busy = true;
  probe(model->create());
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  EXPECT_EQ(model->notice(), "This PC is already in a session.");
  EXPECT_TRUE(invites.calls.empty());

  busy = false;
  invites.createFailure = BackendFailure::accountRequired;
  probe(model->create());
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  EXPECT_EQ(model->notice(), "Log in to view or control another computer.");
  EXPECT_EQ(accountPrompts, 1);

  invites.createFailure = BackendFailure::network;
  probe(model->create());
  EXPECT_EQ(model->notice(), "No connection to the Quelma server.");
  EXPECT_EQ(accountPrompts, 1);
}

TEST_F(InviteModelTest, ASecondCreateWhileCreatingIsIgnoredAndALateAnswerIsWithdrawn) {
  invites.hold = true;
  auto first = probe(model->create());
  probe(model->create());
  EXPECT_EQ(invites.created, 1);
  EXPECT_TRUE(model->creatingOrLive());
  probe(model->cancel());
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  invites.rows["inv-1"] = InviteRow{"inv-1", "s-late"};
  invites.releaseOne();
  EXPECT_TRUE(first.done());
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  EXPECT_EQ(invites.calls.back(), "read inv-1");
  EXPECT_EQ(sessions.ended, (std::vector<std::pair<std::string, std::string>>{{"s-late", "user"}}));
  EXPECT_TRUE(joined.empty());
}

TEST_F(InviteModelTest, ReplacingALiveInviteWithdrawsTheOldOne) {
  probe(model->create());
  probe(model->create());
  EXPECT_EQ(live().invite.inviteId, "inv-2");
  EXPECT_NE(std::find(invites.calls.begin(), invites.calls.end(), "cancel inv-1"), invites.calls.end());
  EXPECT_FALSE(invites.watching("inv-1"));
  invites.push(InviteRow{"inv-1", "s-old"});
  EXPECT_TRUE(joined.empty());
}

TEST_F(InviteModelTest, AClaimInTheSameMomentAsCancelEndsThatSession) {
  probe(model->create());
  // The claim is on the backend, the watch has not told us yet.
  invites.rows["inv-1"].sessionId = "s1";
  probe(model->cancel());
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  EXPECT_EQ(model->notice(), std::nullopt);
  EXPECT_EQ(std::vector<std::string>(invites.calls.end() - 2, invites.calls.end()),
            (std::vector<std::string>{"cancel inv-1", "read inv-1"}));
  EXPECT_EQ(sessions.ended, (std::vector<std::pair<std::string, std::string>>{{"s1", "user"}}));
  EXPECT_TRUE(joined.empty());
}

TEST_F(InviteModelTest, ExpiryAndAClaimInTheLastSecond) {
  invites.lifetime = 120s;
  probe(model->create());
  EXPECT_EQ(live().remaining, 120s);
  clock.advance(119s);
  invites.rows["inv-1"].sessionId = "s1";
  // The re-read would find it first; keep the claim invisible to it until the expiry.
  invites.readFailure = BackendFailure::network;
  clock.advance(1s);
  invites.readFailure.reset();
  // The expiry's read-back failed too: expired, nothing joined.
  EXPECT_TRUE(std::holds_alternative<InviteExpired>(model->state()));
  EXPECT_TRUE(joined.empty());

  // 61 s: the last re-read runs at 60 s and misses the claim; only the expiry's read-back sees it.
  invites.lifetime = 61s;
  probe(model->create());
  invites.rows["inv-2"].sessionId = "s2";
  invites.readFailure = BackendFailure::network;
  clock.advance(60s);
  invites.readFailure.reset();
  bool sawExpired = false;
  auto listening = model->addListener([&] { sawExpired |= std::holds_alternative<InviteExpired>(model->state()); });
  clock.advance(1s);
  EXPECT_TRUE(sawExpired);
  EXPECT_TRUE(std::holds_alternative<InviteIdle>(model->state()));
  EXPECT_EQ(joined, std::vector<std::string>{"s2"});
  EXPECT_TRUE(sessions.ended.empty());
}

TEST_F(InviteModelTest, AnInviteAlreadyPastItsExpiryEndsAtOnce) {
  invites.lifetime = -5s;
  probe(model->create());
  EXPECT_TRUE(std::holds_alternative<InviteExpired>(model->state()));
  EXPECT_FALSE(invites.watching("inv-1"));
  EXPECT_FALSE(model->creatingOrLive());
}

}  // namespace
}  // namespace quelma
