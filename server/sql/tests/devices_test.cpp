// Registration and heartbeat: the device row, its Computer ID, and what registering again means.
#include "server/sql/tests/database.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>

namespace quelma::server {
namespace {

class DevicesTest : public BackendTest {};

TEST_F(DevicesTest, RegisteringAnswersTheRowAndAgainKeepsIdAndComputerId) {
  const std::string userId = newUser(true);
  const Caller caller = Caller::user(userId);

  Json first = ok(call(caller, "register_device", {{"p_name", "Kitchen PC"}}));
  ASSERT_TRUE(first.is_object());
  EXPECT_TRUE(std::regex_match(text(first, "computer_id"), std::regex("[1-9][0-9]{8}")));
  EXPECT_EQ(text(first, "name"), "Kitchen PC");
  EXPECT_TRUE(first.at("last_seen_at").is_string());

  Json second = ok(call(caller, "register_device", {{"p_name", "Renamed PC"}}));
  EXPECT_EQ(second.at("id"), first.at("id"));
  EXPECT_EQ(second.at("computer_id"), first.at("computer_id"));
  EXPECT_EQ(text(second, "name"), "Renamed PC");
}

TEST_F(DevicesTest, ComputerIdsAreUniqueAndNotSequential) {
  std::vector<long> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(std::stol(newDevice().computerId));

  EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), ids.size());
  int neighbours = 0;
  for (std::size_t i = 1; i < ids.size(); ++i) neighbours += std::abs(ids[i] - ids[i - 1]) < 1000 ? 1 : 0;
  EXPECT_EQ(neighbours, 0) << "IDs drawn one after another lie close together";
  EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(DevicesTest, NamesAreCleanedAndEmptyNamesRefused) {
  struct Case {
    Param name;
    std::string expected;  // empty: refused with invalid_input
  };
  const std::vector<Case> cases{
      {"  Office \t PC  ", "Office PC"},
      {"Bell\x07Name", "Bell Name"},
      {"Zero\u200bWidth", "ZeroWidth"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {"   ", ""},
      {"\u200b\u200b", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Answer answer = call(Caller::user(newUser(true)), "register_device", {{"p_name", c.name}});
    if (c.expected.empty()) {
      EXPECT_EQ(answer.refusal, "invalid_input") << c.name.value_or("<null>");
    } else {
      EXPECT_EQ(ok(answer).value("name", ""), c.expected);
    }
  }
}

TEST_F(DevicesTest, HeartbeatMarksTheDeviceSeenAndRefusesWithoutOne) {
  Device device = newDevice();
  age("public.devices", "last_seen_at", device.id, "5 minutes");
  Json seen = ok(call(device, "heartbeat"));
  EXPECT_TRUE(seen.is_string());
  EXPECT_EQ(admin().scalar("select (last_seen_at > now() - interval '1 minute')::text from public.devices"
                           " where id = $1",
                           {device.id}),
            "true");

  // A login the backend holds no device for, and a token without a subject.
  EXPECT_EQ(call(Caller::user(newUser(true)), "heartbeat").refusal, "not_found");
  Answer noSubject = call(Caller{"authenticated", Json{{"role", "authenticated"}}}, "heartbeat");
  EXPECT_EQ(noSubject.refusal, "forbidden");
  EXPECT_EQ(noSubject.sqlstate, "42501");
}

TEST_F(DevicesTest, RegisteringAgainEndsOpenSessionsAndWithdrawsWaitingRequests) {
  struct Case {
    std::optional<std::string> build;
    std::string reason;
  };
  for (const Case& c : {Case{std::nullopt, "app_restarted"}, Case{"12", "upgrade"}}) {
    Device host = newDevice("Host");
    link(host, newAccount());
    ok(call(host, "register_device", {{"p_name", "Host"}, {"p_platform", "windows"}, {"p_build", "11"}}));
    Device viewer = newViewer();
    Json session = startSession(viewer, host);
    Json waiting = requestConnection(host, newDevice("Third"));  // host is itself waiting elsewhere
    (void)waiting;

    std::vector<Arg> args{{"p_name", "Host"}};
    if (c.build) args.push_back({"p_build", *c.build});
    ok(call(host, "register_device", args));

    EXPECT_EQ(
        admin().scalar("select status || ' ' || end_reason from public.sessions where id = $1", {text(session, "id")}),
        "ended " + c.reason);
    EXPECT_EQ(admin().scalar("select count(*)::text from public.connection_requests"
                             " where requester_device_id = $1 and status = 'pending'",
                             {host.id}),
              "0");
  }
}

TEST_F(DevicesTest, AQuittingDeviceIsOfflineAtOnceAndSilenceCountsAfterFortyFiveSeconds) {
  Device host = newDevice("Host PC");
  Device viewer = newViewer();
  Device other = newDevice("Other PC");
  const std::string session = text(startSession(viewer, host), "id");
  const std::string pending = text(requestConnection(viewer, other), "id");
  auto online = [&](const Device& device) {
    return admin().scalar("select private.is_online(last_seen_at)::text from public.devices where id = $1",
                          {device.id});
  };

  ok(call(viewer, "end_presence"));
  EXPECT_EQ(online(viewer), "false");
  EXPECT_EQ(admin().scalar("select status || ':' || end_reason from public.sessions where id = $1", {session}),
            "ended:user");
  EXPECT_EQ(admin().scalar("select status from public.connection_requests where id = $1", {pending}), "cancelled");
  // Its next heartbeat brings it back.
  ok(call(viewer, "heartbeat"));
  EXPECT_EQ(online(viewer), "true");

  // A host that quits cannot be reached any more: the caller hears at once that nobody is there.
  ok(call(host, "end_presence"));
  Answer asked = call(viewer, "request_connection", {{"p_computer_id", host.computerId}});
  EXPECT_TRUE(!asked.refused() && asked.value.is_null()) << asked;

  age("public.devices", "last_seen_at", other.id, "44 seconds");
  EXPECT_EQ(online(other), "true");
  age("public.devices", "last_seen_at", other.id, "2 seconds");
  EXPECT_EQ(online(other), "false");
  EXPECT_EQ(call(Caller::user(newUser(true)), "end_presence").refusal, "not_found");
}

}  // namespace
}  // namespace quelma::server
