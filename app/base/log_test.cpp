#include "app/base/log.h"

#include <gtest/gtest.h>
#include <QString>

#include <string>
#include <vector>

namespace quelma {
namespace {

TEST(AppLog, SinkReceivesEveryLineAsUtf8AndCanBeRestored) {
  std::vector<std::string> lines;
  const LogSink previous = setAppLogSink([&](std::string_view line) { lines.emplace_back(line); });
  appLog("plain");
  appLog(QStringLiteral("ünïcode"));
  appLog(std::string("owned"));
  setAppLogSink(previous);
  appLog("not collected");
  EXPECT_EQ(lines, (std::vector<std::string>{"plain", "ünïcode", "owned"}));
}

}  // namespace
}  // namespace quelma
