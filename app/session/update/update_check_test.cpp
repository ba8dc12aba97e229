#include "app/session/update/update_check.h"

#include <gtest/gtest.h>

#include "app/backend/supabase/testing/fake_transport.h"
#include "app/base/log.h"
#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/update/testing/fake_releases.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;

using testing::answerOf;
using testing::FakeReleases;

class UpdateCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    previousSink = setAppLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  void TearDown() override { setAppLogSink(previousSink); }

  std::shared_ptr<UpdateCheck> make(std::shared_ptr<ClientReleaseBackend> backend = nullptr) {
    auto check = UpdateCheck::create(
        backend ? backend : releases, QuelmaPlatform::linux,
        [this] {
          ++buildReads;
          if (buildFails) throw std::runtime_error("no version resource");
          return build;
        },
        clock);
    listening = check->addListener([this] { ++notifications; });
    return check;
  }
  bool logged(const std::string& fragment) const {
    for (const auto& line : logs) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  FakeClock clock;
  std::shared_ptr<FakeReleases> releases = std::make_shared<FakeReleases>();
  std::optional<AppBuild> build = AppBuild{"1.3.3", 11};
  bool buildFails = false;
  int buildReads = 0;
  int notifications = 0;
  Subscription listening;
  std::vector<std::string> logs;
  LogSink previousSink;
};

TEST(DecideUpdateTest, EachAnswerForThisBuild) {
  struct Case {
    ClientRequirements requirements;
    std::size_t status;  // index in UpdateStatus
  };
  const std::vector<Case> cases{
      {answerOf(false, false, 0, 11), 1},
      {answerOf(false, true, 0, 12), 2},
      // Newer than this build only counts when it is.
      {answerOf(false, true, 0, 11), 1},
      {answerOf(false, true, 0, 12, std::nullopt), 1},
      {answerOf(false, true, 0, 12, "http://quelma.example/get"), 1},
      {answerOf(true, true, 12, 12), 3},
      // A required update this build already meets, or one with nowhere to go, does not hold.
      {answerOf(true, true, 11, 12), 0},
      {answerOf(true, true, 12, 12, std::nullopt), 0},
      {answerOf(true, true, 12, 12, "http://quelma.example/get"), 0},
      {answerOf(true, true, 12, 12, "not a url"), 0},
  };
  for (const auto& c : cases) {
    const auto decided = decideUpdate(c.requirements, 11);
    EXPECT_EQ(decided.index(), c.status) << c.requirements.updateRequired << " " << c.requirements.minBuild << " "
                                         << c.requirements.updateUrl.value_or("<none>");
  }
  EXPECT_EQ(decideUpdate(answerOf(true, true, 12, 12, "  https://quelma.example/get "), 11),
            (UpdateStatus{UpdateRequired{answerOf(true, true, 12, 12, "  https://quelma.example/get "),
                                         "https://quelma.example/get"}}));
}

TEST(UpdateUriTest, OnlyHttpsWithAHost) {
  EXPECT_EQ(updateUriOf("https://quelma.example/download?os=linux"), "https://quelma.example/download?os=linux");
  EXPECT_EQ(updateUriOf(" HTTPS://quelma.example\n"), "https://quelma.example");
  for (const char* text : {"http://quelma.example", "https://", "https:///path", "file:///etc/passwd",
                           "javascript:alert(1)", "quelma.example", "", "https://exa mple.com"}) {
    EXPECT_EQ(updateUriOf(text), std::nullopt) << text;
  }
}

TEST_F(UpdateCheckTest, TheStatusFollowsTheAnswersBothWays) {
  auto check = make();
  EXPECT_EQ(check->status(), UpdateStatus{UpdateUnknown{}});
  EXPECT_FALSE(check->settled());

  struct Step {
    ClientRequirements answer;
    std::size_t status;
  };
  const std::vector<Step> steps{
      {answerOf(false, false, 0, 11), 1},
      {answerOf(true, true, 12, 13), 3},
      {answerOf(false, true, 5, 13), 2},
      {answerOf(false, false, 5, 11), 1},
      {answerOf(true, true, 12, 12), 3},
      // Does not hold together: the required status stays.
      {answerOf(true, true, 11, 12), 3},
  };
  for (const auto& step : steps) {
    releases->answer = step.answer;
    const int before = notifications;
    spawn(check->check());
    EXPECT_TRUE(check->settled());
    EXPECT_EQ(check->status().index(), step.status) << step.answer.minBuild;
    EXPECT_EQ(notifications, before + 1);
  }
  EXPECT_TRUE(logged("1.3.3 (build 11): update required"));
  EXPECT_TRUE(logged("an answer that does not hold together (required true, min 11, build 11); carrying on"));
  EXPECT_EQ(check->acceptBlocker(), "Update Quelma before accepting connections.");
  EXPECT_EQ(releases->asked, std::vector<std::int64_t>(steps.size(), 11));
  EXPECT_EQ(buildReads, 1);

  releases->answer = answerOf(false, false, 0, 11);
  spawn(check->check());
  EXPECT_EQ(check->acceptBlocker(), std::nullopt);
}

TEST_F(UpdateCheckTest, AFailureKeepsTheStatusSettlesAndRetriesFiveMinutesLater) {
  auto check = make();
  releases->failure = BackendFailure::network;
  check->start();
  EXPECT_TRUE(check->settled());
  EXPECT_EQ(check->status(), UpdateStatus{UpdateUnknown{}});
  EXPECT_EQ(notifications, 1);
  EXPECT_TRUE(logged("no answer ("));
  EXPECT_EQ(check->nextDue(), clock.wallNow() + 5min);

  clock.advance(4min);
  spawn(check->checkIfDue());
  EXPECT_EQ(releases->asked.size(), 1u);
  clock.advance(1min);
  releases->failure.reset();
  releases->answer = answerOf(true, true, 12, 12);
  spawn(check->checkIfDue());
  EXPECT_EQ(releases->asked.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));

  // A failure later on keeps the required status.
  releases->failure = BackendFailure::unknown;
  clock.advance(4h);
  spawn(check->checkIfDue());
  EXPECT_EQ(releases->asked.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));
}

TEST_F(UpdateCheckTest, StartChecksOnceThenEveryFourHoursOnTheHalfHourTick) {
  auto check = make();
  check->start();
  check->start();                         // one timer, whatever the calls
  EXPECT_EQ(releases->asked.size(), 2u);  // each start checks; the second found none in flight
  clock.advance(3h + 59min);
  EXPECT_EQ(releases->asked.size(), 2u);
  clock.advance(1min);  // the tick at four hours finds the check due
  EXPECT_EQ(releases->asked.size(), 3u);
  clock.advance(4h);
  EXPECT_EQ(releases->asked.size(), 4u);

  // After a failure the next half-hour tick asks again.
  releases->failure = BackendFailure::network;
  clock.advance(4h);
  EXPECT_EQ(releases->asked.size(), 5u);
  clock.advance(30min);
  EXPECT_EQ(releases->asked.size(), 6u);
}

TEST_F(UpdateCheckTest, ACheckInFlightIsSharedAndNoSecondRequestIsSent) {
  auto check = make();
  releases->hold = Completer<void>();
  auto held = *releases->hold;
  bool firstDone = false;
  bool secondDone = false;
  spawn([](std::shared_ptr<UpdateCheck> check, bool& done) -> QCoro::Task<void> {
    co_await check->check();
    done = true;
  }(check, firstDone));
  spawn([](std::shared_ptr<UpdateCheck> check, bool& done) -> QCoro::Task<void> {
    co_await check->check();
    done = true;
  }(check, secondDone));
  spawn(check->checkIfDue());
  EXPECT_EQ(releases->asked.size(), 1u);
  EXPECT_FALSE(check->settled());
  EXPECT_FALSE(firstDone || secondDone);

  held.complete();
  EXPECT_TRUE(firstDone && secondDone);
  EXPECT_TRUE(check->settled());
  EXPECT_EQ(notifications, 1);
  spawn(check->check());
  EXPECT_EQ(releases->asked.size(), 2u);
}

TEST_F(UpdateCheckTest, WithoutABuildNothingIsAskedAndTheCheckStillSettles) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    buildFails = fails;
    build = std::nullopt;
    buildReads = 0;
    auto check = make();
    check->start();
    spawn(check->check());
    EXPECT_TRUE(check->settled());
    EXPECT_TRUE(releases->asked.empty());
    EXPECT_EQ(buildReads, 1);
    EXPECT_EQ(check->nextDue(), clock.wallNow() + 4h);
  }
  EXPECT_TRUE(logged("could not read the build (no version resource); not checking"));
}

TEST_F(UpdateCheckTest, ADismissedNoticeStaysDismissedForThatBuildOnly) {
  auto check = make();
  spawn(check->check());
  check->dismissAvailable();  // nothing available: nothing remembered
  EXPECT_EQ(check->dismissedBuild(), std::nullopt);

  releases->answer = answerOf(false, true, 0, 90);
  spawn(check->check());
  const int before = notifications;
  check->dismissAvailable();
  EXPECT_EQ(notifications, before + 1);
  EXPECT_EQ(check->dismissedBuild(), 90);
  EXPECT_TRUE(std::holds_alternative<UpdateAvailable>(check->status()));

  releases->answer = answerOf(false, true, 0, 91);
  spawn(check->check());
  EXPECT_EQ(std::get<UpdateAvailable>(check->status()).requirements.latestBuild, 91);
  EXPECT_EQ(check->dismissedBuild(), 90);
}

// The live repository on the fake transport: what the network does to the status.
TEST_F(UpdateCheckTest, AMalformedOrSlowAnswerLeavesTheStatusAndSettlesWithinFiveSeconds) {
  auto transport = std::make_shared<supabase::testing::FakeTransport>(clock);
  auto repository =
      SupabaseClientReleaseRepository::anonymous("http://backend.test", "sb_publishable_test", clock, transport);
  auto check = make(repository);
  const nlohmann::json required = {{"update_required", true},
                                   {"update_available", true},
                                   {"min_build", 12},
                                   {"latest_build", 12},
                                   {"update_url", "https://quelma.example/get"},
                                   {"message", "Please update"}};
  transport->respond("POST", "/rest/v1/rpc/client_requirements", 200, required);
  spawn(check->check());
  clock.runDue();
  ASSERT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));
  EXPECT_EQ(std::get<UpdateRequired>(check->status()).requirements.message, "Please update");

  auto malformed = required;
  malformed["update_required"] = false;
  malformed["min_build"] = "12";
  transport->respond("POST", "/rest/v1/rpc/client_requirements", 200, malformed);
  spawn(check->check());
  clock.runDue();
  EXPECT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));
  EXPECT_TRUE(logged("client_requirements answered an unknown shape"));

  transport->route("POST", "/rest/v1/rpc/client_requirements",
                   [this](supabase::HttpRequest) -> QCoro::Task<supabase::HttpResponse> {
                     co_await sleepFor(clock, 60s);
                     co_return supabase::testing::FakeTransport::json(200, {{"update_required", false}});
                   });
  bool done = false;
  spawn([](std::shared_ptr<UpdateCheck> check, bool& done) -> QCoro::Task<void> {
    co_await check->check();
    done = true;
  }(check, done));
  clock.advance(3900ms);
  EXPECT_FALSE(done);
  clock.advance(1100ms);
  EXPECT_TRUE(done);
  EXPECT_TRUE(std::holds_alternative<UpdateRequired>(check->status()));
  EXPECT_GT(*check->nextDue(), clock.wallNow() + 4min);
  clock.advance(60s);
}

}  // namespace
}  // namespace quelma
