// Unattended access: the password's rule and storage, connecting with it (with a linked account),
// and the lock-outs that guessing runs into.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class UnattendedTest : public BackendTest {
protected:
  Answer enable(const Device& host, const Param& password, const std::string& mode = "control") {
    return call(host, "set_unattended_access", {{"p_password", password}, {"p_mode", mode}});
  }
  Answer connect(const Device& viewer, const std::string& computerId, const std::string& password) {
    return call(viewer, "request_unattended_connection", {{"p_computer_id", computerId}, {"p_password", password}});
  }
  // Another device linked to the same account.
  Device viewerOf(const Account& account) {
    Device device = newDevice("Viewer PC");
    link(device, account);
    return device;
  }
  // A wrong guess is answered with no row (the client's "refused").
  static bool refusedQuietly(const Answer& answer) { return !answer.refused() && answer.value.is_null(); }
  // The right password: a request row.
  static bool gotIn(const Answer& answer) { return !answer.refused() && answer.value.is_object(); }
};

TEST_F(UnattendedTest, StatusFollowsEnableAndDisable) {
  Device host = newDevice();
  EXPECT_EQ(ok(call(host, "unattended_status")), (Json{{"enabled", false},
                                                       {"mode", nullptr},
                                                       {"updated_at", nullptr},
                                                       {"refusals", 0},
                                                       {"last_refused_at", nullptr},
                                                       {"paced", false}}));

  Json on = ok(enable(host, "correct horse", "view"));
  EXPECT_EQ(on.at("enabled"), true);
  EXPECT_EQ(on.at("mode"), "view");
  EXPECT_TRUE(on.at("updated_at").is_string());
  EXPECT_EQ(ok(call(host, "unattended_status")), on);

  EXPECT_EQ(ok(call(host, "disable_unattended_access")).at("enabled"), false);
  EXPECT_EQ(ok(call(host, "unattended_status")).at("enabled"), false);
  EXPECT_EQ(enable(host, "correct horse", "everything").refusal, "invalid_input");
}

TEST_F(UnattendedTest, WeakPasswordsAreRefused) {
  Device host = newDevice();
  std::string spaced = host.computerId;
  spaced.insert(6, " ");
  spaced.insert(3, " ");
  struct Case {
    Param password;
    bool weak;
  };
  const std::vector<Case> cases{
      {std::nullopt, true},
      {"abcdefg", true},    // 7 characters
      {"abcdefgh", false},  // 8
      {std::string(128, 'a').replace(0, 1, "b"), false},
      {std::string(129, 'a').replace(0, 1, "b"), true},
      {"aaaaaaaaaa", true},                                                                         // all the same
      {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F601", false},  // 8 emoji
      {spaced, true},  // the Computer ID with blanks
  };
  for (const auto& c : cases) {
    Answer answer = enable(host, c.password);
    if (c.weak) {
      EXPECT_EQ(answer.refusal, "weak_password") << c.password.value_or("<null>");
    } else {
      EXPECT_FALSE(answer.refused()) << c.password.value_or("<null>") << ": " << answer;
    }
  }
}

TEST_F(UnattendedTest, PasswordIsStoredOnlyAsASaltedBcryptHash) {
  Device first = newDevice();
  Device second = newDevice();
  ok(enable(first, "same password"));
  ok(enable(second, "same password"));
  auto hash = [&](const Device& device) {
    return *admin().scalar("select password_hash from private.unattended_access where device_id = $1", {device.id});
  };
  EXPECT_EQ(hash(first).rfind("$2a$10$", 0), 0u) << hash(first);
  EXPECT_NE(hash(first), hash(second));
  EXPECT_EQ(hash(first).find("same password"), std::string::npos);
  // The device reads its status, never the hash.
  EXPECT_EQ(rows(first.caller, "select * from private.unattended_access").sqlstate, "42501");
}

TEST_F(UnattendedTest, RightPasswordMakesAnUnattendedRequestInTheAllowedMode) {
  Device host = newDevice();
  ok(enable(host, "open sesame", "view"));
  Device viewer = newViewer();

  Json request = ok(connect(viewer, host.computerId, "open sesame"));
  EXPECT_EQ(text(request, "status"), "pending");
  EXPECT_EQ(request.at("unattended"), true);
  EXPECT_EQ(text(request, "requested_mode"), "view");
  EXPECT_EQ(text(request, "target_device_id"), host.id);

  Json session = ok(call(host, "respond_to_connection_request",
                         {{"p_request_id", text(request, "id")}, {"p_accept", "true"}, {"p_mode", "control"}}));
  EXPECT_EQ(text(session, "mode"), "view");
}

TEST_F(UnattendedTest, AskingNeedsALinkedAccountAndCountsNothingWithout) {
  Device host = newDevice();
  ok(enable(host, "open sesame"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(connect(newDevice(), host.computerId, "guess").refusal, "account_required");
  EXPECT_EQ(
      admin().scalar("select coalesce(sum(failures), 0)::text from private.unattended_guard where computer_id = $1",
                     {host.computerId}),
      "0");
  EXPECT_FALSE(refusedQuietly(connect(newViewer(), host.computerId, "open sesame")));
}

TEST_F(UnattendedTest, EveryKindOfMissIsAnsweredAlike) {
  Device withAccess = newDevice();
  ok(enable(withAccess, "open sesame"));
  Device withoutAccess = newDevice();
  Device viewer = newViewer();

  EXPECT_TRUE(refusedQuietly(connect(viewer, withAccess.computerId, "open sesamE")));
  EXPECT_TRUE(refusedQuietly(connect(viewer, withoutAccess.computerId, "open sesame")));
  EXPECT_TRUE(refusedQuietly(connect(viewer, "999999998", "open sesame")));
  EXPECT_EQ(connect(viewer, "99999999", "open sesame").refusal, "invalid_input");

  // Every character counts, also past bcrypt's 72 bytes.
  const std::string longPassword = std::string(100, 'x') + "tail-one";
  ok(enable(withAccess, longPassword));
  EXPECT_TRUE(refusedQuietly(connect(viewer, withAccess.computerId, std::string(100, 'x') + "tail-two")));
  EXPECT_FALSE(refusedQuietly(connect(viewer, withAccess.computerId, longPassword)));

  // The right password for a computer that went offline.
  age("public.devices", "last_seen_at", withAccess.id, "2 minutes");
  EXPECT_EQ(connect(viewer, withAccess.computerId, longPassword).refusal, "not_available");
}

TEST_F(UnattendedTest, FiveWrongPasswordsLockOneAccountOutOfThatComputer) {
  Device host = newDevice();
  ok(enable(host, "open sesame"));
  const Account guesser = newAccount();

  // Each guess from another device of the same account: the count is the account's.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refusedQuietly(connect(viewerOf(guesser), host.computerId, "guess")));
  EXPECT_EQ(connect(viewerOf(guesser), host.computerId, "open sesame").refusal, "rate_limited");
  // Everyone else still gets in.
  EXPECT_FALSE(refusedQuietly(connect(newViewer(), host.computerId, "open sesame")));

  // The lock lasts 15 minutes; the next one within a day lasts twice as long.
  auto lockMinutes = [&]() {
    return admin().scalar(
        "select (extract(epoch from locked_until - last_lockout_at) / 60)::int::text"
        " from private.unattended_pair_guard where account_id = $1 and computer_id = $2",
        {guesser.userId, host.computerId});
  };
  EXPECT_EQ(lockMinutes(), "15");
  admin().exec(
      "update private.unattended_pair_guard set locked_until = now() - interval '1 second'"
      " where account_id = $1",
      {guesser.userId});
  EXPECT_FALSE(refusedQuietly(connect(viewerOf(guesser), host.computerId, "open sesame")));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refusedQuietly(connect(viewerOf(guesser), host.computerId, "guess")));
  EXPECT_EQ(lockMinutes(), "30");

  // A new password lifts the lock.
  ok(enable(host, "new sesame!"));
  EXPECT_FALSE(refusedQuietly(connect(viewerOf(guesser), host.computerId, "new sesame!")));
}

// Twenty wrong passwords for one ID from four accounts lock those four out and put the ID under a
// pace: it slows whoever guesses and never keeps out someone who knows the password, also on a
// computer that no account owns. The host can see that its password is being guessed.
TEST_F(UnattendedTest, TwentyWrongPasswordsPaceTheGuessersAndLetHelpersIn) {
  Device host = newDevice();
  ok(enable(host, "open sesame"));
  for (int a = 0; a < 4; ++a) {
    const Account guesser = newAccount();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(refusedQuietly(connect(viewerOf(guesser), host.computerId, "guess")));
    EXPECT_EQ(connect(viewerOf(guesser), host.computerId, "open sesame").refusal, "rate_limited");
  }
  EXPECT_TRUE(gotIn(connect(newViewer(), host.computerId, "open sesame")));

  // An account that guessed wrong waits for its next try, the right password too, then is heard.
  const Account slowed = newAccount();
  Device slowedViewer = viewerOf(slowed);
  EXPECT_TRUE(refusedQuietly(connect(slowedViewer, host.computerId, "guess")));
  EXPECT_EQ(connect(slowedViewer, host.computerId, "open sesame").refusal, "rate_limited");
  admin().exec(
      "update private.unattended_pair_guard set last_failed_at = now() - interval '31 seconds'"
      " where account_id = $1",
      {slowed.userId});
  EXPECT_TRUE(gotIn(connect(slowedViewer, host.computerId, "open sesame")));

  // The wait grows each time the ID is guessed at that much again, and stays bounded.
  EXPECT_EQ(admin().scalar("select private.unattended_pace(1)::text"), "00:00:30");
  EXPECT_EQ(admin().scalar("select private.unattended_pace(2)::text"), "00:01:00");
  EXPECT_EQ(admin().scalar("select private.unattended_pace(40)::text"), "00:10:00");

  // The host's status says that someone is being refused.
  Json status = ok(call(host, "unattended_status"));
  EXPECT_EQ(status.at("refusals"), 21);
  EXPECT_TRUE(status.at("last_refused_at").is_string());
  EXPECT_EQ(status.at("paced"), true);
  // A new password clears it.
  status = ok(enable(host, "new sesame!"));
  EXPECT_EQ(status.at("refusals"), 0);
  EXPECT_EQ(status.at("paced"), false);

  // An ID nobody holds is paced the same way, so the pace tells nothing about the ID.
  for (int a = 0; a < 4; ++a) {
    const Account guesser = newAccount();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(refusedQuietly(connect(viewerOf(guesser), "999999997", "guess")));
  }
  Device stranger = newViewer();
  EXPECT_TRUE(refusedQuietly(connect(stranger, "999999997", "guess")));
  EXPECT_EQ(connect(stranger, "999999997", "guess").refusal, "rate_limited");
}

// The computer's own account is never paced on its ID.
TEST_F(UnattendedTest, TheOwnerIsNeverPaced) {
  const Account owner = newAccount();
  Device host = viewerOf(owner);
  ok(enable(host, "open sesame"));
  for (int a = 0; a < 4; ++a) {
    const Account guesser = newAccount();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(refusedQuietly(connect(viewerOf(guesser), host.computerId, "guess")));
  }
  EXPECT_TRUE(refusedQuietly(connect(viewerOf(owner), host.computerId, "mistyped")));
  EXPECT_TRUE(gotIn(connect(viewerOf(owner), host.computerId, "open sesame")));
}

TEST_F(UnattendedTest, FailuresOlderThanTheWindowStartAFreshCount) {
  Device host = newDevice();
  ok(enable(host, "open sesame"));
  Device viewer = newViewer();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(refusedQuietly(connect(viewer, host.computerId, "guess")));
  admin().exec(
      "update private.unattended_pair_guard set window_started_at = now() - interval '16 minutes'"
      " where computer_id = $1",
      {host.computerId});
  admin().exec("delete from private.request_attempts");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(refusedQuietly(connect(viewer, host.computerId, "guess")));
  EXPECT_FALSE(refusedQuietly(connect(viewer, host.computerId, "open sesame")));
}

TEST_F(UnattendedTest, SettingPasswordsIsLimitedPerDevice) {
  Device host = newDevice();
  for (int i = 0; i < 5; ++i) ok(enable(host, "password " + std::to_string(i)));
  EXPECT_EQ(enable(host, "password 5").refusal, "rate_limited");
  // A weak password costs no hashing and is refused for what it is.
  EXPECT_EQ(enable(host, "short").refusal, "weak_password");
  // Other devices are not affected, and the device may set one again a minute later.
  ok(enable(newDevice(), "password 5"));
  admin().exec("update private.unattended_password_sets set set_at = now() - interval '61 seconds'");
  ok(enable(host, "password 5"));
}

}  // namespace
}  // namespace quelma::server
