#include "app/protocol/monitors_message.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace quelma {
namespace {

nlohmann::json vectors() {
  std::ifstream file(QUELMA_MONITORS_VECTORS);
  return nlohmann::json::parse(file);
}

TEST(MonitorsMessageTest, TheEncodersWriteTheGoldenTextsAndTheDecodersReadThemBack) {
  const MonitorsMessage sideBySide{{{"left", 0, 0, 1920, 1080, false}, {"right", 1920, 0, 1920, 1080, true}},
                                   std::size_t{1}};
  const MonitorsMessage fellBack{{{"", -1280, 0, 1280, 1024, true}}, AllMonitors{}, true};
  const auto golden = vectors()["accepted"];
  EXPECT_EQ(encodeMonitors(sideBySide), golden[0]["text"].get<std::string>());
  EXPECT_EQ(encodeMonitors(fellBack), golden[1]["text"].get<std::string>());
  EXPECT_EQ(encodeMonitorPick({std::size_t{2}}), golden[3]["text"].get<std::string>());
  EXPECT_EQ(encodeMonitorPick({AllMonitors{}}), golden[4]["text"].get<std::string>());
  EXPECT_EQ(decodeMonitors(golden[0]["text"].get<std::string>()), sideBySide);
  EXPECT_EQ(decodeMonitors(golden[1]["text"].get<std::string>()), fellBack);
  EXPECT_EQ(decodeMonitors(golden[2]["text"].get<std::string>()),
            (MonitorsMessage{{{"", 0, 0, 800, 600, false}}, std::size_t{0}}));
  EXPECT_EQ(decodeMonitorPick(golden[3]["text"].get<std::string>()), (MonitorPick{std::size_t{2}}));
  EXPECT_EQ(decodeMonitorPick(golden[4]["text"].get<std::string>()), (MonitorPick{AllMonitors{}}));
}

TEST(MonitorsMessageTest, RefusesEveryRejectedVectorAndNeitherDecoderTakesTheOthersText) {
  const auto all = vectors();
  for (const auto& vector : all["rejected"]) {
    const auto text = vector["text"].get<std::string>();
    EXPECT_FALSE(decodeMonitors(text)) << text;
    EXPECT_FALSE(decodeMonitorPick(text)) << text;
  }
  EXPECT_FALSE(decodeMonitorPick(R"({"t":"mons","m":[{"x":0,"y":0,"w":8,"h":6}],"s":0})"));
  EXPECT_FALSE(decodeMonitors(R"({"t":"monpick","s":0})"));
  // A malformed pick is still a pick: the host keeps it from the input injection.
  EXPECT_TRUE(isMonitorPickText(R"({"t":"monpick","s":99})"));
  EXPECT_FALSE(isMonitorPickText(R"({"t":"mm","x":0.5,"y":0.5,"n":"monpick"})"));
}

TEST(MonitorsMessageTest, BoundsTheListAndItsNames) {
  MonitorsMessage many;
  for (int i = 0; i < 17; ++i) many.monitors.push_back({"m" + std::to_string(i), i * 100, 0, 100, 100, i == 0});
  EXPECT_FALSE(monitorsMessageValid(many));
  EXPECT_THROW(encodeMonitors(many), std::invalid_argument);
  many.monitors.pop_back();
  ASSERT_TRUE(monitorsMessageValid(many));
  EXPECT_EQ(decodeMonitors(encodeMonitors(many)), many);
  // Seventeen on the wire are refused whole.
  std::string text = encodeMonitors(many);
  text.replace(text.find("[") + 1, 0, R"({"x":0,"y":0,"w":1,"h":1},)");
  EXPECT_FALSE(decodeMonitors(text));

  MonitorsMessage named{{{std::string(monitorNameLimitBytes, 'a'), 0, 0, 10, 10, true}}, std::size_t{0}};
  EXPECT_EQ(decodeMonitors(encodeMonitors(named)), named);
  named.monitors[0].name.push_back('a');
  EXPECT_FALSE(monitorsMessageValid(named));
}

}  // namespace
}  // namespace quelma
