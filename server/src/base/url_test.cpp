#include "server/src/base/url.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

TEST(Url, ParsesPathAndQueryInOrder) {
  const auto target = parseTarget(
      "/rest/v1/connection_requests?select=id%2Cstatus&target_device_id=eq.a+b&order=created_at.desc&x=1&x=2&flag");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/rest/v1/connection_requests");
  ASSERT_EQ(target->query.size(), 6u);
  EXPECT_EQ(target->query[0], (std::pair<std::string, std::string>{"select", "id,status"}));
  EXPECT_EQ(target->query[1].second, "eq.a b");
  EXPECT_EQ(target->query[4].second, "2");
  EXPECT_EQ(target->query[5], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_EQ(queryValue(target->query, "x"), "1");
  EXPECT_FALSE(queryValue(target->query, "missing"));
}

TEST(Url, PlusStaysInPathsAndEncodedPlusSurvivesQueries) {
  const auto target = parseTarget("/a+b?t=2026-01-01T00%3A00%3A00%2B00%3A00");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/a+b");
  EXPECT_EQ(target->query[0].second, "2026-01-01T00:00:00+00:00");
}

TEST(Url, RejectsBrokenEscapes) {
  EXPECT_FALSE(parseTarget("/x?y=%4"));
  EXPECT_FALSE(parseTarget("/x?y=%zz"));
  EXPECT_FALSE(parseTarget("/x%"));
}

TEST(Url, EncodeRoundTrips) {
  const std::string text = "room-1/ä b&c";
  EXPECT_EQ(percentDecode(percentEncode(text), false), text);
}

}  // namespace
}  // namespace quelma::server
