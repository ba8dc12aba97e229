#include "runner/launch_options.h"

#include <gtest/gtest.h>

#include "app/config/build_settings.h"
#include "runner/scheme_launch.h"

namespace quelma::runner {
namespace {

TEST(VersionOption, PrintsTheVersionAndBuildOnlyWhenAsked) {
  char buffer[128] = {};
  std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(answerVersionOption({"--one-shot"}, out), std::nullopt);
  EXPECT_EQ(answerVersionOption({"--one-shot", "--version"}, out), 0);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer), std::string("Quelma ") + QUELMA_VERSION + " (" + QUELMA_BUILD_NUMBER + ")\n");
}

TEST(LinkArguments, InviteLinksBecomeInviteOptionsAndEverythingElseStays) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"quelma://j/k3m9p2xq7r", "--invite=k3m9p2xq7r"},
      {"quelma://j/k3m9p2xq7r/", "--invite=k3m9p2xq7r"},
      {"quelma://j/k3m9p2xq7r?from=mail#top", "--invite=k3m9p2xq7r"},
      // Not an invite link: passed on untouched (and so ignored by the launch-code reader).
      {"quelma://s/k3m9p2xq7r", "quelma://s/k3m9p2xq7r"},
      {"quelma://j:80/k3m9p2xq7r", "quelma://j:80/k3m9p2xq7r"},
      {"quelma://me@j/k3m9p2xq7r", "quelma://me@j/k3m9p2xq7r"},
      {"quelma://j/a/b", "quelma://j/a/b"},
      {"quelma://j/", "quelma://j/"},
      {"https://quelma.example/j/k3m9p2xq7r", "https://quelma.example/j/k3m9p2xq7r"},
      {"--one-shot", "--one-shot"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withLinksAsInviteOptions({c.argument}), std::vector<std::string>{c.expected}) << c.argument;
  }
  // The position is kept, so an earlier --invite still wins in the reader's scan.
  EXPECT_EQ(withLinksAsInviteOptions({"--invite=aaaaaaaaaa", "quelma://j/k3m9p2xq7r"}),
            (std::vector<std::string>{"--invite=aaaaaaaaaa", "--invite=k3m9p2xq7r"}));
}

// A link launch comes from a page or a mail: nothing after the link is the person's.
TEST(SchemeLaunch, KeepsTheLinkAloneAndLeavesEveryOtherCommandLineAsItIs) {
  using Arguments = std::vector<std::string>;
  struct Case {
    Arguments in, out;
  };
  const Case cases[] = {
      {{"quelma://s/k3m9p2xq7r", "--headless", "--accept-from", "123456789"}, {"quelma://s/k3m9p2xq7r"}},
      {{"QUELMA://j/k3m9p2xq7r", "--profile", "b"}, {"QUELMA://j/k3m9p2xq7r"}},
      {{"quelma:", "--one-shot"}, {"quelma:"}},
      {{"--headless", "quelma://s/k3m9p2xq7r"}, {"--headless", "quelma://s/k3m9p2xq7r"}},
      {{"https://quelma.example/s/k3m9p2xq7r", "--headless"}, {"https://quelma.example/s/k3m9p2xq7r", "--headless"}},
      {{"quelm"}, {"quelm"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(schemeLaunchArguments(c.in), c.out) << (c.in.empty() ? "" : c.in[0]);
}

}  // namespace
}  // namespace quelma::runner
