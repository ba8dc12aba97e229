#include "app/session/unattended/unattended_model.h"

#include <gtest/gtest.h>

#include "app/backend/supabase/testing/task_probe.h"
#include "app/base/log.h"
#include "app/base/testing/fake_clock.h"
#include "app/session/unattended/testing/fake_unattended.h"

namespace quelma {
namespace {

using testing::FakeNative;
using testing::FakeUnattendedBackend;
using testing::probe;

class FakePresence : public ChangeNotifier {
public:
  PresenceStatus status = PresenceStatus::connecting;
  std::optional<Device> device;
  void set(PresenceStatus newStatus, std::optional<std::string> deviceId) {
    status = newStatus;
    if (deviceId) device = Device{*deviceId, "123456789", "Desk", {}};
    notifyListeners();
  }
  FollowedPresence followed() {
    return {this, [this] { return status; }, [this] { return device; }};
  }
};

class UnattendedModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    previousSink = setAppLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  void TearDown() override { setAppLogSink(previousSink); }

  std::shared_ptr<UnattendedModel> makeModel(LaunchPreferences* store = nullptr) {
    UnattendedCollaborators c;
    c.repository = &backend;
    c.native = &native;
    c.preferences = store ? store : &preferences;
    c.key = "quelma.unattended-a";
    c.viewOnlyKey = "quelma.unattendedViewOnly-a";
    c.clock = clock;
    auto model = UnattendedModel::create(std::move(c));
    auto loaded = probe(model->load());
    EXPECT_TRUE(loaded.done());
    model->follow(presence.followed());
    return model;
  }

  std::optional<std::string> answer(QCoro::Task<std::optional<std::string>> task) {
    auto running = probe(std::move(task));
    EXPECT_TRUE(running.done());
    return running.value();
  }

  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  FakeUnattendedBackend backend;
  FakeNative native;
  MemoryPreferences preferences;
  FakePresence presence;
  FakeClock* clock = nullptr;
  std::vector<std::string> log;
  LogSink previousSink;
};

TEST_F(UnattendedModelTest, LoadsTheLocalFlagsAndAppliesKeepRunning) {
  preferences = MemoryPreferences({{"quelma.unattended-a", true}, {"quelma.unattendedViewOnly-a", true}});
  native.loginEntry = true;
  auto model = makeModel();
  EXPECT_TRUE(model->enabled());
  EXPECT_EQ(model->mode(), SessionMode::view);
  EXPECT_EQ(model->modeWhenOn(), SessionMode::view);
  EXPECT_TRUE(model->launchAtLogin());
  EXPECT_TRUE(native.keepRunning);

  preferences = MemoryPreferences();
  auto fresh = makeModel();
  EXPECT_FALSE(fresh->enabled());
  EXPECT_EQ(fresh->mode(), SessionMode::control);
  EXPECT_EQ(fresh->modeWhenOn(), std::nullopt);
  EXPECT_FALSE(native.keepRunning);
}

TEST_F(UnattendedModelTest, TurningOnStoresTheChoiceAndSwitchesTheSystemSettings) {
  auto model = makeModel();
  int notifications = 0;
  auto listening = model->addListener([&] { ++notifications; });
  EXPECT_EQ(answer(model->turnOn("a good password", "a good password", SessionMode::view, true)), std::nullopt);
  EXPECT_EQ(backend.calls, std::vector<std::string>{"enable a good password view"});
  EXPECT_TRUE(model->enabled());
  EXPECT_FALSE(model->busy());
  EXPECT_EQ(model->modeWhenOn(), SessionMode::view);
  EXPECT_EQ(preferences.readFlag("quelma.unattended-a"), true);
  EXPECT_EQ(preferences.readFlag("quelma.unattendedViewOnly-a"), true);
  EXPECT_TRUE(native.keepRunning);
  EXPECT_TRUE(native.loginEntry);
  EXPECT_TRUE(model->launchAtLogin());
  EXPECT_GE(notifications, 3);

  // A new password keeps the mode and changes nothing here.
  EXPECT_EQ(answer(model->changePassword("another password", "another password")), std::nullopt);
  EXPECT_EQ(backend.calls.back(), "enable another password view");
  EXPECT_TRUE(model->enabled());
}

TEST_F(UnattendedModelTest, BadPasswordsAreRefusedBeforeAnythingIsSent) {
  auto model = makeModel();
  presence.set(PresenceStatus::offline, "dev-1");  // the Computer ID 123456789, no sync while offline
  struct Case {
    const char* password;
    const char* confirmation;
    const char* text;
  };
  const std::string weak = "Use at least 8 characters, not all the same, and not this computer\u2019s ID.";
  const std::vector<Case> cases{
      {"a good password", "a good passwort", "The two passwords don\u2019t match."},
      {"", "", weak.c_str()},
      {"short", "short", weak.c_str()},
      {"zzzzzzzzzz", "zzzzzzzzzz", weak.c_str()},
      {"123 456 789", "123 456 789", weak.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(answer(model->turnOn(c.password, c.confirmation, SessionMode::control, true)), c.text);
    EXPECT_EQ(answer(model->changePassword(c.password, c.confirmation)), c.text);
  }
  const std::string tooLong(129, 'x');
  EXPECT_EQ(answer(model->turnOn(tooLong + "y", tooLong + "y", SessionMode::control, true)), weak);
  EXPECT_TRUE(backend.calls.empty());
  EXPECT_FALSE(model->enabled());
  EXPECT_EQ(native.loginWrites, 0);
}

TEST_F(UnattendedModelTest, FailuresBecomeTheTextAndNeverLeaveItBusy) {
  auto model = makeModel();
  backend.failure = UnattendedFailureKind::rateLimited;
  EXPECT_EQ(answer(model->turnOn("a good password", "a good password", SessionMode::control, true)),
            "Too many tries. Wait a few minutes and try again.");
  EXPECT_FALSE(model->enabled());
  EXPECT_FALSE(model->busy());
  EXPECT_FALSE(native.keepRunning);
  EXPECT_EQ(native.loginWrites, 0);
  EXPECT_TRUE(logged("[unattended] set failed: rateLimited"));

  // The native side failing is logged; the switch still goes on.
  backend.failure.reset();
  native.failWrites = true;
  EXPECT_EQ(answer(model->turnOn("a good password", "a good password", SessionMode::control, true)), std::nullopt);
  EXPECT_TRUE(model->enabled());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("keep running not set: ") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("login item not changed: ") != std::string::npos;
  }));
}

// A store that takes nothing (a full disk, a read-only folder).
class UnwritablePreferences final : public LaunchPreferences {
public:
  std::optional<bool> readFlag(const std::string&) override { return std::nullopt; }
  bool writeFlag(const std::string&, bool) override { return false; }
};

TEST_F(UnattendedModelTest, FlagsThatCannotBeSavedAreNoSwitchAndSaySo) {
  UnwritablePreferences unwritable;
  auto model = makeModel(&unwritable);
  const std::string notSaved = "Quelma couldn\u2019t save this setting on this computer. Try again.";
  EXPECT_EQ(answer(model->turnOn("a good password", "a good password", SessionMode::control, true)), notSaved);
  // Nothing is left on that the next start would switch off: not here, not on the backend.
  EXPECT_FALSE(model->enabled());
  EXPECT_FALSE(native.keepRunning);
  EXPECT_EQ(native.loginWrites, 0);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"enable a good password control", "disable"}));
  EXPECT_FALSE(model->busy());

  EXPECT_EQ(answer(model->turnOff()), notSaved);
  EXPECT_FALSE(model->enabled());
}

TEST_F(UnattendedModelTest, WhileBusyAnotherChangeDoesNothing) {
  auto model = makeModel();
  backend.hold = true;
  auto first = probe(model->turnOn("a good password", "a good password", SessionMode::control, false));
  EXPECT_TRUE(model->busy());
  EXPECT_EQ(answer(model->turnOff()), std::nullopt);
  EXPECT_EQ(answer(model->changePassword("x", "y")), std::nullopt);
  EXPECT_EQ(backend.calls.size(), 1u);
  backend.releaseOne();
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.value(), std::nullopt);
  EXPECT_FALSE(model->busy());
  // The start-at-login box unticked: the entry is left as it was.
  EXPECT_EQ(native.loginWrites, 0);
}

TEST_F(UnattendedModelTest, TurningOffWhileOfflineIsLocalFirstAndTheNextSyncFinishesIt) {
  preferences = MemoryPreferences({{"quelma.unattended-a", true}});
  native.loginEntry = true;
  backend.backendEnabled = true;
  auto model = makeModel();
  backend.failure = UnattendedFailureKind::network;
  EXPECT_EQ(answer(model->turnOff()), "No connection to the Quelma server.");
  EXPECT_FALSE(model->enabled());
  EXPECT_FALSE(model->busy());
  EXPECT_FALSE(native.keepRunning);
  EXPECT_FALSE(native.loginEntry);
  EXPECT_EQ(preferences.readFlag("quelma.unattended-a"), false);
  EXPECT_TRUE(logged("[unattended] disable failed: network"));

  backend.failure.reset();
  backend.calls.clear();
  presence.set(PresenceStatus::online, "dev-1");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"status", "disable"}));
  EXPECT_FALSE(backend.backendEnabled);
  EXPECT_EQ(model->syncedDevice(), "dev-1");
  // Once per device: further heartbeats ask nothing.
  presence.set(PresenceStatus::online, "dev-1");
  EXPECT_EQ(backend.calls.size(), 2u);
}

TEST_F(UnattendedModelTest, SyncBringsTheBackendInLineOncePerRegisteredDevice) {
  struct Case {
    const char* name;
    bool local;
    bool backendOn;
    std::vector<std::string> calls;
    bool localAfter;
  };
  const std::vector<Case> cases{
      {"both off", false, false, {"status"}, false},
      {"both on", true, true, {"status"}, true},
      {"backend on, local off: the backend is switched off", false, true, {"status", "disable"}, false},
      {"backend off, local on: switched off here", true, false, {"status"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    preferences = MemoryPreferences({{"quelma.unattended-a", c.local}});
    backend = FakeUnattendedBackend();
    backend.backendEnabled = c.backendOn;
    presence.status = PresenceStatus::connecting;
    presence.device.reset();
    auto model = makeModel();
    presence.set(PresenceStatus::connecting, "dev-1");
    EXPECT_TRUE(backend.calls.empty());  // only once online
    presence.set(PresenceStatus::online, "dev-1");
    EXPECT_EQ(backend.calls, c.calls);
    EXPECT_EQ(model->enabled(), c.localAfter);
    EXPECT_EQ(native.keepRunning, c.localAfter);
    EXPECT_EQ(preferences.readFlag("quelma.unattended-a"), c.localAfter);
    // A new registration (another device) syncs again.
    backend.calls.clear();
    presence.set(PresenceStatus::online, "dev-2");
    EXPECT_EQ(backend.calls, std::vector<std::string>{"status"});
  }
}

TEST_F(UnattendedModelTest, ASyncAnswerAfterALocalChangeIsIgnored) {
  // The backend says off; meanwhile the person switches it on: the slow answer must not undo that.
  auto model = makeModel();
  backend.hold = true;
  presence.set(PresenceStatus::online, "dev-1");
  ASSERT_EQ(backend.calls, std::vector<std::string>{"status"});
  auto on = probe(model->turnOn("a good password", "a good password", SessionMode::control, false));
  backend.releaseOne(1);  // the enable
  ASSERT_TRUE(on.done());
  backend.backendEnabled = false;
  backend.releaseOne();  // the status read, answering off
  EXPECT_TRUE(model->enabled());
  EXPECT_TRUE(native.keepRunning);
  EXPECT_EQ(model->syncedDevice(), std::nullopt);

  // Switched off while the status read was out, against a backend that still says on: no second
  // disable from the sync, and the next presence change compares again.
  backend.hold = false;
  backend.backendEnabled = true;
  presence.set(PresenceStatus::online, "dev-1");
  ASSERT_EQ(model->syncedDevice(), "dev-1");
  presence.set(PresenceStatus::online, "dev-2");
  backend.calls.clear();
  backend.hold = true;
  presence.set(PresenceStatus::online, "dev-3");
  auto off = probe(model->turnOff());
  backend.releaseOne(1);  // the disable of turnOff
  backend.backendEnabled = true;
  backend.releaseOne();  // the status read, answering on as it was when it was read
  ASSERT_TRUE(off.done());
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"status", "disable"}));
  EXPECT_FALSE(model->enabled());
}

TEST_F(UnattendedModelTest, AFailedSyncIsTriedAgainAtTheNextPresenceChange) {
  auto model = makeModel();
  backend.failure = UnattendedFailureKind::network;
  presence.set(PresenceStatus::online, "dev-1");
  EXPECT_TRUE(logged("[unattended] status failed: network"));
  EXPECT_EQ(model->syncedDevice(), std::nullopt);
  EXPECT_EQ(backend.calls.size(), 1u);
  backend.failure.reset();
  presence.set(PresenceStatus::online, "dev-1");
  EXPECT_EQ(backend.calls.size(), 2u);
  EXPECT_EQ(model->syncedDevice(), "dev-1");

  // One sync at a time: changes while one is out start none.
  backend.hold = true;
  presence.set(PresenceStatus::online, "dev-2");
  presence.set(PresenceStatus::online, "dev-2");
  EXPECT_EQ(backend.calls.size(), 3u);
  backend.releaseOne();
  EXPECT_EQ(model->syncedDevice(), "dev-2");
}

TEST_F(UnattendedModelTest, TheLoginSwitchReReadsTheEntry) {
  auto model = makeModel();
  auto on = probe(model->setLaunchAtLogin(true));
  EXPECT_TRUE(model->launchAtLogin());
  native.failWrites = true;
  auto off = probe(model->setLaunchAtLogin(false));
  ASSERT_TRUE(off.done());
  EXPECT_TRUE(model->launchAtLogin());  // the entry stayed
}

}  // namespace
}  // namespace quelma

namespace quelma {
namespace {

TEST_F(UnattendedModelTest, RefusalsAreReadWhenAskedAndOnATimerWhileOn) {
  FakeClock fakeClock;
  clock = &fakeClock;
  const auto count = [&] { return std::count(backend.calls.begin(), backend.calls.end(), std::string("status")); };
  auto model = makeModel();
  // Off: nothing is asked, and no timer runs.
  model->refreshStatus();
  fakeClock.advance(std::chrono::hours(1));
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(answer(model->turnOn("a good password", "a good password", SessionMode::control, false)), std::nullopt);
  EXPECT_EQ(model->refusals(), 0);

  const WallTime at = fakeClock.wallNow();
  backend.refusals = UnattendedStatus{true, 21, at, true};
  int notified = 0;
  auto listening = model->addListener([&] { ++notified; });
  model->refreshStatus();
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(model->refusals(), 21);
  EXPECT_EQ(model->lastRefusedAt(), at);
  EXPECT_TRUE(model->paced());
  EXPECT_EQ(notified, 1);
  // The same answer again changes nothing.
  model->refreshStatus();
  EXPECT_EQ(notified, 1);

  // While on, the timer reads it again.
  backend.refusals.refusals = 22;
  backend.refusals.paced = false;
  fakeClock.advance(std::chrono::minutes(5));
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(model->refusals(), 22);
  EXPECT_FALSE(model->paced());

  // A failed read keeps what was known.
  backend.failure = UnattendedFailureKind::network;
  model->refreshStatus();
  EXPECT_EQ(model->refusals(), 22);
  backend.failure.reset();

  // A new password starts the count anew (the backend clears it).
  EXPECT_EQ(answer(model->changePassword("another password", "another password")), std::nullopt);
  EXPECT_EQ(model->refusals(), 0);
  EXPECT_EQ(model->lastRefusedAt(), std::nullopt);

  // Off: the count goes, and the timer stops.
  backend.refusals = UnattendedStatus{true, 5, at, false};
  model->refreshStatus();
  EXPECT_EQ(model->refusals(), 5);
  EXPECT_EQ(answer(model->turnOff()), std::nullopt);
  EXPECT_EQ(model->refusals(), 0);
  const auto before = count();
  fakeClock.advance(std::chrono::hours(1));
  EXPECT_EQ(count(), before);
}

}  // namespace
}  // namespace quelma
