#include "app/session/invites/share_link_consent.h"

#include <gtest/gtest.h>

#include "app/session/invites/testing/fake_invites.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

class ShareLinkConsentTest : public ::testing::Test {
protected:
  std::shared_ptr<ShareLinkConsentModel> make() {
    ShareLinkConsentCollaborators c;
    c.links = &links;
    c.clock = &clock;
    c.open = [this](std::string code) -> QCoro::Task<void> {
      opened.push_back(code);
      co_return;
    };
    c.blocked = [this] { return blocked; };
    c.accountEmail = [this] { return email; };
    c.bringForward = [this] { ++broughtForward; };
    return ShareLinkConsentModel::create(std::move(c));
  }

  // Calls that reached the backend other than reading the link.
  std::vector<std::string> sentToTheMaker() const {
    std::vector<std::string> sent;
    for (const auto& call : links.calls) {
      if (call.rfind("peek ", 0) != 0) sent.push_back(call);
    }
    return sent;
  }

  FakeClock clock;
  testing::FakeShareLinkBackend links{clock};
  std::vector<std::string> opened;
  bool blocked = false;
  std::optional<std::string> email;
  int broughtForward = 0;
};

TEST_F(ShareLinkConsentTest, ALinkOnlyAsksUntilConnectIsPressed) {
  auto model = make();
  links.hold = true;
  model->offer("k3m9p2xq7r");
  ASSERT_TRUE(model->current());
  EXPECT_TRUE(model->current()->checking);
  EXPECT_FALSE(model->current()->mode);
  EXPECT_EQ(broughtForward, 1);
  links.releaseOne();
  clock.runDue();
  // Read, not used: nothing has gone to the link's maker, and Connect waits for the moment to pass.
  EXPECT_EQ(links.calls, std::vector<std::string>{"peek k3m9p2xq7r"});
  EXPECT_EQ(model->current()->mode, SessionMode::control);
  EXPECT_FALSE(model->current()->canConnect());
  model->connect();
  EXPECT_TRUE(opened.empty());
  clock.advance(ShareLinkConsentModel::armDelay);
  ASSERT_TRUE(model->current()->canConnect());
  model->connect();
  clock.runDue();
  EXPECT_EQ(opened, std::vector<std::string>{"k3m9p2xq7r"});
  EXPECT_FALSE(model->current());
  EXPECT_TRUE(sentToTheMaker().empty());
}

TEST_F(ShareLinkConsentTest, RepeatedLinksMakeOneCard) {
  auto model = make();
  model->offer("k3m9p2xq7r");
  clock.advance(2s);
  const ShareLinkOffer shown = *model->current();
  // The same link again only brings the card forward, and Connect waits its moment again; another
  // link does not replace what was read.
  ASSERT_TRUE(shown.canConnect());
  model->offer("k3m9p2xq7r");
  EXPECT_FALSE(model->current()->canConnect());
  model->connect();
  model->offer("zzzzzzzzzz");
  clock.advance(2s);
  EXPECT_EQ(*model->current(), shown);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(broughtForward, 3);
  EXPECT_EQ(links.calls, std::vector<std::string>{"peek k3m9p2xq7r"});
  // Cancel drops it for good: nothing is opened, and the next link asks afresh.
  model->cancel();
  clock.advance(5s);
  EXPECT_FALSE(model->current());
  EXPECT_TRUE(opened.empty());
  model->offer("zzzzzzzzzz");
  ASSERT_TRUE(model->current());
  EXPECT_EQ(model->current()->code, "zzzzzzzzzz");
  EXPECT_FALSE(model->current()->armed);
}

TEST_F(ShareLinkConsentTest, WhatTheLinkSaysOfItselfDecidesTheCard) {
  struct Case {
    const char* what;
    std::optional<BackendFailure> failure;
    std::optional<WallTime> expiresAt;
    bool canConnect;
    std::optional<SessionMode> mode;
  };
  const WallTime now = clock.wallNow();
  const std::vector<Case> cases = {
      {"a live link", std::nullopt, now + 60s, true, SessionMode::control},
      {"a link past its time", std::nullopt, now - 1s, false, SessionMode::control},
      {"a used link", BackendFailure::linkUsed, std::nullopt, false, std::nullopt},
      {"a host offline", BackendFailure::hostOffline, std::nullopt, false, std::nullopt},
      // A backend without the peek, or no network: the mode is unknown and Connect tries for real.
      {"no peek", BackendFailure::unknown, std::nullopt, true, std::nullopt},
      {"no network", BackendFailure::network, std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    links.peekFailure = c.failure;
    links.peekAnswer = ShareLinkPeek{SessionMode::control, c.expiresAt};
    auto model = make();
    model->offer("k3m9p2xq7r");
    clock.advance(ShareLinkConsentModel::armDelay);
    ASSERT_TRUE(model->current());
    EXPECT_FALSE(model->current()->checking);
    EXPECT_EQ(model->current()->canConnect(), c.canConnect);
    EXPECT_EQ(model->current()->mode, c.mode);
    if (!c.canConnect) {
      EXPECT_EQ(model->current()->problem, "This link has expired or was already used.");
    }
  }
  // A live link that runs out while its card is shown can no longer be used.
  links.peekFailure.reset();
  links.peekAnswer = ShareLinkPeek{SessionMode::view, clock.wallNow() + 30s};
  auto model = make();
  model->offer("k3m9p2xq7r");
  clock.advance(29s);
  EXPECT_TRUE(model->current()->canConnect());
  clock.advance(2s);
  EXPECT_FALSE(model->current()->canConnect());
  model->connect();
  clock.runDue();
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShareLinkConsentTest, ABusyComputerAndBadCodesGoStraightToTheControllerWhichRefusesThem) {
  auto model = make();
  blocked = true;
  model->offer("k3m9p2xq7r");
  model->offer("not a code");
  clock.runDue();
  EXPECT_FALSE(model->current());
  EXPECT_EQ(opened, (std::vector<std::string>{"k3m9p2xq7r", "not a code"}));
  EXPECT_TRUE(links.calls.empty());
}

}  // namespace
}  // namespace quelma
