#include "app/session/invites/live_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/base/completer.h"
#include "app/base/testing/fake_clock.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

struct Row {
  std::string status;
};

// A model's stand-in: the lifecycle, the link's rows and re-reads, and what it was told.
struct Owner {
  LiveLink link{[this](const std::string& line) { logged.push_back(line); }};
  StreamController<Row> rows;
  std::vector<Completer<std::optional<Row>>> reads;
  std::vector<std::string> seen;
  std::vector<std::string> logged;
  int timeUps = 0;
  // Set: a row with this status ends the link (the model stops following it).
  std::string ending = "used";

  void follow(FakeClock& clock, std::weak_ptr<void> self, std::chrono::seconds remaining) {
    LinkFollowing<Row> following;
    following.read = [this]() -> QCoro::Task<std::optional<Row>> {
      Completer<std::optional<Row>> answer;
      reads.push_back(answer);
      co_return co_await answer;
    };
    following.onRow = [this](const Row& row) {
      seen.push_back(row.status);
      if (row.status == ending) link.stop();
    };
    following.onTimeUp = [this] { ++timeUps; };
    link.follow(std::move(self), clock, 3s, remaining, rows.stream(), std::move(following));
  }
};

TEST(LiveLinkTest, RowsReReadsThatNeverOverlapAndTheTimeLeft) {
  FakeClock clock;
  auto owner = std::make_shared<Owner>();
  owner->follow(clock, owner, 10s);
  owner->rows.add(Row{"pending"});
  clock.advance(3s);
  ASSERT_EQ(owner->reads.size(), 1u);
  clock.advance(3s);  // the first re-read is still out: no second one beside it
  EXPECT_EQ(owner->reads.size(), 1u);
  owner->reads[0].complete(Row{"pending"});
  clock.advance(3s);
  ASSERT_EQ(owner->reads.size(), 2u);
  owner->reads[1].fail(std::make_exception_ptr(BackendException(BackendFailure::network, "down")));
  EXPECT_EQ(owner->logged, std::vector<std::string>{"re-read failed: network"});
  EXPECT_EQ(owner->seen, (std::vector<std::string>{"pending", "pending"}));
  EXPECT_EQ(owner->timeUps, 0);
  clock.advance(1s);
  EXPECT_EQ(owner->timeUps, 1);
  // A row that ends the link stops the rest: no more re-reads, rows or time-ups.
  owner->rows.add(Row{"used"});
  clock.advance(30s);
  owner->rows.add(Row{"late"});
  EXPECT_EQ(owner->reads.size(), 2u);
  EXPECT_EQ(owner->seen, (std::vector<std::string>{"pending", "pending", "used"}));
}

TEST(LiveLinkTest, ARowHandedOverAtOnceThatEndsTheLinkLeavesNothingRunning) {
  FakeClock clock;
  auto owner = std::make_shared<Owner>();
  owner->rows.add(Row{"used"});  // the stream's current row, delivered as the link is followed
  owner->follow(clock, owner, 10s);
  owner->rows.add(Row{"later"});
  clock.advance(60s);
  EXPECT_EQ(owner->seen, std::vector<std::string>{"used"});
  EXPECT_TRUE(owner->reads.empty());
  EXPECT_EQ(owner->timeUps, 0);
  EXPECT_TRUE(owner->rows.isCancelled());
}

TEST(LiveLinkTest, NothingRunsOnceTheOwnerIsGone) {
  FakeClock clock;
  // The lifecycle outlives its owner here only to watch it: a model holds it as a member.
  auto keep = std::make_shared<Owner>();
  std::weak_ptr<void> gone;
  {
    auto stranger = std::make_shared<int>(0);
    gone = stranger;
  }
  keep->follow(clock, gone, 10s);
  keep->rows.add(Row{"pending"});
  clock.advance(60s);
  EXPECT_TRUE(keep->seen.empty());
  EXPECT_TRUE(keep->reads.empty());
  EXPECT_EQ(keep->timeUps, 0);
}

}  // namespace
}  // namespace quelma
