#include "app/session/invites/give_access_model.h"

#include <gtest/gtest.h>

#include "app/backend/supabase/testing/task_probe.h"
#include "app/session/invites/testing/fake_invites.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::probe;

class GiveAccessModelTest : public ::testing::Test {
protected:
  void SetUp() override { model = GiveAccessModel::create({&links, &clock, "http://127.0.0.1:54321"}); }

  const GiveAccessLive* live() const { return std::get_if<GiveAccessLive>(&model->state()); }
  std::optional<GiveAccessEnding> ending() const {
    const auto* ended = std::get_if<GiveAccessEnded>(&model->state());
    return ended ? std::optional(ended->ending) : std::nullopt;
  }

  FakeClock clock;
  testing::FakeShareLinkBackend links{clock};
  std::shared_ptr<GiveAccessModel> model;
};

TEST_F(GiveAccessModelTest, ALiveLinkEndsByItsRow) {
  struct Case {
    const char* status;
    std::optional<GiveAccessEnding> ending;
  };
  const std::vector<Case> cases{{"claimed", GiveAccessEnding::used},
                                {"cancelled", GiveAccessEnding::revoked},
                                {"expired", GiveAccessEnding::expired}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    probe(model->create());
    ASSERT_TRUE(live());
    const std::string id = live()->link.inviteId;
    EXPECT_EQ(live()->remaining, 1800s);
    EXPECT_EQ(live()->url, "http://127.0.0.1:54321/s/" + live()->link.code);
    links.push(ShareLinkRow{id, "pending"});
    links.push(ShareLinkRow{"someone-else", "claimed"});
    EXPECT_TRUE(live());
    links.push(ShareLinkRow{id, c.status});
    EXPECT_EQ(ending(), c.ending);
    EXPECT_FALSE(links.watching(id));
  }
}

TEST_F(GiveAccessModelTest, TheReReadAndTheExpiry) {
  links.lifetime = 20s;
  probe(model->create());
  ASSERT_TRUE(live());
  clock.advance(5s);
  EXPECT_TRUE(live());
  links.rows["link-1"].status = "claimed";
  clock.advance(5s);
  EXPECT_EQ(ending(), GiveAccessEnding::used);

  probe(model->create());
  clock.advance(20s);
  EXPECT_EQ(ending(), GiveAccessEnding::expired);
  const auto calls = links.calls.size();
  clock.advance(1min);
  EXPECT_EQ(links.calls.size(), calls);

  links.lifetime = -1s;
  probe(model->create());
  EXPECT_EQ(ending(), GiveAccessEnding::expired);
  EXPECT_EQ(links.calls.back(), "create view");
}

TEST_F(GiveAccessModelTest, ModesCreatesAndRevokes) {
  links.hold = true;
  auto first = probe(model->create());
  probe(model->create());
  EXPECT_EQ(links.created, 1);
  links.releaseOne();
  ASSERT_TRUE(live());
  EXPECT_EQ(live()->link.mode, SessionMode::view);

  int changes = 0;
  auto listening = model->addListener([&] { ++changes; });
  model->setMode(SessionMode::control);
  model->setMode(SessionMode::control);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(live()->link.mode, SessionMode::view);

  links.hold = false;
  probe(model->create());
  ASSERT_TRUE(live());
  EXPECT_EQ(live()->link.mode, SessionMode::control);
  EXPECT_EQ(links.calls.at(links.calls.size() - 3), "revoke link-1");

  probe(model->revoke());
  EXPECT_EQ(ending(), GiveAccessEnding::revoked);
  EXPECT_EQ(links.calls.back(), "revoke link-2");

  links.createFailure = BackendFailure::rateLimited;
  probe(model->create());
  EXPECT_TRUE(std::holds_alternative<GiveAccessIdle>(model->state()));
  EXPECT_EQ(model->notice(), "Too many requests. Wait a minute and try again.");
}

}  // namespace
}  // namespace quelma
