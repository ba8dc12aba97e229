#include "app/session/invites/invite_link_router.h"

#include <gtest/gtest.h>

#include "app/backend/supabase/testing/task_probe.h"
#include "app/base/log.h"
#include "app/session/invites/launch_invite_model.h"
#include "app/session/invites/testing/fake_invites.h"

namespace quelma {
namespace {

using testing::probe;

class FakeHost : public HostStateSource {
public:
  HostState current = HostIdle{};
  const HostState& state() const override { return current; }
  void set(HostState state) {
    current = std::move(state);
    notifyListeners();
  }
};

class FakePresence : public ChangeNotifier {
public:
  bool registered = false;
  void registerDevice() {
    registered = true;
    notifyListeners();
  }
};

class InviteLinkRouterTest : public ::testing::Test {
protected:
  void SetUp() override {
    previousSink = setAppLogSink([this](std::string_view line) { logged.emplace_back(line); });
  }
  void TearDown() override { setAppLogSink(previousSink); }

  std::shared_ptr<InviteLinkRouter> router(LinkSource& source, bool withLaunchModel) {
    RouterCollaborators c;
    c.source = &source;
    c.presence = RouterPresence{&presence, [this] { return presence.registered; }};
    c.openInvite = [this](std::string code) {
      opened.push_back("invite " + code);
      return true;
    };
    if (withLaunchModel) {
      c.launchOpen = [this](std::string code) -> QCoro::Task<void> {
        opened.push_back("launch " + code);
        co_return;
      };
    }
    c.openShareLink = [this](std::string code) -> QCoro::Task<void> {
      opened.push_back("share " + code);
      co_return;
    };
    c.webHost = "quelma.example";
    return InviteLinkRouter::create(std::move(c));
  }

  InviteHost inviteHost() {
    InviteHost host;
    host.host = &fakeHost;
    host.openInvite = [this](std::string code) {
      opened.push_back("host " + code);
      return true;
    };
    host.openPeekedInvite = [this](std::string code, std::optional<InvitePeek> who) {
      opened.push_back("host " + code + (who ? " peeked " + who->controllerName : " unpeeked"));
      return true;
    };
    return host;
  }

  FakePresence presence;
  FakeHost fakeHost;
  std::vector<std::string> opened;
  std::vector<std::string> logged;
  LogSink previousSink;
};

TEST_F(InviteLinkRouterTest, ALaunchLinkWaitsForTheDeviceThenGoesToTheLaunchModel) {
  LaunchLinkSource source("k3m9p2xq7r");
  auto routing = router(source, true);
  probe(routing->start());
  EXPECT_TRUE(opened.empty());
  presence.registerDevice();
  EXPECT_EQ(opened, std::vector<std::string>{"launch k3m9p2xq7r"});
  // Delivered once: later presence changes hand nothing over again.
  presence.registerDevice();
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(InviteLinkRouterTest, LaterLinksOfBothKindsAndLinksThatAreNeither) {
  presence.registered = true;
  QueuedLinkSource source;
  source.push("quelma://s/abcdefghjk");
  auto routing = router(source, false);
  probe(routing->start());
  source.push("https://quelma.example/j/k3m9p2xq7r");
  source.push("https://elsewhere.example/j/k3m9p2xq7r");
  source.push("not a link at all");
  EXPECT_EQ(opened, (std::vector<std::string>{"share abcdefghjk", "invite k3m9p2xq7r"}));
  std::string all;
  for (const auto& line : logged) all += line + "\n";
  EXPECT_NE(all.find("ignoring a link that is not an invite (https://elsewhere.example, 2 path segments)"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("(not a URL)"), std::string::npos);
  EXPECT_EQ(all.find("k3m9p2xq7r"), std::string::npos) << all;
}

TEST_F(InviteLinkRouterTest, TheLaunchModelPeeksFirstAndReportsADeadLink) {
  testing::FakeInviteClaims claims;
  auto launch = LaunchInviteModel::create(claims, inviteHost());
  probe(launch->open("k3m9p2xq7r"));
  EXPECT_EQ(opened, std::vector<std::string>{"host k3m9p2xq7r peeked Office PC"});
  EXPECT_FALSE(launch->dead());

  // A failure that says nothing about the link: the host model asks again itself.
  claims.peekFailure = BackendFailure::network;
  probe(launch->open("k3m9p2xq7r"));
  EXPECT_EQ(opened.back(), "host k3m9p2xq7r unpeeked");

  for (auto failure : {BackendFailure::notAvailable, BackendFailure::invalidInput}) {
    opened.clear();
    claims.peekFailure = failure;
    int changes = 0;
    auto listening = launch->addListener([&] { ++changes; });
    probe(launch->open("k3m9p2xq7r"));
    probe(launch->open("k3m9p2xq7r"));
    EXPECT_TRUE(launch->dead());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(opened.empty());
    // The host side becoming busy clears the report.
    fakeHost.set(HostIncoming{});
    EXPECT_FALSE(launch->dead());
    fakeHost.set(HostIdle{});
  }
}

}  // namespace
}  // namespace quelma
