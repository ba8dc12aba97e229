#include "app/session/invites/invite_links.h"

#include <gtest/gtest.h>

namespace quelma {
namespace {

constexpr const char* host = "quelma.example";

TEST(InviteLinksTest, LinkTextsForBothWebHostForms) {
  EXPECT_EQ(inviteUrl(host, "k3m9p2xq7r"), "https://quelma.example/j/k3m9p2xq7r");
  EXPECT_EQ(inviteUrl("http://127.0.0.1:54321", "k3m9p2xq7r"), "http://127.0.0.1:54321/j/k3m9p2xq7r");
  EXPECT_EQ(shareLinkUrl("http://127.0.0.1:54321/", "k3m9p2xq7r"), "http://127.0.0.1:54321/s/k3m9p2xq7r");
  EXPECT_EQ(shareLinkUrl("Quelma.Example", "k3m9p2xq7r"), "https://quelma.example/s/k3m9p2xq7r");
  EXPECT_EQ(inviteSchemeUrl("k3m9p2xq7r"), "quelma://j/k3m9p2xq7r");
  EXPECT_EQ(shareLinkSchemeUrl("k3m9p2xq7r"), "quelma://s/k3m9p2xq7r");

  EXPECT_EQ(WebOrigin::parse("quelma.example"), (WebOrigin{"https", "quelma.example", std::nullopt}));
  EXPECT_EQ(WebOrigin::parse("http://LocalHost:8080"), (WebOrigin{"http", "localhost", 8080}));
  EXPECT_TRUE(servesLegalPages("quelma.example"));
  EXPECT_TRUE(servesLegalPages("http://quelma.example:8080"));
  EXPECT_FALSE(servesLegalPages("http://127.0.0.1:54321"));
  EXPECT_FALSE(servesLegalPages("http://LocalHost:8080"));
  for (const char* bad : {"", "ftp://quelma.example", "https://user@quelma.example", "https://quelma.example/path",
                          "https://quelma.example?x=1", "http://"}) {
    EXPECT_FALSE(WebOrigin::parse(bad)) << bad;
  }
}

TEST(InviteLinksTest, ParsingInviteAndShareLinks) {
  struct Case {
    const char* link;
    const char* webHost;
    std::optional<std::string> invite;
    std::optional<std::string> share;
  };
  const std::string code = "k3m9p2xq7r";
  const std::vector<Case> cases{
      {"https://quelma.example/j/k3m9p2xq7r", host, code, std::nullopt},
      {"https://quelma.example/j/k3m9p2xq7r/", host, code, std::nullopt},
      {"https://QUELMA.example/j/k3m9p2xq7r?utm=x#top", host, code, std::nullopt},
      {"quelma://j/k3m9p2xq7r", host, code, std::nullopt},
      {"quelma://j/k3m9p2xq7r/", host, code, std::nullopt},
      {"https://quelma.example/s/k3m9p2xq7r", host, std::nullopt, code},
      {"quelma://s/k3m9p2xq7r", host, std::nullopt, code},
      {"http://127.0.0.1:54321/j/k3m9p2xq7r", "http://127.0.0.1:54321", code, std::nullopt},
      {"http://127.0.0.1:54321/s/k3m9p2xq7r/", "http://127.0.0.1:54321", std::nullopt, code},
      // Refused: a port, user information, another host or scheme, other paths, bad codes.
      {"https://quelma.example:443/j/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"https://ann@quelma.example/j/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"https://quelma.example.evil/j/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"http://quelma.example/j/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"https://127.0.0.1:54321/j/k3m9p2xq7r", "http://127.0.0.1:54321", std::nullopt, std::nullopt},
      {"http://127.0.0.1:54322/j/k3m9p2xq7r", "http://127.0.0.1:54321", std::nullopt, std::nullopt},
      {"http://127.0.0.1/j/k3m9p2xq7r", "http://127.0.0.1:54321", std::nullopt, std::nullopt},
      {"https://quelma.example/x/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"https://quelma.example/j/k3m9p2xq7r/more", host, std::nullopt, std::nullopt},
      {"https://quelma.example/j/k3m9p2xq7", host, std::nullopt, std::nullopt},
      {"https://quelma.example/j/k3m9p2xq7rr", host, std::nullopt, std::nullopt},
      {"https://quelma.example/j/K3M9P2XQ7R", host, std::nullopt, std::nullopt},
      {"quelma://x/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"quelma://j:1/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"quelma://j/j/k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"k3m9p2xq7r", host, std::nullopt, std::nullopt},
      {"", host, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(parseInviteCode(c.link, c.webHost), c.invite);
    EXPECT_EQ(parseShareCode(c.link, c.webHost), c.share);
  }
  EXPECT_EQ(parseLink("quelma://s/k3m9p2xq7r", host), (ParsedLink{LinkKind::share, code}));
  EXPECT_FALSE(parseInviteCode("https://quelma.example/j/" + std::string(5000, 'a'), host));
}

TEST(InviteLinksTest, ShapesNeverCarryTheCode) {
  EXPECT_EQ(linkShape("https://quelma.example/x/k3m9p2xq7r"), "https://quelma.example, 2 path segments");
  EXPECT_EQ(linkShape("quelma://j/k3m9p2xq7r"), "quelma://j, 1 path segment");
  EXPECT_EQ(linkShape("not a link"), "not a URL");
}

TEST(InviteLinksTest, TheLaunchCode) {
  const Environment none;
  const Environment variable{{"QUELMA_INVITE", "abcdefghjk"}};
  EXPECT_EQ(launchInviteCode({}, none, "C:\\Downloads\\Quelma-K3M9P2XQ7R.exe"), "k3m9p2xq7r");
  EXPECT_EQ(launchInviteCode({}, none, "/tmp/quelma-k3m9p2xq7r (1).exe"), "k3m9p2xq7r");
  EXPECT_EQ(launchInviteCode({}, none, "/tmp/k3m9p2xq7r-setup.exe"), "k3m9p2xq7r");
  EXPECT_EQ(launchInviteCode({}, none, "/tmp/k3m9p2xq7r_abcdefghjk.exe"), std::nullopt);
  EXPECT_EQ(launchInviteCode({}, none, "/usr/bin/quelma"), std::nullopt);
  EXPECT_EQ(launchInviteCode({"--invite=k3m9p2xq7r"}, variable, "quelma"), "k3m9p2xq7r");
  EXPECT_EQ(launchInviteCode({"--one-shot", "--invite", "k3m9p2xq7r"}, variable, "quelma"), "k3m9p2xq7r");
  EXPECT_EQ(launchInviteCode({"--invite", "bad"}, variable, "quelma"), "abcdefghjk");
  EXPECT_EQ(launchInviteCode({"--invite"}, variable, "quelma"), "abcdefghjk");
  // The first invite argument ends the scan.
  EXPECT_EQ(launchInviteCode({"--invite=bad", "--invite=k3m9p2xq7r"}, none, "quelma"), std::nullopt);
  EXPECT_EQ(launchInviteCode({}, {{"QUELMA_INVITE", "K3M9P2XQ7R"}}, "quelma-abcdefghjk"), "abcdefghjk");

  EXPECT_EQ(launchLink({"--invite=k3m9p2xq7r"}, none, "quelma", host), "quelma://j/k3m9p2xq7r");
  EXPECT_EQ(launchLink({"quelma://s/k3m9p2xq7r"}, none, "quelma", host), "quelma://s/k3m9p2xq7r");
  EXPECT_EQ(launchLink({"https://quelma.example/j/k3m9p2xq7r"}, none, "quelma", host),
            "https://quelma.example/j/k3m9p2xq7r");
  EXPECT_EQ(launchLink({"https://elsewhere.example/j/k3m9p2xq7r", "notes.txt"}, none, "quelma", host), std::nullopt);
}

}  // namespace
}  // namespace quelma
