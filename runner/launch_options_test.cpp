#include "runner/launch_options.h"

#include <gtest/gtest.h>

#include "app/config/build_settings.h"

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

}  // namespace
}  // namespace quelma::runner
