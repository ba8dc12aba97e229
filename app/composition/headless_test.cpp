#include "app/composition/headless.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

TEST(HeadlessArguments, OnlyWhatThePersonNamedIsAccepted) {
  struct Case {
    std::vector<std::string> arguments;
    bool headless;
    std::string error;  // a fragment of the expected error; empty when none
    std::optional<std::string> acceptFrom = std::nullopt;
    std::optional<std::string> connectTo = std::nullopt;
  };
  const std::vector<Case> cases{
      {{}, false, ""},
      {{"--one-shot"}, false, ""},
      {{"--headless"}, true, ""},
      {{"--headless", "--accept-from", "123-456 789"}, true, "", "123456789"},
      {{"--headless", "--connect", "987654321", "--profile", "b"}, true, "", std::nullopt, "987654321"},
      {{"--headless", "--accept-from"}, true, "--accept-from needs a value"},
      {{"--headless", "--accept-from", "12345"}, true, "--accept-from needs a 9-digit Computer ID"},
      {{"--headless", "--connect", "abc"}, true, "--connect needs a 9-digit Computer ID"},
      // Anyone-may-enter switches do not exist in the program.
      {{"--headless", "--accept"}, true, "unknown option --accept"},
      {{"--headless", "--synthetic"}, true, "unknown option --synthetic"},
      // Links and invite codes are the launch's to read.
      {{"--headless", "--invite", "k3m9p2xq7r", "--one-shot"}, true, ""},
      {{"--headless", "--invite=k3m9p2xq7r"}, true, ""},
      {{"--headless", "quelma://s/k3m9p2xq7r"}, true, ""},
      {{"--headless", "--invite"}, true, "--invite needs a value"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& argument : c.arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    std::string error;
    const auto options = parseHeadlessArguments(c.arguments, error);
    EXPECT_EQ(options.has_value(), c.headless);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      if (options) {
        EXPECT_EQ(options->acceptFrom, c.acceptFrom);
        EXPECT_EQ(options->connectTo, c.connectTo);
      }
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace quelma
