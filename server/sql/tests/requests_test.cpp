// Connection requests: asking by Computer ID, answering, withdrawing.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class RequestsTest : public BackendTest {
protected:
  Answer respond(const Device& host, const Json& request, std::vector<Arg> extra = {}) {
    std::vector<Arg> args{{"p_request_id", text(request, "id")}};
    for (auto& arg : extra) args.push_back(std::move(arg));
    return call(host, "respond_to_connection_request", args);
  }
  Param status(const Json& request) {
    return admin().scalar("select status from public.connection_requests where id = $1", {text(request, "id")});
  }
};

TEST_F(RequestsTest, RequestIsAPendingRowShowingWhoAsks) {
  Device host = newDevice("Host PC");
  Device viewer = newDevice("Viewer PC");
  Account account = newAccount("Grace Hopper");
  link(viewer, account);

  Json request = requestConnection(viewer, host);
  EXPECT_EQ(text(request, "status"), "pending");
  EXPECT_EQ(text(request, "requester_user_id"), viewer.userId);
  EXPECT_EQ(text(request, "requester_device_id"), viewer.id);
  EXPECT_EQ(text(request, "requester_computer_id"), viewer.computerId);
  EXPECT_EQ(text(request, "requester_name"), "Viewer PC");
  EXPECT_EQ(text(request, "target_device_id"), host.id);
  EXPECT_EQ(text(request, "requester_account_id"), account.userId);
  EXPECT_EQ(text(request, "requester_account_name"), "Grace Hopper");
  EXPECT_EQ(text(request, "requester_account_email"), account.email);
  EXPECT_EQ(text(request, "requested_mode"), "control");
  EXPECT_EQ(request.at("declined_busy"), false);
  EXPECT_EQ(request.at("unattended"), false);
  EXPECT_TRUE(request.at("invite_id").is_null());
  EXPECT_TRUE(request.at("responded_at").is_null());
  EXPECT_EQ(admin().scalar("select extract(epoch from expires_at - created_at)::int::text"
                           " from public.connection_requests where id = $1",
                           {text(request, "id")}),
            "60");
}

TEST_F(RequestsTest, NoRequestWithoutAccountOrReachableTarget) {
  Device viewer = newViewer();
  Device offline = newDevice();
  age("public.devices", "last_seen_at", offline.id, "2 minutes");
  Device unlinked = newDevice();
  Device host = newDevice();

  struct Case {
    const Device* caller;
    Param computerId;
    std::string refusal;  // empty: answered with no row
  };
  const std::vector<Case> cases{
      {&unlinked, host.computerId, "account_required"},
      {&viewer, "12345678", "invalid_input"},
      {&viewer, "012345678", "invalid_input"},
      {&viewer, std::nullopt, "invalid_input"},
      {&viewer, viewer.computerId, ""},   // itself
      {&viewer, offline.computerId, ""},  // no heartbeat for two minutes
      {&viewer, "999999999", ""},         // (almost certainly) nobody
  };
  for (const auto& c : cases) {
    Answer answer = call(*c.caller, "request_connection", {{"p_computer_id", c.computerId}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(!answer.refused() && answer.value.is_null()) << c.computerId.value_or("<null>") << ": " << answer;
    } else {
      EXPECT_EQ(answer.refusal, c.refusal) << c.computerId.value_or("<null>");
    }
  }
}

TEST_F(RequestsTest, TenAttemptsAMinutePerRequestingDevice) {
  Device viewer = newViewer();
  Device host = newDevice();
  // Misses count as much as hits: IDs cannot be probed faster than requests can be made.
  for (int i = 0; i < 9; ++i) {
    EXPECT_FALSE(call(viewer, "request_connection", {{"p_computer_id", "999999999"}}).refused());
  }
  requestConnection(viewer, host);
  EXPECT_EQ(call(viewer, "request_connection", {{"p_computer_id", host.computerId}}).refusal, "rate_limited");
  requestConnection(newViewer(), host);  // another device is not held back

  admin().exec(
      "update private.request_attempts set attempted_at = attempted_at - interval '61 seconds'"
      " where device_id = $1",
      {viewer.id});
  requestConnection(viewer, host);
}

TEST_F(RequestsTest, DeclineAnswersNothingAndMarksTheRow) {
  Device host = newDevice();
  for (bool busy : {false, true}) {
    Json request = requestConnection(newViewer(), host);
    std::vector<Arg> extra{{"p_accept", "false"}};
    if (busy) extra.push_back({"p_busy", "true"});
    Answer answer = respond(host, request, extra);
    EXPECT_TRUE(!answer.refused() && answer.value.is_null()) << answer;
    EXPECT_EQ(admin().scalar("select status || ' ' || declined_busy || ' ' || (responded_at is not null)"
                             " from public.connection_requests where id = $1",
                             {text(request, "id")}),
              std::string("rejected ") + (busy ? "true" : "false") + " true");
  }
}

TEST_F(RequestsTest, AcceptAnswersTheSessionInTheLowerMode) {
  struct Case {
    std::optional<std::string> mode;
    std::string expected;
  };
  for (const Case& c : {Case{std::nullopt, "control"}, Case{"control", "control"}, Case{"view", "view"}}) {
    Device host = newDevice();
    Device viewer = newViewer();
    Json request = requestConnection(viewer, host);
    std::vector<Arg> extra{{"p_accept", "true"}};
    if (c.mode) extra.push_back({"p_mode", *c.mode});
    Json session = ok(respond(host, request, extra));

    EXPECT_EQ(text(session, "request_id"), text(request, "id"));
    EXPECT_EQ(text(session, "host_user_id"), host.userId);
    EXPECT_EQ(text(session, "host_device_id"), host.id);
    EXPECT_EQ(text(session, "controller_user_id"), viewer.userId);
    EXPECT_EQ(text(session, "controller_device_id"), viewer.id);
    EXPECT_EQ(text(session, "status"), "connecting");
    EXPECT_EQ(text(session, "mode"), c.expected);
    EXPECT_EQ(session.at("controller_account_id"), request.at("requester_account_id"));
    EXPECT_TRUE(session.at("resumed_from").is_null());
    EXPECT_EQ(admin().scalar("select status || ' ' || granted_mode from public.connection_requests where id = $1",
                             {text(request, "id")}),
              "accepted " + c.expected);
  }
}

TEST_F(RequestsTest, AnsweringRefusals) {
  Device host = newDevice();
  Device viewer = newViewer();

  Json answered = requestConnection(viewer, host);
  ok(respond(host, answered, {{"p_accept", "false"}}));
  EXPECT_EQ(respond(host, answered, {{"p_accept", "true"}}).refusal, "not_pending");

  Json late = requestConnection(newViewer(), host);
  age("public.connection_requests", "expires_at", text(late, "id"), "61 seconds");
  EXPECT_EQ(respond(host, late, {{"p_accept", "true"}}).refusal, "expired");

  Json pending = requestConnection(newViewer(), host);
  EXPECT_EQ(respond(host, pending, {{"p_accept", "true"}, {"p_mode", "admin"}}).refusal, "invalid_input");
  EXPECT_EQ(respond(host, pending, {{"p_accept", std::nullopt}}).refusal, "invalid_input");
  // Only the target answers; to anyone else the request does not exist.
  EXPECT_EQ(respond(newDevice(), pending, {{"p_accept", "true"}}).refusal, "not_found");
  EXPECT_EQ(status(pending), "pending");
}

TEST_F(RequestsTest, AcceptCanResumeAnEarlierSessionOfTheSameDevices) {
  Device host = newDevice();
  Device viewer = newViewer();
  Json earlier = startSession(viewer, host);
  ok(call(host, "end_session", {{"p_session_id", text(earlier, "id")}, {"p_reason", "network_lost"}}));

  Json request = requestConnection(viewer, host);
  Json resumed = ok(respond(host, request, {{"p_accept", "true"}, {"p_resume_session_id", text(earlier, "id")}}));
  EXPECT_EQ(text(resumed, "resumed_from"), text(earlier, "id"));

  // A session that is still open when its controller comes back ends as lost.
  Json open = resumed;
  Json again = ok(respond(host, requestConnection(viewer, host),
                          {{"p_accept", "true"}, {"p_resume_session_id", text(open, "id")}}));
  EXPECT_EQ(text(again, "resumed_from"), text(open, "id"));
  EXPECT_EQ(admin().scalar("select status || ' ' || end_reason from public.sessions where id = $1", {text(open, "id")}),
            "ended network_lost");

  // Another pair's session cannot be resumed.
  Json foreign = startSession(newViewer(), host);
  Json other = requestConnection(viewer, host);
  EXPECT_EQ(respond(host, other, {{"p_accept", "true"}, {"p_resume_session_id", text(foreign, "id")}}).refusal,
            "invalid_input");
  EXPECT_EQ(status(other), "pending");
}

TEST_F(RequestsTest, RequesterWithdrawsOnlyItsOwnPendingRequest) {
  Device host = newDevice();
  Device viewer = newViewer();

  Json request = requestConnection(viewer, host);
  EXPECT_EQ(call(host, "cancel_connection_request", {{"p_request_id", text(request, "id")}}).refusal, "not_found");
  EXPECT_FALSE(call(viewer, "cancel_connection_request", {{"p_request_id", text(request, "id")}}).refused());
  EXPECT_EQ(status(request), "cancelled");
  EXPECT_EQ(call(viewer, "cancel_connection_request", {{"p_request_id", text(request, "id")}}).refusal, "not_pending");

  // A new request withdraws the one still waiting: a device waits for one answer at a time.
  Json first = requestConnection(viewer, host);
  Json second = requestConnection(viewer, newDevice());
  EXPECT_EQ(status(first), "cancelled");
  EXPECT_EQ(status(second), "pending");
}

}  // namespace
}  // namespace quelma::server
