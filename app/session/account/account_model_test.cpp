// The account model with a fake login, a fake account backend and a fake presence on the fake
// clock: the link follows the login, a failed unlink is remembered, an account-required refusal
// becomes a sync and a retry or the sheet, log-out ends a view first, and deleting the account.
#include "app/session/account/account_model.h"
#include "app/backend/account/testing/memory_account_store.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/backend/backend_failure.h"
#include "app/backend/supabase/testing/task_probe.h"
#include "app/base/tasks.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/account/testing/fake_account.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccounts;
using testing::FakeAuth;
using testing::FakePresenceNotifier;
using testing::probe;
using K = AccountFailureKind;

class AccountModelTest : public ::testing::Test {
protected:
  void TearDown() override { clock.advance(1min); }

  std::shared_ptr<AccountModel> makeModel() {
    AccountCollaborators c;
    c.auth = &auth;
    c.repository = &accounts;
    c.store = &store;
    c.presence.notifier = &presence;
    c.presence.deviceId = [this] { return presence.deviceId; };
    c.presence.online = [this] { return presence.online; };
    c.endViewer = [this]() -> QCoro::Task<void> {
      events.push_back(viewing ? "end viewer while viewing" : "end viewer");
      viewing = false;
      co_return;
    };
    c.viewing = [this] { return viewing; };
    c.clock = &clock;
    auto model = AccountModel::create(std::move(c));
    started = probe(model->start());
    clock.advance(1s);
    return model;
  }

  static AccountUser ada() { return AccountUser{"account-1", "ada@example.com", "Ada"}; }

  FakeClock clock;
  FakeAuth auth;
  FakeAccounts accounts{clock};
  MemoryAccountStore store;
  FakePresenceNotifier presence;
  bool viewing = false;
  std::vector<std::string> events;
  std::optional<testing::TaskProbe<void>> started;
};

TEST_F(AccountModelTest, TheLinkFollowsTheLogin) {
  auto model = makeModel();
  EXPECT_FALSE(model->signedIn());
  EXPECT_FALSE(model->linked());

  // Signing in links this device; an account already linked is read once and not linked again.
  auth.setUser(ada());
  clock.advance(1s);
  EXPECT_TRUE(model->linked());
  EXPECT_EQ(accounts.beginLinkCalls, 1);
  const int reads = accounts.myAccountCalls;
  probe(model->sync());
  clock.advance(1s);
  EXPECT_EQ(accounts.myAccountCalls, reads + 1);
  EXPECT_EQ(accounts.beginLinkCalls, 1);

  // A new registration of this computer unlinks until the next link.
  presence.set("device-2", true);
  EXPECT_FALSE(model->linked());
  clock.advance(1s);
  EXPECT_TRUE(model->linked());

  // Signed out elsewhere: unlinked, and the backend link goes at the next sync.
  auth.setUser(std::nullopt);
  clock.advance(1s);
  EXPECT_FALSE(model->linked());
  EXPECT_FALSE(accounts.linkedTo);
}

TEST_F(AccountModelTest, SyncsCoalesceIntoOneMoreCheck) {
  auth.current = ada();
  accounts.linkedTo = "account-1";
  auto model = makeModel();
  const int before = accounts.myAccountCalls;
  auto first = probe(model->sync());
  auto second = probe(model->sync());
  auto third = probe(model->sync());
  auto fourth = probe(model->sync());
  clock.advance(1s);
  EXPECT_TRUE(first.done() && second.done() && third.done() && fourth.done());
  EXPECT_EQ(accounts.myAccountCalls, before + 2);
}

TEST_F(AccountModelTest, AnOfflineLogOutKeepsTheUnlinkPendingUntilThePresenceIsBack) {
  auth.current = ada();
  auto model = makeModel();
  ASSERT_TRUE(model->linked());
  accounts.offline = true;
  presence.set("device-1", false);
  auto out = probe(model->logOut());
  clock.advance(1s);
  ASSERT_TRUE(out.done());
  EXPECT_EQ(out.value(), std::nullopt);
  EXPECT_FALSE(model->signedIn());
  EXPECT_TRUE(model->pendingUnlink());
  EXPECT_TRUE(store.pendingUnlink);

  // A restart: the flag comes from the store, and the unlink goes when the presence comes online.
  model.reset();
  auto restarted = makeModel();
  EXPECT_TRUE(restarted->pendingUnlink());
  accounts.offline = false;
  const int unlinks = accounts.unlinkCalls;
  presence.set("device-1", true);
  clock.advance(1s);
  EXPECT_EQ(accounts.unlinkCalls, unlinks + 1);
  EXPECT_FALSE(accounts.linkedTo);
  EXPECT_FALSE(restarted->pendingUnlink());
  EXPECT_FALSE(store.pendingUnlink);
}

TEST_F(AccountModelTest, LogOutWhileViewingEndsTheViewFirst) {
  auth.current = ada();
  auto model = makeModel();
  viewing = true;
  EXPECT_TRUE(model->isViewing());
  auto out = probe(model->logOut(true));
  EXPECT_TRUE(model->busy());
  clock.advance(1s);
  EXPECT_EQ(events, std::vector<std::string>{"end viewer while viewing"});
  EXPECT_TRUE(auth.lastGlobal);
  EXPECT_FALSE(model->busy());
  EXPECT_FALSE(model->linked());
  EXPECT_FALSE(accounts.linkedTo);

  // Everywhere, and the service cannot be reached: the failure comes back to the screen.
  auth.current = ada();
  auth.globalFails = true;
  auto failed = probe(model->logOut(true));
  clock.advance(1s);
  ASSERT_TRUE(failed.value());
  EXPECT_EQ(failed.value()->kind(), K::network);
}

TEST_F(AccountModelTest, AccountRequiredSyncsAndRetriesThenOpensTheSheet) {
  auth.current = ada();
  auto model = makeModel();
  int retries = 0;
  AccountAction retry = [&retries]() -> QCoro::Task<void> {
    ++retries;
    co_return;
  };

  // Signed in but the backend refused: a fresh link, then the retry without a sheet.
  accounts.linkedTo.reset();
  auto first = probe(model->onAccountRequired(retry));
  clock.advance(1s);
  EXPECT_EQ(retries, 1);
  EXPECT_FALSE(model->sheetRequest());

  // Refused again within 10 seconds: straight to the sheet, with the retry kept for its close.
  auto second = probe(model->onAccountRequired(retry));
  clock.advance(1s);
  ASSERT_TRUE(model->sheetRequest());
  EXPECT_EQ(model->sheetRequest()->message, std::string(AccountModel::accountRequiredMessage));
  EXPECT_EQ(retries, 1);
  auto closed = probe(model->sheetClosed(true));
  clock.advance(1s);
  EXPECT_EQ(retries, 2);
  EXPECT_FALSE(model->sheetRequest());

  // Signed out: the sheet at once; closing it without success runs nothing.
  auth.setUser(std::nullopt);
  clock.advance(1s);
  probe(model->onAccountRequired(retry));
  clock.advance(1s);
  ASSERT_TRUE(model->sheetRequest());
  probe(model->sheetClosed(false));
  clock.advance(1s);
  EXPECT_EQ(retries, 2);
}

TEST_F(AccountModelTest, FinishLoginReportsWhyTheLinkFailed) {
  auth.current = ada();
  accounts.offline = true;
  auto model = makeModel();
  auto finished = probe(model->finishLogin());
  clock.advance(1s);
  ASSERT_TRUE(finished.value());
  EXPECT_EQ(finished.value()->message(), "No connection. Check your internet and try again.");
  // Reporting it leaves the model's own record of it whole.
  ASSERT_TRUE(model->lastFailure());
  EXPECT_EQ(model->lastFailure()->message(), "No connection. Check your internet and try again.");
  accounts.offline = false;
  auto again = probe(model->finishLogin());
  clock.advance(1s);
  EXPECT_EQ(again.value(), std::nullopt);

  // The account's login is gone on the backend: signed out here.
  accounts.linkedTo.reset();
  accounts.sessionGone = true;
  auto gone = probe(model->finishLogin());
  clock.advance(1s);
  EXPECT_FALSE(model->signedIn());
  EXPECT_GE(auth.signOuts, 1);
}

TEST_F(AccountModelTest, DeleteAccount) {
  auth.current = ada();
  store.session = "{}";
  auto model = makeModel();

  auto wrong = probe(model->deleteAccount("wrong password"));
  clock.advance(1s);
  ASSERT_TRUE(wrong.value());
  EXPECT_EQ(wrong.value()->message(), "That password isn't right. Try again.");
  EXPECT_TRUE(model->signedIn());
  EXPECT_EQ(accounts.deleteCalls, 0);

  accounts.deleteFailure = AccountFailure(K::recentLoginRequired, "For your security, enter your password again.");
  auto old = probe(model->deleteAccount("right password"));
  clock.advance(1s);
  EXPECT_EQ(old.value()->kind(), K::recentLoginRequired);
  EXPECT_TRUE(model->signedIn());

  // Already gone on the backend counts as deleted.
  viewing = true;
  accounts.deleteFailure = AccountFailure(K::signedOut);
  auto deleted = probe(model->deleteAccount("right password"));
  clock.advance(1s);
  EXPECT_EQ(deleted.value(), std::nullopt);
  EXPECT_EQ(events, std::vector<std::string>{"end viewer while viewing"});
  EXPECT_FALSE(model->signedIn());
  EXPECT_EQ(model->notice(), std::string(AccountModel::deletedNotice));
  EXPECT_FALSE(store.session);

  auto again = probe(model->deleteAccount("right password"));
  clock.advance(1s);
  EXPECT_EQ(again.value()->kind(), K::signedOut);

  // Deleted on another device: the refusal signs out here and says so.
  auth.current = ada();
  accounts.deleteFailure = AccountFailure(K::sessionGone);
  auto elsewhere = probe(model->deleteAccount("right password"));
  clock.advance(1s);
  EXPECT_EQ(elsewhere.value()->message(),
            "You were logged out, so your account was not deleted. Log in again to delete it.");
  EXPECT_FALSE(model->signedIn());
}

}  // namespace
}  // namespace quelma
