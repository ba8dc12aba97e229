#include "app/session/monitors/monitor_menu_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/session/flow/testing/flow_fakes.h"

namespace quelma {
namespace {

constexpr const char* key = "quelma.monitorChoices";

const MonitorInfo left{"DP-1", 0, 0, 1920, 1080, false};
const MonitorInfo right{"HDMI-1", 1920, 0, 1280, 1024, true};
const MonitorInfo unnamed{"", 3200, 0, 800, 600, false};

MonitorsEvent listOf(std::vector<MonitorInfo> monitors, MonitorChoice shared) {
  return MonitorsEvent{MonitorsMessage{std::move(monitors), shared, false}};
}

class MonitorMenuModelTest : public ::testing::Test {
protected:
  std::unique_ptr<MonitorMenuModel> model() {
    return std::make_unique<MonitorMenuModel>(
        bridge, [this] { return farComputerId; }, store, key);
  }
  // The picks sent since the last call.
  std::vector<MonitorChoice> picks() {
    std::vector<MonitorChoice> sent;
    for (const auto& text : bridge.inputs) {
      const auto pick = decodeMonitorPick(text);
      EXPECT_TRUE(pick) << text;
      if (pick) sent.push_back(pick->choice);
    }
    bridge.inputs.clear();
    return sent;
  }
  void newConnection() { bridge.publish(ConnectionStateEvent{PeerConnectionState::connecting}); }

  QTemporaryDir dir;
  std::shared_ptr<PreferenceStore> store = std::make_shared<PreferenceStore>(dir.path() + "/shared_preferences.json");
  testing::FakePeerBridge bridge;
  std::optional<std::string> farComputerId = "123456789";
};

// The person's pick goes to the host and is remembered for that computer: the next session with
// it (the next run of the program, the host listing its monitors in another order) asks for the
// same monitor as soon as the host's first list arrives, and only then.
TEST_F(MonitorMenuModelTest, APickIsSentRememberedAndAskedForAgainInTheNextSession) {
  auto first = model();
  int changes = 0;
  auto listening = first->addListener([&] { ++changes; });
  first->pick(std::size_t{0});  // nothing known yet: nothing sent
  EXPECT_TRUE(picks().empty());
  bridge.publish(listOf({left, right}, std::size_t{1}));
  ASSERT_TRUE(first->monitors());
  EXPECT_EQ(first->monitors()->shared, MonitorChoice{std::size_t{1}});
  EXPECT_TRUE(picks().empty());  // nothing remembered for this computer
  first->pick(std::size_t{0});
  first->pick(std::size_t{5});  // past the list: refused
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{std::size_t{0}});
  bridge.publish(listOf({left, right}, std::size_t{0}));
  EXPECT_EQ(changes, 2);
  newConnection();
  EXPECT_FALSE(first->monitors());
  first.reset();

  auto next = model();
  bridge.publish(listOf({right, left}, std::size_t{0}));
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{std::size_t{1}});  // "DP-1", now second
  bridge.publish(listOf({right, left}, std::size_t{0}));           // a later list is the host's to decide
  EXPECT_TRUE(picks().empty());

  // Another computer has a memory of its own; all of them is remembered too.
  farComputerId = "987654321";
  newConnection();
  bridge.publish(listOf({left, right}, std::size_t{1}));
  EXPECT_TRUE(picks().empty());
  next->pick(AllMonitors{});
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{AllMonitors{}});
  newConnection();
  bridge.publish(listOf({left, right}, std::size_t{1}));
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{AllMonitors{}});

  // The first computer is still remembered, and a host that already shows the pick is not asked.
  farComputerId = "123456789";
  newConnection();
  bridge.publish(listOf({left, right}, std::size_t{0}));
  EXPECT_TRUE(picks().empty());
}

TEST_F(MonitorMenuModelTest, UnnamedMonitorsByGeometryAndNothingForAMonitorThatIsGoneOrAComputerWithoutAnId) {
  auto menu = model();
  bridge.publish(listOf({right, unnamed}, std::size_t{0}));
  menu->pick(std::size_t{1});
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{std::size_t{1}});
  newConnection();
  bridge.publish(listOf({unnamed, right}, std::size_t{1}));
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{std::size_t{0}});
  // The monitor moved (another geometry): the host's own choice stands.
  newConnection();
  bridge.publish(listOf({right, MonitorInfo{"", 1280, 0, 800, 600, false}}, std::size_t{0}));
  EXPECT_TRUE(picks().empty());

  // No Computer ID (a share link's session): the pick holds for the session only.
  farComputerId.reset();
  newConnection();
  bridge.publish(listOf({left, right}, std::size_t{1}));
  menu->pick(std::size_t{0});
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{std::size_t{0}});
  farComputerId = "123456789";
  newConnection();
  bridge.publish(listOf({left, right, unnamed}, std::size_t{1}));
  EXPECT_EQ(picks(), std::vector<MonitorChoice>{std::size_t{2}});

  // A stored value that is not ours is read as nothing remembered.
  ASSERT_TRUE(store->writeString(key, R"([{"computerId":"123456789","x":"0"}, 7, {"name":3}])"));
  newConnection();
  bridge.publish(listOf({left, right}, std::size_t{1}));
  EXPECT_TRUE(picks().empty());
}

TEST(MonitorMenuTest, LabelsAndSteps) {
  EXPECT_EQ(monitorLabel(right, 1), "Monitor 2 \u00b7 HDMI-1 \u00b7 1280\u00d71024 \u00b7 primary");
  EXPECT_EQ(monitorLabel(unnamed, 0), "Monitor 1 \u00b7 800\u00d7600");
  EXPECT_EQ(shortMonitorLabel(std::size_t{2}), "Monitor 3");
  EXPECT_EQ(shortMonitorLabel(AllMonitors{}), "All monitors");

  struct Case {
    MonitorChoice from;
    int step;
    MonitorChoice to;
  };
  const Case cases[] = {
      {std::size_t{0}, 1, std::size_t{1}}, {std::size_t{2}, 1, AllMonitors{}},  {AllMonitors{}, 1, std::size_t{0}},
      {std::size_t{0}, -1, AllMonitors{}}, {AllMonitors{}, -1, std::size_t{2}}, {std::size_t{9}, 1, std::size_t{0}},
  };
  for (const auto& c : cases) EXPECT_EQ(stepMonitor(c.from, 3, c.step), c.to);
}

}  // namespace
}  // namespace quelma
