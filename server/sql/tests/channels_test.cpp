// Who may join which private realtime channel, asked the way the realtime service asks: probe rows
// in realtime.messages, selected (listen) or inserted (send) as the caller with realtime.topic set.
#include "server/sql/tests/database.h"

namespace quelma::server {
namespace {

class ChannelsTest : public BackendTest {
protected:
  void enter(const Caller& caller, const std::string& topic) {
    admin().exec(caller.role == "anon" ? "set local role anon" : "set local role authenticated");
    admin().exec("select set_config('request.jwt.claims', $1, true)", {caller.claims.dump()});
    admin().exec("select set_config('realtime.topic', $1, true)", {topic});
  }

  bool canListen(const Caller& caller, const std::string& topic, const std::string& extension = "broadcast") {
    admin().exec("begin");
    admin().exec("insert into realtime.messages (topic, extension) values ($1, $2)", {topic, extension});
    enter(caller, topic);
    Answer seen = admin().attempt(
        "select to_jsonb(count(*)) from realtime.messages where topic = $1 and extension = $2", {topic, extension});
    admin().exec("rollback");
    EXPECT_FALSE(seen.refused()) << seen;
    return seen.value == 1;
  }

  bool canSend(const Caller& caller, const std::string& topic) {
    admin().exec("begin");
    enter(caller, topic);
    Answer sent = admin().attempt(
        "insert into realtime.messages (topic, extension, event, payload, private)"
        " values ($1, 'broadcast', 'signal', '{}', true) returning to_jsonb(true)",
        {topic});
    admin().exec("rollback");
    if (sent.refused()) {
      EXPECT_EQ(sent.sqlstate, "42501") << sent;
    }
    return !sent.refused();
  }
};

TEST_F(ChannelsTest, EachTopicFamilyAdmitsOnlyItsDevices) {
  Device host = newDevice("Host");
  Device viewer = newViewer();
  Device stranger = newViewer("Stranger");
  Json request = requestConnection(viewer, host);
  Json session =
      ok(call(host, "respond_to_connection_request", {{"p_request_id", text(request, "id")}, {"p_accept", "true"}}));
  Json invite = ok(call(viewer, "create_invite"));
  Json share = ok(call(host, "create_share_invite", {{"p_mode", "view"}}));

  const std::string signaling = "session:" + text(session, "id");
  const std::string sessionRows = "db-session:" + text(session, "id");
  struct Case {
    std::string topic;
    const Device* device;
    bool listen;
    bool send;
  };
  const std::vector<Case> cases{
      {signaling, &host, true, true},
      {signaling, &viewer, true, true},
      {signaling, &stranger, false, false},
      {"db-incoming:" + host.id, &host, true, false},
      {"db-incoming:" + host.id, &viewer, false, false},
      {"db-request:" + text(request, "id"), &viewer, true, false},
      {"db-request:" + text(request, "id"), &host, false, false},
      {sessionRows, &host, true, false},
      {sessionRows, &viewer, true, false},
      {sessionRows, &stranger, false, false},
      {"db-invite:" + text(invite, "invite_id"), &viewer, true, false},
      {"db-invite:" + text(invite, "invite_id"), &host, false, false},
      {"db-invite:" + text(share, "invite_id"), &host, true, false},
      {"db-invite:" + text(share, "invite_id"), &stranger, false, false},
      // Names that are no topic of ours.
      {"session:not-a-uuid", &host, false, false},
      {"other:" + text(session, "id"), &host, false, false},
      {"db-session:" + text(session, "id") + ":x", &host, false, false},
      {"session:" + host.id, &host, false, false},  // an id of the wrong family
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canListen(c.device->caller, c.topic), c.listen) << c.device->name << " listens on " << c.topic;
    EXPECT_EQ(canSend(c.device->caller, c.topic), c.send) << c.device->name << " sends on " << c.topic;
  }

  // Presence is not offered, and the anonymous role joins nothing.
  EXPECT_FALSE(canListen(host.caller, signaling, "presence"));
  EXPECT_FALSE(canListen(Caller::anonymous(), signaling));
  EXPECT_FALSE(canSend(Caller::anonymous(), signaling));
}

TEST_F(ChannelsTest, SignalingClosesWhenTheSessionEndsButItsRowsStayVisible) {
  Device host = newDevice();
  Device viewer = newViewer();
  Json session = startSession(viewer, host);
  ok(call(viewer, "end_session", {{"p_session_id", text(session, "id")}, {"p_reason", "user"}}));

  EXPECT_FALSE(canListen(host.caller, "session:" + text(session, "id")));
  EXPECT_FALSE(canSend(viewer.caller, "session:" + text(session, "id")));
  EXPECT_TRUE(canListen(host.caller, "db-session:" + text(session, "id")));
}

}  // namespace
}  // namespace quelma::server
