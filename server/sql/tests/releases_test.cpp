// The update check, asked without a login.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class ReleasesTest : public BackendTest {
protected:
  Answer requirements(const Param& platform, const Param& build) {
    return call(Caller::anonymous(), "client_requirements", {{"p_platform", platform}, {"p_build", build}});
  }
};

TEST_F(ReleasesTest, AnswersAgainstThePlatformsRelease) {
  admin().exec(
      "insert into public.client_releases (platform, min_build, latest_build, update_url, message)"
      " values ('testos', 10, 12, 'https://example.com/get', 'Please update')"
      " on conflict (platform) do update set min_build = 10, latest_build = 12");
  struct Case {
    std::string build;
    bool required;
    bool available;
  };
  for (const Case& c :
       {Case{"9", true, true}, Case{"10", false, true}, Case{"12", false, false}, Case{"13", false, false}}) {
    EXPECT_EQ(ok(requirements("testos", c.build)), (Json{{"update_required", c.required},
                                                         {"update_available", c.available},
                                                         {"min_build", 10},
                                                         {"latest_build", 12},
                                                         {"update_url", "https://example.com/get"},
                                                         {"message", "Please update"}}))
        << "build " << c.build;
  }
}

TEST_F(ReleasesTest, PlatformWithoutReleaseRequiresNothing) {
  EXPECT_EQ(ok(requirements("nowhereos", "7")), (Json{{"update_required", false},
                                                      {"update_available", false},
                                                      {"min_build", 0},
                                                      {"latest_build", 7},
                                                      {"update_url", nullptr},
                                                      {"message", nullptr}}));
  // Signed-in devices ask the same way.
  EXPECT_FALSE(
      call(newDevice().caller, "client_requirements", {{"p_platform", "windows"}, {"p_build", "1"}}).refused());
}

TEST_F(ReleasesTest, BadQuestionsAreInvalidInput) {
  for (const auto& [platform, build] : std::vector<std::pair<Param, Param>>{
           {std::nullopt, "1"}, {"windows", std::nullopt}, {"Windows 11", "1"}, {"windows", "-1"}}) {
    EXPECT_EQ(requirements(platform, build).refusal, "invalid_input")
        << platform.value_or("<null>") << " " << build.value_or("<null>");
  }
}

TEST_F(ReleasesTest, OnlyAnHttpsAddressWithAHostIsPublished) {
  const auto publish = [this](const Param& url) {
    try {
      admin().exec(
          "insert into public.client_releases (platform, min_build, latest_build, update_url)"
          " values ('urltestos', 1, 2, $1)"
          " on conflict (platform) do update set update_url = excluded.update_url",
          {url});
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  for (const Param& url : std::vector<Param>{"https://quelma.example/get",
                                             "https://dl.quelma.example:8443/linux/quelma_1.4.deb?arch=amd64#top",
                                             "https://quelma.example", std::nullopt}) {
    EXPECT_TRUE(publish(url)) << url.value_or("<null>");
  }
  for (const Param& url :
       std::vector<Param>{"http://quelma.example/get", "quelma.example/get", "https://", "https:///get",
                          "HTTPS://quelma.example", "https://quelma.example@evil.example", "https://quelma.example/a b",
                          "https://quelma.example/\n", "https://quelma.example/caf\u00e9", "javascript:alert(1)", "",
                          "https://-quelma.example", "https://quelma.example/" + std::string(2040, 'a')}) {
    EXPECT_FALSE(publish(url)) << *url;
  }
  // A refused row leaves the published one as it was.
  EXPECT_EQ(
      admin().scalar("select coalesce(update_url, '<null>') from public.client_releases where platform = 'urltestos'"),
      "<null>");
}

}  // namespace
}  // namespace quelma::server
