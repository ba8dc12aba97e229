// Links instead of Computer IDs, between two headless copies of the program through a real
// quelma-server over a fresh database. An invite: B (signed in) makes one, a later launch of A with
// it hands it to the running A, A's person consents, and B joins the session A's claim made and sees A's screen. A
// share link: A makes one in control mode, B opens it, A's person accepts the request it made, and B drives A.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/tests/support/test_backend.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/link_account.h"

namespace quelma {
namespace {

using namespace std::chrono_literals;
using testing::Headless;

class LinksEndToEnd : public testing::BackendEndToEnd {
protected:
  // The text after `prefix` in the first line that holds it, or empty.
  static std::string after(Headless& copy, const std::string& prefix, std::chrono::milliseconds limit = 30s) {
    const auto line = copy.waitFor(prefix, limit);
    if (!line) return {};
    return line->substr(line->find(prefix) + prefix.size());
  }
};

TEST_F(LinksEndToEnd, AnInviteOpenedAtLaunchSharesTheScreenOnceItsPersonConsents) {
  seedAccount("b");
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  const std::string idB = b.computerId();
  ASSERT_FALSE(idB.empty());
  ASSERT_EQ(testing::waitForLink(database->adminUrl(), idB), "");

  b.send("invite");
  const std::string link = after(b, "invite link: ");
  ASSERT_EQ(link.rfind(server->url() + "/j/", 0), 0u) << link;
  const std::string code = link.substr(link.size() - 10);

  // A runs already; a second launch of A's profile with the link's code hands it over and ends.
  // A asks its person, and shares once they agree.
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  ASSERT_FALSE(a.computerId().empty());
  {
    Headless second(QUELMA_BINARY, "a", settings, folder.path() + "/a", {"--invite", QString::fromStdString(code)});
    ASSERT_TRUE(a.waitFor("handed-over", 30s));
    ASSERT_TRUE(second.waitForExit(10s));
    EXPECT_EQ(second.exitCode(), 0);
  }
  ASSERT_TRUE(a.waitFor("host invited", 30s));
  a.send("consent");
  ASSERT_TRUE(a.waitFor("host active", 40s));
  ASSERT_TRUE(b.waitFor("controller active", 40s));
  EXPECT_TRUE(b.printed("first-frame") || b.waitFor("first-frame", 20s));

  // The same link is used up: a third copy opening it asks its person, and consenting is refused
  // with the link's notice. A code nobody issued is reported dead at once.
  Headless c(QUELMA_BINARY, "c", settings, folder.path() + "/c", {"--invite=" + QString::fromStdString(code)});
  ASSERT_TRUE(c.waitFor("host invited", 30s));
  c.send("consent");
  const auto refused = c.waitFor("notice=\"This link has expired or was already used.\"", 30s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind("host idle", 0), 0u) << *refused;
  Headless d(QUELMA_BINARY, "d", settings, folder.path() + "/d", {"quelma://j/zzzzzzzzzz"});
  EXPECT_TRUE(d.waitFor("launch link dead", 30s));
  EXPECT_FALSE(d.printed("host invited"));

  b.send("disconnect");
  EXPECT_TRUE(a.waitFor("host idle", 20s));
  for (Headless* copy : {&a, &b, &c, &d}) {
    copy->terminate();
    EXPECT_EQ(copy->exitCode(), 0);
  }
}

TEST_F(LinksEndToEnd, AControlShareLinkOpenedInAnotherCopyGivesControlOnceTheHostAccepts) {
  Headless a(QUELMA_BINARY, "a", settings, folder.path() + "/a");
  Headless b(QUELMA_BINARY, "b", settings, folder.path() + "/b");
  ASSERT_FALSE(a.computerId().empty());
  ASSERT_FALSE(b.computerId().empty());

  a.send("share control");
  const std::string link = after(a, "share link: ");
  ASSERT_EQ(link.rfind(server->url() + "/s/", 0), 0u) << link;

  // B opens the link: A is asked, through the link, and accepts with the link's mode.
  b.send("open " + link);
  auto incoming = a.waitFor("host incoming", 30s);
  ASSERT_TRUE(incoming);
  a.send("accept");
  auto connecting = a.waitFor("host connecting", 30s);
  ASSERT_TRUE(connecting);
  EXPECT_NE(connecting->find("mode=control"), std::string::npos) << *connecting;
  ASSERT_TRUE(a.printed("host active") || a.waitFor("host active", 30s));
  ASSERT_TRUE(b.waitFor("controller active", 30s));
  ASSERT_TRUE(b.printed("input-channel open") || b.waitFor("input-channel open", 10s));
  b.send("move 0.5 0.25");
  EXPECT_TRUE(a.waitFor("injected {\"t\":\"mm\",\"x\":0.5,\"y\":0.25}", 10s));
  // The link's maker learns it was used.
  EXPECT_TRUE(a.printed("give-access ended used") || a.waitFor("give-access ended used", 15s));

  // Used once: opening it again is refused with the link's notice and changes nothing on A.
  b.send("disconnect");
  ASSERT_TRUE(a.waitFor("host idle", 20s));
  b.send("open " + link);
  EXPECT_TRUE(b.waitFor("controller idle notice=\"This link has expired or was already used.\"", 20s));
  EXPECT_FALSE(a.waitFor("host incoming", 3s));

  for (Headless* copy : {&a, &b}) {
    copy->terminate();
    EXPECT_EQ(copy->exitCode(), 0);
  }
}

}  // namespace
}  // namespace quelma
