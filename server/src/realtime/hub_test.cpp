#include "server/src/realtime/hub.h"

#include <gtest/gtest.h>

namespace quelma::server {
namespace {

std::shared_ptr<ChannelHandle> channel(const std::string& name, bool isPrivate = true) {
  auto handle = std::make_shared<ChannelHandle>();
  handle->name = name;
  handle->isPrivate = isPrivate;
  return handle;
}

ChangeSubscription subscription(std::shared_ptr<ChannelHandle> handle, std::int64_t id, std::string event,
                                std::optional<std::string> column, std::string value) {
  return {std::move(handle), id, std::move(event), "public.requests", std::move(column), std::move(value)};
}

RowChange change(const std::string& type, nlohmann::json record) {
  return {"public", "requests", type, "2026-01-01T00:00:00.000Z", {{"id", 1}}, nullptr, std::move(record)};
}

TEST(RealtimeHub, MatchesByFilterValueAndEvent) {
  RealtimeHub hub;
  auto a = channel("db-incoming:a");
  auto b = channel("db-incoming:b");
  auto all = channel("everything");
  hub.subscribe({subscription(a, 11, "INSERT", "target", "\"a\""), subscription(a, 12, "*", "target", "\"a\""),
                 subscription(b, 21, "UPDATE", "target", "\"b\""), subscription(all, 31, "*", std::nullopt, "")});

  auto idsFor = [](const std::vector<ChangeMatch>& matches, const std::shared_ptr<ChannelHandle>& handle) {
    for (const auto& match : matches) {
      if (match.channel == handle) return match.ids;
    }
    return std::vector<std::int64_t>{};
  };
  const auto insertA = hub.match(change("INSERT", {{"id", 1}, {"target", "a"}}));
  EXPECT_EQ(idsFor(insertA, a), (std::vector<std::int64_t>{11, 12}));
  EXPECT_TRUE(idsFor(insertA, b).empty());
  EXPECT_EQ(idsFor(insertA, all), std::vector<std::int64_t>{31});
  EXPECT_EQ(hub.match(change("INSERT", {{"target", "b"}})).size(), 1u);  // only the unfiltered one
  EXPECT_EQ(idsFor(hub.match(change("UPDATE", {{"target", "b"}})), b), std::vector<std::int64_t>{21});
  // A null value never matches a filter.
  EXPECT_EQ(hub.match(change("INSERT", {{"target", nullptr}})).size(), 1u);

  hub.leave(a);
  EXPECT_TRUE(idsFor(hub.match(change("INSERT", {{"target", "a"}})), a).empty());
  hub.leave(all);
  hub.leave(b);
  EXPECT_TRUE(hub.match(change("UPDATE", {{"target", "b"}})).empty());
}

TEST(RealtimeHub, MembersByNameAndPrivacy) {
  RealtimeHub hub;
  auto privateOne = channel("room");
  auto publicOne = channel("room", false);
  hub.join(privateOne);
  hub.join(publicOne);
  EXPECT_EQ(hub.members("room", true), std::vector<std::shared_ptr<ChannelHandle>>{privateOne});
  EXPECT_EQ(hub.members("room", false), std::vector<std::shared_ptr<ChannelHandle>>{publicOne});
  hub.leave(privateOne);
  EXPECT_TRUE(hub.members("room", true).empty());
  EXPECT_EQ(hub.channelCount(), 1u);
}

}  // namespace
}  // namespace quelma::server
